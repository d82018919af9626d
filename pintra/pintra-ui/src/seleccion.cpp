// Text selection: layout of selectable text, lookups, extraction and the highlight.
#include "pintra_ui/seleccion.hpp"

#include <algorithm>

#include "pintra_compositor/hit.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"

namespace pintra_ui {

namespace eventloop::helpers {

namespace {
// Plain text (no runs, no spans) and a rectangle.
std::optional<SelectableHit> califica(pintra_compositor::NodeList list, const pintra_layout::ComputedLayout& layout,
                                      std::size_t i) {
  // The index is used unchecked, so callers must pass one that lies inside the list.
  const auto& n = list[i];
  // Text that carries runs or spans is refused, because the lookups and the highlight lay out the
  // plain content with build_selectable_layout.
  if (!n.selectable || !n.text || n.text->runs || n.text->spans) return std::nullopt;
  auto r = layout.get(n.layout_node);
  if (!r) return std::nullopt;
  // The hit holds a pointer to the node's own text, not a copy, so it is usable only as long as
  // that text lives.
  return SelectableHit{i, *r, &*n.text, *n.selectable};
}
// True when a cut at byte i does not split a UTF-8 character: continuation bytes have the form
// 10xxxxxx. In "é" (C3 A9) offsets 0 and 2 pass and 1 fails. The end of the text counts as a
// boundary, and it is tested before t[i] is read.
bool frontera(std::string_view t, std::size_t i) {
  if (i > t.size()) return false;
  return i == t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}
}  // namespace

pintra_text::Layout build_selectable_layout(pintra_text::Typesetter& ts, const pintra_compositor::TextSpec& t,
                                            float width) {
  // The painter breaks lines at the box width plus one pixel (room for rounding of the
  // measured width); the same here, or a text that just fits would wrap differently.
  const auto p = pintra_compositor::render::pintado::text_layout_params(t, width + 1.0f);
  return ts.layout_inner(t.content, p);
}

// Text with align 1 is moved down by half of the free height: a 40 px box with 16 px of text gives
// 12. Text taller than its box gives 0, so it starts at the top edge instead of above it.
float desplazamiento_texto(const pintra_compositor::TextSpec& spec, const pintra_text::Layout& l,
                           const pintra_layout::LayoutRect& r) {
  return spec.align == 1 ? std::max(0.0f, (r.height - l.height()) / 2.0f) : 0.0f;
}

std::optional<SelectableHit> selectable_hit(pintra_compositor::NodeList list, const pintra_layout::ComputedLayout& layout,
                                            float x, float y) {
  namespace hit = pintra_compositor::render::hit;
  auto i = hit::hit_test_pred(list, layout, x, y, hit::Pred::SelectableText);
  if (!i) return std::nullopt;
  return califica(list, layout, *i);
}

// A node without a key never equals the one asked for. The search ends at the first match, even if
// califica then refuses that node.
std::optional<SelectableHit> selectable_node_in(pintra_compositor::NodeList list,
                                                const pintra_layout::ComputedLayout& layout, std::uint64_t key) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].selectable == key) return califica(list, layout, i);
  return std::nullopt;
}

std::optional<std::string> texto_seleccionado(const pintra_text::Selection& sel, std::string_view text) {
  auto [a, b] = sel.text_range();
  // Testing both ends gives no text instead of half a character, and it also keeps substr from
  // throwing on a start past the end. In "año" (61 C3 B1 6F) the range 1 to 3 gives "ñ", while an
  // end at 2 is refused.
  if (!frontera(text, a) || !frontera(text, b)) return std::nullopt;
  return std::string(text.substr(a, b - a));
}

pintra_text::Selection caret_en(pintra_text::Typesetter& ts, const SelectableHit& h, float x, float y) {
  auto l = build_selectable_layout(ts, *h.spec, h.rect.width);
  // The point goes from window to layout coordinates by taking off the box origin and the vertical
  // shift. With a box at x = 100, a click at x = 130 lands at 30 in the layout.
  return pintra_text::Selection::from_point(l, x - h.rect.x, y - h.rect.y - desplazamiento_texto(*h.spec, l, h.rect));
}

pintra_text::Selection extender_a(pintra_text::Typesetter& ts, const SelectableHit& h, const pintra_text::Selection& sel,
                                  float x, float y) {
  auto l = build_selectable_layout(ts, *h.spec, h.rect.width);
  // The conversion has to stay the same as in caret_en and in the highlight, or a drag would end
  // on another character than the one under the pointer.
  return sel.extend_to_point(l, x - h.rect.x, y - h.rect.y - desplazamiento_texto(*h.spec, l, h.rect));
}

}  // namespace eventloop::helpers

namespace redraw {
void pintar_seleccion(pintra_raster::Scene& scene, pintra_compositor::NodeList list,
                      const pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& ts,
                      const std::optional<TextSelection>& sel) {
  if (!sel) return;
  namespace h = eventloop::helpers;
  // The node is found again by key on each paint, so the selection does not depend on an index
  // into the list. If the node is gone or no longer qualifies, nothing is painted.
  auto n = h::selectable_node_in(list, layout, sel->key);
  if (!n) return;
  auto l = h::build_selectable_layout(ts, *n->spec, n->rect.width);
  const double dy = h::desplazamiento_texto(*n->spec, l, n->rect);
  const auto color = pintra_compositor::render::pintado::to_raster(kSeleccionResaltado);
  const auto id = pintra_base::Affine::identity();
  for (const auto& r : sel->sel.geometry(l)) {
    // Here the shift is added back, the reverse of caret_en. With a box at (100, 50) and dy = 12,
    // a layout rectangle at (5, 16) starts at (105, 78).
    const double x0 = double(n->rect.x) + r.x, y0 = double(n->rect.y) + dy + r.y;
    scene.fill(pintra_raster::Fill::NonZero, id, color, std::nullopt,
               pintra_base::Rect{x0, y0, x0 + r.width, y0 + r.height});
  }
}
}  // namespace redraw

}  // namespace pintra_ui
