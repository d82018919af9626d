#pragma once
// pintra_compositor records: the plain companions of View — colours, text, semantics,
// shadows, gradients, clips, masks, animation specs — with their defaults. Values only;
// shared strings are immutable and atomically counted so that caches may keep them.
//
// Sections: basics · text · semantics · paint records · clips and masks · animation records

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_base/clock.hpp"
#include "pintra_base/geometry.hpp"

// A rich text's styled ranges are the text layer's TextSpan (one definition).
#include "pintra_text/typesetter.hpp"

namespace pintra_compositor {

// ---- basics -------------------------------------------------------------------------

// Red, green, blue, alpha in 0..1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// An immutable, shared text (accessibility labels and the like).
using SharedStr = std::shared_ptr<const std::string>;
inline SharedStr shared_str(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A laid-out rectangle handed to painters (x, y, width, height in logical pixels).
struct NodeRect {
  float x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const NodeRect&, const NodeRect&) = default;
};

// ---- text ---------------------------------------------------------------------------

// Alignment codes: 0 start, 1 centre, 2 end, 3 justified.
struct TextSpec {
  std::optional<std::uint32_t> max_lines;
  std::string content;
  std::string features;
  std::string variations;
  std::optional<std::string> family;
  std::optional<std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, Color>>> runs;  // byte range, colour
  std::optional<std::vector<pintra_text::TextSpan>> spans;
  Color color{};
  float size = 14;
  float weight = 400;
  float line_height = 1.2f;  // factor of the size
  float letter_spacing = 0;
  float word_spacing = 0;
  float width = 100;  // font width in percent
  bool italic = false;
  bool ellipsis = false;
  bool underline = false;
  bool strikethrough = false;
  bool no_wrap = false;
  bool break_anywhere = false;
  std::uint8_t align = 1;
};

// ---- semantics ----------------------------------------------------------------------

namespace semantics {
inline constexpr std::uint8_t kRoleNone = 32;  // no particular role
inline constexpr std::uint8_t kUnset = 2;       // tri-state: 0 false, 1 true, 2 unset

struct SemanticsSpec {
  SharedStr label, value, description;  // null = absent
  std::uint8_t role = kRoleNone;
  std::uint8_t checked = kUnset, pressed = kUnset, expanded = kUnset;
  std::uint8_t disabled = kUnset, read_only = kUnset, required = kUnset;
};
}  // namespace semantics

// ---- paint records ------------------------------------------------------------------

struct Shadow {
  Color color{};
  double blur = 0, offset_x = 0, offset_y = 0, spread = 0;
};
struct Border {
  Color color{};
  double width = 0;
};
// Origin = rectangle origin + offset + size x fraction; absent = the centre.
struct TransformOrigin {
  double offset_x = 0, offset_y = 0, fraction_x = 0.5, fraction_y = 0.5;
};
struct ColorStop {
  float offset = 0;
  Color color{};
};
struct Gradient {
  enum class Kind : std::uint8_t { Linear, Radial, Sweep };
  Kind kind = Kind::Linear;
  pintra_base::Point start{}, end{};  // linear: points; radial: centres; sweep: centre in start
  double start_radius = 0, end_radius = 0;  // radial
  double start_angle = 0, end_angle = 0;    // sweep, degrees
  std::uint8_t extend = 0;                  // pad, repeat, reflect
  std::uint8_t interpolation = 0;
  std::vector<ColorStop> stops;
};
// Decoded RGBA8 pixels, shared between frames.
struct ImageData {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
struct ImageBrush {
  std::shared_ptr<const ImageData> image;
  float alpha = 1;
};
// One entry of ViewRare::shadows: blur (code 0), colour matrix (1), drop shadow (2).
struct FilterEntry {
  std::uint8_t code = 0;
  float blur_radius = 0;
  std::array<float, 20> matrix{};
  Shadow drop{};
};

// ---- clips and masks ----------------------------------------------------------------

// x and y each as pixels plus percent of the clip box.
struct ClipPoint {
  float x_px = 0, x_pct = 0, y_px = 0, y_pct = 0;
};
struct ClipEllipse {
  float cx_px = 0, cx_pct = 50, cy_px = 0, cy_pct = 50;
  enum class Radius : std::uint8_t { Explicit, ClosestSide, FarthestSide };
  Radius rx_kind = Radius::ClosestSide, ry_kind = Radius::ClosestSide;
  float rx_px = 0, rx_pct = 0, ry_px = 0, ry_pct = 0;
};
enum class MaskCompose : std::uint8_t { Add, Subtract, Intersect, Exclude };
struct MaskLength {
  enum class Kind : std::uint8_t { None, Pixels, Percent };
  Kind kind = Kind::None;
  float value = 0;
};
struct MaskPlacement {
  std::optional<std::array<float, 4>> clip;    // inset top, right, bottom, left
  std::optional<std::array<float, 4>> origin;  // inset top, right, bottom, left
  MaskLength position_x{}, position_y{};
  enum class SizeKind : std::uint8_t { Explicit, Natural, Cover, Contain };
  SizeKind size = SizeKind::Explicit;
  MaskLength size_w{}, size_h{};
  bool repeat_x = false, repeat_y = false;
  bool alpha_mode = false;
};

// ---- animation records --------------------------------------------------------------

namespace anim {
// Eased progress of a progress value (at most 1).
using Easing = float (*)(float);
inline float linear(float t) { return t; }
// 1 - (1 - t)^3 with t clamped to 0..1.
inline float ease_out_cubic(float t) {
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const float u = 1 - t;
  return 1 - u * u * u;
}
}  // namespace anim

// Enter, exit, replacement and property transitions of a keyed view.
struct AnimSpec {
  std::optional<pintra_base::Affine> enter_from;  // where an entering node starts
  std::optional<std::uint64_t> identity;          // the content's name; a change crossfades
  std::optional<pintra_base::Affine> exit_to;     // where a ghost moves while it fades
  pintra_base::Duration duration = std::chrono::milliseconds(200);
  anim::Easing easing = anim::linear;
  std::uint64_t key = 0;
  bool enter = false, exit = false, fade_in = false, underlay = false, hold = false;
};
struct SizeAnimSpec {
  std::uint64_t key = 0;
  anim::Easing easing = anim::linear;
  pintra_base::Duration duration = std::chrono::milliseconds(200);
};
struct HeroSpec {
  std::uint64_t key = 0;
  anim::Easing easing = anim::linear;
  pintra_base::Duration duration = std::chrono::milliseconds(300);
};
struct RippleSpec {
  Color color{};
  std::uint64_t key = 0;  // ties a running ripple to its view across frames
  pintra_base::Duration duration = std::chrono::milliseconds(400);
};

}  // namespace pintra_compositor
