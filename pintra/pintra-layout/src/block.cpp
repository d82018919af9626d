// Block layout: in-flow children stacked vertically, each as wide as the content box
// unless its width is set (auto side margins then centre or push it).
// Vertical margins of adjacent siblings collapse (largest positive plus most negative);
// a block container's margins never collapse with its children's, as if it had padding.
// An automatic width is the shrink-to-fit width when the caller gives none: intrinsic
// for min-/max-content, fit-content for a definite available width.
// First baseline: that of the first in-flow child that has one (empty boxes have none).
#include <algorithm>

#include "engine_impl.hpp"

namespace pintra_layout {
namespace {

float collapse(float a, float b) {
  return std::max({a, b, 0.0f}) + std::min({a, b, 0.0f});
}

}  // namespace

LayoutOutput Engine::Impl::compute_block(std::uint32_t n, const LayoutInput& in) {
  const LayoutStyle& st = styles[n];
  const std::optional<float> pw = in.parent_size.width;
  const Box box = resolve_box(st, in);
  const Edges<float>& border = box.border;
  const Edges<float>& pb = box.pb;
  const float pb_h = box.pb_h, pb_v = box.pb_v;
  KnownDimensions size = box.size;
  const KnownDimensions& mn = box.min;
  const KnownDimensions& mx = box.max;
  if (in.mode == RunMode::ComputeSize && size.width && size.height && !in.want_baseline)
    return {{*size.width, *size.height}, std::nullopt};
  const std::size_t child_total = nodes[n].children.size();

  // Width: intrinsic when not given.
  if (!size.width) {
    const Edges<float> m = resolve_margins(st.margin, pw);
    auto intrinsic = [&](AvailableSpace kind) {
      float w = 0;
      for (std::size_t i = 0; i < child_total; ++i) {
        const std::uint32_t c = nodes[n].children[i];
        const LayoutStyle& cs = styles[c];
        if (cs.display == Display::None || cs.position == Position::Absolute) continue;
        Edges<float> cm = resolve_margins(cs.margin, std::nullopt);
        Size<float> sz = compute_node(c, {RunMode::ComputeSize, SizingMode::InherentSize, {}, {}, {kind, kind}});
        w = std::max(w, sz.width + cm.left + cm.right);
      }
      return w;
    };
    float content;
    const AvailableSpace aw = in.available.width;
    if (aw.is_definite()) {
      float a = std::max(0.0f, aw.value - m.left - m.right - pb_h);
      content = intrinsic(AvailableSpace::max_content());
      if (content > a) content = std::max(intrinsic(AvailableSpace::min_content()), a);
    } else {
      content = intrinsic(aw);
    }
    size.width = std::max(clamp_opt(content + pb_h, mn.width, mx.width), pb_h);
  }
  const float outer_w = *size.width;
  const float inner_w = outer_w - pb_h;
  const std::optional<float> inner_h = opt_sub(size.height, pb_v);
  const KnownDimensions inner{inner_w, inner_h};

  // Children, top to bottom.
  float y = pb.top;
  std::optional<float> pending_margin;  // bottom margin of the previous in-flow child
  std::optional<float> baseline;
  for (std::size_t i = 0; i < child_total; ++i) {
    const std::uint32_t c = nodes[n].children[i];
    const LayoutStyle& cs = styles[c];
    if (cs.display == Display::None) {
      if (in.mode == RunMode::PerformLayout) hide_subtree(c);
      continue;
    }
    if (cs.position == Position::Absolute) {
      // Static position: where the next in-flow box's border box would start.
      nodes[c].unrounded.y = y + pending_margin.value_or(0);
      continue;
    }
    Edges<float> cm = resolve_margins(cs.margin, inner_w);
    std::optional<float> w = cs.size.width.resolve(inner_w);
    if (!w && cs.aspect_ratio && *cs.aspect_ratio > 0) {
      if (auto h = cs.size.height.resolve(inner_h)) w = *h * *cs.aspect_ratio;
    }
    const bool fixed_width = w.has_value();
    if (!w) w = std::max(0.0f, inner_w - cm.left - cm.right);
    w = clamp_opt(*w, cs.min_size.width.resolve(inner_w), cs.max_size.width.resolve(inner_w));
    if (fixed_width || *w < inner_w - cm.left - cm.right) {
      float free = inner_w - *w - cm.left - cm.right;
      bool la = cs.margin.left.is_auto(), ra = cs.margin.right.is_auto();
      if (la && ra) cm.left = std::max(0.0f, free / 2);
      else if (la) cm.left = std::max(0.0f, free);
    }
    y += pending_margin ? collapse(*pending_margin, cm.top) : cm.top;
    Size<AvailableSpace> avail{AvailableSpace::definite(inner_w),
                               inner_h ? AvailableSpace::definite(*inner_h) : in.available.height};
    const bool ask = in.want_baseline && !baseline;
    const LayoutOutput co = compute_out(c, {in.mode, SizingMode::InherentSize, {*w, std::nullopt}, inner, avail, ask});
    const Size<float> sz = co.size;
    if (ask && co.baseline) baseline = y + *co.baseline;
    if (in.mode == RunMode::PerformLayout) {
      float x = pb.left + cm.left, yy = y;
      if (auto l = cs.inset.left.resolve(inner_w)) x += *l;
      else if (auto r = cs.inset.right.resolve(inner_w)) x -= *r;
      if (auto t = cs.inset.top.resolve(inner_h)) yy += *t;
      else if (auto b = cs.inset.bottom.resolve(inner_h)) yy -= *b;
      nodes[c].unrounded.x = x;
      nodes[c].unrounded.y = yy;
    }
    y += sz.height;
    pending_margin = cm.bottom;
  }
  if (pending_margin) y += *pending_margin;
  float outer_h = size.height ? *size.height : std::max(clamp_opt(y + pb.bottom, mn.height, mx.height), pb_v);
  const Size<float> outer{outer_w, outer_h};
  if (in.mode == RunMode::PerformLayout) {
    layout_absolute_children(n, outer, border, [&](std::uint32_t c, Size<float>) {
      return std::pair<float, float>{pb.left, nodes[c].unrounded.y};
    });
  }
  return {outer, baseline};
}

}  // namespace pintra_layout
