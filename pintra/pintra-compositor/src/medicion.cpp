// Measure function wiring: the engine's known dimensions and available space converted
// to the text layer's plain values.

#include "pintra_compositor/medicion.hpp"

#include "pintra_text/typesetter.hpp"

namespace pintra_compositor::render::medicion {

namespace {
pintra_text::AvailableSpace to_text(const pintra_layout::AvailableSpace& a) {
  switch (a.kind) {
    case pintra_layout::AvailableSpace::Kind::Definite: return pintra_text::AvailableSpace::definite(a.value);
    case pintra_layout::AvailableSpace::Kind::MinContent: return pintra_text::AvailableSpace::min_content();
    case pintra_layout::AvailableSpace::Kind::MaxContent: break;
  }
  return pintra_text::AvailableSpace::max_content();
}
}  // namespace

pintra_layout::Size<float> TextMeasurer::operator()(const pintra_layout::KnownDimensions& known,
                                                    const pintra_layout::Size<pintra_layout::AvailableSpace>& available,
                                                    pintra_layout::NodeId id) const {
  auto it = measures.find(id);
  if (it == measures.end()) return {0.0f, 0.0f};
  auto s = pintra_text::measure_text_node(typesetter, it->second, {known.width, known.height}, to_text(available.width),
                                          to_text(available.height));
  return {s.width, s.height};
}

}  // namespace pintra_compositor::render::medicion
