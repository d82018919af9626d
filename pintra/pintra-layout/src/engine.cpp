// Layout engine: node storage, dirty marking, the per-node cache, the dispatch by
// display mode, leaves, hidden subtrees and pixel rounding. The flex, block and grid
// algorithms live in flex.cpp, block.cpp and grid.cpp.
//
// Sections: errors · node storage · public tree operations · compute and cache ·
// leaves · rounding
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine_impl.hpp"

namespace pintra_layout {

// ---- errors -------------------------------------------------------------------------

std::string_view to_string(EngineError e) {
  switch (e) {
    case EngineError::StaleNode: return "stale node id";
    case EngineError::ChildOutOfBounds: return "child index out of bounds";
    case EngineError::ChildHasParent: return "child already has a parent";
    case EngineError::CycleOrSelf: return "node would become its own ancestor";
    case EngineError::TooManyNodes: return "too many layout nodes";
  }
  return "unknown layout engine error";
}

// The answer decides whether a cached result depends on the parent's size: CacheEntry::matches
// compares parent sizes only when it is true. A percentage overlooked here would let a result
// computed for one parent size be returned for another.
bool style_uses_percent(const LayoutStyle& s) {
  auto d = [](const Dimension& x) { return x.kind == Dimension::Kind::Percent; };
  auto lp = [](const LengthPercentage& x) { return x.kind == LengthPercentage::Kind::Percent; };
  auto de = [&](const Edges<Dimension>& e) { return d(e.left) || d(e.right) || d(e.top) || d(e.bottom); };
  auto le = [&](const Edges<LengthPercentage>& e) { return lp(e.left) || lp(e.right) || lp(e.top) || lp(e.bottom); };
  auto ds = [&](const Size<Dimension>& z) { return d(z.width) || d(z.height); };
  return ds(s.size) || ds(s.min_size) || ds(s.max_size) || de(s.margin) || de(s.inset) || le(s.padding) ||
         le(s.border) || d(s.flex_basis);
}

void engine_fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// ---- node storage -------------------------------------------------------------------

std::expected<std::uint32_t, EngineError> Engine::Impl::alloc(const LayoutStyle& style) {
  std::uint32_t slot;
  // The slot freed last is reused first; storage grows only when none is free.
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
  } else {
    // Slot numbers stop at 0xFFFFFFFE, because 0xFFFFFFFF is kNoParent and would read as "no
    // parent" in the links.
    if (nodes.size() >= 0xFFFFFFFFu) return std::unexpected(EngineError::TooManyNodes);
    slot = static_cast<std::uint32_t>(nodes.size());
    // The three arrays are indexed by the same slot, so they must grow together. Growing may move
    // them, which is why the reference to the node is taken afterwards.
    nodes.emplace_back();
    styles.emplace_back();
    caches.emplace_back();
  }
  Node& n = nodes[slot];
  styles[slot] = style;
  n.uses_percent = style_uses_percent(style);
  // A reused slot still holds its previous node's state, so it is reset here. The generation is
  // left as release() advanced it; that keeps the previous node's ids stale. The remembered
  // rounding inputs can stay, since laid_out = true forces the next rounding anyway.
  n.children.clear();
  n.parent = kNoParent;
  n.alive = true;
  n.dirty = true;
  caches[slot].clear();
  n.unrounded = {};
  n.rounded = {};
  n.has_first_baseline = false;
  n.runs = 0;
  n.laid_out = true;
  ++live;
  return slot;
}

// Does not touch the links that other nodes hold to this slot: the caller must first unlink it
// from its parent and its children, as remove() does, or release those nodes too, as clear() does.
void Engine::Impl::release(std::uint32_t slot) {
  Node& n = nodes[slot];
  n.alive = false;
  n.children.clear();
  n.parent = kNoParent;
  --live;
  if (n.generation >= kMaxGeneration) {
    n.retired = true;  // its ids could only repeat from here on
    return;
  }
  // Once the slot is reused, alive is true again, and only the new generation tells old ids from
  // the new one.
  ++n.generation;
  free_slots.push_back(slot);
}

// Ancestors are cleared too, because their sizes and placements may rest on this node; siblings
// and descendants keep their caches. The walk must not stop at an ancestor that is already dirty:
// size-only computations fill the cache without resetting the flag, so a dirty node can still hold
// valid entries.
void Engine::Impl::mark_dirty_up(std::uint32_t slot) {
  for (std::uint32_t s = slot; s != kNoParent; s = nodes[s].parent) {
    Node& n = nodes[s];
    caches[s].clear();
    n.dirty = true;
  }
}

// ---- public tree operations ---------------------------------------------------------

Engine::Engine() : Engine(16) {}
Engine::Engine(std::size_t capacity) : impl_(new Impl) { reserve(capacity); }
Engine::~Engine() { delete impl_; }
// The moved-from engine gets a new, empty Impl, so impl_ is never null and the methods need no
// check for it.
Engine::Engine(Engine&& o) noexcept : impl_(std::exchange(o.impl_, new Impl)) {}
Engine& Engine::operator=(Engine&& o) noexcept {
  // The previous state goes to the other engine, which frees it in its destructor.
  std::swap(impl_, o.impl_);
  return *this;
}

std::size_t Engine::node_count() const { return impl_->live; }
void Engine::set_rounding(bool on) {
  impl_->rounding = on;
  for (auto& n : impl_->nodes) n.laid_out = true;  // the next compute rounds every node
}
bool Engine::rounding() const { return impl_->rounding; }
const EngineCounters& Engine::counters() const { return impl_->counters; }
void Engine::reset_counters() {
  impl_->counters = {};
  for (auto& n : impl_->nodes) n.runs = 0;
}

std::expected<std::uint32_t, EngineError> Engine::layout_runs(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  return impl_->nodes[*s].runs;
}
void Engine::reserve(std::size_t n) {
  impl_->nodes.reserve(n);
  impl_->styles.reserve(n);
  impl_->caches.reserve(n);
}
bool Engine::contains(NodeId id) const { return impl_->slot_of(id).has_value(); }

std::expected<NodeId, EngineError> Engine::new_leaf(const LayoutStyle& style) {
  auto slot = impl_->alloc(style);
  if (!slot) return std::unexpected(slot.error());
  return impl_->id_of(*slot);
}

// The new node is dirty and has an empty cache, so nothing needs marking, and having no ancestors
// it cannot close a cycle. The children keep their own caches.
std::expected<NodeId, EngineError> Engine::new_with_children(const LayoutStyle& style,
                                                            std::span<const NodeId> children) {
  // Check every child before creating anything.
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto s = impl_->slot_of(children[i]);
    if (!s) return std::unexpected(EngineError::StaleNode);
    if (impl_->nodes[*s].parent != kNoParent) return std::unexpected(EngineError::ChildHasParent);
    // The parent links are not set until all children have passed, so a child listed twice would
    // slip through the test above; it is compared with the earlier entries instead.
    for (std::size_t j = 0; j < i; ++j)
      if (children[j] == children[i]) return std::unexpected(EngineError::ChildHasParent);
  }
  auto slot = impl_->alloc(style);
  if (!slot) return std::unexpected(slot.error());
  // Taken only after alloc(), which may move the node storage.
  Node& n = impl_->nodes[*slot];
  n.children.reserve(children.size());
  for (NodeId c : children) {
    std::uint32_t cs = *impl_->slot_of(c);
    n.children.push_back(cs);
    impl_->nodes[cs].parent = *slot;
  }
  return impl_->id_of(*slot);
}

// Replaces the whole list, and all checks come before the first change, so an error leaves the
// tree as it was. Children already under this parent are accepted, which allows reordering or
// keeping some of them.
std::expected<void, EngineError> Engine::set_children(NodeId parent, std::span<const NodeId> children) {
  auto p = impl_->slot_of(parent);
  if (!p) return std::unexpected(EngineError::StaleNode);
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto s = impl_->slot_of(children[i]);
    if (!s) return std::unexpected(EngineError::StaleNode);
    if (impl_->nodes[*s].parent != kNoParent && impl_->nodes[*s].parent != *p)
      return std::unexpected(EngineError::ChildHasParent);
    // The walk starts at the parent itself, so it catches both a node made its own child and an
    // ancestor placed below its descendant.
    for (std::uint32_t a = *p; a != kNoParent; a = impl_->nodes[a].parent)
      if (a == *s) return std::unexpected(EngineError::CycleOrSelf);
    for (std::size_t j = 0; j < i; ++j)
      if (children[j] == children[i]) return std::unexpected(EngineError::ChildHasParent);
  }
  Node& n = impl_->nodes[*p];
  // Every old child is detached first and the ones that stay are attached again below. Those left
  // out live on as roots of their own subtrees.
  for (std::uint32_t old : n.children) impl_->nodes[old].parent = kNoParent;
  n.children.clear();
  for (NodeId c : children) {
    std::uint32_t cs = *impl_->slot_of(c);
    n.children.push_back(cs);
    impl_->nodes[cs].parent = *p;
  }
  impl_->mark_dirty_up(*p);
  return {};
}

// Appends at the end. A child that has a parent is refused even if it is this same one; so the
// walk below can only meet the child when it is the root of the parent's own tree.
std::expected<void, EngineError> Engine::add_child(NodeId parent, NodeId child) {
  auto p = impl_->slot_of(parent);
  auto c = impl_->slot_of(child);
  if (!p || !c) return std::unexpected(EngineError::StaleNode);
  if (impl_->nodes[*c].parent != kNoParent) return std::unexpected(EngineError::ChildHasParent);
  for (std::uint32_t a = *p; a != kNoParent; a = impl_->nodes[a].parent)
    if (a == *c) return std::unexpected(EngineError::CycleOrSelf);
  impl_->nodes[*p].children.push_back(*c);
  impl_->nodes[*c].parent = *p;
  impl_->mark_dirty_up(*p);
  return {};
}

// Removes one node, not its subtree: the children stay alive as parentless roots and their ids
// remain valid.
std::expected<void, EngineError> Engine::remove(NodeId id) {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  Node& n = impl_->nodes[*s];
  if (n.parent != kNoParent) {
    auto& siblings = impl_->nodes[n.parent].children;
    // The find cannot miss, as the parent link and the parent's list are always changed together.
    siblings.erase(std::find(siblings.begin(), siblings.end(), *s));
    // Has to run before release(), which resets the parent link this call starts from; the
    // children's links below are likewise cut before release() empties the list.
    impl_->mark_dirty_up(n.parent);
  }
  for (std::uint32_t c : n.children) impl_->nodes[c].parent = kNoParent;
  impl_->release(*s);
  return {};
}

// Storage is kept and live slots go through release(), so ids given out before stay stale when
// their slots are used again.
void Engine::clear() {
  impl_->free_slots.clear();
  // Lowest slots are handed out first again, as a fresh engine would.
  for (std::size_t i = impl_->nodes.size(); i-- > 0;) {
    Node& n = impl_->nodes[i];
    if (n.alive) impl_->release(static_cast<std::uint32_t>(i));
    else if (!n.retired) impl_->free_slots.push_back(static_cast<std::uint32_t>(i));
  }
  // release() pushed live slots; keep one entry per free slot, lowest last.
  auto& f = impl_->free_slots;
  // alloc() takes from the back: with free slots 2, 1, 0 the next node gets slot 0.
  std::sort(f.begin(), f.end(), std::greater<>());
  f.erase(std::unique(f.begin(), f.end()), f.end());
  impl_->live = 0;
}

std::expected<std::size_t, EngineError> Engine::child_count(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  return impl_->nodes[*s].children.size();
}

std::expected<NodeId, EngineError> Engine::child_at(NodeId id, std::size_t index) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  const auto& ch = impl_->nodes[*s].children;
  if (index >= ch.size()) return std::unexpected(EngineError::ChildOutOfBounds);
  return impl_->id_of(ch[index]);
}

// A stale id is an error, while a live root is a success holding an empty optional.
std::expected<std::optional<NodeId>, EngineError> Engine::parent(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  std::uint32_t p = impl_->nodes[*s].parent;
  if (p == kNoParent) return std::optional<NodeId>{};
  return std::optional<NodeId>{impl_->id_of(p)};
}

std::expected<std::reference_wrapper<const LayoutStyle>, EngineError> Engine::style(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  // Refers into the style array, so it must not be held across the creation of nodes, which may
  // move that array.
  return std::cref(impl_->styles[*s]);
}

std::expected<void, EngineError> Engine::set_style(NodeId id, const LayoutStyle& style) {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  // Setting an equal style keeps the caches, so a caller may set styles again each frame without
  // forcing a layout.
  if (impl_->styles[*s] == style) return {};
  impl_->styles[*s] = style;
  // Must follow the style at once, since cache matching relies on it.
  impl_->nodes[*s].uses_percent = style_uses_percent(style);
  impl_->mark_dirty_up(*s);
  return {};
}

// For changes the engine cannot see, such as new content behind the measure callback, whose
// earlier results would otherwise still be answered from the cache.
std::expected<void, EngineError> Engine::mark_dirty(NodeId id) {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  impl_->mark_dirty_up(*s);
  return {};
}

std::expected<bool, EngineError> Engine::dirty(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  return impl_->nodes[*s].dirty;
}

std::expected<Layout, EngineError> Engine::layout(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  // The rounded values are written during compute, so after rounding is switched on they are
  // current only once the next compute has run.
  return impl_->rounding ? impl_->nodes[*s].rounded : impl_->nodes[*s].unrounded;
}

std::expected<Layout, EngineError> Engine::unrounded_layout(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  return impl_->nodes[*s].unrounded;
}

std::expected<std::optional<float>, EngineError> Engine::first_baseline(NodeId id) const {
  auto s = impl_->slot_of(id);
  if (!s) return std::unexpected(EngineError::StaleNode);
  const Node& n = impl_->nodes[*s];
  // Comes from the last full layout, and only if that one asked for a baseline; size-only
  // computations do not change it.
  return n.has_first_baseline ? std::optional<float>(n.first_baseline) : std::nullopt;
}

// ---- compute and cache --------------------------------------------------------------

std::expected<void, EngineError> Engine::compute(NodeId root, Size<AvailableSpace> available, MeasureFn measure) {
  auto s = impl_->slot_of(root);
  if (!s) return std::unexpected(EngineError::StaleNode);
  Impl& im = *impl_;
  im.measure = measure;
  const LayoutStyle& st = im.styles[*s];
  // The available space also serves as the parent size for the root's percentages; an axis that is
  // not definite leaves them without a reference.
  KnownDimensions parent{available.width.as_definite(), available.height.as_definite()};
  KnownDimensions known{};
  // An automatic width fills a definite available width, as a block-level box does.
  if (st.size.width.is_auto() && available.width.is_definite() && st.position != Position::Absolute) {
    Edges<float> m = resolve_margins(st.margin, parent.width);
    // With 800 available and side margins of 20 the border box is 760 wide; a maximum width of 600
    // then makes it 600.
    float w = std::max(0.0f, available.width.value - m.left - m.right);
    known.width = clamp_opt(w, st.min_size.width.resolve(parent.width), st.max_size.width.resolve(parent.width));
  }
  if (st.display == Display::None) {
    im.hide_subtree(*s);
  } else {
    // The root's baseline is always found: it is what the tree exports to whoever places it.
    im.compute_out(*s, {RunMode::PerformLayout, SizingMode::InherentSize, known, parent, available, true});
  }
  // A node's position is set by whoever places it, not by its own computation. The root has no
  // such caller, so it is put at the origin; its margins only narrowed the width above.
  im.nodes[*s].unrounded.x = 0;
  im.nodes[*s].unrounded.y = 0;
  if (im.rounding) im.round_subtree(*s, 0, 0);
  // The callback is held for this run only.
  im.measure = {};
  return {};
}

LayoutOutput Engine::Impl::compute_out(std::uint32_t n, const LayoutInput& request) {
  // Min-content and max-content heights are the same thing (a height follows from the
  // width), so both are asked as max-content and share cache entries.
  LayoutInput in = request;
  if (in.available.height.kind == AvailableSpace::Kind::MinContent) in.available.height = AvailableSpace::max_content();
  Node& node = nodes[n];
  NodeCache& c = caches[n];
  // A full layout also answers size-only requests, so it is tried first in both modes. On a hit
  // nothing below the node is visited, as the children are still placed from that run.
  if (c.final_layout.matches(in, node.uses_percent)) {
    ++counters.cache_hits;
    return {c.final_layout.size, c.final_layout.answer()};
  }
  // Measured entries hold only a size and a baseline. They must not answer a PerformLayout
  // request, because the children would then never be placed.
  if (in.mode == RunMode::ComputeSize) {
    for (const auto& e : c.measures)
      if (e.matches(in, node.uses_percent)) {
        ++counters.cache_hits;
        return {e.size, e.answer()};
      }
  }
  // Reached only on a cache miss, so both counters count real computations, in either mode.
  ++counters.node_layouts;
  ++node.runs;
  LayoutOutput out;
  const Display d = styles[n].display;
  if (d == Display::None) {
    out = {};
  } else if (node.children.empty() && d != Display::Grid) {
    // A flex or block container without children is measured like any leaf, so the callback can
    // supply its content; an empty grid still goes to compute_grid.
    out = compute_leaf(n, in);
  } else if (d == Display::Flex) {
    out = compute_flex(n, in);
  } else if (d == Display::Block) {
    out = compute_block(n, in);
  } else {
    out = compute_grid(n, in);
  }
  Node& after = nodes[n];  // storage of nodes never moves during compute; re-read for clarity
  if (!in.want_baseline) out.baseline.reset();  // an answer kept only when it was asked for
  const CacheEntry entry = CacheEntry::of(in, out);
  if (in.mode == RunMode::PerformLayout) {
    // Only a full layout writes the node's result fields and clears the dirty flag. The position
    // is left out, since the parent sets it after this returns.
    caches[n].final_layout = entry;
    after.unrounded.width = out.size.width;
    after.unrounded.height = out.size.height;
    after.has_first_baseline = out.baseline.has_value();
    after.first_baseline = out.baseline.value_or(0);
    after.dirty = false;
    // Tells round_subtree to visit this node again; a cache hit leaves the flag alone, so
    // unchanged subtrees can be skipped.
    after.laid_out = true;
  } else {
    NodeCache& cache = caches[n];
    cache.measures[cache.next_slot] = entry;
    // The slots form a ring: after slot 7 comes slot 0, so a ninth measurement overwrites the
    // oldest.
    cache.next_slot = static_cast<std::uint8_t>((cache.next_slot + 1) % NodeCache::kMeasureSlots);
  }
  return out;
}

// Descendants are hidden whatever their own display value is, so no old rectangle stays readable
// below a hidden node.
void Engine::Impl::hide_subtree(std::uint32_t n) {
  Node& node = nodes[n];
  node.laid_out = true;
  node.unrounded = {};
  node.rounded = {};
  node.has_first_baseline = false;
  // Showing the node again dirties only it and its ancestors. Were the descendants' entries kept,
  // a hit would return the old size and leave the zeroed layout in place.
  caches[n].clear();
  node.dirty = false;
  for (std::uint32_t c : node.children) hide_subtree(c);
}

// ---- leaves -------------------------------------------------------------------------

LayoutOutput Engine::Impl::compute_leaf(std::uint32_t n, const LayoutInput& in) {
  const LayoutStyle& st = styles[n];
  const std::optional<float> pw = in.parent_size.width;
  const Box box = resolve_box(st, in);
  const float pb_h = box.pb_h, pb_v = box.pb_v;
  const KnownDimensions& size = box.size;
  const KnownDimensions& mn = box.min;
  const KnownDimensions& mx = box.max;
  // A leaf of known size is measured only for its baseline.
  if (size.width && size.height && !(in.want_baseline && measure)) return {{*size.width, *size.height}, std::nullopt};
  Measured content;
  if (measure) {
    Edges<float> m = resolve_margins(st.margin, pw);
    // The callback works on the content box: a known border-box size loses its padding and border,
    // otherwise the available space loses the margins as well. Min- and max-content pass through
    // avail_sub unchanged.
    Size<AvailableSpace> avail{
        size.width ? AvailableSpace::definite(std::max(0.0f, *size.width - pb_h))
                   : avail_sub(avail_sub(in.available.width, m.left + m.right), pb_h),
        size.height ? AvailableSpace::definite(std::max(0.0f, *size.height - pb_v))
                    : avail_sub(avail_sub(in.available.height, m.top + m.bottom), pb_v)};
    KnownDimensions known_content{opt_sub(size.width, pb_h), opt_sub(size.height, pb_v)};
    if (known_content.width) known_content.width = std::max(0.0f, *known_content.width);
    if (known_content.height) known_content.height = std::max(0.0f, *known_content.height);
    // Asked only for the baseline: the height is left to the content, as the callback's
    // contract promises never both dimensions; the size stays the known one.
    if (known_content.width && known_content.height) known_content.height.reset();
    ++counters.measure_calls;
    content = measure(known_content, avail, id_of(n));
  }
  // Content 50 wide with 20 of padding and border gives 70, and a maximum of 60 cuts it to 60. A
  // maximum of 10 would give 10, but the floor in the return raises it to 20, so padding and
  // border always fit.
  float w = size.width.value_or(clamp_opt(content.size.width + pb_h, mn.width, mx.width));
  float h = size.height.value_or(clamp_opt(content.size.height + pb_v, mn.height, mx.height));
  // The callback counts the baseline from the top of the content, the caller from the top of the
  // border box.
  std::optional<float> baseline = opt_add(content.first_baseline, box.pb.top);
  return {{std::max(w, pb_h), std::max(h, pb_v)}, baseline};
}

// ---- rounding -----------------------------------------------------------------------

void Engine::Impl::round_subtree(std::uint32_t n, float cum_x, float cum_y) {
  // cum_x and cum_y are the parent's unrounded absolute position, counted from the computed root.
  // Rounding depends on it, so a subtree whose parent moved by a fraction has to be rounded again
  // even if its own layout is the same.
  Node& node = nodes[n];
  const Layout& u = node.unrounded;
  // A subtree that no pass laid out again, reached from the same place, rounds as before.
  if (!node.laid_out && node.rounded_from == u && node.round_cum_x == cum_x && node.round_cum_y == cum_y) return;
  node.laid_out = false;
  node.rounded_from = u;
  // Stored before the node's own offset is added, because the test above compares the values as
  // passed in.
  node.round_cum_x = cum_x;
  node.round_cum_y = cum_y;
  cum_x += u.x;
  cum_y += u.y;
  node.rounded.x = std::round(u.x);
  node.rounded.y = std::round(u.y);
  // The absolute edges are rounded and subtracted, not the width itself, so neighbours share an
  // edge. Two boxes 10.5 wide, side by side from 0, have edges at 0, 10.5 and 21, rounded to 0, 11
  // and 21: widths 11 and 10, without gap or overlap.
  node.rounded.width = std::round(cum_x + u.width) - std::round(cum_x);
  node.rounded.height = std::round(cum_y + u.height) - std::round(cum_y);
  // The unrounded sums are handed down, so rounding errors do not add up with depth.
  for (std::uint32_t c : node.children) round_subtree(c, cum_x, cum_y);
}

}  // namespace pintra_layout
