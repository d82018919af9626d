#pragma once
// pintra_base geometry: 2D values in f64 shared by layout, painting and hit testing.
// Plain value types; no allocation except in Polygon and BezPath. Thread-compatible.
//
// Sections: Point/Vec2 · Rect · Affine · RoundedRect · Ellipse · Polygon · BezPath
// (flattening, SVG path data in svg_path.hpp).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pintra_base {

struct Vec2 {
  double x = 0, y = 0;
  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
  friend constexpr bool operator==(Vec2, Vec2) = default;
  double length() const;
  constexpr double dot(Vec2 o) const { return x * o.x + y * o.y; }
  constexpr double cross(Vec2 o) const { return x * o.y - y * o.x; }
};

struct Point {
  double x = 0, y = 0;
  friend constexpr Point operator+(Point p, Vec2 v) { return {p.x + v.x, p.y + v.y}; }
  friend constexpr Point operator-(Point p, Vec2 v) { return {p.x - v.x, p.y - v.y}; }
  friend constexpr Vec2 operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr bool operator==(Point, Point) = default;
  constexpr Vec2 to_vec2() const { return {x, y}; }
  // Linear interpolation: t = 0 gives *this, t = 1 gives o.
  constexpr Point lerp(Point o, double t) const { return {x + (o.x - x) * t, y + (o.y - y) * t}; }
  double distance(Point o) const { return (o - *this).length(); }
};

// Axis-aligned rectangle by its two corners; x0 <= x1 and y0 <= y1 once normalised.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  static constexpr Rect from_origin_size(Point o, double w, double h) { return {o.x, o.y, o.x + w, o.y + h}; }
  constexpr double width() const { return x1 - x0; }
  constexpr double height() const { return y1 - y0; }
  constexpr Point origin() const { return {x0, y0}; }
  constexpr Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
  // Half-open on the far edges, like pixel coverage: x0 <= x < x1.
  constexpr bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  Rect normalized() const;
  Rect union_with(const Rect& o) const;
  // Empty (zero-area) rectangle at the nearer corner when the two do not overlap.
  Rect intersect(const Rect& o) const;
  constexpr Rect inset(double d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Affine map x' = a*x + c*y + e, y' = b*x + d*y + f (coefficients in that order).
struct Affine {
  std::array<double, 6> m{1, 0, 0, 1, 0, 0};
  static constexpr Affine identity() { return {}; }
  static constexpr Affine translate(double tx, double ty) { return {{1, 0, 0, 1, tx, ty}}; }
  static constexpr Affine scale(double sx, double sy) { return {{sx, 0, 0, sy, 0, 0}}; }
  static Affine rotate(double radians);
  // (*this * o) applies o first, then *this.
  friend constexpr Affine operator*(const Affine& l, const Affine& r) {
    const auto& a = l.m;
    const auto& b = r.m;
    return {{a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
             a[1] * b[2] + a[3] * b[3], a[0] * b[4] + a[2] * b[5] + a[4],
             a[1] * b[4] + a[3] * b[5] + a[5]}};
  }
  constexpr Point apply(Point p) const {
    return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
  }
  constexpr double determinant() const { return m[0] * m[3] - m[1] * m[2]; }
  // Absent when the determinant is zero or not finite (the map has no inverse).
  std::optional<Affine> inverse() const;
  // Bounding box of the transformed rectangle.
  Rect transform_rect_bbox(const Rect& r) const;
  friend constexpr bool operator==(const Affine&, const Affine&) = default;
};

struct Ellipse {
  Point center;
  double rx = 0, ry = 0;
  double rotation = 0;  // radians
  bool contains(Point p) const;
};

// Corner radii clockwise from top-left.
struct RoundedRectRadii {
  double top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
  friend constexpr bool operator==(const RoundedRectRadii&, const RoundedRectRadii&) = default;
};

// A rectangle with rounded corners. Radii are clamped on construction to
// [0, min(width, height) / 2] so that opposite corners never overlap.
class RoundedRect {
 public:
  RoundedRect(const Rect& r, const RoundedRectRadii& radii);
  RoundedRect(const Rect& r, double radius) : RoundedRect(r, {radius, radius, radius, radius}) {}
  const Rect& rect() const { return rect_; }
  const RoundedRectRadii& radii() const { return radii_; }
  bool contains(Point p) const;

 private:
  Rect rect_;
  RoundedRectRadii radii_;
};

struct Polygon {
  std::vector<Point> points;
  // Non-zero fill when nonzero is true, even-odd otherwise.
  bool contains(Point p, bool nonzero = true) const;
};

enum class PathVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, Close };

struct PathEl {
  PathVerb verb;
  std::array<Point, 3> p{};  // used: MoveTo/LineTo 1, QuadTo 2, CurveTo 3, Close 0
};

// A sequence of subpaths of lines, quadratic and cubic Bézier segments.
class BezPath {
 public:
  static constexpr double kDefaultTolerance = 0.1;
  void move_to(Point p) { els_.push_back({PathVerb::MoveTo, {p}}); }
  void line_to(Point p) { els_.push_back({PathVerb::LineTo, {p}}); }
  void quad_to(Point c, Point p) { els_.push_back({PathVerb::QuadTo, {c, p}}); }
  void curve_to(Point c1, Point c2, Point p) { els_.push_back({PathVerb::CurveTo, {c1, c2, p}}); }
  void close() { els_.push_back({PathVerb::Close, {}}); }
  const std::vector<PathEl>& elements() const { return els_; }
  bool empty() const { return els_.empty(); }
  void apply_affine(const Affine& t);
  // Calls `emit` with MoveTo/LineTo/Close elements only: curves are replaced by
  // chords that stay within `tolerance` of the curve. Deterministic for equal input.
  void flatten(double tolerance, const std::function<void(const PathEl&)>& emit) const;
  // Control-point bounding box (contains the curve); empty rect for an empty path.
  Rect control_box() const;
  // Appends the outline of a rounded rectangle (clockwise, arcs as cubics).
  void add_rounded_rect(const RoundedRect& rr);
  void add_ellipse(const Ellipse& e);

 private:
  std::vector<PathEl> els_;
};

// Appends the SVG elliptical arc from `from` to `to` as cubic segments (no MoveTo).
// A zero radius gives a straight line; radii too small are scaled up as SVG says.
void append_svg_arc(BezPath& path, Point from, double rx, double ry, double x_rotation_deg,
                    bool large_arc, bool sweep, Point to);

}  // namespace pintra_base
