#pragma once
// A rectangle of four 32-bit floats. Plain value.

namespace teselo_render::geom {

struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;  // width
  float h = 0;  // height
  bool operator==(const Rect&) const = default;
};

}  // namespace teselo_render::geom
