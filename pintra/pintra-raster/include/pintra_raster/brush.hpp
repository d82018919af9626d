#pragma once
// pintra_raster brushes and styles: what a fill, a stroke or a layer paints with.
// Plain value types. Images and fonts are shared, immutable byte buffers with a 64-bit
// identity: the scene records the identity, never the bytes, so replacing the pixels of an
// image that keeps its identity does not change a scene's fingerprint.

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "pintra_base/geometry.hpp"

namespace pintra_raster {

using pintra_base::Affine;
using pintra_base::Point;
using pintra_base::Rect;

// Straight (not premultiplied) colour, four channels from 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  static constexpr Color rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

enum class Extend : std::uint8_t { Pad, Repeat, Reflect };

struct ColorStop {
  float offset = 0;
  Color color;
  friend constexpr bool operator==(const ColorStop&, const ColorStop&) = default;
};

struct LinearGradient {
  Point start, end;
};
// Two-point conical gradient: a circle moving from the start circle to the end circle.
struct RadialGradient {
  Point start_center;
  float start_radius = 0;
  Point end_center;
  float end_radius = 0;
};
// Angles in radians, counter-clockwise from the positive x axis in a y-down space
// (that is, clockwise on screen).
struct SweepGradient {
  Point center;
  float start_angle = 0;
  float end_angle = 0;
};

struct Gradient {
  std::variant<LinearGradient, RadialGradient, SweepGradient> kind;
  Extend extend = Extend::Pad;
  std::vector<ColorStop> stops;
};

enum class ImageFormat : std::uint8_t { Rgba8 };
enum class ImageAlphaType : std::uint8_t { Alpha, AlphaPremultiplied };
enum class ImageQuality : std::uint8_t { Low, Medium, High };

// Immutable pixels (rows of width x 4 bytes, RGBA) with an identity. `make` gives every new
// buffer a fresh identity; `with_pixels` keeps the identity for a new buffer (an image that
// changed its content but is "the same image" to the renderer's cache).
struct ImageData {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint64_t id = 0;
  ImageFormat format = ImageFormat::Rgba8;
  ImageAlphaType alpha_type = ImageAlphaType::Alpha;
  std::uint32_t width = 0, height = 0;

  static ImageData make(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        ImageAlphaType alpha = ImageAlphaType::Alpha);
  ImageData with_pixels(std::vector<std::uint8_t> rgba) const;
};

struct ImageBrush {
  ImageData image;
  Extend x_extend = Extend::Pad;
  Extend y_extend = Extend::Pad;
  ImageQuality quality = ImageQuality::Medium;
  float alpha = 1;
};

using Brush = std::variant<Color, Gradient, ImageBrush>;

enum class Fill : std::uint8_t { NonZero, EvenOdd };
enum class Join : std::uint8_t { Bevel, Miter, Round };
enum class Cap : std::uint8_t { Butt, Square, Round };

struct Stroke {
  double width = 1;
  Join join = Join::Round;
  double miter_limit = 4;
  Cap start_cap = Cap::Round;
  Cap end_cap = Cap::Round;
  std::vector<double> dash_pattern;  // empty = solid
  double dash_offset = 0;
};

// Separable and non-separable blend modes, and Porter-Duff composition. `Clip` is the
// clip-only mix: the layer only clips, nothing is blended.
enum class Mix : std::uint8_t {
  Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight,
  SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity, Clip
};
enum class Compose : std::uint8_t {
  Clear, Copy, Dest, SrcOver, DestOver, SrcIn, DestIn, SrcOut, DestOut, SrcAtop, DestAtop,
  Xor, Plus, PlusLighter
};
struct BlendMode {
  Mix mix = Mix::Normal;
  Compose compose = Compose::SrcOver;
  friend constexpr bool operator==(const BlendMode&, const BlendMode&) = default;
};

// A font file in memory and the face inside it. `owner` keeps `bytes` alive; the identity
// names the bytes: two FontData with one identity must hold the same bytes.
struct FontData {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> bytes;
  std::uint64_t id = 0;
  std::uint32_t index = 0;
  // Takes the bytes and gives them a fresh identity.
  static FontData make(std::vector<std::uint8_t> bytes, std::uint32_t index = 0);
};

// One positioned glyph of a run, in the run's coordinate space (y on the baseline).
struct Glyph {
  std::uint32_t id = 0;
  float x = 0, y = 0;
};

// Allocates a process-wide unique identity for images and fonts (never 0).
std::uint64_t next_resource_id();

}  // namespace pintra_raster
