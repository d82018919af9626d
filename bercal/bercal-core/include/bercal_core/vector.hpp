#pragma once
// Vector paths of the canvas family: the content of a vector layer (`ParamsVector`) and
// of a text layer (`ParamsTexto`), shape constructors, path edits, hit-testing,
// flattening into rings and rebuilding from rings, and their compact encodings.
//
// Plain values (a ParamsVector owns its commands, stops and dashes); no I/O, no shared
// state, any thread. Coordinates are f32 with y growing downwards; every computation
// is single precision except flattened rings (f64). Colours are R, G, B, A bytes.
// Counts that come from callers (polygon sides, star points, flattening steps) are
// bounded (kMaxVertices, kMaxPasos), so a huge count cannot exhaust memory.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "format/codec.hpp"

namespace bercal_core::vector {

using Color = std::array<std::uint8_t, 4>;  // R, G, B, A
using Punto = std::pair<float, float>;
using Punto64 = std::pair<double, double>;
using Anillo = std::vector<Punto64>;

// Most vertices a regular polygon or a star gets, and most samples per curve.
inline constexpr std::uint32_t kMaxVertices = 1u << 16;
inline constexpr std::uint32_t kMaxPasos = 1u << 12;

struct MoverA {
  float x, y;
  bool operator==(const MoverA&) const = default;
};
struct LineaA {
  float x, y;
  bool operator==(const LineaA&) const = default;
};
struct CurvaA {
  float c1x, c1y, c2x, c2y, x, y;
  bool operator==(const CurvaA&) const = default;
};
struct Cerrar {
  bool operator==(const Cerrar&) const = default;
};
// Variant indices 0..3 in this order.
using ComandoPath = std::variant<MoverA, LineaA, CurvaA, Cerrar>;

struct ParadaGradiente {
  float posicion;
  Color color;
  bool operator==(const ParadaGradiente&) const = default;
};

struct Gradiente {
  struct Lineal {
    float x0, y0, x1, y1;
    std::vector<ParadaGradiente> paradas;
    bool operator==(const Lineal&) const = default;
  };
  struct Radial {
    float cx, cy, r;
    std::vector<ParadaGradiente> paradas;
    bool operator==(const Radial&) const = default;
  };
  struct RadialAfin {
    float cx, cy, r;
    std::array<float, 6> matriz;
    std::vector<ParadaGradiente> paradas;
    bool operator==(const RadialAfin&) const = default;
  };
  std::variant<Lineal, Radial, RadialAfin> forma;

  // Two stops: (0.0, color0) and (1.0, color1); the numbers are stored as given.
  static Gradiente lineal(float x0, float y0, float x1, float y1, Color color0, Color color1);
  static Gradiente radial(float cx, float cy, float r, Color color0, Color color1);
  bool operator==(const Gradiente&) const = default;
};

enum class ReglaRelleno : std::uint8_t { ParImpar = 0, NoCero = 1 };
enum class CapTrazo : std::uint8_t { Plano = 0, Redondo = 1, Cuadrado = 2 };
enum class JoinTrazo : std::uint8_t { Inglete = 0, Redondo = 1, Bisel = 2 };
// Declared for path boolean operations; nothing uses it.
enum class BooleanoPath : std::uint8_t { Union = 0, Interseccion = 1, Diferencia = 2, Xor = 3 };

struct EstiloTrazo {
  CapTrazo cap = CapTrazo::Plano;
  JoinTrazo join = JoinTrazo::Inglete;
  std::vector<float> guiones;
  bool operator==(const EstiloTrazo&) const = default;
};

struct ParamsTexto {
  std::string texto;
  float tamano = 0.0f;
  Color color{};
  std::uint32_t valor_a = 0;
  std::uint32_t valor_b = 0;
  bool operator==(const ParamsTexto&) const = default;
};

struct ParamsVector {
  std::vector<ComandoPath> comandos;
  std::optional<Color> relleno;
  std::optional<Gradiente> gradiente;
  ReglaRelleno regla = ReglaRelleno::NoCero;
  std::optional<Color> trazo;
  float ancho_trazo = 0.0f;
  std::optional<EstiloTrazo> estilo;

  // ---- constructors: filled with `color`, NoCero, no stroke (linea: stroked) ----
  static ParamsVector rectangulo(float x, float y, float ancho, float alto, Color color);
  // Radius clamped to [0, min(w/2, h/2)] (NaN operands ignored); ten commands always.
  static ParamsVector rect_redondeado(float x, float y, float ancho, float alto, float radio,
                                      Color color);
  // Clockwise from the rightmost point: MoverA, four curves, Cerrar.
  static ParamsVector elipse(float cx, float cy, float rx, float ry, Color color);
  // Stroke width max(ancho, 0.5) (NaN gives 0.5); no fill, no Cerrar.
  static ParamsVector linea(float x0, float y0, float x1, float y1, Color color, float ancho);
  static ParamsVector poligono(const std::vector<Punto>& puntos, Color color);
  // max(lados, 3) vertices (at most kMaxVertices), the first straight above the centre.
  static ParamsVector poligono_regular(float cx, float cy, float radio, std::uint32_t lados,
                                       Color color);
  // 2 × max(puntas, 2) vertices (at most kMaxVertices), outer ones at even positions.
  static ParamsVector estrella(float cx, float cy, float radio_ext, float radio_int,
                               std::uint32_t puntas, Color color);
  // One closed subpath per ring of three or more points, narrowed to f32; paint copied
  // from `plantilla`; ParImpar.
  static ParamsVector desde_anillos(const std::vector<Anillo>& anillos,
                                    const ParamsVector& plantilla);

  // ---- queries ----
  std::vector<std::pair<std::size_t, Punto>> puntos_ancla() const;
  std::vector<std::tuple<std::size_t, bool, Punto>> puntos_control() const;
  // (command index, t, distance) of the nearest drawn segment; none when none is drawn.
  std::optional<std::tuple<std::size_t, float, float>> segmento_mas_cercano(float x, float y) const;
  // Rings of three or more points; max(pasos, 1) samples per curve (at most kMaxPasos).
  std::vector<Anillo> aplanar(std::uint32_t pasos) const;
  // This path followed by `otro`'s commands; ParImpar when `par_impar`, else NoCero.
  ParamsVector combinar_con(const ParamsVector& otro, bool par_impar) const;

  // ---- edits: unchanged when their preconditions do not hold ----
  void cerrar_path();
  void agregar_vertice(float x, float y);
  void eliminar_vertice(std::size_t indice);
  void insertar_vertice_en_segmento(std::size_t indice, float t);
  void invertir_orientacion();
  void trasladar(float dx, float dy);

  bool operator==(const ParamsVector&) const = default;
};

// Compact encodings (the canvas layer record embeds ParamsVector and ParamsTexto).
// Decoding fails with the codec's error: DeCustom for a variant index out of range.
void encode(codec::Writer& w, const ComandoPath& v);
void encode(codec::Writer& w, const ParadaGradiente& v);
void encode(codec::Writer& w, const Gradiente& v);
void encode(codec::Writer& w, const EstiloTrazo& v);
void encode(codec::Writer& w, const ParamsVector& v);
void encode(codec::Writer& w, const ParamsTexto& v);
codec::Status decode(codec::Reader& r, ComandoPath& v);
codec::Status decode(codec::Reader& r, ParadaGradiente& v);
codec::Status decode(codec::Reader& r, Gradiente& v);
codec::Status decode(codec::Reader& r, EstiloTrazo& v);
codec::Status decode(codec::Reader& r, ParamsVector& v);
codec::Status decode(codec::Reader& r, ParamsTexto& v);

}  // namespace bercal_core::vector
