#pragma once
// Shared pieces of the icon builders: circles, arcs, the turned chevron and the gear.
#include <cmath>
#include <cstdint>

#include "pintra_base/geometry.hpp"
#include "pintra_icons/icons.hpp"

namespace pintra_icons {

using pintra_base::BezPath;

// Appends the n-segment polyline of the circle (cx, cy, r): n + 1 points, not closed.
inline void anadir_circulo(BezPath& c, double cx, double cy, double r, int n) {
  for (int i = 0; i <= n; ++i) {
    const double a = (i * 6.283185307179586) / n;
    const pintra_base::Point p{std::cos(a) * r + cx, std::sin(a) * r + cy};
    if (i == 0) c.move_to(p); else c.line_to(p);
  }
}

// Appends the arc polyline: n + 1 points at angles (i x s) / n + a0 (clockwise on screen).
inline void arco(BezPath& c, double cx, double cy, double r, double a0, double s, int n) {
  for (int i = 0; i <= n; ++i) {
    const double a = (i * s) / n + a0;
    const pintra_base::Point p{cx + r * std::cos(a), cy + r * std::sin(a)};
    if (i == 0) c.move_to(p); else c.line_to(p);
  }
}

// The chevron M6,14 L12,8 L18,14 turned clockwise about (12, 12) by `grados`.
inline BezPath path_chevron(double grados) {
  const double a = grados * 0.017453292519943295, co = std::cos(a), si = std::sin(a);
  auto g = [&](double x, double y) {
    return pintra_base::Point{12 + (x - 12) * co - (y - 12) * si, 12 + (x - 12) * si + (y - 12) * co};
  };
  BezPath c;
  c.move_to(g(6, 14));
  c.line_to(g(12, 8));
  c.line_to(g(18, 14));
  return c;
}

// A gear of 16 alternating points (radii 9.5 and 6.5) around a circle of radius 3.
inline BezPath path_settings() {
  BezPath c;
  c.move_to({21.5, 12});
  for (int i = 1; i <= 15; ++i) {
    const double r = (i % 2 == 1) ? 6.5 : 9.5;
    const double a = i * 3.141592653589793 / 8;
    c.line_to({12 + r * std::cos(a), 12 + r * std::sin(a)});
  }
  c.close();
  anadir_circulo(c, 12, 12, 3, 16);
  return c;
}

// Builder of one icon by value (an unknown value gives an empty path).
BezPath camino_de(std::uint8_t v);

}  // namespace pintra_icons
