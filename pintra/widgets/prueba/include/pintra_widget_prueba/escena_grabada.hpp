#pragma once
// Test support: a recording scene. Painters draw into an ordinary pintra_raster::Scene;
// `grabar` reads its encoded streams back into one record per drawing call (fills,
// strokes, layers, blurred rectangles, glyph runs) with the path, brush, gradient stops,
// transform and stroke style, so that painter tests can compare what was drawn.
// Dashes are expanded into segments when a stroke is encoded, so a dashed stroke reads
// back as its dash segments (the `guiones` field stays empty).
// Values only; not thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pintra_raster/scene.hpp"

namespace pintra_widget_prueba {

struct Dibujo {
  enum class Tipo : std::uint8_t { Relleno, Trazo, Capa, FinCapa, Desenfoque, Glifos, Imagen };
  Tipo tipo = Tipo::Relleno;
  bool par_impar = false;              // fills: even-odd rule
  double ancho = 0;                    // strokes: line width
  pintra_raster::Join union_ = pintra_raster::Join::Round;
  pintra_raster::Cap tapa_inicio = pintra_raster::Cap::Round, tapa_fin = pintra_raster::Cap::Round;
  double limite_inglete = 0;
  pintra_raster::Transform transformada;
  std::optional<pintra_raster::Color> color;        // solid brush
  std::optional<std::array<double, 4>> lineal;      // linear gradient x0 y0 x1 y1
  std::vector<pintra_raster::ColorStop> paradas;    // gradient stops
  std::vector<pintra_base::PathEl> camino;          // in the shape's own coordinates (f32 precision)
  // Bounding box of the path's points: x0, y0, x1, y1 (zeros for an empty path).
  std::array<double, 4> caja() const;
  // Number of subpaths (move commands).
  std::size_t subcaminos() const;
};

// Every drawing call recorded in `s`, in order.
std::vector<Dibujo> grabar(const pintra_raster::Scene& s);

// A scene to hand to painters, read back with `dibujos`.
class EscenaGrabada {
 public:
  pintra_raster::Scene& escena() { return scene_; }
  std::vector<Dibujo> dibujos() const;
 private:
  pintra_raster::Scene scene_;
};

// A colour as four bytes, round(clamp(c, 0, 1) x 255) per channel.
std::array<std::uint8_t, 4> bytes(const pintra_raster::Color& c);

}  // namespace pintra_widget_prueba
