#pragma once
// pintra_raster::Scene — a vector scene recorded into append-only encoded streams.
//
// Drawing calls append to the streams; nothing is rasterised here (see cpu_renderer.hpp).
// The encoding pairs every path with one draw object, in order:
//   path tags   one byte per path element or marker: a path starts by selecting its
//               transform and style (markers that advance to the next entry of those
//               streams), lists its segments and ends with a path-end marker;
//   path data   the segments' points as 32-bit float bit patterns;
//   draw tags   one word per draw object (brush kind, image, blurred rectangle, begin and
//               end of a layer); a layer's end has no path;
//   draw data   the draw objects' parameters as 32-bit words;
//   transforms  2x3 affine maps in 32-bit floats;
//   styles      two words per path: fill rule or stroke parameters, and the line width;
//   resources   late-bound references (gradient ramps, glyph runs, images), colour stops,
//               glyphs, glyph runs and normalised variation coordinates;
//   counters    paths, path segments, layers begun, layers still open, flags.
// A path selects a transform or style only when it differs from its predecessor's, and the
// first path of every scene always selects both; so a recorded fragment appended to another
// scene (`append`) draws the same wherever it lands. Appending under a transform
// premultiplies the fragment's transforms and rebases its resource indices.
//
// Value type; not thread-safe; cheap to reset (keeps its capacity).

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "pintra_raster/brush.hpp"

namespace pintra_raster {

using pintra_base::BezPath;
using pintra_base::Ellipse;
using pintra_base::RoundedRect;

// A borrowed shape: implicitly made from the geometry types; valid while the shape lives.
class ShapeRef {
 public:
  ShapeRef(const Rect& r) : kind_(Kind::Rect), ptr_(&r) {}                // NOLINT(implicit)
  ShapeRef(const RoundedRect& r) : kind_(Kind::RoundedRect), ptr_(&r) {}  // NOLINT(implicit)
  ShapeRef(const Ellipse& e) : kind_(Kind::Ellipse), ptr_(&e) {}          // NOLINT(implicit)
  ShapeRef(const BezPath& p) : kind_(Kind::Path), ptr_(&p) {}             // NOLINT(implicit)
  enum class Kind : std::uint8_t { Rect, RoundedRect, Ellipse, Path };
  Kind kind() const { return kind_; }
  const Rect& rect() const { return *static_cast<const Rect*>(ptr_); }
  const RoundedRect& rounded_rect() const { return *static_cast<const RoundedRect*>(ptr_); }
  const Ellipse& ellipse() const { return *static_cast<const Ellipse*>(ptr_); }
  const BezPath& path() const { return *static_cast<const BezPath*>(ptr_); }

 private:
  Kind kind_;
  const void* ptr_;
};

namespace enc {

// Path tags.
inline constexpr std::uint8_t kMoveTo = 1;   // x y
inline constexpr std::uint8_t kLineTo = 2;   // x y
inline constexpr std::uint8_t kQuadTo = 3;   // cx cy x y
inline constexpr std::uint8_t kCubicTo = 4;  // c1x c1y c2x c2y x y
inline constexpr std::uint8_t kClose = 5;
inline constexpr std::uint8_t kTransform = 0x10;  // the path uses the next transform
inline constexpr std::uint8_t kStyle = 0x11;      // the path uses the next style
inline constexpr std::uint8_t kPathEnd = 0x12;

// Draw tags. A brush tag may carry kGlyphsFlag: the draw object paints a glyph run (its
// path is empty) and its draw data starts with the run's index, then the brush's words.
inline constexpr std::uint32_t kColor = 1;           // r g b a (f32 bits)
inline constexpr std::uint32_t kLinear = 2;          // ramp slot, x0 y0 x1 y1, brush transform
inline constexpr std::uint32_t kRadial = 3;          // ramp slot, x0 y0 r0 x1 y1 r1, brush transform
inline constexpr std::uint32_t kSweep = 4;           // ramp slot, cx cy a0 a1, brush transform
inline constexpr std::uint32_t kImage = 5;           // image slot, extend/quality word, alpha, brush transform
inline constexpr std::uint32_t kBlurRect = 6;        // r g b a, width height radius std_dev
inline constexpr std::uint32_t kBeginLayer = 7;      // mix, compose, alpha, kind (0 layer, 1 luminance mask)
inline constexpr std::uint32_t kEndLayer = 8;        // no data, no path
inline constexpr std::uint32_t kGlyphsFlag = 0x100;
// A brush transform is one presence word, then six f32 words when present.

// Style word 0: bit 0 stroke; fill: bit 1 even-odd; stroke: bits 2-3 join, 4-5 start cap,
// 6-7 end cap, bits 16-31 miter limit in 1/256 units. Word 1: line width (f32 bits).
inline constexpr std::uint32_t kStyleStroke = 1;
inline constexpr std::uint32_t kStyleEvenOdd = 2;

// Flags counter bits.
inline constexpr std::uint32_t kFlagHasGlyphs = 1;
inline constexpr std::uint32_t kFlagHasImages = 2;

}  // namespace enc

// 2x3 affine in f32: matrix (a, b, c, d) then translation (e, f).
struct Transform {
  float matrix[4] = {1, 0, 0, 1};
  float translation[2] = {0, 0};
  static Transform from(const Affine& a);
  Affine to_affine() const;
  friend bool operator==(const Transform&, const Transform&) = default;
};

struct Style {
  std::uint32_t flags = 0;
  std::uint32_t line_width = 0;  // f32 bits
  friend bool operator==(const Style&, const Style&) = default;
};

struct RampPatch {
  std::uint32_t draw_data_offset = 0;  // the word of draw data that names the ramp
  std::uint32_t stops_begin = 0, stops_end = 0;
  Extend extend = Extend::Pad;
};
struct GlyphRunPatch {
  std::uint32_t index = 0;
};
struct ImagePatch {
  std::uint32_t draw_data_offset = 0;
  ImageData image;
};
using Patch = std::variant<RampPatch, GlyphRunPatch, ImagePatch>;

struct EncodedGlyph {
  std::uint32_t id = 0;
  std::uint32_t x = 0, y = 0;  // f32 bits
};

struct GlyphRun {
  FontData font;
  Transform transform;
  std::optional<std::vector<Transform>> glyph_transforms;
  float font_size = 0;
  bool hint = false;
  std::variant<Fill, Stroke> style;
  std::uint32_t glyphs_begin = 0, glyphs_end = 0;
  std::uint32_t coords_begin = 0, coords_end = 0;
  // Where the run's draw object sits in the streams.
  std::uint32_t path_tags_offset = 0, path_data_offset = 0;
  std::uint32_t draw_tags_offset = 0, draw_data_offset = 0;
  std::uint32_t transforms_offset = 0, styles_offset = 0;
};

struct Resources {
  std::vector<Patch> patches;
  std::vector<ColorStop> color_stops;
  std::vector<EncodedGlyph> glyphs;
  std::vector<GlyphRun> glyph_runs;
  std::vector<std::int16_t> normalized_coords;
};

struct Encoding {
  std::vector<std::uint8_t> path_tags;
  std::vector<std::uint32_t> path_data;
  std::vector<std::uint32_t> draw_tags;
  std::vector<std::uint32_t> draw_data;
  std::vector<Transform> transforms;
  std::vector<Style> styles;
  Resources resources;
  std::uint32_t n_paths = 0;
  std::uint32_t n_path_segments = 0;
  std::uint32_t n_clips = 0;
  std::uint32_t n_open_clips = 0;
  std::uint32_t flags = 0;

  bool empty() const { return draw_tags.empty(); }
};

// Everything a glyph-run draw needs besides the glyphs.
struct GlyphRunSpec {
  FontData font;
  float font_size = 16;
  bool hint = false;
  Affine transform;
  std::optional<Affine> glyph_transform;  // applied to every glyph (e.g. a synthetic skew)
  std::vector<std::int16_t> normalized_coords;
  Brush brush = Color{0, 0, 0, 1};
  std::variant<Fill, Stroke> style = Fill::NonZero;
};

class Scene {
 public:
  // Empties every stream; capacity is kept for the next frame.
  void reset();

  // Opens a layer clipped to `clip` (under `transform`): what is drawn until the matching
  // pop_layer is composited onto what lies below with `blend` at `alpha` (clamped to [0, 1]).
  void push_layer(BlendMode blend, float alpha, const Affine& transform, ShapeRef clip);
  // Opens a layer whose content, when popped, becomes a luminance mask over what lies below
  // inside the clip: the destination keeps luminance x alpha of itself.
  void push_luminance_mask_layer(float alpha, const Affine& transform, ShapeRef clip);
  // Closes the innermost open layer. Popping with none open is a violated invariant.
  void pop_layer();

  void fill(Fill rule, const Affine& transform, const Brush& brush,
            const std::optional<Affine>& brush_transform, ShapeRef shape);
  void stroke(const Stroke& style, const Affine& transform, const Brush& brush,
              const std::optional<Affine>& brush_transform, ShapeRef shape);
  // A rectangle with rounded corners whose coverage is blurred by a Gaussian of `std_dev`.
  void draw_blurred_rounded_rect(const Affine& transform, const Rect& rect, const Color& color,
                                 double radius, double std_dev);
  // The image's pixels as a rectangle (0, 0, width, height) under `transform`.
  void draw_image(const ImageBrush& image, const Affine& transform);
  void draw_glyphs(const GlyphRunSpec& run, std::span<const Glyph> glyphs);

  // Appends a recorded fragment, optionally under a transform applied after its own.
  void append(const Scene& fragment, const std::optional<Affine>& transform = std::nullopt);

  const Encoding& encoding() const { return enc_; }
  std::uint32_t open_layers() const { return enc_.n_open_clips; }

 private:
  void begin_path(const Affine& transform, const Style& style);
  void encode_shape(ShapeRef shape, double dash_tolerance, const Stroke* dashes);
  void end_path();
  void encode_brush(const Brush& brush, const std::optional<Affine>& brush_transform,
                    std::uint32_t extra_tag_bits);
  void encode_brush_transform(const std::optional<Affine>& t);

  Encoding enc_;
  // The last transform and style written, so that runs of paths share one entry. Cleared
  // after `append`, since the appended streams end with the fragment's own entries.
  std::optional<Transform> last_transform_;
  std::optional<Style> last_style_;
};

}  // namespace pintra_raster
