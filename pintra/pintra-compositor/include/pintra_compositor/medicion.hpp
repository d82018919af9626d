#pragma once
// The layout engine's measure function for a mounted tree: a leaf whose layout node has a
// TextMeasure is measured with the caller's typesetter and reports its first line's
// baseline; any other leaf is (0, 0) without a baseline. Borrows
// both references for the compute call it is passed to; UI thread only.
// Also the painter's layer probe (PINTRA_DEBUG_CAPAS): per painted range, the deepest
// layer nesting, images drawn and nodes with an image, summarised on standard error at most
// once a second, grouped by the range's node count. Thread-safe (one process-wide mutex).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/engine.hpp"

namespace pintra_text {
class Typesetter;
}

namespace pintra_compositor::render::medicion {

struct TextMeasurer {
  pintra_text::Typesetter& typesetter;
  const std::unordered_map<std::uint64_t, TextMeasure>& measures;

  pintra_layout::Measured operator()(const pintra_layout::KnownDimensions& known,
                                        const pintra_layout::Size<pintra_layout::AvailableSpace>& available,
                                        pintra_layout::NodeId id) const;
};

// Whether PINTRA_DEBUG_CAPAS is set to anything but "0" (read once per process).
bool sonda_capas_activa();
// Records one painted range: deepest nesting a, images drawn b, nodes with an image c,
// nodes painted n; writes the summary line when more than 999 ms passed since the last.
void reportar_capas(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t n);

// The report's state, on an explicit clock (milliseconds since the first report).
class InformeCapas {
 public:
  struct Forma {
    std::uint64_t nodos = 0, veces = 0, imagenes = 0, con_imagen = 0, profundidad = 0;
  };
  // Adds one range; returns the line to print (without its line end) when one is due.
  std::optional<std::string> reportar(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t n,
                                      std::uint64_t now_ms);
  std::uint64_t pico() const { return pico_; }

 private:
  std::vector<Forma> formas_;
  std::uint64_t pico_ = 0;
  std::uint64_t ultimo_ms_ = 0;
};

}  // namespace pintra_compositor::render::medicion
