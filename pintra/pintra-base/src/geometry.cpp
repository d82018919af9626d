// Geometry: rectangle and affine helpers, shape containment, path flattening and arcs.
#include "pintra_base/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pintra_base {

double Vec2::length() const { return std::hypot(x, y); }

Rect Rect::normalized() const {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

Rect Rect::union_with(const Rect& o) const {
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

// Disjoint inputs collapse to zero size instead of a negative one, because the far edges are held
// at or beyond the near ones: x ranges 0..10 and 30..40 give 30..30.
Rect Rect::intersect(const Rect& o) const {
  double nx0 = std::max(x0, o.x0), ny0 = std::max(y0, o.y0);
  double nx1 = std::min(x1, o.x1), ny1 = std::min(y1, o.y1);
  return {nx0, ny0, std::max(nx0, nx1), std::max(ny0, ny1)};
}

Affine Affine::rotate(double th) {
  double s = std::sin(th), c = std::cos(th);
  return {{c, s, -s, c, 0, 0}};
}

// Gives nullopt for a singular matrix. A NaN determinant passes the test against 0, so the
// finiteness test is needed as well. The last two terms undo the translation after the linear part
// has been inverted.
std::optional<Affine> Affine::inverse() const {
  double det = determinant();
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  double inv = 1.0 / det;
  const auto& a = m;
  return Affine{{a[3] * inv, -a[1] * inv, -a[2] * inv, a[0] * inv,
                 (a[2] * a[5] - a[3] * a[4]) * inv, (a[1] * a[4] - a[0] * a[5]) * inv}};
}

Rect Affine::transform_rect_bbox(const Rect& r) const {
  Point c[4] = {apply({r.x0, r.y0}), apply({r.x1, r.y0}), apply({r.x0, r.y1}), apply({r.x1, r.y1})};
  // Seeded from a transformed corner, since an all-zero start would pull the origin into the box.
  // All four corners are needed because a rotation can make any of them the extreme.
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const auto& p : c) out = out.union_with({p.x, p.y, p.x, p.y});
  return out;
}

// Turns the point by -rotation into the ellipse's own axes, then uses the implicit equation. Radii
// of zero or less contain nothing, which also keeps the divisions away from zero.
bool Ellipse::contains(Point p) const {
  if (rx <= 0 || ry <= 0) return false;
  Vec2 d = p - center;
  double s = std::sin(-rotation), c = std::cos(-rotation);
  double x = d.x * c - d.y * s, y = d.x * s + d.y * c;
  return (x * x) / (rx * rx) + (y * y) / (ry * ry) <= 1.0;
}

RoundedRect::RoundedRect(const Rect& r, const RoundedRectRadii& radii) : rect_(r.normalized()) {
  double limit = std::min(rect_.width(), rect_.height()) / 2;
  // NaN is tested first because std::clamp would let it through. The limit of half the smaller
  // side stops neighbouring corners from overlapping: a 100 by 40 rectangle allows at most 20.
  auto clamp = [&](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, limit); };
  radii_ = {clamp(radii.top_left), clamp(radii.top_right), clamp(radii.bottom_right),
            clamp(radii.bottom_left)};
}

// Only a point inside the square between a corner and its arc centre is measured against the
// circle; elsewhere the rectangle test has already decided. A zero radius leaves the corner sharp.
bool RoundedRect::contains(Point p) const {
  if (!rect_.contains(p)) return false;
  auto corner = [&](double r, double cx, double cy) {
    if (r <= 0) return true;
    double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= r * r;
  };
  const auto& R = rect_;
  if (p.x < R.x0 + radii_.top_left && p.y < R.y0 + radii_.top_left)
    return corner(radii_.top_left, R.x0 + radii_.top_left, R.y0 + radii_.top_left);
  if (p.x > R.x1 - radii_.top_right && p.y < R.y0 + radii_.top_right)
    return corner(radii_.top_right, R.x1 - radii_.top_right, R.y0 + radii_.top_right);
  if (p.x > R.x1 - radii_.bottom_right && p.y > R.y1 - radii_.bottom_right)
    return corner(radii_.bottom_right, R.x1 - radii_.bottom_right, R.y1 - radii_.bottom_right);
  if (p.x < R.x0 + radii_.bottom_left && p.y > R.y1 - radii_.bottom_left)
    return corner(radii_.bottom_left, R.x0 + radii_.bottom_left, R.y1 - radii_.bottom_left);
  return true;
}

// Casts a ray towards +x and counts the edges it crosses, signed by direction for the winding
// number. The modulo closes the outline, so the first point need not be repeated.
bool Polygon::contains(Point p, bool nonzero) const {
  int winding = 0, crossings = 0;
  std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    Point a = points[i], b = points[(i + 1) % n];
    // The half-open comparison counts a vertex shared by two edges once when the outline passes
    // through the ray. It also skips horizontal edges, so the division below never has a zero
    // divisor.
    if ((a.y <= p.y) != (b.y <= p.y)) {
      double t = (p.y - a.y) / (b.y - a.y);
      if (p.x < a.x + t * (b.x - a.x)) {
        ++crossings;
        winding += (b.y > a.y) ? 1 : -1;
      }
    }
  }
  return nonzero ? winding != 0 : (crossings % 2) == 1;
}

void BezPath::apply_affine(const Affine& t) {
  for (auto& el : els_)
    for (auto& p : el.p) p = t.apply(p);
}

namespace {
// Number of chords that keeps a Bézier of degree d within tol (Wang's bound).
int segments_for(double second_diff, double factor, double tol) {
  // The factor is d(d-1)/8: 0.25 for quadratics and 0.75 for cubics. A cubic with second
  // difference 894.4 and tol 0.1 gives sqrt(6708) = 81.9, so 82 chords.
  double n = std::ceil(std::sqrt(factor * second_diff / tol));
  if (!std::isfinite(n)) return 1;
  // A straight, evenly spaced curve computes 0 chords; raising that to 1 still emits its end
  // point.
  return std::clamp(static_cast<int>(n), 1, 4096);
}
}  // namespace

void BezPath::flatten(double tol, const std::function<void(const PathEl&)>& emit) const {
  // Written as a negation so that NaN also selects the default.
  if (!(tol > 0)) tol = kDefaultTolerance;
  Point cur{}, start{};
  for (const auto& el : els_) {
    switch (el.verb) {
      case PathVerb::MoveTo:
        // start is kept apart from cur because Close has to return to it.
        cur = start = el.p[0];
        emit(el);
        break;
      case PathVerb::LineTo:
        cur = el.p[0];
        emit(el);
        break;
      case PathVerb::QuadTo: {
        Point p0 = cur, p1 = el.p[0], p2 = el.p[1];
        double dd = (p0.to_vec2() - p1.to_vec2() * 2 + p2.to_vec2()).length();
        int n = segments_for(dd, 0.25, tol);
        for (int i = 1; i <= n; ++i) {
          double t = double(i) / n, u = 1 - t;
          Point q{u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
                  u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
          if (i == n) q = p2;
          emit({PathVerb::LineTo, {q}});
        }
        cur = p2;
        break;
      }
      case PathVerb::CurveTo: {
        Point p0 = cur, p1 = el.p[0], p2 = el.p[1], p3 = el.p[2];
        double d1 = (p0.to_vec2() - p1.to_vec2() * 2 + p2.to_vec2()).length();
        // The larger of the two second differences bounds the bend over the whole cubic.
        double d2 = (p1.to_vec2() - p2.to_vec2() * 2 + p3.to_vec2()).length();
        int n = segments_for(std::max(d1, d2), 0.75, tol);
        for (int i = 1; i <= n; ++i) {
          double t = double(i) / n, u = 1 - t;
          double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
          Point q{b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
                  b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
          if (i == n) q = p3;
          emit({PathVerb::LineTo, {q}});
        }
        cur = p3;
        break;
      }
      case PathVerb::Close:
        // A segment that follows Close without a MoveTo begins at the subpath's start.
        cur = start;
        emit(el);
        break;
    }
  }
}

// Bounds the control points, so the box can be larger than the curve itself. Close contributes no
// point, and a path without points gives a default Rect.
Rect BezPath::control_box() const {
  if (els_.empty()) return {};
  bool first = true;
  Rect r{};
  for (const auto& el : els_) {
    int n = el.verb == PathVerb::Close ? 0 : el.verb == PathVerb::QuadTo ? 2 : el.verb == PathVerb::CurveTo ? 3 : 1;
    for (int i = 0; i < n; ++i) {
      Rect pr{el.p[i].x, el.p[i].y, el.p[i].x, el.p[i].y};
      r = first ? pr : r.union_with(pr);
      first = false;
    }
  }
  return r;
}

namespace {
// Quarter-circle cubic constant: control distance 4/3 * tan(pi/8).
constexpr double kArcK = 0.5522847498307936;
}  // namespace

// Runs along the top edge, then right, bottom and left, with a curve only where the radius is
// above zero. Handles sit (1 - k) * radius from the corner: for radius 10 that is about 4.48. The
// radii must already be clamped, as RoundedRect does, or the edges would run backwards.
void BezPath::add_rounded_rect(const RoundedRect& rr) {
  const Rect& r = rr.rect();
  const auto& rad = rr.radii();
  double k = kArcK;
  move_to({r.x0 + rad.top_left, r.y0});
  line_to({r.x1 - rad.top_right, r.y0});
  if (rad.top_right > 0)
    curve_to({r.x1 - rad.top_right * (1 - k), r.y0}, {r.x1, r.y0 + rad.top_right * (1 - k)},
             {r.x1, r.y0 + rad.top_right});
  line_to({r.x1, r.y1 - rad.bottom_right});
  if (rad.bottom_right > 0)
    curve_to({r.x1, r.y1 - rad.bottom_right * (1 - k)}, {r.x1 - rad.bottom_right * (1 - k), r.y1},
             {r.x1 - rad.bottom_right, r.y1});
  line_to({r.x0 + rad.bottom_left, r.y1});
  if (rad.bottom_left > 0)
    curve_to({r.x0 + rad.bottom_left * (1 - k), r.y1}, {r.x0, r.y1 - rad.bottom_left * (1 - k)},
             {r.x0, r.y1 - rad.bottom_left});
  line_to({r.x0, r.y0 + rad.top_left});
  if (rad.top_left > 0)
    curve_to({r.x0, r.y0 + rad.top_left * (1 - k)}, {r.x0 + rad.top_left * (1 - k), r.y0},
             {r.x0 + rad.top_left, r.y0});
  close();
}

void BezPath::add_ellipse(const Ellipse& e) {
  // The rightmost factor acts first: the unit circle is scaled, then rotated, then moved to the
  // centre.
  Affine t = Affine::translate(e.center.x, e.center.y) * Affine::rotate(e.rotation) *
             Affine::scale(e.rx, e.ry);
  double k = kArcK;
  // One start point plus three points for each of four quarter arcs. The last repeats the first,
  // so the outline meets itself before close().
  Point pts[13] = {{1, 0},  {1, k},  {k, 1},  {0, 1},   {-k, 1}, {-1, k}, {-1, 0},
                   {-1, -k}, {-k, -1}, {0, -1}, {k, -1}, {1, -k}, {1, 0}};
  move_to(t.apply(pts[0]));
  for (int i = 1; i < 13; i += 3) curve_to(t.apply(pts[i]), t.apply(pts[i + 1]), t.apply(pts[i + 2]));
  close();
}

// Appends only the segments, so from must already be the path's current point. Equal end points
// add nothing, and a zero radius gives a straight line.
void append_svg_arc(BezPath& path, Point from, double rx, double ry, double x_rot_deg, bool large_arc,
                    bool sweep, Point to) {
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.line_to(to);
    return;
  }
  double phi = x_rot_deg * std::numbers::pi / 180.0;
  double cphi = std::cos(phi), sphi = std::sin(phi);
  // Endpoint to centre parameterisation (SVG implementation notes).
  double dx2 = (from.x - to.x) / 2, dy2 = (from.y - to.y) / 2;
  double x1p = cphi * dx2 + sphi * dy2, y1p = -sphi * dx2 + cphi * dy2;
  double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  // Above 1, the radii are too small to reach both ends, so both grow by the same factor. Radii of
  // 1 with ends 30 apart give lambda 225 and radii of 15.
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  // Rounding can push num slightly below zero when the ellipse only just fits; the max keeps the
  // root real.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two centres fit the end points and radii; the sign picks the one that matches the flags.
  if (large_arc == sweep) coef = -coef;
  double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
  double cx = cphi * cxp - sphi * cyp + (from.x + to.x) / 2;
  double cy = sphi * cxp + cphi * cyp + (from.y + to.y) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  double theta1 = angle(1, 0, ux, uy);
  double dtheta = angle(ux, uy, vx, vy);
  // atan2 returns the shorter signed turn, so a full turn is added or removed when its direction
  // disagrees with sweep. From (10,0) to (0,10) with radius 10 and both flags set, the centre is
  // (10,10) and -90 degrees becomes 270.
  if (!sweep && dtheta > 0) dtheta -= 2 * std::numbers::pi;
  if (sweep && dtheta < 0) dtheta += 2 * std::numbers::pi;
  // Uses at most a quarter turn per cubic. The small subtraction keeps rounding from splitting a
  // half turn into three pieces instead of two.
  int n = std::max(1, static_cast<int>(std::ceil(std::abs(dtheta) / (std::numbers::pi / 2) - 1e-9)));
  double step = dtheta / n;
  // Scales the derivative to the handle length, about 0.5523 for a quarter turn. It is negative
  // for a negative step, which turns the handles to face the direction of travel.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  auto on = [&](double th) {
    double x = rx * std::cos(th), y = ry * std::sin(th);
    return Point{cphi * x - sphi * y + cx, sphi * x + cphi * y + cy};
  };
  auto deriv = [&](double th) {
    double x = -rx * std::sin(th), y = ry * std::cos(th);
    return Vec2{cphi * x - sphi * y, sphi * x + cphi * y};
  };
  double th = theta1;
  Point p0 = from;
  for (int i = 0; i < n; ++i) {
    double th2 = th + step;
    // The last piece takes the given end point itself, so trigonometric rounding cannot leave a
    // gap before the next segment.
    Point p3 = (i == n - 1) ? to : on(th2);
    path.curve_to(p0 + deriv(th) * k, p3 - deriv(th2) * k, p3);
    p0 = p3;
    th = th2;
  }
}

}  // namespace pintra_base
