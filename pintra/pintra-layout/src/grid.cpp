// Grid layout, the subset the toolkit uses: tracks of px, %, fr, auto, min-/max-content and
// minmax(), repeat(n, ...), implicit tracks from grid-auto-rows/-columns, explicit line and
// span placement (negative lines count from the end of the explicit grid), row-major
// sparse auto-placement, gaps, item alignment (stretch, start, end, center) and content
// distribution of the tracks, and baseline alignment (below).
//
// Steps: 1 container size · 2 explicit tracks · 3 placement · 4 column sizing ·
// 5 row sizing · 6 container size · 7 item layout · 8 absolute children
//
// Baselines, as browsers align them. An item with align-self: baseline and no auto margin
// on that axis joins the baseline-sharing group of the row it starts in: the group's
// baseline is the largest distance from the row's top to an item's first baseline
// (margin included; an item without one synthesises it from its border-box bottom), each
// item is moved down by the difference, and row sizing counts that shift as part of the
// item's contribution. justify-self: baseline does the same per starting column with
// baselines synthesised from the items' border-box left edges (the items have no
// vertical baselines), so the group lines up those edges. An item whose baseline is
// synthesised while its size on that axis is a percentage of a track that is intrinsic
// or flexible does not take part (its size would depend on the alignment) and aligns
// to start. The container's first baseline is its first row's group baseline — the
// first row holding an item — else that of the first item in grid order (row, then
// column, then document order), synthesised from its border-box bottom.
//
// Track sizing follows the CSS order — fixed bases, intrinsic contributions (items spanning
// several tracks after those spanning one, sharing what their tracks lack evenly),
// maximise to growth limits, expand fr tracks, stretch auto tracks — with contributions
// measured as min-/max-content sizes of the items.
#include <algorithm>
#include <limits>

#include "engine_impl.hpp"

namespace pintra_layout {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Track {
  TrackSize size;
  float base = 0;
  float limit = kInf;
  float offset = 0;
};

struct Area {
  std::uint32_t node;
  int col = 0, col_span = 1, row = 0, row_span = 1;
  // Members of a baseline-sharing group, and while rows are sized the distance from
  // the item's top margin edge to its first baseline.
  bool row_baseline = false, col_baseline = false;
  float baseline = 0;
  LayoutOutput out{};  // step 7: the item's size and first baseline
};

constexpr float kNoGroup = -std::numeric_limits<float>::infinity();

// Whether an item's size on an axis is a percentage of its area (size, min or max).
bool percent_size(const Dimension& size, const Dimension& min, const Dimension& max) {
  auto p = [](const Dimension& d) { return d.kind == Dimension::Kind::Percent; };
  return p(size) || p(min) || p(max);
}

// Whether any of the spanned tracks sizes itself from content or free space (fr tracks
// have an automatic minimum; percentages of an unknown size behave as auto).
bool spans_intrinsic(const std::vector<Track>& tracks, int start, int span, std::optional<float> inner) {
  auto intrinsic = [&](const TrackBreadth& b) {
    return b.kind != TrackBreadth::Kind::Length && (b.kind != TrackBreadth::Kind::Percent || !inner);
  };
  for (int i = start; i < start + span; ++i)
    if (intrinsic(tracks[std::size_t(i)].size.min) || intrinsic(tracks[std::size_t(i)].size.max)) return true;
  return false;
}

void expand_template(const std::vector<GridTemplateEntry>& tpl, std::vector<Track>& out) {
  for (const auto& e : tpl)
    for (int r = 0; r < std::max<int>(1, e.repeat); ++r)
      for (const auto& t : e.tracks) out.push_back({t});
}

// Start index (0-based) and span on one axis, when the placement makes it definite.
struct AxisPlace {
  std::optional<int> start;
  int span = 1;
};
AxisPlace resolve_axis(const GridLine& g, int explicit_tracks) {
  auto line_index = [&](int l) { return l > 0 ? l - 1 : explicit_tracks + 1 + l; };
  AxisPlace p;
  const GridPlacement& s = g.start;
  const GridPlacement& e = g.end;
  if (s.kind == GridPlacement::Kind::Line && e.kind == GridPlacement::Kind::Line) {
    int a = line_index(s.value), b = line_index(e.value);
    if (a > b) std::swap(a, b);
    p.start = a;
    p.span = std::max(1, b - a);
  } else if (s.kind == GridPlacement::Kind::Line) {
    p.start = line_index(s.value);
    p.span = e.kind == GridPlacement::Kind::Span ? std::max<int>(1, e.value) : 1;
  } else if (e.kind == GridPlacement::Kind::Line) {
    int b = line_index(e.value);
    p.span = s.kind == GridPlacement::Kind::Span ? std::max<int>(1, s.value) : 1;
    p.start = b - p.span;
  } else {
    p.span = s.kind == GridPlacement::Kind::Span ? std::max<int>(1, s.value)
             : e.kind == GridPlacement::Kind::Span ? std::max<int>(1, e.value)
                                                  : 1;
  }
  if (p.start && *p.start < 0) p.start = 0;  // no implicit tracks before the explicit grid
  return p;
}

// Occupancy of the grid cells for auto-placement.
class Cells {
 public:
  explicit Cells(int cols) : cols_(std::max(1, cols)) {}
  int cols() const { return cols_; }
  bool free(int r, int c, int rs, int cs) const {
    if (c + cs > cols_) return false;
    for (int i = r; i < r + rs; ++i)
      for (int j = c; j < c + cs; ++j)
        if (i < int(used_.size() / cols_) && used_[std::size_t(i * cols_ + j)]) return false;
    return true;
  }
  void take(int r, int c, int rs, int cs) {
    if (c + cs > cols_) grow_cols(c + cs);
    std::size_t need = std::size_t((r + rs) * cols_);
    if (used_.size() < need) used_.resize(need, false);
    for (int i = r; i < r + rs; ++i)
      for (int j = c; j < c + cs; ++j) used_[std::size_t(i * cols_ + j)] = true;
  }

 private:
  void grow_cols(int n) {
    std::vector<bool> next(used_.size() / cols_ * n, false);
    for (std::size_t i = 0; i < used_.size(); ++i)
      if (used_[i]) next[i / cols_ * n + i % cols_] = true;
    used_.swap(next);
    cols_ = n;
  }
  int cols_;
  std::vector<bool> used_;
};

void add_implicit(std::vector<Track>& tracks, std::size_t count, const std::vector<TrackSize>& auto_tracks) {
  std::size_t k = 0;
  while (tracks.size() < count) {
    tracks.push_back({auto_tracks.empty() ? TrackSize::auto_() : auto_tracks[k % auto_tracks.size()]});
    ++k;
  }
}

bool intrinsic_min(const TrackBreadth& b) {
  return b.kind == TrackBreadth::Kind::Auto || b.kind == TrackBreadth::Kind::MinContent ||
         b.kind == TrackBreadth::Kind::MaxContent;
}

// Sizes one axis. `contribution(area, want_max)` gives an item's outer min-content
// (false) or max-content (true) size on this axis.
template <class Contribution>
void size_tracks(std::vector<Track>& tracks, const std::vector<Area>& areas, bool columns, float gap,
                 std::optional<float> inner, Contribution&& contribution) {
  // Fixed bases and limits; percentages of an unknown size behave as auto.
  auto fixed = [&](const TrackBreadth& b) -> std::optional<float> {
    if (b.kind == TrackBreadth::Kind::Length) return b.value;
    if (b.kind == TrackBreadth::Kind::Percent && inner) return *inner * b.value;
    return std::nullopt;
  };
  for (Track& t : tracks) {
    TrackBreadth mn = t.size.min, mx = t.size.max;
    if (mn.kind == TrackBreadth::Kind::Percent && !inner) mn = {};
    if (mx.kind == TrackBreadth::Kind::Percent && !inner) mx = {};
    t.size = {mn, mx};
    t.base = fixed(mn).value_or(0);
    t.limit = mx.kind == TrackBreadth::Kind::Fr ? t.base : fixed(mx).value_or(kInf);
    if (t.limit < t.base) t.limit = t.base;
  }
  // Intrinsic contributions: items spanning one track first, then wider spans in
  // increasing order, as CSS sizes them. A spanning item adds only what its tracks do not
  // already hold (a growth limit not yet set counting as the base), shared evenly among
  // the tracks that size from content; it never sizes flexible tracks.
  auto spanning = [&](const Area& a, int start, int span) {
    for (int i = start; i < start + span; ++i)
      if (tracks[i].size.max.kind == TrackBreadth::Kind::Fr) return;
    const float min_c = contribution(a, false), max_c = contribution(a, true);
    auto share = [&](float want, bool limits, auto&& target) {
      float held = gap * float(span - 1);
      int n = 0;
      for (int i = start; i < start + span; ++i) {
        const Track& t = tracks[i];
        held += limits && t.limit != kInf ? t.limit : t.base;
        n += target(t);
      }
      if (n == 0 || want <= held) return;
      for (int i = start; i < start + span; ++i) {
        Track& t = tracks[i];
        if (!target(t)) continue;
        if (limits) t.limit = (t.limit == kInf ? t.base : t.limit) + (want - held) / float(n);
        else t.base += (want - held) / float(n);
      }
    };
    using K = TrackBreadth::Kind;
    share(min_c, false, [](const Track& t) { return intrinsic_min(t.size.min) && t.size.min.kind != K::MaxContent; });
    share(max_c, false, [](const Track& t) { return t.size.min.kind == K::MaxContent; });
    share(min_c, true, [](const Track& t) { return t.size.max.kind == K::MinContent; });
    share(max_c, true, [](const Track& t) { return t.size.max.kind == K::Auto || t.size.max.kind == K::MaxContent; });
  };
  int next_span = std::numeric_limits<int>::max();
  for (const Area& a : areas) {
    const int start = columns ? a.col : a.row;
    const int span = columns ? a.col_span : a.row_span;
    if (span > 1) {
      next_span = std::min(next_span, span);
      continue;
    }
    Track& t = tracks[start];
    using K = TrackBreadth::Kind;
    const bool intrinsic_max = t.size.max.kind == K::Auto || t.size.max.kind == K::MaxContent || t.size.max.kind == K::MinContent;
    if (!intrinsic_min(t.size.min) && !intrinsic_max) continue;
    const float min_c = std::max(0.0f, contribution(a, false));
    const float max_c = std::max(0.0f, contribution(a, true));
    if (intrinsic_min(t.size.min)) t.base = std::max(t.base, t.size.min.kind == K::MaxContent ? max_c : min_c);
    if (intrinsic_max) {
      const float v = t.size.max.kind == K::MinContent ? min_c : max_c;
      t.limit = t.limit == kInf ? v : std::max(t.limit, v);
    }
  }
  while (next_span != std::numeric_limits<int>::max()) {
    const int span = next_span;
    next_span = std::numeric_limits<int>::max();
    for (const Area& a : areas) {
      const int s = columns ? a.col_span : a.row_span;
      if (s == span) spanning(a, columns ? a.col : a.row, span);
      else if (s > span) next_span = std::min(next_span, s);
    }
  }
  for (Track& t : tracks) {
    if (t.limit == kInf) t.limit = t.base;
    if (t.limit < t.base) t.limit = t.base;
    if (t.size.max.kind == TrackBreadth::Kind::Fr) t.limit = t.base;
  }
  const float gaps = tracks.empty() ? 0 : gap * float(tracks.size() - 1);
  auto used = [&] {
    float u = gaps;
    for (const Track& t : tracks) u += t.base;
    return u;
  };
  // Maximise: free space up to the growth limits, shared equally.
  if (inner) {
    for (int round = 0; round < 8; ++round) {
      float free = *inner - used();
      int growable = 0;
      for (const Track& t : tracks) growable += t.base < t.limit;
      if (free <= 0 || growable == 0) break;
      float share = free / float(growable);
      for (Track& t : tracks)
        if (t.base < t.limit) t.base = std::min(t.limit, t.base + share);
    }
  } else {
    for (Track& t : tracks)
      if (t.size.max.kind != TrackBreadth::Kind::Fr) t.base = t.limit;
  }
  // Flexible tracks.
  float flex_sum = 0;
  for (const Track& t : tracks)
    if (t.size.max.kind == TrackBreadth::Kind::Fr) flex_sum += t.size.max.value;
  if (flex_sum > 0) {
    float fr;
    if (inner) {
      // Tracks whose base exceeds their share are treated as inflexible, until stable.
      std::vector<bool> inflexible(tracks.size(), false);
      fr = 0;
      for (int round = 0; round < 8; ++round) {
        float leftover = *inner - gaps, sum = 0;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
          const Track& t = tracks[i];
          if (t.size.max.kind == TrackBreadth::Kind::Fr && !inflexible[i]) sum += t.size.max.value;
          else leftover -= t.base;
        }
        fr = sum > 0 ? std::max(0.0f, leftover) / std::max(sum, 1.0f) : 0;
        bool changed = false;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
          const Track& t = tracks[i];
          if (t.size.max.kind == TrackBreadth::Kind::Fr && !inflexible[i] && t.base > fr * t.size.max.value) {
            inflexible[i] = true;
            changed = true;
          }
        }
        if (!changed) break;
      }
    } else {
      fr = 0;
      for (const Track& t : tracks)
        if (t.size.max.kind == TrackBreadth::Kind::Fr) fr = std::max(fr, t.base / std::max(t.size.max.value, 1.0f));
    }
    for (Track& t : tracks)
      if (t.size.max.kind == TrackBreadth::Kind::Fr) t.base = std::max(t.base, fr * t.size.max.value);
  } else if (inner) {
    // Stretch auto tracks into what is left.
    float free = *inner - used();
    int autos = 0;
    for (const Track& t : tracks) autos += t.size.max.kind == TrackBreadth::Kind::Auto;
    if (free > 0 && autos > 0)
      for (Track& t : tracks)
        if (t.size.max.kind == TrackBreadth::Kind::Auto) t.base += free / float(autos);
  }
}

}  // namespace

LayoutOutput Engine::Impl::compute_grid(std::uint32_t n, const LayoutInput& in) {
  const LayoutStyle& st = styles[n];
  // ---- 1. container size ----
  const std::optional<float> pw = in.parent_size.width;
  const Box box = resolve_box(st, in);
  const Edges<float>& border = box.border;
  const Edges<float>& pb = box.pb;
  const float pb_h = box.pb_h, pb_v = box.pb_v;
  const KnownDimensions size = box.size;
  const KnownDimensions& mn = box.min;
  const KnownDimensions& mx = box.max;
  if (in.mode == RunMode::ComputeSize && size.width && size.height && !in.want_baseline)
    return {{*size.width, *size.height}, std::nullopt};
  const Edges<float> own_margin = resolve_margins(st.margin, pw);
  std::optional<float> inner_w = opt_sub(size.width, pb_h);
  // An automatic width fills a definite available width (grid containers are block-level).
  if (!inner_w && in.available.width.is_definite())
    inner_w = std::max(0.0f, clamp_opt(in.available.width.value - own_margin.left - own_margin.right, mn.width, mx.width) - pb_h);
  const std::optional<float> inner_h = opt_sub(size.height, pb_v);
  const float col_gap = st.gap.width.resolve(inner_w);
  const float row_gap = st.gap.height.resolve(inner_h);

  // ---- 2. explicit tracks ----
  std::vector<Track> cols, rows;
  expand_template(st.grid_template_columns, cols);
  expand_template(st.grid_template_rows, rows);
  const int explicit_cols = int(cols.size()), explicit_rows = int(rows.size());

  // ---- 3. placement ----
  std::vector<Area> areas;
  std::vector<std::pair<AxisPlace, AxisPlace>> places;
  for (std::uint32_t c : nodes[n].children) {
    const LayoutStyle& cs = styles[c];
    if (cs.display == Display::None) {
      if (in.mode == RunMode::PerformLayout) hide_subtree(c);
      continue;
    }
    if (cs.position == Position::Absolute) continue;
    areas.push_back({c});
    places.push_back({resolve_axis(cs.grid_column, explicit_cols), resolve_axis(cs.grid_row, explicit_rows)});
  }
  int width_cols = std::max(1, explicit_cols);
  for (const auto& [cp, rp] : places) width_cols = std::max(width_cols, cp.start ? *cp.start + cp.span : cp.span);
  Cells cells(width_cols);
  std::vector<bool> placed(areas.size(), false);
  // Both axes definite, then a definite row, then the rest in order with a sparse cursor.
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& [cp, rp] = places[i];
    if (cp.start && rp.start) {
      areas[i].col = *cp.start;
      areas[i].col_span = cp.span;
      areas[i].row = *rp.start;
      areas[i].row_span = rp.span;
      cells.take(areas[i].row, areas[i].col, rp.span, cp.span);
      placed[i] = true;
    }
  }
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& [cp, rp] = places[i];
    if (placed[i] || !rp.start) continue;
    int c = 0;
    while (!cells.free(*rp.start, c, rp.span, cp.span) && c + cp.span <= cells.cols()) ++c;
    areas[i] = {areas[i].node, c, cp.span, *rp.start, rp.span};
    cells.take(*rp.start, c, rp.span, cp.span);
    placed[i] = true;
  }
  int cur_row = 0, cur_col = 0;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (placed[i]) continue;
    const auto& [cp, rp] = places[i];
    if (cp.start) {
      if (*cp.start < cur_col) ++cur_row;
      cur_col = *cp.start;
      while (!cells.free(cur_row, cur_col, rp.span, cp.span)) ++cur_row;
    } else {
      while (true) {
        if (cur_col + cp.span > cells.cols()) {
          cur_col = 0;
          ++cur_row;
          continue;
        }
        if (cells.free(cur_row, cur_col, rp.span, cp.span)) break;
        ++cur_col;
      }
    }
    areas[i] = {areas[i].node, cur_col, cp.span, cur_row, rp.span};
    cells.take(cur_row, cur_col, rp.span, cp.span);
    cur_col += cp.span;
  }
  std::size_t need_cols = std::size_t(std::max(explicit_cols, cells.cols()));
  std::size_t need_rows = std::size_t(explicit_rows);
  for (const Area& a : areas) {
    need_cols = std::max(need_cols, std::size_t(a.col + a.col_span));
    need_rows = std::max(need_rows, std::size_t(a.row + a.row_span));
  }
  add_implicit(cols, need_cols, st.grid_auto_columns);
  add_implicit(rows, need_rows, st.grid_auto_rows);
  const KnownDimensions inner_known{inner_w, inner_h};

  auto margins = [&](std::uint32_t c) { return resolve_margins(styles[c].margin, inner_w); };
  auto align_of = [&](const LayoutStyle& cs) { return cs.align_self.value_or(st.align_items.value_or(AlignItems::Stretch)); };
  auto justify_of = [&](const LayoutStyle& cs) {
    return cs.justify_self.value_or(st.justify_items.value_or(AlignItems::Stretch));
  };

  // ---- 4. columns ----
  // Column groups first: an item's synthesised baseline is its left edge, so a group's
  // baseline is its largest left margin.
  std::vector<float> col_group;
  for (Area& a : areas) {
    const LayoutStyle& cs = styles[a.node];
    if (justify_of(cs) != AlignItems::Baseline || cs.margin.left.is_auto() || cs.margin.right.is_auto()) continue;
    if (percent_size(cs.size.width, cs.min_size.width, cs.max_size.width) && spans_intrinsic(cols, a.col, a.col_span, inner_w))
      continue;
    if (col_group.empty()) col_group.assign(cols.size(), kNoGroup);
    a.col_baseline = true;
    col_group[std::size_t(a.col)] = std::max(col_group[std::size_t(a.col)], margins(a.node).left);
  }
  size_tracks(cols, areas, true, col_gap, inner_w, [&](const Area& a, bool want_max) {
    AvailableSpace av = want_max ? AvailableSpace::max_content() : AvailableSpace::min_content();
    // The area's width is what the columns are being sized for: a percentage of it
    // counts as auto here.
    Size<float> s = compute_node(a.node, {RunMode::ComputeSize, SizingMode::InherentSize, {}, {std::nullopt, inner_h}, {av, av}});
    Edges<float> m = margins(a.node);
    const float shim = a.col_baseline ? col_group[std::size_t(a.col)] - m.left : 0.0f;
    return shim + s.width + m.left + m.right;
  });
  auto span_size = [](const std::vector<Track>& t, int start, int span, float gap) {
    float s = gap * float(span - 1);
    for (int i = start; i < start + span; ++i) s += t[std::size_t(i)].base;
    return s;
  };
  // The width an item takes in its area: its own, else the area's when stretched.
  auto item_width = [&](const Area& a) -> std::optional<float> {
    const LayoutStyle& cs = styles[a.node];
    float area_w = span_size(cols, a.col, a.col_span, col_gap);
    if (auto w = cs.size.width.resolve(area_w)) return clamp_opt(*w, cs.min_size.width.resolve(area_w), cs.max_size.width.resolve(area_w));
    AlignItems js = cs.justify_self.value_or(st.justify_items.value_or(AlignItems::Stretch));
    Edges<float> m = margins(a.node);
    if (js == AlignItems::Stretch && !cs.margin.left.is_auto() && !cs.margin.right.is_auto())
      return clamp_opt(std::max(0.0f, area_w - m.left - m.right), cs.min_size.width.resolve(area_w),
                       cs.max_size.width.resolve(area_w));
    return std::nullopt;
  };

  // ---- 5. rows ----
  // The items' heights and baselines as row sizing measures them, in their columns.
  auto row_input = [&](const Area& a, bool want_baseline) -> LayoutInput {
    float area_w = span_size(cols, a.col, a.col_span, col_gap);
    return {RunMode::ComputeSize, SizingMode::InherentSize, {item_width(a), std::nullopt}, inner_known,
            {AvailableSpace::definite(area_w), AvailableSpace::max_content()}, want_baseline};
  };
  std::vector<float> row_group;
  for (Area& a : areas) {
    const LayoutStyle& cs = styles[a.node];
    if (align_of(cs) != AlignItems::Baseline || cs.margin.top.is_auto() || cs.margin.bottom.is_auto()) continue;
    const LayoutOutput o = compute_out(a.node, row_input(a, true));
    if (!o.baseline && percent_size(cs.size.height, cs.min_size.height, cs.max_size.height) &&
        spans_intrinsic(rows, a.row, a.row_span, inner_h))
      continue;
    if (row_group.empty()) row_group.assign(rows.size(), kNoGroup);
    a.row_baseline = true;
    a.baseline = margins(a.node).top + o.baseline.value_or(o.size.height);
    row_group[std::size_t(a.row)] = std::max(row_group[std::size_t(a.row)], a.baseline);
  }
  size_tracks(rows, areas, false, row_gap, inner_h, [&](const Area& a, bool) {
    Size<float> s = compute_node(a.node, row_input(a, false));
    Edges<float> m = margins(a.node);
    const float shim = a.row_baseline ? row_group[std::size_t(a.row)] - a.baseline : 0.0f;
    return shim + s.height + m.top + m.bottom;
  });

  // ---- 6. container size ----
  const float content_w = span_size(cols, 0, int(cols.size()), col_gap) * (cols.empty() ? 0.0f : 1.0f);
  const float content_h = span_size(rows, 0, int(rows.size()), row_gap) * (rows.empty() ? 0.0f : 1.0f);
  const float outer_w = size.width ? *size.width
                        : inner_w ? *inner_w + pb_h
                                  : std::max(clamp_opt(content_w + pb_h, mn.width, mx.width), pb_h);
  const float outer_h = size.height ? *size.height : std::max(clamp_opt(content_h + pb_v, mn.height, mx.height), pb_v);
  const Size<float> outer{outer_w, outer_h};
  if (in.mode == RunMode::ComputeSize && !in.want_baseline) return {outer, std::nullopt};
  // Where the container's first baseline comes from: the group of the first row holding
  // an item, else the first item in grid order.
  int first_row = std::numeric_limits<int>::max();
  for (const Area& a : areas) first_row = std::min(first_row, a.row);
  bool first_row_group = false;
  const Area* baseline_area = nullptr;
  if (in.want_baseline) {
    for (const Area& a : areas) {
      if (a.row != first_row) continue;
      first_row_group = first_row_group || a.row_baseline;
      if (!baseline_area || a.col < baseline_area->col) baseline_area = &a;
    }
    if (first_row_group) baseline_area = nullptr;
  }

  // Track offsets with content distribution.
  auto place_tracks = [](std::vector<Track>& t, float start, float inner, float gap, std::optional<AlignContent> how) {
    float used = gap * float(t.empty() ? 0 : t.size() - 1);
    for (const Track& k : t) used += k.base;
    Distribution d = distribute(how.value_or(AlignContent::Start), inner - used, t.size(), false);
    float pos = start + d.lead;
    for (Track& k : t) {
      k.offset = pos;
      pos += k.base + gap + d.between;
    }
  };
  place_tracks(cols, pb.left, outer_w - pb_h, col_gap, st.justify_content);
  place_tracks(rows, pb.top, outer_h - pb_v, row_gap, st.align_content);

  // ---- 7. items ----
  // Every item is laid out in its area before any is placed: a row's group baseline
  // comes from its members' final baselines. Sizing alone lays out only the items the
  // container's baseline comes from.
  const KnownDimensions inner_final{outer_w - pb_h, outer_h - pb_v};
  auto area_w = [&](const Area& a) { return span_size(cols, a.col, a.col_span, col_gap); };
  auto area_h = [&](const Area& a) { return span_size(rows, a.row, a.row_span, row_gap); };
  auto needed = [&](const Area& a) {
    return in.mode == RunMode::PerformLayout || &a == baseline_area || (first_row_group && a.row_baseline && a.row == first_row);
  };
  for (Area& a : areas) {
    if (!needed(a)) continue;
    const LayoutStyle& cs = styles[a.node];
    const float aw = area_w(a), ah = area_h(a);
    Edges<float> m = margins(a.node);
    std::optional<float> h = cs.size.height.resolve(ah);
    if (!h && align_of(cs) == AlignItems::Stretch && !cs.margin.top.is_auto() && !cs.margin.bottom.is_auto())
      h = clamp_opt(std::max(0.0f, ah - m.top - m.bottom), cs.min_size.height.resolve(ah), cs.max_size.height.resolve(ah));
    const bool ask = a.row_baseline || &a == baseline_area;
    a.out = compute_out(a.node, {in.mode, SizingMode::InherentSize, {item_width(a), h}, inner_final,
                                 {AvailableSpace::definite(aw), AvailableSpace::definite(ah)}, ask});
    if (a.row_baseline) {
      a.baseline = m.top + a.out.baseline.value_or(a.out.size.height);
      row_group[std::size_t(a.row)] = kNoGroup;
    }
  }
  for (const Area& a : areas)
    if (a.row_baseline && needed(a)) row_group[std::size_t(a.row)] = std::max(row_group[std::size_t(a.row)], a.baseline);
  std::optional<float> baseline;
  if (first_row_group) baseline = rows[std::size_t(first_row)].offset + row_group[std::size_t(first_row)];
  for (const Area& a : areas) {
    if (!needed(a)) continue;
    const LayoutStyle& cs = styles[a.node];
    const float ax = cols[std::size_t(a.col)].offset, ay = rows[std::size_t(a.row)].offset;
    Edges<float> m = margins(a.node);
    const Size<float> s = a.out.size;
    float free_x = area_w(a) - s.width - m.left - m.right, free_y = area_h(a) - s.height - m.top - m.bottom;
    float ox = cs.margin.left.is_auto() && cs.margin.right.is_auto() ? free_x / 2
               : cs.margin.left.is_auto()                             ? free_x
               : a.col_baseline                                       ? col_group[std::size_t(a.col)] - m.left
                                                                      : align_offset(justify_of(cs), free_x, false);
    float oy = cs.margin.top.is_auto() && cs.margin.bottom.is_auto() ? free_y / 2
               : cs.margin.top.is_auto()                              ? free_y
               : a.row_baseline                                       ? row_group[std::size_t(a.row)] - a.baseline
                                                                      : align_offset(align_of(cs), free_y, false);
    if (&a == baseline_area) baseline = ay + m.top + oy + a.out.baseline.value_or(s.height);
    if (in.mode == RunMode::ComputeSize) continue;
    nodes[a.node].unrounded.x = ax + m.left + ox;
    nodes[a.node].unrounded.y = ay + m.top + oy;
  }
  if (in.mode == RunMode::ComputeSize) return {outer, baseline};

  // ---- 8. absolutely positioned children ----
  layout_absolute_children(n, outer, border, [&](std::uint32_t, Size<float>) {
    return std::pair<float, float>{pb.left, pb.top};
  });
  return {outer, baseline};
}

}  // namespace pintra_layout
