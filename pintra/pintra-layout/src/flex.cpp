// The CSS Flexible Box layout algorithm.
//
// Steps, in the order of the CSS flexible box layout algorithm:
//   1 container size from known dimensions and style   2 flex items (in-flow children)
//   3 flex base sizes, automatic minimum sizes          4 flex lines
//   5 container main size (intrinsic, fit-content)      6 flexible lengths (freeze loop)
//   7 hypothetical cross sizes                          8 line cross sizes, align-content stretch
//   9 used cross sizes (stretch)                        10 main-axis alignment (auto margins, justify-content)
//   11 container cross size                             12 align-content
//   13 cross-axis alignment (auto margins, align-self)  14 final layout of items, relative offsets
//   15 absolutely positioned children (static position as the sole flex item)
//
// Baselines: an item with align-self: baseline and no auto cross margin joins its line's
// baseline group. In a row the group shares the items' first baselines (an item without
// one synthesises it from its border-box bottom); in a column the items have no baseline
// across the cross axis and align their border-box cross-start edges, without widening
// the line. Under wrap-reverse the distances are measured from the cross-start side, the
// bottom. The container's own first baseline is its first line's group baseline, else
// that of its first item.
#include <algorithm>

#include "engine_impl.hpp"

namespace pintra_layout {
namespace {

// Axis helpers: "main" and "cross" of a physical pair for a direction.
template <class T>
T& main_ref(Size<T>& s, bool row) { return row ? s.width : s.height; }
template <class T>
T& cross_ref(Size<T>& s, bool row) { return row ? s.height : s.width; }
template <class T>
T main_of(const Size<T>& s, bool row) { return row ? s.width : s.height; }
template <class T>
T cross_of(const Size<T>& s, bool row) { return row ? s.height : s.width; }
template <class T>
T main_start(const Edges<T>& e, bool row) { return row ? e.left : e.top; }
template <class T>
T main_end(const Edges<T>& e, bool row) { return row ? e.right : e.bottom; }
template <class T>
T cross_start(const Edges<T>& e, bool row) { return row ? e.top : e.left; }
template <class T>
T cross_end(const Edges<T>& e, bool row) { return row ? e.bottom : e.right; }
template <class T>
Size<T> make_size(bool row, T main, T cross) { return row ? Size<T>{main, cross} : Size<T>{cross, main}; }

Edges<float> add_edges(const Edges<float>& a, const Edges<float>& b) {
  return {a.left + b.left, a.right + b.right, a.top + b.top, a.bottom + b.bottom};
}

}  // namespace

LayoutOutput Engine::Impl::compute_flex(std::uint32_t n, const LayoutInput& in) {
  const LayoutStyle& st = styles[n];
  const FlexDirection dir = st.flex_direction;
  const bool row = dir == FlexDirection::Row || dir == FlexDirection::RowReverse;
  const bool rev = dir == FlexDirection::RowReverse || dir == FlexDirection::ColumnReverse;
  const bool wrap = st.flex_wrap != FlexWrap::NoWrap;
  const bool wrap_rev = st.flex_wrap == FlexWrap::WrapReverse;

  // ---- 1. container size ----
  const std::optional<float> pw = in.parent_size.width;
  const Box box = resolve_box(st, in);
  const Edges<float>& border = box.border;
  const Edges<float>& pb = box.pb;
  const Size<float> pb_sum{box.pb_h, box.pb_v};
  const Edges<float> own_margin = resolve_margins(st.margin, pw);
  const KnownDimensions node_size = box.size;
  const KnownDimensions& mn = box.min;
  const KnownDimensions& mx = box.max;
  if (in.mode == RunMode::ComputeSize && node_size.width && node_size.height && !in.want_baseline)
    return {{*node_size.width, *node_size.height}, std::nullopt};

  // Available space for the content box.
  const Size<AvailableSpace> avail{
      node_size.width ? AvailableSpace::definite(*node_size.width - pb_sum.width)
                      : avail_sub(avail_sub(in.available.width, own_margin.left + own_margin.right), pb_sum.width),
      node_size.height ? AvailableSpace::definite(*node_size.height - pb_sum.height)
                       : avail_sub(avail_sub(in.available.height, own_margin.top + own_margin.bottom), pb_sum.height)};
  KnownDimensions inner{opt_sub(node_size.width, pb_sum.width), opt_sub(node_size.height, pb_sum.height)};
  const float main_gap = row ? st.gap.width.resolve(inner.width) : st.gap.height.resolve(inner.height);
  const float cross_gap = row ? st.gap.height.resolve(inner.height) : st.gap.width.resolve(inner.width);
  const AlignItems align_items = st.align_items.value_or(AlignItems::Stretch);

  // ---- 2. flex items ----
  const std::size_t base = flex_items.size();
  const std::size_t child_total = nodes[n].children.size();
  for (std::size_t ci = 0; ci < child_total; ++ci) {
    const std::uint32_t c = nodes[n].children[ci];
    const LayoutStyle& cs = styles[c];
    if (cs.display == Display::None) {
      if (in.mode == RunMode::PerformLayout) hide_subtree(c);
      continue;
    }
    if (cs.position == Position::Absolute) continue;
    FlexItem it;
    it.node = c;
    it.size = apply_aspect(resolve_size(cs.size, inner), cs.aspect_ratio);
    it.min_size = resolve_size(cs.min_size, inner);
    it.max_size = resolve_size(cs.max_size, inner);
    it.margin = resolve_margins(cs.margin, inner.width);
    it.margin_auto = {cs.margin.left.is_auto(), cs.margin.right.is_auto(), cs.margin.top.is_auto(),
                      cs.margin.bottom.is_auto()};
    it.pb = add_edges(resolve_edges(cs.padding, inner.width), resolve_edges(cs.border, inner.width));
    it.align = cs.align_self.value_or(align_items);
    it.grow = cs.flex_grow;
    it.shrink = cs.flex_shrink;
    flex_items.push_back(it);
  }
  const std::size_t count = flex_items.size() - base;
  auto I = [&](std::size_t i) -> FlexItem& { return flex_items[base + i]; };
  auto margin_main = [&](const FlexItem& it) { return main_start(it.margin, row) + main_end(it.margin, row); };
  auto margin_cross = [&](const FlexItem& it) { return cross_start(it.margin, row) + cross_end(it.margin, row); };
  auto pb_main = [&](const FlexItem& it) { return main_start(it.pb, row) + main_end(it.pb, row); };
  auto pb_cross = [&](const FlexItem& it) { return cross_start(it.pb, row) + cross_end(it.pb, row); };
  auto cross_margin_auto = [&](const FlexItem& it) {
    return row ? (it.margin_auto.top || it.margin_auto.bottom) : (it.margin_auto.left || it.margin_auto.right);
  };
  for (std::size_t i = 0; i < count; ++i)
    I(i).on_baseline = I(i).align == AlignItems::Baseline && !cross_margin_auto(I(i));

  // ---- 3. flex base sizes and hypothetical main sizes ----
  const AvailableSpace avail_main = main_of(avail, row);
  // The height a row's items may take is never a constraint while they are measured
  // (auto heights follow content), so row items are measured with a max-content height
  // unless theirs is known; this also keeps their cached sizes valid across passes.
  const AvailableSpace avail_cross = row ? AvailableSpace::max_content() : avail.width;
  const std::optional<float> inner_cross_known = cross_of(inner, row);
  // Cross size known while the base size is measured: the item's own, else a stretched one.
  auto basis_cross_known = [&](const FlexItem& it) -> std::optional<float> {
    std::optional<float> c = cross_of(it.size, row);
    if (!c && it.align == AlignItems::Stretch && !cross_margin_auto(it) && inner_cross_known)
      c = std::max(0.0f, *inner_cross_known - margin_cross(it));
    return clamp_opt(c, cross_of(it.min_size, row), cross_of(it.max_size, row));
  };
  // Cross space offered while an item's content is measured: its known cross size, else
  // the container's, narrowed to the item's maximum cross size (plus its margins).
  auto content_cross_avail = [&](const FlexItem& it, std::optional<float> cross_known) {
    if (cross_known) return AvailableSpace::definite(*cross_known);
    std::optional<float> mx_cross = cross_of(it.max_size, row);
    if (avail_cross.is_definite() && mx_cross)
      return AvailableSpace::definite(std::min(avail_cross.value, *mx_cross + margin_cross(it)));
    return avail_cross;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = I(i).node;
    const LayoutStyle& cs = styles[c];
    const std::optional<float> cross_known = basis_cross_known(I(i));
    // A percentage basis against an indefinite main size is `content`: the item's own main
    // size is not used either.
    const bool content_basis = cs.flex_basis.kind == Dimension::Kind::Percent && !main_of(inner, row);
    std::optional<float> fb = cs.flex_basis.resolve(main_of(inner, row));
    if (!fb && !content_basis) fb = main_of(I(i).size, row);
    if (!fb && !content_basis && cross_known && cs.aspect_ratio && *cs.aspect_ratio > 0)
      fb = row ? *cross_known * *cs.aspect_ratio : *cross_known / *cs.aspect_ratio;
    const AvailableSpace child_cross_avail = content_cross_avail(I(i), cross_known);
    bool max_content_basis = false;  // the basis is the max-content width
    if (!fb) {
      max_content_basis = row && avail_main.kind != AvailableSpace::Kind::MinContent;
      AvailableSpace am = avail_main.kind == AvailableSpace::Kind::MinContent ? AvailableSpace::min_content()
                                                                               : AvailableSpace::max_content();
      KnownDimensions k = make_size<std::optional<float>>(row, std::nullopt, cross_known);
      Size<float> sz = compute_node(c, {RunMode::ComputeSize, SizingMode::ContentSize, k, inner,
                                        make_size(row, am, child_cross_avail)});
      fb = main_of(sz, row);
    }
    FlexItem& it = I(i);
    it.flex_basis = std::max(*fb, pb_main(it));
    it.inner_flex_basis = it.flex_basis - pb_main(it);
    // Automatic minimum size: the content size suggestion, capped by the specified size.
    std::optional<float> min_main = main_of(it.min_size, row);
    it.min_pending = false;
    if (!min_main) {
      if (is_scroll_container(cs)) {
        min_main = 0.0f;
      } else if (max_content_basis) {
        // The min-content width is at most the max-content basis, so it only matters on a
        // shrinking line; it is measured there (step 6).
        it.min_pending = true;
        min_main = 0.0f;
      } else {
        KnownDimensions k = make_size<std::optional<float>>(row, std::nullopt, cross_known);
        Size<float> sz = compute_node(c, {RunMode::ComputeSize, SizingMode::ContentSize, k, inner,
                                          make_size(row, AvailableSpace::min_content(), child_cross_avail)});
        FlexItem& it2 = I(i);
        float content = main_of(sz, row);
        if (main_of(it2.size, row)) content = std::min(content, *main_of(it2.size, row));
        if (main_of(it2.max_size, row)) content = std::min(content, *main_of(it2.max_size, row));
        min_main = content;
      }
    }
    FlexItem& it3 = I(i);
    it3.resolved_min_main = std::max(*min_main, pb_main(it3));
    it3.hyp_main = std::max(clamp_opt(it3.flex_basis, it3.resolved_min_main, main_of(it3.max_size, row)), pb_main(it3));
    it3.hyp_outer_main = it3.hyp_main + margin_main(it3);
  }

  // ---- 4. flex lines ----
  const std::size_t line_base = flex_lines.size();
  {
    // Lines break at the inner main size, else (widths only) at the available width, else
    // at the maximum main size; an automatic height never limits a column.
    std::optional<float> limit = main_of(inner, row);
    const std::optional<float> mx_main = opt_sub(main_of(mx, row), main_of(pb_sum, row));
    if (!limit && row && avail_main.is_definite()) limit = avail_main.value;
    if (!limit && row && avail_main.kind == AvailableSpace::Kind::MinContent) limit = 0.0f;  // a line per item
    if (mx_main && (!limit || *mx_main < *limit)) limit = mx_main;
    if (!wrap || count == 0 || !limit) {
      flex_lines.push_back({0, static_cast<std::uint32_t>(count), 0, 0});
    } else if (*limit <= 0) {  // min-content: every item on its own line
      for (std::size_t i = 0; i < count; ++i)
        flex_lines.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), 0, 0});
    } else {
      std::size_t start = 0;
      float len = 0;
      for (std::size_t i = 0; i < count; ++i) {
        float add = I(i).hyp_outer_main + (i > start ? main_gap : 0);
        if (i > start && len + add > *limit) {
          flex_lines.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i), 0, 0});
          start = i;
          add = I(i).hyp_outer_main;
          len = 0;
        }
        len += add;
      }
      flex_lines.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count), 0, 0});
    }
  }
  const std::size_t line_count = flex_lines.size() - line_base;
  auto L = [&](std::size_t l) -> FlexLine& { return flex_lines[line_base + l]; };
  auto gaps_in = [&](const FlexLine& ln, float gap) {
    return ln.end > ln.begin ? gap * float(ln.end - ln.begin - 1) : 0.0f;
  };

  // ---- 5. container main size ----
  float outer_main;
  if (main_of(node_size, row)) {
    outer_main = *main_of(node_size, row);
  } else {
    float longest = 0;
    for (std::size_t l = 0; l < line_count; ++l) {
      float len = gaps_in(L(l), main_gap);
      for (std::uint32_t i = L(l).begin; i < L(l).end; ++i) len += I(i).hyp_outer_main;
      longest = std::max(longest, len);
    }
    float content = longest;
    if (row && avail_main.is_definite()) {
      const float a = avail_main.value;
      if (line_count > 1) {
        content = std::max(longest, a);
      } else if (longest > a) {
        // Fit-content: never below the min-content size, else the available space.
        float min_content = gaps_in(L(0), main_gap);
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint32_t c = I(i).node;
          std::optional<float> fixed = main_of(I(i).size, row);
          float contrib;
          if (fixed) {
            contrib = *fixed;
          } else {
            KnownDimensions k = make_size<std::optional<float>>(row, std::nullopt, basis_cross_known(I(i)));
            Size<float> sz = compute_node(c, {RunMode::ComputeSize, SizingMode::ContentSize, k, inner,
                                              make_size(row, AvailableSpace::min_content(), avail_cross)});
            contrib = main_of(sz, row);
          }
          const FlexItem& it = I(i);
          contrib = clamp_opt(contrib, main_of(it.min_size, row), main_of(it.max_size, row));
          contrib = std::max(contrib, pb_main(it)) + margin_main(it);
          min_content = wrap ? std::max(min_content, contrib) : min_content + contrib;
        }
        content = std::min(longest, std::max(min_content, a));
      }
    }
    outer_main = clamp_opt(content + main_of(pb_sum, row), main_of(mn, row), main_of(mx, row));
    outer_main = std::max(outer_main, main_of(pb_sum, row));
  }
  const float inner_main = outer_main - main_of(pb_sum, row);

  // ---- 6. flexible lengths ----
  for (std::size_t l = 0; l < line_count; ++l) {
    const FlexLine ln = L(l);
    const float gaps = gaps_in(ln, main_gap);
    float sum_hyp = gaps;
    for (std::uint32_t i = ln.begin; i < ln.end; ++i) sum_hyp += I(i).hyp_outer_main;
    const bool growing = sum_hyp < inner_main;
    if (!growing) {
      for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
        if (!I(i).min_pending) continue;
        const std::uint32_t c = I(i).node;
        const std::optional<float> cross_known = basis_cross_known(I(i));
        KnownDimensions k = make_size<std::optional<float>>(row, std::nullopt, cross_known);
        Size<float> sz = compute_node(c, {RunMode::ComputeSize, SizingMode::ContentSize, k, inner,
                                          make_size(row, AvailableSpace::min_content(),
                                                    content_cross_avail(I(i), cross_known))});
        FlexItem& it = I(i);
        float content = main_of(sz, row);
        if (main_of(it.size, row)) content = std::min(content, *main_of(it.size, row));
        if (main_of(it.max_size, row)) content = std::min(content, *main_of(it.max_size, row));
        it.resolved_min_main = std::max(content, pb_main(it));
        it.min_pending = false;
      }
    }
    float initial_used = gaps;
    for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
      FlexItem& it = I(i);
      it.target_main = it.hyp_main;
      float factor = growing ? it.grow : it.shrink;
      it.frozen = factor == 0 || (growing && it.flex_basis > it.hyp_main) || (!growing && it.flex_basis < it.hyp_main);
      initial_used += (it.frozen ? it.target_main : it.flex_basis) + margin_main(it);
    }
    const float initial_free = inner_main - initial_used;
    for (int guard = 0; guard <= int(ln.end - ln.begin) + 1; ++guard) {
      float used = gaps, sum_factors = 0, sum_scaled = 0;
      bool any_unfrozen = false;
      for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
        const FlexItem& it = I(i);
        if (it.frozen) {
          used += it.target_main + margin_main(it);
        } else {
          any_unfrozen = true;
          used += it.flex_basis + margin_main(it);
          sum_factors += growing ? it.grow : it.shrink;
          sum_scaled += it.inner_flex_basis * it.shrink;
        }
      }
      if (!any_unfrozen) break;
      float free = inner_main - used;
      if (sum_factors < 1) {
        float scaled = initial_free * sum_factors;
        if (std::abs(scaled) < std::abs(free)) free = scaled;
      }
      for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
        FlexItem& it = I(i);
        if (it.frozen) continue;
        it.target_main = it.flex_basis;
        if (free != 0 && std::isfinite(free)) {
          if (growing && sum_factors > 0) it.target_main = it.flex_basis + free * (it.grow / sum_factors);
          else if (!growing && sum_scaled > 0)
            it.target_main = it.flex_basis + free * (it.inner_flex_basis * it.shrink / sum_scaled);
        }
      }
      float total_violation = 0;
      for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
        FlexItem& it = I(i);
        if (it.frozen) continue;
        float clamped = clamp_opt(it.target_main, it.resolved_min_main, main_of(it.max_size, row));
        clamped = std::max(clamped, pb_main(it));
        it.violation = clamped - it.target_main;
        it.target_main = clamped;
        total_violation += it.violation;
      }
      for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
        FlexItem& it = I(i);
        if (it.frozen) continue;
        if (total_violation == 0 || (total_violation > 0 && it.violation > 0) ||
            (total_violation < 0 && it.violation < 0))
          it.frozen = true;
      }
    }
  }

  // ---- 7. hypothetical cross sizes ----
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = I(i).node;
    std::optional<float> fixed = cross_of(I(i).size, row);
    // A stretched item in a single line of definite cross size takes the line's size,
    // so its content cross size is never needed.
    const bool stretched_known = !wrap && inner_cross_known && I(i).align == AlignItems::Stretch &&
                                 !fixed && !cross_margin_auto(I(i));
    // A row's baseline-aligned item is measured for its baseline even when its height is set.
    const bool want_baseline = row && I(i).on_baseline;
    float cross = 0;
    std::optional<float> baseline;
    if (fixed && !want_baseline) {
      cross = *fixed;
    } else if (stretched_known) {
      cross = std::max(0.0f, *inner_cross_known - margin_cross(I(i)));
    } else {
      KnownDimensions k{};
      main_ref(k, row) = I(i).target_main;
      if (fixed) cross_ref(k, row) = *fixed;
      AvailableSpace ac = inner_cross_known ? AvailableSpace::definite(*inner_cross_known) : avail_cross;
      LayoutOutput o = compute_out(c, {RunMode::ComputeSize, SizingMode::InherentSize, k, inner,
                                       make_size(row, AvailableSpace::definite(inner_main), ac), want_baseline});
      cross = cross_of(o.size, row);
      baseline = o.baseline;
    }
    FlexItem& it = I(i);
    it.hyp_cross = std::max(clamp_opt(cross, cross_of(it.min_size, row), cross_of(it.max_size, row)), pb_cross(it));
    it.hyp_outer_cross = it.hyp_cross + margin_cross(it);
    if (it.on_baseline) {
      it.baseline = row ? baseline.value_or(it.hyp_cross) : 0.0f;
      it.baseline_dist = wrap_rev ? cross_end(it.margin, row) + it.hyp_cross - it.baseline
                                  : cross_start(it.margin, row) + it.baseline;
    }
  }

  // ---- 8. line cross sizes ----
  const std::optional<float> mn_cross = opt_sub(cross_of(mn, row), cross_of(pb_sum, row));
  const std::optional<float> mx_cross = opt_sub(cross_of(mx, row), cross_of(pb_sum, row));
  for (std::size_t l = 0; l < line_count; ++l) {
    // A row's baseline group needs its largest distance above the shared baseline plus
    // its largest below it; a column's lines are as wide as their widest item, however
    // the group shifts its items (as browsers size them).
    float m = 0, above = 0, below = 0;
    for (std::uint32_t i = L(l).begin; i < L(l).end; ++i) {
      const FlexItem& it = I(i);
      if (it.on_baseline) above = std::max(above, it.baseline_dist);
      if (it.on_baseline && row) below = std::max(below, it.hyp_outer_cross - it.baseline_dist);
      else m = std::max(m, it.hyp_outer_cross);
    }
    L(l).baseline_dist = above;
    L(l).cross = std::max(m, above + below);
  }
  if (!wrap && inner_cross_known) L(0).cross = *inner_cross_known;
  else if (!wrap) L(0).cross = std::max(0.0f, clamp_opt(L(0).cross, mn_cross, mx_cross));
  const AlignContent align_content = st.align_content.value_or(AlignContent::Stretch);
  if (wrap && align_content == AlignContent::Stretch) {
    // A definite cross size, or an indefinite one that its minimum raises.
    float total = cross_gap * float(line_count > 0 ? line_count - 1 : 0);
    for (std::size_t l = 0; l < line_count; ++l) total += L(l).cross;
    std::optional<float> target = inner_cross_known;
    if (!target && mn_cross && *mn_cross > total) target = mn_cross;
    if (target && *target > total && line_count > 0) {
      float extra = (*target - total) / float(line_count);
      for (std::size_t l = 0; l < line_count; ++l) L(l).cross += extra;
    }
  }

  // ---- 9. used cross sizes ----
  for (std::size_t l = 0; l < line_count; ++l) {
    for (std::uint32_t i = L(l).begin; i < L(l).end; ++i) {
      FlexItem& it = I(i);
      if (it.align == AlignItems::Stretch && !cross_of(it.size, row) && !cross_margin_auto(it)) {
        float c = clamp_opt(L(l).cross - margin_cross(it), cross_of(it.min_size, row), cross_of(it.max_size, row));
        it.target_cross = std::max(c, pb_cross(it));
      } else {
        it.target_cross = it.hyp_cross;
      }
    }
  }

  // ---- 10. main-axis alignment ----
  const JustifyContent justify = st.justify_content.value_or(JustifyContent::FlexStart);
  for (std::size_t l = 0; l < line_count; ++l) {
    const FlexLine ln = L(l);
    float used = gaps_in(ln, main_gap);
    int auto_margins = 0;
    for (std::uint32_t i = ln.begin; i < ln.end; ++i) {
      const FlexItem& it = I(i);
      used += it.target_main + margin_main(it);
      auto_margins += row ? int(it.margin_auto.left) + int(it.margin_auto.right)
                          : int(it.margin_auto.top) + int(it.margin_auto.bottom);
    }
    float free = inner_main - used;
    Distribution d;
    float per_auto = 0;
    if (auto_margins > 0) {
      per_auto = std::max(0.0f, free) / float(auto_margins);
    } else {
      d = distribute(justify, free, ln.end - ln.begin, rev);
    }
    float pos = d.lead;
    for (std::uint32_t k = ln.begin; k < ln.end; ++k) {
      // Reversed directions place the items from the flow start, which is the physical end.
      FlexItem& it = I(k);
      bool auto_start = row ? (rev ? it.margin_auto.right : it.margin_auto.left)
                            : (rev ? it.margin_auto.bottom : it.margin_auto.top);
      bool auto_end = row ? (rev ? it.margin_auto.left : it.margin_auto.right)
                          : (rev ? it.margin_auto.top : it.margin_auto.bottom);
      float ms = rev ? main_end(it.margin, row) : main_start(it.margin, row);
      float me = rev ? main_start(it.margin, row) : main_end(it.margin, row);
      if (auto_start) ms += per_auto;
      if (auto_end) me += per_auto;
      it.offset_main = pos + ms;
      it.line_margin_main_start = ms;
      pos += ms + it.target_main + me + main_gap + d.between;
    }
  }

  // ---- 11. container cross size ----
  float total_cross = cross_gap * float(line_count > 0 ? line_count - 1 : 0);
  for (std::size_t l = 0; l < line_count; ++l) total_cross += L(l).cross;
  float outer_cross;
  if (cross_of(node_size, row)) {
    outer_cross = *cross_of(node_size, row);
  } else {
    outer_cross = clamp_opt(total_cross + cross_of(pb_sum, row), cross_of(mn, row), cross_of(mx, row));
    outer_cross = std::max(outer_cross, cross_of(pb_sum, row));
  }
  const float inner_cross = outer_cross - cross_of(pb_sum, row);

  // ---- 12. align-content ----
  {
    Distribution d;
    if (wrap) d = distribute(align_content, inner_cross - total_cross, line_count, wrap_rev);
    float pos = d.lead;
    for (std::size_t l = 0; l < line_count; ++l) {
      L(l).offset = pos;
      pos += L(l).cross + cross_gap + d.between;
    }
  }

  // ---- 13. cross-axis alignment ----
  for (std::size_t l = 0; l < line_count; ++l) {
    const FlexLine ln = L(l);
    for (std::uint32_t k = ln.begin; k < ln.end; ++k) {
      FlexItem& it = I(k);
      float free = ln.cross - it.target_cross - margin_cross(it);
      bool a_start = row ? (wrap_rev ? it.margin_auto.bottom : it.margin_auto.top)
                         : (wrap_rev ? it.margin_auto.right : it.margin_auto.left);
      bool a_end = row ? (wrap_rev ? it.margin_auto.top : it.margin_auto.bottom)
                       : (wrap_rev ? it.margin_auto.left : it.margin_auto.right);
      float ms = wrap_rev ? cross_end(it.margin, row) : cross_start(it.margin, row);
      float off;
      if (a_start || a_end) {
        float f = std::max(0.0f, free);
        off = a_start && a_end ? f / 2 : (a_start ? f : 0);
      } else if (it.on_baseline) {
        off = ln.baseline_dist - it.baseline_dist;
      } else {
        off = align_offset(it.align, free, wrap_rev);
      }
      it.offset_cross = ln.offset + off + ms;
      it.line_margin_cross_start = ms;
    }
  }

  const Size<float> outer = make_size(row, outer_main, outer_cross);
  const KnownDimensions inner_final = make_size<std::optional<float>>(row, inner_main, inner_cross);
  const Size<AvailableSpace> avail_final =
      make_size(row, AvailableSpace::definite(inner_main), AvailableSpace::definite(inner_cross));
  // Where an item's border box goes in the container's border box, before relative offsets.
  auto place = [&](const FlexItem& it) {
    float m = rev ? outer_main - main_end(pb, row) - it.offset_main - it.target_main
                  : main_start(pb, row) + it.offset_main;
    float x_cross = wrap_rev ? outer_cross - cross_end(pb, row) - it.offset_cross - it.target_cross
                             : cross_start(pb, row) + it.offset_cross;
    return row ? std::pair<float, float>{m, x_cross} : std::pair<float, float>{x_cross, m};
  };
  // The item the container's first baseline comes from: in a row, the first line's first
  // baseline-aligned item (its baseline is known from step 7), else the first line's first
  // item, laid out asking for its baseline.
  std::optional<float> baseline;
  std::optional<std::size_t> baseline_from;
  if (in.want_baseline && count > 0) {
    const FlexLine first = L(0);
    for (std::uint32_t i = first.begin; row && i < first.end && !baseline; ++i)
      if (I(i).on_baseline) baseline = place(I(i)).second + I(i).baseline;
    if (!baseline) baseline_from = first.begin;
  }
  auto baseline_of = [&](std::size_t i, const LayoutOutput& o) {
    return place(I(i)).second + o.baseline.value_or(o.size.height);
  };
  if (in.mode == RunMode::ComputeSize) {
    if (baseline_from) {
      const FlexItem& it = I(*baseline_from);
      KnownDimensions k = make_size<std::optional<float>>(row, it.target_main, it.target_cross);
      LayoutOutput o = compute_out(it.node, {RunMode::ComputeSize, SizingMode::InherentSize, k, inner_final,
                                             avail_final, true});
      baseline = baseline_of(*baseline_from, o);
    }
    flex_items.resize(base);
    flex_lines.resize(line_base);
    return {outer, baseline};
  }

  // ---- 14. final layout of the items ----
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = I(i).node;
    KnownDimensions k = make_size<std::optional<float>>(row, I(i).target_main, I(i).target_cross);
    const bool ask = baseline_from == i;
    LayoutOutput o =
        compute_out(c, {RunMode::PerformLayout, SizingMode::InherentSize, k, inner_final, avail_final, ask});
    if (ask) baseline = baseline_of(i, o);
    auto [x, y] = place(I(i));
    // Relative offsets.
    const LayoutStyle& cs = styles[c];
    if (auto l = cs.inset.left.resolve(inner_final.width)) x += *l;
    else if (auto r = cs.inset.right.resolve(inner_final.width)) x -= *r;
    if (auto t = cs.inset.top.resolve(inner_final.height)) y += *t;
    else if (auto b = cs.inset.bottom.resolve(inner_final.height)) y -= *b;
    nodes[c].unrounded.x = x;
    nodes[c].unrounded.y = y;
  }
  flex_items.resize(base);
  flex_lines.resize(line_base);

  // ---- 15. absolutely positioned children ----
  layout_absolute_children(n, outer, border, [&](std::uint32_t c, Size<float> msz) {
    const LayoutStyle& cs = styles[c];
    float free_main = inner_main - main_of(msz, row);
    float fm = distribute(justify, free_main, 1, rev).lead;
    float m = rev ? outer_main - main_end(pb, row) - fm - main_of(msz, row) : main_start(pb, row) + fm;
    AlignItems a = cs.align_self.value_or(align_items);
    float fc = align_offset(a, inner_cross - cross_of(msz, row), wrap_rev);
    float xc = wrap_rev ? outer_cross - cross_end(pb, row) - fc - cross_of(msz, row) : cross_start(pb, row) + fc;
    return row ? std::pair<float, float>{m, xc} : std::pair<float, float>{xc, m};
  });
  return {outer, baseline};
}

}  // namespace pintra_layout
