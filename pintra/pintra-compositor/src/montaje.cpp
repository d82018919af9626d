// Mounting helpers that need no message type: text measures, style comparison of retained
// layout nodes, measure signatures and the retained record's list swap.

#include <cstdio>
#include <cstdlib>

#include "pintra_base/hash.hpp"
#include "pintra_compositor/montaje.hpp"

namespace pintra_compositor::render {

namespace montaje {

TextMeasure text_measure_of(const TextSpec& t) {
  TextMeasure m;
  assign_text_measure(m, t);
  return m;
}

// Overwrites an existing measure field by field, so a new field that affects measuring has to be
// added here too. The color and runs of the spec are not carried over.
void assign_text_measure(TextMeasure& m, const TextSpec& t) {
  // Clears the limit a reused measure may still hold when the new spec has none.
  m.max_lines.reset();
  if (t.max_lines) m.max_lines = *t.max_lines;
  m.ellipsis = t.ellipsis;
  m.content = t.content;
  m.features = t.features;
  m.variations = t.variations;
  m.family = t.family;
  m.spans = t.spans;
  m.size = t.size;
  m.line_height = t.line_height;
  m.weight = t.weight;
  m.letter_spacing = t.letter_spacing;
  m.word_spacing = t.word_spacing;
  m.width = t.width;
  m.italic = t.italic;
  m.underline = t.underline;
  m.strikethrough = t.strikethrough;
  m.no_wrap = t.no_wrap;
  m.break_anywhere = t.break_anywhere;
  m.align = t.align;
}

// Does not return, so callers go on without handling the refusal themselves.
void layout_refused(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// An equal style returns before mark_dirty, so a retained node that did not change is not marked
// for layout again.
void restyle_retained(pintra_layout::LayoutTree& tree, std::uint64_t id, const pintra_layout::LayoutStyle& style) {
  auto& eng = tree.engine;
  auto cur = eng.style(id);
  if (!cur) layout_refused("layout node");
  // LayoutStyle compares field by field: every scalar, every length with its unit, the
  // grid track lists and the four placements.
  if (cur->get() == style) return;
  if (!eng.set_style(id, style) || !eng.mark_dirty(id)) layout_refused("layout node");
}

}  // namespace montaje

namespace retenido {

// Covers what measuring depends on. Underline, strikethrough and color are left out, so changing
// just those keeps the signature and the node is not marked dirty.
void hash_measured_text(const TextSpec& t, pintra_base::FastHasher& h) {
  h.write_str(t.content);
  h.write_u64(t.content.size());
  h.write_f32(t.size);
  h.write_f32(t.weight);
  h.write_f32(t.line_height);
  h.write_u8(t.align);
  h.write_u8(t.italic);
  // The presence byte keeps an absent limit distinct from any present value.
  h.write_u8(t.max_lines.has_value());
  if (t.max_lines) h.write_u64(*t.max_lines);
  h.write_u8(t.ellipsis);
  h.write_u8(t.family.has_value());
  if (t.family) {
    h.write_str(*t.family);
    h.write_u64(t.family->size());
  }
  h.write_f32(t.letter_spacing);
  h.write_f32(t.word_spacing);
  h.write_u8(t.no_wrap);
  h.write_u8(t.break_anywhere);
  h.write_str(t.features);
  h.write_u64(t.features.size());
  h.write_str(t.variations);
  h.write_u64(t.variations.size());
  h.write_f32(t.width);
}

// Zero means not measured as plain text, nullopt means spans, which mark_changed_text treats as
// changed every time, and any other value is the hash.
std::optional<std::uint64_t> measure_sig_of(const NodeBase& n) {
  if (!n.text || n.text->runs) return 0;
  const TextSpec& t = *n.text;
  if (t.spans) return std::nullopt;
  pintra_base::FastHasher h;
  hash_measured_text(t, h);
  // 0 is kept for nodes that are not measured as text.
  const std::uint64_t v = h.finish();
  return v == 0 ? 1 : v;
}

// After the swaps the arguments hold the previous lists, which move to the spares so their storage
// can be reused. The caller must not rely on the arguments' contents afterwards.
void intercambiar_retenido(RetainedLayout& r, std::vector<std::uint32_t>& new_counts,
                           std::vector<std::optional<std::uint64_t>>& new_sigs) {
  std::swap(r.child_counts, new_counts);
  std::swap(r.measure_signatures, new_sigs);
  r.spare_child_counts = std::move(new_counts);
  r.spare_signatures = std::move(new_sigs);
}

// Compares by index, so `prev` has to describe the same nodes in the same order. Nodes beyond its
// end are dirty, as is a missing signature on either side. Results are appended, so `out` must
// arrive empty for its indices to match the nodes.
void mark_changed_text(pintra_layout::LayoutTree& tree, NodeList nodes,
                       const std::vector<std::optional<std::uint64_t>>& prev,
                       std::vector<std::optional<std::uint64_t>>& out) {
  out.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeBase& n = nodes[i];
    auto sig = measure_sig_of(n);
    const bool dirty = i >= prev.size() || !sig || !prev[i] || *sig != *prev[i];
    if (dirty && !tree.engine.mark_dirty(n.layout_node)) montaje::layout_refused("layout node");
    out.push_back(sig);
  }
}

// Appends like mark_changed_text but marks nothing dirty.
void all_signatures(NodeList nodes, std::vector<std::optional<std::uint64_t>>& out) {
  out.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) out.push_back(measure_sig_of(nodes[i]));
}

}  // namespace retenido

}  // namespace pintra_compositor::render

namespace pintra_compositor {

// Stops the process on a bad index; `what` names the caller in the message.
const NodeBase& NodeList::at(std::size_t i, const char* what) const {
  if (i >= size_) {
    std::fprintf(stderr, "%s: index %zu out of bounds (%zu nodes)\n", what, i, size_);
    std::abort();
  }
  return (*this)[i];
}

}  // namespace pintra_compositor
