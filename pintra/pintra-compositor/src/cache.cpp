// Repaint cache, content hash and boundary suggestions.
//
// Sections: blocking walk · content hash · paint_cached · DetectorBoundaries

#include "pintra_compositor/cache.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

#include "pintra_compositor/montaje.hpp"
#include "pintra_compositor/pintado.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_compositor::render::cache {

using pintra_base::Affine;
using pintra_base::FastHasher;

// Defined here, after the scene header is included, so that destroying or moving the entries sees
// the complete Scene type.
RepaintCache::RepaintCache() = default;
RepaintCache::~RepaintCache() = default;
RepaintCache::RepaintCache(RepaintCache&&) noexcept = default;
RepaintCache& RepaintCache::operator=(RepaintCache&&) noexcept = default;

// Drops fragments whose id was not marked as touched. It has to run after painting has marked the
// ids in use, or live fragments would go as well.
void RepaintCache::gc() { std::erase_if(entries, [&](const auto& kv) { return !touched.contains(kv.first); }); }
void RepaintCache::clear() {
  entries.clear();
  touched.clear();
}

// ---- blocking walk ------------------------------------------------------------------------

namespace {
// Properties of an ancestor that stop a descendant boundary from being painted apart, since a
// separately recorded range would lack the ancestor's clip, opacity or transform. For optional
// fields presence is what counts, so an explicit opacity of 1 blocks too.
bool blocks(const NodeBase& n) {
  return n.clip || n.clip_inset || n.clip_ellipse || n.clip_polygon || n.clip_path || n.clip_box_inset ||
         n.opacity || n.blend || n.transform || n.translate_fraction || n.mask_image || n.sticky || n.over_layer;
}
// The stack holds exclusive subtree ends. Subtrees nest, so the innermost end is on top and
// checking the top is enough. An ancestor ending at 5 is removed when the walk reaches node 5.
void pop_done(std::vector<std::size_t>& st, std::size_t i) {
  while (!st.empty() && st.back() <= i) st.pop_back();
}
}  // namespace

bool boundary_cacheable(NodeList mounted, std::size_t start, std::size_t end, std::optional<std::size_t> hovered,
                        std::optional<std::size_t> drop_target) {
  // Hover and drop target are passed to painting but are not part of the hash, so a range
  // containing either node must be painted directly.
  if (hovered && *hovered >= start && *hovered < end) return false;
  if (drop_target && *drop_target >= start && *drop_target < end) return false;
  // A single unsuitable node rules out the whole range. Painter callbacks, for instance, appear in
  // the hash neither by presence nor by what they draw.
  for (std::size_t i = start; i < end; ++i) {
    const NodeBase& n = mounted.at(i, "boundary_cacheable");
    // A sticky offset depends on the enclosing clip rectangle outside the range, and an
    // underlay on the animation registry: neither is in the content hash.
    if (n.painter || n.gpu_painter || n.over_painter || n.mask_image || n.anim || n.hero || n.ripple || n.sticky ||
        n.underlay)
      return false;
  }
  return true;
}

// ---- content hash --------------------------------------------------------------------------

void hash_color(const Color& c, FastHasher& h) {
  h.write_f32(c.r);
  h.write_f32(c.g);
  h.write_f32(c.b);
  h.write_f32(c.a);
}

namespace {
// The presence byte keeps an absent value distinct from any present one. The other optional fields
// follow the same pattern, so a new field should too.
void opt_color(const std::optional<Color>& c, FastHasher& h) {
  h.write_u8(c.has_value());
  if (c) hash_color(*c, h);
}
// The length goes first so that neighbouring strings cannot run together: "ab" then "c" differs
// from "a" then "bc".
void str(std::string_view s, FastHasher& h) {
  h.write_u64(s.size());
  h.write_str(s);
}
void shadow(const Shadow& s, FastHasher& h) {
  hash_color(s.color, h);
  h.write_f64(s.blur);
  h.write_f64(s.spread);
  h.write_f64(s.offset_x);
  h.write_f64(s.offset_y);
}
void image(const ImageBrush& b, FastHasher& h) {
  // The image's identity (not its pixels), size and alpha.
  const auto r = pintado::to_raster(b);
  // Pixels changed in place under the same id, with the other fields equal, leave the hash as it
  // was.
  h.write_u64(r.image.id);
  h.write_u8(static_cast<std::uint8_t>(r.image.format));
  h.write_u8(static_cast<std::uint8_t>(r.image.alpha_type));
  h.write_u32(r.image.width);
  h.write_u32(r.image.height);
  h.write_u8(static_cast<std::uint8_t>(r.x_extend));
  h.write_u8(static_cast<std::uint8_t>(r.y_extend));
  h.write_u8(static_cast<std::uint8_t>(r.quality));
  h.write_f32(b.alpha);
}
void text(const TextSpec& t, FastHasher& h) {
  // What sizes the text, then what only colours or decorates it.
  render::retenido::hash_measured_text(t, h);
  hash_color(t.color, h);
  h.write_u8(t.underline);
  h.write_u8(t.strikethrough);
  h.write_u8(t.runs.has_value());
  if (t.runs) {
    // The count separates the runs from whatever is written next, as it does for spans, gradient
    // stops, shadows and polygon points.
    h.write_u64(t.runs->size());
    for (const auto& [range, c] : *t.runs) {
      h.write_u64(range.first);
      h.write_u64(range.second);
      hash_color(c, h);
    }
  }
  h.write_u8(t.spans.has_value());
  if (t.spans) {
    h.write_u64(t.spans->size());
    for (const auto& s : *t.spans) {
      h.write_u64(s.range.start);
      h.write_u64(s.range.end);
      h.write_u8(s.family.has_value());
      if (s.family) str(*s.family, h);
      h.write_u8(s.size.has_value());
      if (s.size) h.write_f32(*s.size);
      h.write_u8(s.weight.has_value());
      if (s.weight) h.write_f32(*s.weight);
      // One byte carries both presence and value: 0 for unset, otherwise 1 plus the value. A value
      // set to 0 therefore writes 1 and differs from unset. Underline and strikethrough below do
      // the same.
      h.write_u8(s.italic ? 1 + static_cast<std::uint8_t>(*s.italic) : 0);
      h.write_u8(s.color.has_value());
      if (s.color) {
        h.write_f32(s.color->r);
        h.write_f32(s.color->g);
        h.write_f32(s.color->b);
        h.write_f32(s.color->a);
      }
      h.write_u8(s.underline ? 1 + *s.underline : 0);
      h.write_u8(s.strikethrough ? 1 + *s.strikethrough : 0);
    }
  }
}
// Writes no element count, so a range whose length can vary needs its size written first.
template <class A>
void floats(const A& a, FastHasher& h) {
  for (auto v : a) h.write_f64(static_cast<double>(v));
}
}  // namespace

std::uint64_t boundary_hash(NodeList mounted, const pintra_layout::ComputedLayout& layout, std::size_t start,
                            std::size_t end, float origin_x, float origin_y) {
  FastHasher h;
  // Guards the unsigned subtraction: an `end` before `start` would wrap to a huge count, and
  // counts as 0 instead.
  h.write_u64(end > start ? end - start : 0);
  for (std::size_t i = start; i < end; ++i) {
    const NodeBase& n = mounted.at(i, "boundary_hash");
    if (auto r = layout.get(n.layout_node)) {
      // Positions are taken relative to the boundary's origin, so moving the whole boundary keeps
      // the hash, rounding aside. A child at x = 130 with origin 100 writes 30, and still 30 after
      // both move by 100. Sizes are written as they are.
      h.write_f32(r->x - origin_x);
      h.write_f32(r->y - origin_y);
      h.write_f32(r->width);
      h.write_f32(r->height);
    } else {
      // A node without a layout rectangle writes a fixed marker, so gaining or losing the
      // rectangle changes the data hashed.
      h.write_u32(0xFFFFFFFFu);
    }
    opt_color(n.fill, h);
    h.write_f64(n.radius);
    h.write_u8(n.radius_corners.has_value());
    if (n.radius_corners) floats(*n.radius_corners, h);
    h.write_u8(n.border.has_value());
    if (n.border) {
      h.write_f64(n.border->width);
      hash_color(n.border->color, h);
    }
    h.write_u8(n.shadow.has_value());
    if (n.shadow) shadow(*n.shadow, h);
    h.write_u8(n.opacity.has_value());
    if (n.opacity) h.write_f32(*n.opacity);
    h.write_u8(n.clip);
    h.write_u8(n.over_layer);
    h.write_u8(n.transform.has_value());
    if (n.transform) floats(n.transform->m, h);
    h.write_u8(n.translate_fraction.has_value());
    if (n.translate_fraction) floats(*n.translate_fraction, h);
    h.write_u8(n.transform_origin.has_value());
    if (n.transform_origin) {
      const auto& o = *n.transform_origin;
      h.write_f64(o.offset_x), h.write_f64(o.offset_y), h.write_f64(o.fraction_x), h.write_f64(o.fraction_y);
    }
    h.write_u8(n.background.has_value());
    if (n.background) {
      const Gradient& g = *n.background;
      h.write_u64(static_cast<std::uint64_t>(g.kind));
      h.write_f64(g.start.x), h.write_f64(g.start.y), h.write_f64(g.end.x), h.write_f64(g.end.y);
      h.write_f64(g.start_radius), h.write_f64(g.end_radius), h.write_f64(g.start_angle), h.write_f64(g.end_angle);
      h.write_u8(g.extend);
      h.write_u8(g.interpolation);
      h.write_u64(g.stops.size());
      for (const auto& s : g.stops) {
        h.write_f32(s.offset);
        hash_color(s.color, h);
      }
    }
    h.write_u8(n.image.has_value());
    if (n.image) image(*n.image, h);
    h.write_u8(n.image_fit.has_value());
    if (n.image_fit) h.write_u8(*n.image_fit);
    h.write_u8(n.text.has_value());
    if (n.text) text(*n.text, h);
    // Further drop shadows, blend, clip shapes and insets: painting reads them all.
    h.write_u64(n.shadows.size());
    // Whatever painting reads from a node must be written here or ruled out by boundary_cacheable.
    // Otherwise a change to it would keep replaying the old fragment.
    for (const auto& f : n.shadows) {
      h.write_u8(f.code);
      h.write_f32(f.blur_radius);
      floats(f.matrix, h);
      shadow(f.drop, h);
    }
    h.write_u8(n.blend.has_value());
    if (n.blend) h.write_u8(n.blend->first), h.write_u8(n.blend->second);
    h.write_u8(n.clip_inset.has_value());
    if (n.clip_inset) floats(*n.clip_inset, h);
    h.write_u8(n.clip_box_inset.has_value());
    if (n.clip_box_inset) floats(*n.clip_box_inset, h);
    h.write_u8(n.clip_ellipse.has_value());
    if (n.clip_ellipse) {
      const auto& e = *n.clip_ellipse;
      floats(std::array<float, 8>{e.cx_px, e.cx_pct, e.cy_px, e.cy_pct, e.rx_px, e.rx_pct, e.ry_px, e.ry_pct}, h);
      h.write_u8(static_cast<std::uint8_t>(e.rx_kind));
      h.write_u8(static_cast<std::uint8_t>(e.ry_kind));
    }
    h.write_u8(n.clip_polygon.has_value());
    if (n.clip_polygon) {
      // The fill rule is written only together with its shape, so changing the rule on a node
      // without a polygon does not cause a repaint.
      h.write_u8(n.clip_polygon_fill_rule);
      h.write_u64(n.clip_polygon->size());
      for (const auto& p : *n.clip_polygon) floats(std::array<float, 4>{p.x_px, p.x_pct, p.y_px, p.y_pct}, h);
    }
    h.write_u8(n.clip_path.has_value());
    if (n.clip_path) {
      h.write_u8(n.clip_path_fill_rule);
      str(*n.clip_path, h);
    }
  }
  return h.finish();
}

// ---- paint_cached ---------------------------------------------------------------------------

void paint_cached(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                  pintra_text::Typesetter& ts, std::optional<std::size_t> hovered,
                  std::optional<std::size_t> drop_target, RepaintCache& cache) {
  cache.begin_frame();
  struct Candidate {
    std::size_t root, end;
    std::uint64_t id;
  };
  // Kept per thread to reuse their capacity between frames. They still hold the last call's
  // contents, hence the clearing below.
  thread_local std::vector<Candidate> candidates;
  thread_local std::vector<std::size_t> blocking;
  candidates.clear();
  blocking.clear();
  for (std::size_t i = 0; i < mounted.size(); ++i) {
    pop_done(blocking, i);
    const NodeBase& n = mounted[i];
    // Tested before the node's own end is pushed, so its own clip or opacity does not disqualify
    // it: those belong to the range and are hashed with it. They do block boundaries further down.
    if (n.repaint_boundary && blocking.empty()) candidates.push_back({i, n.subtree_end, *n.repaint_boundary});
    if (blocks(n)) blocking.push_back(n.subtree_end);
  }
  // Paints a range straight into the frame in absolute coordinates, with no caching.
  auto paint = [&](std::size_t a, std::size_t b) {
    Affine base = Affine::identity();
    rango::paint_range(scene, mounted, layout, ts, hovered, drop_target, a, b, base);
  };
  if (candidates.empty() || mounted.empty()) {
    // The sweep also runs on this early exit, so a frame without boundaries does not skip it.
    cache.gc();
    paint(0, mounted.size());
    return;
  }
  // `next` is the first node not yet painted. Candidates come in ascending order and the gaps
  // between them are painted directly, which keeps the original painting order.
  std::size_t next = 0;
  for (const Candidate& c : candidates) {
    // Skips a boundary nested in one already handled. With an outer range of 3 to 10 and an inner
    // one of 5 to 8, `next` is 10 when the inner one comes up.
    if (c.root < next) continue;
    if (next < c.root) paint(next, c.root);
    // Without a layout rectangle the origin stays at (0, 0).
    float ox = 0, oy = 0;
    if (auto r = layout.get(mounted[c.root].layout_node)) ox = r->x, oy = r->y;
    // Painted directly and not marked as touched in this frame. Boundaries nested inside are not
    // tried on their own either, because `next` moves past the whole range.
    if (!boundary_cacheable(mounted, c.root, c.end, hovered, drop_target)) {
      paint(c.root, c.end);
    } else {
      const std::uint64_t hash = boundary_hash(mounted, layout, c.root, c.end, ox, oy);
      auto it = cache.entries.find(c.id);
      // Both the id and the hash must match. An id with a new hash counts as a miss and its
      // fragment is replaced.
      if (it != cache.entries.end() && it->second.hash == hash) {
        ++cache.hits;
      } else {
        ++cache.misses;
        auto frag = std::make_unique<pintra_raster::Scene>();
        // Records the fragment relative to the boundary's corner, so the same recording can be
        // replayed after a move. With an origin of x = 40, a node at 50 is recorded at 10 and the
        // append below puts it back at 50.
        Affine base = Affine::translate(-double(ox), -double(oy));
        rango::paint_range(*frag, mounted, layout, ts, hovered, drop_target, c.root, c.end, base);
        // Takes the iterator from the insertion, so the append below works the same for hits and
        // misses.
        it = cache.entries.insert_or_assign(c.id, CachedFragment{std::move(frag), hash}).first;
      }
      // Must happen before gc() at the end, which would otherwise discard the fragment just used.
      cache.touched.insert(c.id);
      scene.append(*it->second.scene, Affine::translate(ox, oy));
    }
    next = c.end;
  }
  if (next < mounted.size()) paint(next, mounted.size());
  cache.gc();
}

}  // namespace pintra_compositor::render::cache

// ---- DetectorBoundaries -------------------------------------------------------------------

namespace pintra_compositor::sugerencia {

using render::cache::boundary_cacheable;
using render::cache::boundary_hash;

// A subtree is suggested once it has at least `min_nodes` nodes and has hashed the same for
// `stable_frames` consecutive calls. With 0 or 1 the first call already suggests it.
DetectorBoundaries DetectorBoundaries::con(std::size_t min_nodes, std::uint32_t stable_frames) {
  DetectorBoundaries d;
  d.min_nodes_ = min_nodes;
  d.stable_frames_ = stable_frames;
  return d;
}

void DetectorBoundaries::clear() {
  previous_.clear();
  current_.clear();
}

std::vector<SugerenciaBoundary> DetectorBoundaries::observar(NodeList mounted,
                                                              const pintra_layout::ComputedLayout& layout,
                                                              std::optional<std::size_t> hovered,
                                                              std::optional<std::size_t> drop_target) {
  std::vector<SugerenciaBoundary> out;
  // After the swap at the end of the last call this holds the generation before it, which is no
  // longer needed.
  current_.clear();
  // Both are stacks of exclusive subtree ends. `covered` marks subtrees that have a boundary or
  // were just suggested, and nothing inside them is examined.
  std::vector<std::size_t> blocking, covered;
  for (std::size_t i = 0; i < mounted.size(); ++i) {
    while (!blocking.empty() && blocking.back() <= i) blocking.pop_back();
    while (!covered.empty() && covered.back() <= i) covered.pop_back();
    const NodeBase& n = mounted[i];
    const bool is_blocked = !blocking.empty();
    // The same conditions as in blocks(). The two lists must stay in step, or this would suggest
    // nodes that paint_cached does not accept as candidates.
    const bool node_blocks = n.clip || n.clip_inset || n.clip_ellipse || n.clip_polygon || n.clip_path ||
                             n.clip_box_inset || n.opacity || n.blend || n.transform || n.translate_fraction ||
                             n.mask_image || n.sticky || n.over_layer;
    if (covered.empty()) {
      if (n.repaint_boundary) {
        covered.push_back(n.subtree_end);
      } else if (!is_blocked && n.subtree_end - i >= min_nodes_ &&
                 boundary_cacheable(mounted, i, n.subtree_end, hovered, drop_target)) {
        // A node without layout gets an all-zero rectangle, so its content is hashed against
        // origin (0, 0).
        auto r = layout.get(n.layout_node).value_or(pintra_layout::LayoutRect{});
        const std::uint64_t h = boundary_hash(mounted, layout, i, n.subtree_end, r.x, r.y);
        std::uint32_t frames = 1;
        // The count grows only if the previous call recorded the same index range with the same
        // hash. With `stable_frames` at 3, three equal calls count 1, 2, 3 and the third suggests.
        // A node inserted earlier in the list shifts the indices and restarts the count, as does a
        // frame in which the subtree was hovered.
        if (auto it = previous_.find({i, n.subtree_end}); it != previous_.end() && it->second.first == h)
          frames = it->second.second + 1;
        current_[{i, n.subtree_end}] = {h, frames};
        if (frames >= stable_frames_) {
          SugerenciaBoundary s;
          // The label is the first text found in node order, and stays unset if the subtree has
          // none.
          for (std::size_t k = i; k < n.subtree_end; ++k)
            if (mounted[k].text) {
              s.label = mounted[k].text->content;
              break;
            }
          s.root = i;
          s.nodes = n.subtree_end - i;
          s.x = r.x, s.y = r.y, s.width = r.width, s.height = r.height;
          s.frames = frames;
          out.push_back(std::move(s));
          // Only the outermost stable subtree is reported. Its descendants are no longer recorded,
          // so their counts start again if it later changes.
          covered.push_back(n.subtree_end);
        }
      }
    }
    if (node_blocks) blocking.push_back(n.subtree_end);
  }
  // This call's records become the reference for the next one, and subtrees not recorded this time
  // are forgotten.
  std::swap(previous_, current_);
  return out;
}

std::string describir(const SugerenciaBoundary& s) {
  std::string label;
  if (s.label) {
    // The first 28 characters (code points) of the label.
    const std::string& t = *s.label;
    // `pos` counts bytes and `count` code points. Continuation bytes are stepped over together
    // with their lead byte, so the cut does not split a character: "ñandú" is 5 characters in 7
    // bytes.
    std::size_t pos = 0, count = 0;
    while (pos < t.size() && count < 28) {
      ++pos;
      while (pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) ++pos;
      ++count;
    }
    label = " «" + t.substr(0, pos) + "»";
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "  nodo %llu · %llu nodos · (%.0f,%.0f %.0f×%.0f) · %u cuadros quieto",
                static_cast<unsigned long long>(s.root), static_cast<unsigned long long>(s.nodes), double(s.x),
                double(s.y), double(s.width), double(s.height), static_cast<unsigned>(s.frames));
  // The label is joined outside the fixed buffer, so its length cannot cause truncation there.
  return buf + label;
}

}  // namespace pintra_compositor::sugerencia
