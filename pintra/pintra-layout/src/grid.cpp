// Grid layout, the subset the toolkit uses: tracks of px, %, fr, auto, min-/max-content and
// minmax(), repeat(n, ...), implicit tracks from grid-auto-rows/-columns, explicit line and
// span placement (negative lines count from the end of the explicit grid), row-major
// sparse auto-placement, gaps, item alignment (stretch, start, end, center) and content
// distribution of the tracks. First baseline: that of the first item (in grid order) in
// the first row, synthesised from its border-box bottom when it has none.
//
// Steps: 1 container size · 2 explicit tracks · 3 placement · 4 column sizing ·
// 5 row sizing · 6 container size · 7 item layout · 8 absolute children
//
// Track sizing follows the CSS order — fixed bases, intrinsic contributions (an item
// spanning several tracks shares its contribution evenly among their intrinsic ones),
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
};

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
  // Intrinsic contributions.
  for (const Area& a : areas) {
    const int start = columns ? a.col : a.row;
    const int span = columns ? a.col_span : a.row_span;
    int intrinsic_mins = 0, intrinsic_maxes = 0;
    bool has_fr = false;
    for (int i = start; i < start + span; ++i) {
      intrinsic_mins += intrinsic_min(tracks[i].size.min);
      intrinsic_maxes += tracks[i].limit == kInf;
      has_fr = has_fr || tracks[i].size.max.kind == TrackBreadth::Kind::Fr;
    }
    if (span > 1 && has_fr) continue;  // spanning items do not size flexible tracks
    if (intrinsic_mins == 0 && intrinsic_maxes == 0) continue;
    float fixed_part = gap * float(span - 1);
    for (int i = start; i < start + span; ++i)
      if (!intrinsic_min(tracks[i].size.min)) fixed_part += tracks[i].base;
    const float min_c = std::max(0.0f, contribution(a, false) - fixed_part);
    const float max_c = std::max(0.0f, contribution(a, true) - fixed_part);
    for (int i = start; i < start + span; ++i) {
      Track& t = tracks[i];
      if (intrinsic_min(t.size.min)) {
        float v = t.size.min.kind == TrackBreadth::Kind::MaxContent ? max_c : min_c;
        t.base = std::max(t.base, v / float(intrinsic_mins));
      }
      if (t.size.max.kind == TrackBreadth::Kind::Auto || t.size.max.kind == TrackBreadth::Kind::MaxContent ||
          t.size.max.kind == TrackBreadth::Kind::MinContent) {
        float v = t.size.max.kind == TrackBreadth::Kind::MinContent ? min_c : max_c;
        float share = v / float(std::max(1, intrinsic_maxes));
        t.limit = t.limit == kInf ? share : std::max(t.limit, share);
      }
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

  // ---- 4. columns ----
  size_tracks(cols, areas, true, col_gap, inner_w, [&](const Area& a, bool want_max) {
    AvailableSpace av = want_max ? AvailableSpace::max_content() : AvailableSpace::min_content();
    Size<float> s = compute_node(a.node, {RunMode::ComputeSize, SizingMode::InherentSize, {}, inner_known, {av, av}});
    Edges<float> m = margins(a.node);
    return s.width + m.left + m.right;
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
  size_tracks(rows, areas, false, row_gap, inner_h, [&](const Area& a, bool) {
    float area_w = span_size(cols, a.col, a.col_span, col_gap);
    Size<float> s = compute_node(a.node, {RunMode::ComputeSize, SizingMode::InherentSize, {item_width(a), std::nullopt},
                                          inner_known, {AvailableSpace::definite(area_w), AvailableSpace::max_content()}});
    Edges<float> m = margins(a.node);
    return s.height + m.top + m.bottom;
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
  // The item the baseline comes from: the first row's leftmost, earliest in document order.
  const Area* baseline_area = nullptr;
  if (in.want_baseline)
    for (const Area& a : areas)
      if (a.row == 0 && (!baseline_area || a.col < baseline_area->col)) baseline_area = &a;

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
  const KnownDimensions inner_final{outer_w - pb_h, outer_h - pb_v};
  std::optional<float> baseline;
  for (const Area& a : areas) {
    // Sizing alone places only the item the baseline comes from.
    if (in.mode == RunMode::ComputeSize && &a != baseline_area) continue;
    const LayoutStyle& cs = styles[a.node];
    const float ax = cols[std::size_t(a.col)].offset, ay = rows[std::size_t(a.row)].offset;
    const float aw = span_size(cols, a.col, a.col_span, col_gap), ah = span_size(rows, a.row, a.row_span, row_gap);
    Edges<float> m = margins(a.node);
    std::optional<float> w = item_width(a);
    std::optional<float> h = cs.size.height.resolve(ah);
    AlignItems as = cs.align_self.value_or(st.align_items.value_or(AlignItems::Stretch));
    AlignItems js = cs.justify_self.value_or(st.justify_items.value_or(AlignItems::Stretch));
    if (!h && as == AlignItems::Stretch && !cs.margin.top.is_auto() && !cs.margin.bottom.is_auto())
      h = clamp_opt(std::max(0.0f, ah - m.top - m.bottom), cs.min_size.height.resolve(ah), cs.max_size.height.resolve(ah));
    const bool ask = &a == baseline_area;
    const LayoutOutput o = compute_out(a.node, {in.mode, SizingMode::InherentSize, {w, h}, inner_final,
                                                {AvailableSpace::definite(aw), AvailableSpace::definite(ah)}, ask});
    const Size<float> s = o.size;
    float free_x = aw - s.width - m.left - m.right, free_y = ah - s.height - m.top - m.bottom;
    float ox = cs.margin.left.is_auto() && cs.margin.right.is_auto() ? free_x / 2
               : cs.margin.left.is_auto()                             ? free_x
                                                                      : align_offset(js, free_x, false);
    float oy = cs.margin.top.is_auto() && cs.margin.bottom.is_auto() ? free_y / 2
               : cs.margin.top.is_auto()                              ? free_y
                                                                      : align_offset(as, free_y, false);
    if (ask) baseline = ay + m.top + oy + o.baseline.value_or(s.height);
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
