#pragma once
// Pure functions of the scroll containers: thumb geometry and scroll physics. All take
// and give f32 in logical pixels or seconds; none fails; any thread.

#include <utility>

namespace pintra_widget_scroll {

// Thumb length and position along the track, and content pixels per track pixel.
struct Pulgar {
  float largo = 0, posicion = 0, razon = 0;
  bool operator==(const Pulgar&) const = default;
};
Pulgar thumb_geometry(float offset, float contenido, float viewport);

// (new velocity, distance travelled) after dt seconds with friction f per second.
std::pair<float, float> fling_step(float v, float dt, float friccion);
float pull_progress(float pull, float umbral);
// Requires minimum <= full (otherwise the result is `minimo`).
float collapsed_height(float offset, float completo, float minimo);
float collapse_fraction(float offset, float completo, float minimo);
float thumb_autohide_alpha(float t);
float approach(float actual, float objetivo, float tasa);

}  // namespace pintra_widget_scroll
