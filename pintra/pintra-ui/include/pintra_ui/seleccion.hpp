#pragma once
// Text selection with the pointer: the selection record kept by the runtime, the layout of a
// selectable text node used to place carets, the lookups of selectable nodes in a mounted
// list, the selected text Ctrl+C copies, and the highlight painted over the frame.
// Message-free; UI thread only (the typesetter is the window's).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"
#include "pintra_text/layout.hpp"

namespace pintra_raster {
class Scene;
}
namespace pintra_text {
class Typesetter;
}

namespace pintra_ui {

// The selection of one selectable text node (its `selectable` key), in its text layout;
// `dragging` from the press until the release.
struct TextSelection {
  pintra_text::Selection sel;
  std::uint64_t key = 0;
  bool dragging = false;
};

// Highlight of selected text: (86, 148, 246, 80) / 255.
inline constexpr pintra_compositor::Color kSeleccionResaltado{86.0f / 255, 148.0f / 255, 246.0f / 255, 80.0f / 255};

// A selectable text node as the selection code uses it: index in the list, its laid-out
// rectangle and its `TextSpec` (borrowed from the list).
struct SelectableHit {
  std::size_t idx = 0;
  pintra_layout::LayoutRect rect;
  const pintra_compositor::TextSpec* spec = nullptr;
  std::uint64_t key = 0;
};

namespace eventloop::helpers {

// The text laid out as the painter lays out a plain text of `width` (all the `TextSpec`'s
// fonts and spacing, no line limit), so carets and highlight sit on the painted glyphs.
pintra_text::Layout build_selectable_layout(pintra_text::Typesetter& ts, const pintra_compositor::TextSpec& spec,
                                            float width);
// Vertical offset of the painted text inside its box (centred text is centred vertically).
float desplazamiento_texto(const pintra_compositor::TextSpec& spec, const pintra_text::Layout& l,
                           const pintra_layout::LayoutRect& r);

// The topmost selectable node under (x, y), when it qualifies (plain text and a rectangle).
std::optional<SelectableHit> selectable_hit(pintra_compositor::NodeList list, const pintra_layout::ComputedLayout& layout,
                                            float x, float y);
// The first node carrying selection key `key`, when it qualifies.
std::optional<SelectableHit> selectable_node_in(pintra_compositor::NodeList list,
                                                const pintra_layout::ComputedLayout& layout, std::uint64_t key);

// The selected bytes of `text`, when both ends lie on character boundaries inside it; an
// empty selection gives "".
std::optional<std::string> texto_seleccionado(const pintra_text::Selection& sel, std::string_view text);

// A caret at window point (x, y) in the node's text: a new collapsed selection (start) or
// `sel` extended to it.
pintra_text::Selection caret_en(pintra_text::Typesetter& ts, const SelectableHit& h, float x, float y);
pintra_text::Selection extender_a(pintra_text::Typesetter& ts, const SelectableHit& h, const pintra_text::Selection& sel,
                                  float x, float y);

}  // namespace eventloop::helpers

namespace redraw {
// Fills the selection's rectangles over its node (the first with its key) with the
// highlight; nothing without a selection or a qualifying node.
void pintar_seleccion(pintra_raster::Scene& scene, pintra_compositor::NodeList list,
                      const pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& ts,
                      const std::optional<TextSelection>& sel);
}  // namespace redraw

}  // namespace pintra_ui
