#pragma once
// pintra_layout style: the flexbox, grid and block style record (`LayoutStyle`) that
// every view carries, and the small value types it is made of. Plain values, compared
// field by field (mounting uses == to decide whether a recycled node is dirty).
//
// Sections: lengths · enums · geometry helpers (Size, Edges) · grid types · LayoutStyle

#include <cstdint>
#include <optional>
#include <vector>

namespace pintra_layout {

// ---- lengths ------------------------------------------------------------------------

// A length in logical pixels or a percentage (value 0.5 = 50 %) of a reference size.
struct LengthPercentage {
  enum class Kind : std::uint8_t { Length, Percent };
  Kind kind = Kind::Length;
  float value = 0;
  static constexpr LengthPercentage length(float v) { return {Kind::Length, v}; }
  static constexpr LengthPercentage percent(float v) { return {Kind::Percent, v}; }
  // Resolves against `ref`; a percentage of an unknown reference counts as 0.
  constexpr float resolve(std::optional<float> ref) const {
    return kind == Kind::Length ? value : (ref ? *ref * value : 0.0f);
  }
  friend constexpr bool operator==(const LengthPercentage&, const LengthPercentage&) = default;
};

// A length, a percentage or auto. Used for sizes, insets, margins and flex-basis.
struct Dimension {
  enum class Kind : std::uint8_t { Auto, Length, Percent };
  Kind kind = Kind::Auto;
  float value = 0;
  static constexpr Dimension auto_() { return {}; }
  static constexpr Dimension length(float v) { return {Kind::Length, v}; }
  static constexpr Dimension percent(float v) { return {Kind::Percent, v}; }
  constexpr bool is_auto() const { return kind == Kind::Auto; }
  // Absent for auto and for a percentage of an unknown reference.
  constexpr std::optional<float> resolve(std::optional<float> ref) const {
    switch (kind) {
      case Kind::Length: return value;
      case Kind::Percent: return ref ? std::optional<float>(*ref * value) : std::nullopt;
      default: return std::nullopt;
    }
  }
  friend constexpr bool operator==(const Dimension&, const Dimension&) = default;
};
using LengthPercentageAuto = Dimension;

// ---- enums --------------------------------------------------------------------------

enum class Display : std::uint8_t { Flex, Grid, Block, None };
enum class Position : std::uint8_t { Relative, Absolute };
// Visible lets content decide the automatic minimum size of a flex item; the others
// make the box a scroll container whose automatic minimum is 0.
enum class Overflow : std::uint8_t { Visible, Clip, Hidden, Scroll };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };
// Baseline aligns first baselines in flex lines and grid rows (align) and the left edges of
// grid items that start in the same column (justify).
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
using AlignSelf = AlignItems;
using JustifyItems = AlignItems;
using JustifySelf = AlignItems;
enum class AlignContent : std::uint8_t {
  Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceEvenly, SpaceAround
};
using JustifyContent = AlignContent;
enum class GridAutoFlow : std::uint8_t { Row, Column };

// ---- geometry helpers ---------------------------------------------------------------

template <class T>
struct Size {
  T width{}, height{};
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

template <class T>
struct Edges {
  T left{}, right{}, top{}, bottom{};
  friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

// ---- grid ---------------------------------------------------------------------------

// One track sizing function: min and max (minmax(min, max)); a plain size sets both.
struct TrackBreadth {
  enum class Kind : std::uint8_t { Auto, Length, Percent, Fr, MinContent, MaxContent };
  Kind kind = Kind::Auto;
  float value = 0;
  friend constexpr bool operator==(const TrackBreadth&, const TrackBreadth&) = default;
};
struct TrackSize {
  TrackBreadth min, max;
  static constexpr TrackSize length(float v) { return {{TrackBreadth::Kind::Length, v}, {TrackBreadth::Kind::Length, v}}; }
  static constexpr TrackSize percent(float v) { return {{TrackBreadth::Kind::Percent, v}, {TrackBreadth::Kind::Percent, v}}; }
  // An fr track's minimum is auto, as in CSS.
  static constexpr TrackSize fr(float v) { return {{TrackBreadth::Kind::Auto, 0}, {TrackBreadth::Kind::Fr, v}}; }
  static constexpr TrackSize auto_() { return {}; }
  static constexpr TrackSize minmax(TrackBreadth lo, TrackBreadth hi) { return {lo, hi}; }
  friend constexpr bool operator==(const TrackSize&, const TrackSize&) = default;
};
// A template entry: one track, or repeat(count, tracks).
struct GridTemplateEntry {
  std::uint16_t repeat = 1;  // 1 = a single track
  std::vector<TrackSize> tracks;
  friend bool operator==(const GridTemplateEntry&, const GridTemplateEntry&) = default;
};
// A grid line placement: auto, a line number (1-based; negative counts from the end of
// the explicit grid), or a span.
struct GridPlacement {
  enum class Kind : std::uint8_t { Auto, Line, Span };
  Kind kind = Kind::Auto;
  std::int16_t value = 0;
  static constexpr GridPlacement line(std::int16_t l) { return {Kind::Line, l}; }
  static constexpr GridPlacement span(std::int16_t n) { return {Kind::Span, n}; }
  friend constexpr bool operator==(const GridPlacement&, const GridPlacement&) = default;
};
struct GridLine {
  GridPlacement start, end;
  friend constexpr bool operator==(const GridLine&, const GridLine&) = default;
};

// ---- the style record ---------------------------------------------------------------

struct LayoutStyle {
  Display display = Display::Flex;
  Position position = Position::Relative;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  Edges<Dimension> inset{};  // all auto
  Size<Dimension> size{}, min_size{}, max_size{};
  std::optional<float> aspect_ratio;  // width / height
  Edges<Dimension> margin{Dimension::length(0), Dimension::length(0), Dimension::length(0), Dimension::length(0)};
  Edges<LengthPercentage> padding{}, border{};
  Size<LengthPercentage> gap{};  // width = column gap, height = row gap
  // Absent = normal: stretch for items, flex-start / start for content.
  std::optional<AlignItems> align_items, align_self, justify_items, justify_self;
  std::optional<AlignContent> align_content, justify_content;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Dimension flex_basis{};
  float flex_grow = 0;
  float flex_shrink = 1;
  std::vector<GridTemplateEntry> grid_template_columns, grid_template_rows;
  std::vector<TrackSize> grid_auto_columns, grid_auto_rows;
  GridAutoFlow grid_auto_flow = GridAutoFlow::Row;
  GridLine grid_column{}, grid_row{};

  friend bool operator==(const LayoutStyle&, const LayoutStyle&) = default;
};

}  // namespace pintra_layout
