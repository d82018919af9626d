// Over layers (painters, subtrees, enclosing box), GPU painters and the over diagnostic.

#include "pintra_compositor/capas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pintra_compositor/pintado.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_hal/gpu_target.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_compositor::render::capas {

namespace {

NodeRect node_rect_of(const pintra_layout::LayoutRect& r) { return {r.x, r.y, r.width, r.height}; }

// %g drops trailing zeros, so a width of 12.0 prints as 12.
std::string rect_debug(const std::optional<pintra_layout::LayoutRect>& r) {
  if (!r) return "None";
  char b[160];
  std::snprintf(b, sizeof b, "Some(LayoutRect { x: %g, y: %g, width: %g, height: %g })", double(r->x), double(r->y),
                double(r->width), double(r->height));
  return b;
}

// Whether `s` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // `n` is the number of continuation bytes and `cp` starts with the payload bits of the lead
      // byte. For 0xC3 0xB1 that is 3, and the loop below makes (3 << 6) | 0x31 = 0xF1, which is
      // ñ.
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // `i + n` is the index of the last byte needed, so checking it here keeps the loop below
    // within the string.
    if (i + n >= s.size()) return false;  // truncated sequence
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Indexed by `n`: the smallest code point that needs that many continuation bytes. 0xC0 0x80
    // decodes to 0, below 0x80, and is rejected as overlong. Entry 0 is unused because ASCII has
    // already continued.
    static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

bool paint_over_at(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                   pintra_text::Typesetter& typesetter, float origin_x, float origin_y) {
  // Becomes true only when a painter has actually run, so a node without a layout rectangle does
  // not count. Rectangles are shifted by the origin, so a node at x = 120 with origin 100 is
  // painted at 20.
  bool any = false;
  for (std::size_t i = 0; i < mounted.size(); ++i) {
    const NodeBase& n = mounted[i];
    if (!n.over_painter) continue;
    auto r = layout.get(n.layout_node);
    if (!r) continue;
    (*n.over_painter)(scene, typesetter, NodeRect{r->x - origin_x, r->y - origin_y, r->width, r->height});
    any = true;
  }
  return any;
}

bool has_gpu_painter(NodeList mounted) {
  for (std::size_t i = 0; i < mounted.size(); ++i)
    if (mounted[i].gpu_painter) return true;
  return false;
}

// Looks at the nodes alone, not the layout, so it can be true where paint_over_at then finds
// nothing to paint. Unlike that function it also counts over layers.
bool has_over_painter(NodeList mounted) {
  for (std::size_t i = 0; i < mounted.size(); ++i)
    if (mounted[i].over_painter || mounted[i].over_layer) return true;
  return false;
}

bool paint_over_layers_logged(pintra_raster::Scene& scene, NodeList mounted,
                              const pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& typesetter,
                              std::optional<std::size_t> hovered, std::optional<std::size_t> drop_target,
                              float origin_x, float origin_y, std::vector<std::string>* lines) {
  std::size_t painted = 0;
  std::size_t i = 0;
  while (i < mounted.size()) {
    const NodeBase& n = mounted[i];
    if (!n.over_layer) {
      ++i;
      continue;
    }
    const std::size_t end = n.subtree_end;
    // A null `lines` turns the log off without changing what is painted.
    if (lines) {
      char b[96];
      std::snprintf(b, sizeof b, "[over] capa #%zu idx=%zu subtree_end=%zu rect=", painted, i, end);
      lines->push_back(b + rect_debug(layout.get(n.layout_node)));
    }
    // The whole subtree is shifted by the origin, matching the rectangles that paint_over_at hands
    // to its painters.
    pintra_base::Affine t = pintra_base::Affine::translate(-double(origin_x), -double(origin_y));
    rango::paint_range(scene, mounted, layout, typesetter, hovered, drop_target, i, end, t);
    ++painted;
    // Jumps past the subtree just painted, so an over layer nested in it is not painted a second
    // time. The maximum guarantees progress even if `subtree_end` is not beyond `i`.
    i = std::max(i + 1, end);
  }
  if (lines) {
    char b[96];
    std::snprintf(b, sizeof b, "[over] total capas over pintadas: %zu (nodos=%zu)", painted, mounted.size());
    lines->push_back(b);
  }
  return painted > 0;
}

bool paint_over_layers_at(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                          pintra_text::Typesetter& typesetter, std::optional<std::size_t> hovered,
                          std::optional<std::size_t> drop_target, float origin_x, float origin_y) {
  if (!debug_over_enabled())
    return paint_over_layers_logged(scene, mounted, layout, typesetter, hovered, drop_target, origin_x, origin_y,
                                    nullptr);
  std::vector<std::string> lines;
  const bool any =
      paint_over_layers_logged(scene, mounted, layout, typesetter, hovered, drop_target, origin_x, origin_y, &lines);
  // The lines are written out only after all layers have been painted.
  for (const auto& l : lines) pintra_hal::aviso::escribir(l);
  return any;
}

std::optional<OverBox> over_bbox(NodeList mounted, const pintra_layout::ComputedLayout& layout) {
  std::optional<OverBox> u;
  auto add = [&](const NodeBase& n) {
    auto r = layout.get(n.layout_node);
    if (!r) return;
    float l = r->x, t = r->y, rt = r->x + r->width, b = r->y + r->height;
    if (n.shadow) {
      // Reach of the shadow on each side before its offset. Blur 4 and spread 2 give 14. With a
      // vertical offset of 6 the box then grows by 8 at the top and 20 at the bottom.
      const float g = static_cast<float>(3.0 * n.shadow->blur + n.shadow->spread);
      const float ox = static_cast<float>(n.shadow->offset_x), oy = static_cast<float>(n.shadow->offset_y);
      // Falls back to the edge without shadow when the computed one is NaN. The min and max in the
      // calls below keep a negative spread from shrinking the box inside the node.
      auto keep = [](float shadowed, float plain) { return std::isnan(shadowed) ? plain : shadowed; };
      l = keep(std::min(l, r->x + ox - g), l);
      t = keep(std::min(t, r->y + oy - g), t);
      rt = keep(std::max(rt, r->x + r->width + ox + g), rt);
      b = keep(std::max(b, r->y + r->height + oy + g), b);
    }
    if (!u) {
      u = OverBox{l, t, rt, b};
    } else {
      (*u)[0] = std::min((*u)[0], l);
      (*u)[1] = std::min((*u)[1], t);
      (*u)[2] = std::max((*u)[2], rt);
      (*u)[3] = std::max((*u)[3], b);
    }
  };
  std::size_t i = 0;
  while (i < mounted.size()) {
    const NodeBase& n = mounted[i];
    if (n.over_layer) {
      // An over layer contributes its whole subtree, since all of it is painted above. The end is
      // capped to the list for this walk.
      const std::size_t end = std::min(n.subtree_end, mounted.size());
      for (std::size_t j = i; j < end; ++j) add(mounted[j]);
      i = std::max(i + 1, n.subtree_end);
      continue;
    }
    // Outside an over layer, a node with an over painter adds only its own rectangle and shadow,
    // not its children.
    if (n.over_painter) add(n);
    ++i;
  }
  if (!u) return std::nullopt;
  // Widens the result by 8 on each side: a box from 10 to 50 becomes 2 to 58. It is absent when no
  // relevant node has a layout rectangle.
  return OverBox{(*u)[0] - 8, (*u)[1] - 8, (*u)[2] + 8, (*u)[3] + 8};
}

bool paint_gpu(NodeList mounted, const pintra_layout::ComputedLayout& layout, pintra_hal::gpu::Device& device,
               pintra_hal::gpu::Queue& queue, pintra_hal::gpu::CommandEncoder& encoder,
               const pintra_hal::gpu::TextureView& target, std::uint32_t target_width, std::uint32_t target_height) {
  bool any = false;
  // All painters share this target, so they record into the same encoder in node order. Their
  // rectangles are absolute, with no origin subtracted as in paint_over_at.
  pintra_hal::GpuTarget g{device, queue, encoder, target};
  for (std::size_t i = 0; i < mounted.size(); ++i) {
    const NodeBase& n = mounted[i];
    if (!n.gpu_painter) continue;
    auto r = layout.get(n.layout_node);
    if (!r) continue;
    (*n.gpu_painter)(g, node_rect_of(*r), target_width, target_height);
    any = true;
  }
  return any;
}

// Being set is what counts, not the text: a value of 0 also turns the log on. An unset variable or
// one that is not valid UTF-8 leaves it off.
bool debug_over_from(std::optional<std::string_view> value) { return value && valid_utf8(*value); }

bool debug_over_enabled() {
  // Read once, at the first call, so changing the variable later in the process has no effect.
  static const bool on = [] {
    const char* v = std::getenv("PINTRA_DEBUG_OVER");
    return debug_over_from(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return on;
}

}  // namespace pintra_compositor::render::capas
