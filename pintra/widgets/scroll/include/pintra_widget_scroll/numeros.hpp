#pragma once
// Numeric semantics the widget formulas assume: max/min that ignore a NaN operand
// (std::fmax/fmin), and float-to-integer conversion that saturates at the target's bounds
// and maps NaN to 0. Pure; any thread.

#include <cmath>
#include <concepts>
#include <limits>

namespace pintra_widget_scroll {

// clamp(v, lo, hi) as min(max(v, lo), hi) with NaN-ignoring max and min: NaN gives lo.
inline float clampf(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }
inline double clampd(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

// Truncates toward zero, saturating at T's bounds; NaN gives 0.
template <std::integral T>
T saturar(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace pintra_widget_scroll
