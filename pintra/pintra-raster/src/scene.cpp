// Scene recording: drawing calls become words of the encoded streams.
//
// Sections: resources and ids · transforms and styles · shapes and dashes · brushes ·
// drawing calls · append.

#include "pintra_raster/scene.hpp"

#include "invariant.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pintra_raster {

// ---- resources and ids ------------------------------------------------------------------

std::uint64_t next_resource_id() {
  // Records drawing calls as flat streams of tags and 32-bit words, with side tables for what is
  // bound later. A shape, layer or glyph run first writes a path (transform and style only when
  // changed, then any segments and an end tag), then a draw tag and its data words. Gradients,
  // images and glyph runs also leave patches, which hold the position of a data slot or the index
  // of a run. Streams refer to each other by position, so the order of writes matters, and append
  // shifts those positions when it joins two scenes.
  static std::atomic<std::uint64_t> next{1};
  // Images and fonts share this counter, which starts at 1. Relaxed order is enough: fetch_add
  // alone makes the ids distinct across threads, and no other data is published through it.
  return next.fetch_add(1, std::memory_order_relaxed);
}

ImageData ImageData::make(std::vector<std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height, ImageAlphaType alpha) {
  ImageData d;
  d.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
  // A new id per call, so equal pixels wrapped twice count as two images.
  d.id = next_resource_id();
  d.alpha_type = alpha;
  d.width = width;
  d.height = height;
  return d;
}

// Keeps the id along with the size and format, so code that identifies images by id sees the same
// image. Earlier copies go on sharing the old buffer.
ImageData ImageData::with_pixels(std::vector<std::uint8_t> rgba) const {
  ImageData d = *this;
  d.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
  return d;
}

FontData FontData::make(std::vector<std::uint8_t> bytes, std::uint32_t index) {
  FontData f;
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The span must be taken before held is moved from. It stays valid afterwards because moving a
  // shared_ptr does not move the vector it owns.
  f.bytes = std::span<const std::uint8_t>(held->data(), held->size());
  f.owner = std::move(held);
  f.id = next_resource_id();
  f.index = index;
  return f;
}

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
// Stream words are 32 bits wide, so doubles are rounded to float first; 1.0 becomes 0x3F800000.
std::uint32_t bits(double v) { return bits(static_cast<float>(v)); }

}  // namespace

// ---- transforms and styles --------------------------------------------------------------

Transform Transform::from(const Affine& a) {
  Transform t;
  for (int i = 0; i < 4; ++i) t.matrix[i] = static_cast<float>(a.m[static_cast<std::size_t>(i)]);
  t.translation[0] = static_cast<float>(a.m[4]);
  t.translation[1] = static_cast<float>(a.m[5]);
  return t;
}

// Float to double is exact, so precision is lost in from() and not here.
Affine Transform::to_affine() const {
  return Affine{{matrix[0], matrix[1], matrix[2], matrix[3], translation[0], translation[1]}};
}

namespace {

Style fill_style(Fill rule) {
  Style s;
  s.flags = rule == Fill::EvenOdd ? enc::kStyleEvenOdd : 0;
  return s;
}

Style stroke_style(const Stroke& st) {
  Style s;
  // The cap of 255 keeps the fixed-point value within 16 bits: 255 * 256 is 65280. A limit of 4.0
  // becomes 1024 and adds 0x04000000 to the flags.
  const double miter = std::clamp(st.miter_limit, 0.0, 255.0);
  const auto miter_q = static_cast<std::uint32_t>(std::lround(miter * 256.0)) & 0xFFFFu;
  // Join and caps sit two bits apart, so each enum value must stay below 4 or it would spill into
  // the next field. Dashes are absent because encode_shape cuts them into the path itself.
  s.flags = enc::kStyleStroke | (static_cast<std::uint32_t>(st.join) << 2) |
            (static_cast<std::uint32_t>(st.start_cap) << 4) |
            (static_cast<std::uint32_t>(st.end_cap) << 6) | (miter_q << 16);
  s.line_width = bits(st.width);
  return s;
}

}  // namespace

void Scene::reset() {
  // clear() keeps each vector's capacity, so a scene recorded again after a reset can reuse its
  // memory.
  enc_.path_tags.clear();
  enc_.path_data.clear();
  enc_.draw_tags.clear();
  enc_.draw_data.clear();
  enc_.transforms.clear();
  enc_.styles.clear();
  enc_.resources.patches.clear();
  enc_.resources.color_stops.clear();
  enc_.resources.glyphs.clear();
  enc_.resources.glyph_runs.clear();
  enc_.resources.normalized_coords.clear();
  enc_.n_paths = enc_.n_path_segments = enc_.n_clips = enc_.n_open_clips = enc_.flags = 0;
  // Otherwise the next begin_path could match a value from before the reset and skip writing it,
  // leaving the path without an entry in the emptied streams.
  last_transform_.reset();
  last_style_.reset();
}

void Scene::begin_path(const Affine& transform, const Style& style) {
  const Transform t = Transform::from(transform);
  // Entries are written only on change: three fills under one transform and rule add one transform
  // and one style. The comparison is made after rounding to float, so smaller differences share an
  // entry.
  if (!last_transform_ || !(*last_transform_ == t)) {
    enc_.path_tags.push_back(enc::kTransform);
    enc_.transforms.push_back(t);
    last_transform_ = t;
  }
  if (!last_style_ || !(*last_style_ == style)) {
    enc_.path_tags.push_back(enc::kStyle);
    enc_.styles.push_back(style);
    last_style_ = style;
  }
}

void Scene::end_path() {
  enc_.path_tags.push_back(enc::kPathEnd);
  // Layer clips and glyph runs count too, since they also write a path.
  ++enc_.n_paths;
}

// ---- shapes and dashes ------------------------------------------------------------------

namespace {

// Writes one tag per element and its points as x, y pairs: 2 words for a move or line, 4 for a
// quad, 6 for a cubic, none for a close. A reader can find its place in path_data from the tags
// alone, so the two must stay in step.
struct PathSink {
  Encoding& e;
  void point(pintra_base::Point p) {
    e.path_data.push_back(bits(p.x));
    e.path_data.push_back(bits(p.y));
  }
  void move_to(pintra_base::Point p) {
    e.path_tags.push_back(enc::kMoveTo);
    point(p);
  }
  void line_to(pintra_base::Point p) {
    e.path_tags.push_back(enc::kLineTo);
    point(p);
    ++e.n_path_segments;
  }
  void quad_to(pintra_base::Point c, pintra_base::Point p) {
    e.path_tags.push_back(enc::kQuadTo);
    point(c);
    point(p);
    ++e.n_path_segments;
  }
  void cubic_to(pintra_base::Point c1, pintra_base::Point c2, pintra_base::Point p) {
    e.path_tags.push_back(enc::kCubicTo);
    point(c1);
    point(c2);
    point(p);
    ++e.n_path_segments;
  }
  void close() {
    e.path_tags.push_back(enc::kClose);
    // The closing edge counts as a segment, while a move does not. A rectangle is thus 4 segments:
    // 3 lines and a close.
    ++e.n_path_segments;
  }
  void element(const pintra_base::PathEl& el) {
    using V = pintra_base::PathVerb;
    switch (el.verb) {
      case V::MoveTo: move_to(el.p[0]); break;
      case V::LineTo: line_to(el.p[0]); break;
      case V::QuadTo: quad_to(el.p[0], el.p[1]); break;
      case V::CurveTo: cubic_to(el.p[0], el.p[1], el.p[2]); break;
      case V::Close: close(); break;
    }
  }
};

// Arcs as cubics with the usual 0.5523 handle (rounded rectangles and ellipses).
constexpr double kArc = 0.5522847498307936;

void encode_rect(PathSink& s, const Rect& r) {
  s.move_to({r.x0, r.y0});
  s.line_to({r.x1, r.y0});
  s.line_to({r.x1, r.y1});
  s.line_to({r.x0, r.y1});
  s.close();
}

void encode_rounded_rect(PathSink& s, const RoundedRect& rr) {
  const Rect& r = rr.rect();
  const auto& k = rr.radii();
  // The rectangle form is one line shorter: with zero radii the code below would end with a line
  // back to its own start point.
  if (k.top_left == 0 && k.top_right == 0 && k.bottom_right == 0 && k.bottom_left == 0) {
    encode_rect(s, r);
    return;
  }
  s.move_to({r.x0 + k.top_left, r.y0});
  s.line_to({r.x1 - k.top_right, r.y0});
  // Control points lie (1 - kArc) of the radius from the corner: about 4.48 for a radius of 10. A
  // zero radius skips its curve, as the line before it already reaches the corner.
  if (k.top_right > 0)
    s.cubic_to({r.x1 - k.top_right * (1 - kArc), r.y0}, {r.x1, r.y0 + k.top_right * (1 - kArc)},
               {r.x1, r.y0 + k.top_right});
  s.line_to({r.x1, r.y1 - k.bottom_right});
  if (k.bottom_right > 0)
    s.cubic_to({r.x1, r.y1 - k.bottom_right * (1 - kArc)},
               {r.x1 - k.bottom_right * (1 - kArc), r.y1}, {r.x1 - k.bottom_right, r.y1});
  s.line_to({r.x0 + k.bottom_left, r.y1});
  if (k.bottom_left > 0)
    s.cubic_to({r.x0 + k.bottom_left * (1 - kArc), r.y1}, {r.x0, r.y1 - k.bottom_left * (1 - kArc)},
               {r.x0, r.y1 - k.bottom_left});
  s.line_to({r.x0, r.y0 + k.top_left});
  if (k.top_left > 0)
    s.cubic_to({r.x0, r.y0 + k.top_left * (1 - kArc)}, {r.x0 + k.top_left * (1 - kArc), r.y0},
               {r.x0 + k.top_left, r.y0});
  s.close();
}

void encode_ellipse(PathSink& s, const Ellipse& e) {
  // Unit circle quadrants, scaled, rotated and moved to the centre.
  const Affine t = Affine::translate(e.center.x, e.center.y) * Affine::rotate(e.rotation) *
                   Affine::scale(e.rx, e.ry);
  // The scale applies first, then the rotation, then the move. With centre (10, 20), radii 4 and 2
  // and no rotation, the outline starts at (14, 20) and its first curve ends at (10, 22).
  auto p = [&](double x, double y) { return t.apply({x, y}); };
  s.move_to(p(1, 0));
  s.cubic_to(p(1, kArc), p(kArc, 1), p(0, 1));
  s.cubic_to(p(-kArc, 1), p(-1, kArc), p(-1, 0));
  s.cubic_to(p(-1, -kArc), p(-kArc, -1), p(0, -1));
  s.cubic_to(p(kArc, -1), p(1, -kArc), p(1, 0));
  s.close();
}

// Calls `el` for every element of the shape, curves kept.
template <class F>
void for_each_element(ShapeRef shape, F&& el) {
  // Serves dashed shapes, which must be walked as elements. The rectangle starts and turns as in
  // encode_rect. Temporary paths die at the end of their case, so `el` must copy what it keeps.
  switch (shape.kind()) {
    case ShapeRef::Kind::Path:
      for (const auto& e : shape.path().elements()) el(e);
      return;
    case ShapeRef::Kind::Rect: {
      pintra_base::BezPath p;
      const Rect& r = shape.rect();
      p.move_to({r.x0, r.y0});
      p.line_to({r.x1, r.y0});
      p.line_to({r.x1, r.y1});
      p.line_to({r.x0, r.y1});
      p.close();
      for (const auto& e : p.elements()) el(e);
      return;
    }
    case ShapeRef::Kind::RoundedRect: {
      pintra_base::BezPath p;
      p.add_rounded_rect(shape.rounded_rect());
      for (const auto& e : p.elements()) el(e);
      return;
    }
    case ShapeRef::Kind::Ellipse: {
      pintra_base::BezPath p;
      p.add_ellipse(shape.ellipse());
      for (const auto& e : p.elements()) el(e);
      return;
    }
  }
}

// Splits the flattened shape into dash segments. A pattern whose entries are not all
// finite and non-negative, or whose sum is not positive, draws solid (as a stroke with a
// meaningless pattern would otherwise draw nothing or loop for ever).
class Dasher {
 public:
  // Needs a pattern that passed usable(): an empty one would be indexed out of range, and a zero
  // sum makes fmod return NaN. Sink and pattern are held by reference and must outlive the dasher.
  Dasher(PathSink& sink, const std::vector<double>& pattern, double offset)
      : sink_(sink), pattern_(pattern) {
    double total = 0;
    for (double d : pattern_) total += d;
    // Brings a finite offset into one period. Pattern {4, 2} with offset -1 gives 5; the loop then
    // passes the 4 and stops 1 into the gap, so the outline starts with 1 unit of gap left.
    offset = std::fmod(offset, total);
    if (offset < 0) offset += total;
    start_index_ = 0;
    // A tiny negative offset plus the total can round to the total itself; the loop then walks the
    // whole pattern and the modulo brings it back to the start.
    while (offset >= pattern_[start_index_]) {
      offset -= pattern_[start_index_];
      start_index_ = (start_index_ + 1) % pattern_.size();
    }
    start_remaining_ = pattern_[start_index_] - offset;
  }

  static bool usable(const std::vector<double>& pattern) {
    if (pattern.empty()) return false;
    double total = 0;
    for (double d : pattern) {
      if (!std::isfinite(d) || d < 0) return false;
      total += d;
    }
    // Finite entries can still add up to infinity, hence the second test.
    return total > 0 && std::isfinite(total);
  }

  void element(const pintra_base::PathEl& el) {
    using V = pintra_base::PathVerb;
    switch (el.verb) {
      case V::MoveTo:
        // Each subpath restarts the pattern at the saved phase instead of carrying on from the one
        // before.
        cur_ = start_ = el.p[0];
        index_ = start_index_;
        remaining_ = start_remaining_;
        pen_down_ = false;
        break;
      case V::LineTo: segment(el.p[0]); break;
      // The closing edge is dashed like a line and continues the pattern. No close tag is written,
      // so dashes stay open pieces.
      case V::Close: segment(start_); break;
      default: break;  // flattened input has no curves
    }
  }

 private:
  void segment(pintra_base::Point to) {
    double len = (to - cur_).length();
    pintra_base::Point from = cur_;
    double done = 0;
    // Bounded: each step consumes a whole dash entry or the rest of the segment; zero
    // entries are skipped without drawing, at most the pattern's length in a row.
    std::size_t zero_run = 0;
    // With pattern {4, 2} at its start and a line of 10, this draws 0 to 4, skips to 6 and draws 6
    // to 10. That uses up the dash, so the next segment begins with the gap. A segment of length 0
    // leaves the pattern where it was.
    while (done < len) {
      const bool on = index_ % 2 == 0;
      const double step = std::min(remaining_, len - done);
      if (step <= 0) {
        if (++zero_run > pattern_.size()) break;
        advance();
        continue;
      }
      zero_run = 0;
      // Both ends are measured from the segment's start, so rounding errors in the points do not
      // build on each other. The loop condition ensures that len is above 0.
      const pintra_base::Point a = from.lerp(to, done / len);
      const pintra_base::Point b = from.lerp(to, (done + step) / len);
      if (on) {
        // The pen may still be down from the previous segment: a dash that meets a corner goes on
        // with line_to and stays one subpath around the bend.
        if (!pen_down_) {
          sink_.move_to(a);
          pen_down_ = true;
        }
        sink_.line_to(b);
      } else {
        pen_down_ = false;
      }
      done += step;
      remaining_ -= step;
      // Subtraction can leave a tiny residue instead of 0, which would otherwise be drawn or
      // skipped as a sliver of its own.
      if (remaining_ <= 1e-12) advance();
    }
    cur_ = to;
  }
  void advance() {
    index_ = (index_ + 1) % pattern_.size();
    remaining_ = pattern_[index_];
    // Matters for gaps of length 0, which never reach the branch that lifts the pen: {4, 0} still
    // splits the line every 4 units.
    if (index_ % 2 == 1) pen_down_ = false;
  }

  PathSink& sink_;
  const std::vector<double>& pattern_;
  std::size_t start_index_ = 0, index_ = 0;
  double start_remaining_ = 0, remaining_ = 0;
  pintra_base::Point cur_{}, start_{};
  bool pen_down_ = false;
};

}  // namespace

void Scene::encode_shape(ShapeRef shape, double dash_tolerance, const Stroke* dashes) {
  PathSink sink{enc_};
  // Dashes are cut in the shape's own coordinates, before any transform. With no dashes or an
  // unusable pattern, the code below keeps the curves and dash_tolerance has no effect.
  if (dashes && Dasher::usable(dashes->dash_pattern)) {
    Dasher dasher(sink, dashes->dash_pattern, dashes->dash_offset);
    // flatten works on a whole BezPath, so the elements are gathered first; the dasher then sees
    // only moves, lines and closes.
    pintra_base::BezPath whole;
    for_each_element(shape, [&](const pintra_base::PathEl& e) {
      using V = pintra_base::PathVerb;
      switch (e.verb) {
        case V::MoveTo: whole.move_to(e.p[0]); break;
        case V::LineTo: whole.line_to(e.p[0]); break;
        case V::QuadTo: whole.quad_to(e.p[0], e.p[1]); break;
        case V::CurveTo: whole.curve_to(e.p[0], e.p[1], e.p[2]); break;
        case V::Close: whole.close(); break;
      }
    });
    whole.flatten(dash_tolerance, [&](const pintra_base::PathEl& e) { dasher.element(e); });
    return;
  }
  switch (shape.kind()) {
    case ShapeRef::Kind::Rect: encode_rect(sink, shape.rect()); break;
    case ShapeRef::Kind::RoundedRect: encode_rounded_rect(sink, shape.rounded_rect()); break;
    case ShapeRef::Kind::Ellipse: encode_ellipse(sink, shape.ellipse()); break;
    case ShapeRef::Kind::Path:
      for (const auto& e : shape.path().elements()) sink.element(e);
      break;
  }
}

// ---- brushes ----------------------------------------------------------------------------

void Scene::encode_brush_transform(const std::optional<Affine>& t) {
  // The leading word tells whether six coefficients follow, so this part takes 1 or 7 words.
  if (!t) {
    enc_.draw_data.push_back(0);
    return;
  }
  enc_.draw_data.push_back(1);
  for (double v : t->m) enc_.draw_data.push_back(bits(v));
}

void Scene::encode_brush(const Brush& brush, const std::optional<Affine>& brush_transform,
                         std::uint32_t extra_tag_bits) {
  auto& dd = enc_.draw_data;
  // A solid colour ignores brush_transform and leaves no patch.
  if (const auto* c = std::get_if<Color>(&brush)) {
    enc_.draw_tags.push_back(enc::kColor | extra_tag_bits);
    dd.push_back(bits(c->r));
    dd.push_back(bits(c->g));
    dd.push_back(bits(c->b));
    dd.push_back(bits(c->a));
    return;
  }
  if (const auto* g = std::get_if<Gradient>(&brush)) {
    RampPatch patch;
    // Read before the slot is pushed, so it is the slot's own index: with 10 words present the
    // patch says 10 and the geometry starts at 11. The stop range is half open: after 5 earlier
    // stops, a gradient with 2 gets 5 and 7.
    patch.draw_data_offset = static_cast<std::uint32_t>(dd.size());
    patch.stops_begin = static_cast<std::uint32_t>(enc_.resources.color_stops.size());
    enc_.resources.color_stops.insert(enc_.resources.color_stops.end(), g->stops.begin(),
                                      g->stops.end());
    patch.stops_end = static_cast<std::uint32_t>(enc_.resources.color_stops.size());
    patch.extend = g->extend;
    enc_.resources.patches.emplace_back(patch);
    dd.push_back(0);  // ramp slot, bound when rendering
    if (const auto* l = std::get_if<LinearGradient>(&g->kind)) {
      enc_.draw_tags.push_back(enc::kLinear | extra_tag_bits);
      for (double v : {l->start.x, l->start.y, l->end.x, l->end.y}) dd.push_back(bits(v));
    } else if (const auto* r = std::get_if<RadialGradient>(&g->kind)) {
      enc_.draw_tags.push_back(enc::kRadial | extra_tag_bits);
      for (double v : {r->start_center.x, r->start_center.y, double(r->start_radius),
                       r->end_center.x, r->end_center.y, double(r->end_radius)})
        dd.push_back(bits(v));
    } else {
      const auto& s = std::get<SweepGradient>(g->kind);
      enc_.draw_tags.push_back(enc::kSweep | extra_tag_bits);
      for (double v : {s.center.x, s.center.y, double(s.start_angle), double(s.end_angle)})
        dd.push_back(bits(v));
    }
    encode_brush_transform(brush_transform);
    return;
  }
  const auto& img = std::get<ImageBrush>(brush);
  enc_.draw_tags.push_back(enc::kImage | extra_tag_bits);
  // Here too the offset must be read before the slot is pushed.
  enc_.resources.patches.emplace_back(ImagePatch{static_cast<std::uint32_t>(dd.size()), img.image});
  dd.push_back(0);  // image slot
  // The extends start at bits 0 and 8 and the quality at bit 16, so each extend value must fit in
  // a byte.
  dd.push_back(static_cast<std::uint32_t>(img.x_extend) |
               (static_cast<std::uint32_t>(img.y_extend) << 8) |
               (static_cast<std::uint32_t>(img.quality) << 16));
  dd.push_back(bits(img.alpha));
  encode_brush_transform(brush_transform);
  enc_.flags |= enc::kFlagHasImages;
}

// ---- drawing calls ----------------------------------------------------------------------

namespace {
double tolerance_for(const Affine& t) {
  // Flattening tolerance in user space for about 0.1 device pixels.
  const double scale = std::sqrt(std::abs(t.determinant()));
  return scale > 1e-9 && std::isfinite(scale) ? 0.1 / scale : 0.1;
}
}  // namespace

void Scene::push_layer(BlendMode blend, float alpha, const Affine& transform, ShapeRef clip) {
  begin_path(transform, fill_style(Fill::NonZero));
  encode_shape(clip, 0.1, nullptr);
  end_path();
  if (!(alpha >= 0)) alpha = 0;  // NaN too
  alpha = std::min(alpha, 1.0f);
  enc_.draw_tags.push_back(enc::kBeginLayer);
  enc_.draw_data.push_back(static_cast<std::uint32_t>(blend.mix));
  enc_.draw_data.push_back(static_cast<std::uint32_t>(blend.compose));
  enc_.draw_data.push_back(bits(alpha));
  // Must stay the last word pushed here: push_luminance_mask_layer overwrites it with 1 through
  // back().
  enc_.draw_data.push_back(0);
  ++enc_.n_clips;
  ++enc_.n_open_clips;
}

void Scene::push_luminance_mask_layer(float alpha, const Affine& transform, ShapeRef clip) {
  push_layer(BlendMode{}, alpha, transform, clip);
  enc_.draw_data.back() = 1;
}

void Scene::pop_layer() {
  if (enc_.n_open_clips == 0) detail::invariant("pop_layer: no layer is open");
  enc_.draw_tags.push_back(enc::kEndLayer);
  // n_clips stays as it is: it counts layers begun, while n_open_clips counts those still to be
  // closed. The end tag has no path and no data words.
  --enc_.n_open_clips;
}

void Scene::fill(Fill rule, const Affine& transform, const Brush& brush,
                 const std::optional<Affine>& brush_transform, ShapeRef shape) {
  // The path goes in before the brush, so the path just ended is the one this brush paints. The
  // 0.1 has no effect, as no dashes are passed.
  begin_path(transform, fill_style(rule));
  encode_shape(shape, 0.1, nullptr);
  end_path();
  encode_brush(brush, brush_transform, 0);
}

void Scene::stroke(const Stroke& style, const Affine& transform, const Brush& brush,
                   const std::optional<Affine>& brush_transform, ShapeRef shape) {
  begin_path(transform, stroke_style(style));
  // The tolerance is divided by the transform's scale because dashing flattens curves before that
  // transform applies.
  encode_shape(shape, tolerance_for(transform), &style);
  end_path();
  encode_brush(brush, brush_transform, 0);
}

void Scene::draw_blurred_rounded_rect(const Affine& transform, const Rect& rect,
                                      const Color& color, double radius, double std_dev) {
  // The path covers everything the blur can reach (2.5 standard deviations past the edge).
  const Rect r = rect.normalized();
  // With std_dev 4 the path grows by 10 on each side. A zero, negative or non-finite value leaves
  // the rectangle as it is and is stored as 0.
  const double reach = std::isfinite(std_dev) && std_dev > 0 ? 2.5 * std_dev : 0.0;
  begin_path(transform, fill_style(Fill::NonZero));
  PathSink sink{enc_};
  encode_rect(sink, Rect{r.x0 - reach, r.y0 - reach, r.x1 + reach, r.y1 + reach});
  end_path();
  enc_.draw_tags.push_back(enc::kBlurRect);
  auto& dd = enc_.draw_data;
  // Ten words in all: colour, origin, size, radius and deviation. A negative or non-finite radius
  // is stored as 0.
  for (float v : {color.r, color.g, color.b, color.a}) dd.push_back(bits(v));
  // The rectangle's origin is the transform's job: store it with the size.
  for (double v : {r.x0, r.y0, r.width(), r.height(), std::isfinite(radius) ? std::max(0.0, radius) : 0.0,
                   reach > 0 ? std_dev : 0.0})
    dd.push_back(bits(v));
}

void Scene::draw_image(const ImageBrush& image, const Affine& transform) {
  // One image pixel covers one user unit, so any other size has to come from the transform.
  const Rect r{0, 0, double(image.image.width), double(image.image.height)};
  fill(Fill::NonZero, transform, image, std::nullopt, r);
}

void Scene::draw_glyphs(const GlyphRunSpec& spec, std::span<const Glyph> glyphs) {
  GlyphRun run;
  run.font = spec.font;
  run.transform = Transform::from(spec.transform);
  if (spec.glyph_transform) {
    // The one transform of the spec is repeated for every glyph, so the list is as long as the
    // run.
    run.glyph_transforms = std::vector<Transform>(glyphs.size(), Transform::from(*spec.glyph_transform));
  }
  run.font_size = spec.font_size;
  run.hint = spec.hint;
  run.style = spec.style;
  auto& res = enc_.resources;
  run.glyphs_begin = static_cast<std::uint32_t>(res.glyphs.size());
  for (const Glyph& g : glyphs) res.glyphs.push_back({g.id, bits(g.x), bits(g.y)});
  run.glyphs_end = static_cast<std::uint32_t>(res.glyphs.size());
  run.coords_begin = static_cast<std::uint32_t>(res.normalized_coords.size());
  res.normalized_coords.insert(res.normalized_coords.end(), spec.normalized_coords.begin(),
                               spec.normalized_coords.end());
  run.coords_end = static_cast<std::uint32_t>(res.normalized_coords.size());

  const Style style = std::holds_alternative<Fill>(spec.style)
                          ? fill_style(std::get<Fill>(spec.style))
                          : stroke_style(std::get<Stroke>(spec.style));
  // Read before begin_path, so these mark where the run's own entries begin, even when an
  // unchanged transform or style adds none.
  run.path_tags_offset = static_cast<std::uint32_t>(enc_.path_tags.size());
  run.path_data_offset = static_cast<std::uint32_t>(enc_.path_data.size());
  run.transforms_offset = static_cast<std::uint32_t>(enc_.transforms.size());
  run.styles_offset = static_cast<std::uint32_t>(enc_.styles.size());
  begin_path(spec.transform, style);
  end_path();  // the outlines come from the font when rendering
  run.draw_tags_offset = static_cast<std::uint32_t>(enc_.draw_tags.size());
  run.draw_data_offset = static_cast<std::uint32_t>(enc_.draw_data.size());
  const auto index = static_cast<std::uint32_t>(res.glyph_runs.size());
  // The index goes ahead of the brush words, at draw_data_offset, where append finds and rewrites
  // it. It is the position the run takes when pushed below, so no other run may be added in
  // between.
  enc_.draw_data.push_back(index);
  encode_brush(spec.brush, std::nullopt, enc::kGlyphsFlag);
  res.glyph_runs.push_back(std::move(run));
  res.patches.emplace_back(GlyphRunPatch{index});
  enc_.flags |= enc::kFlagHasGlyphs;
}

// ---- append -----------------------------------------------------------------------------

void Scene::append(const Scene& fragment, const std::optional<Affine>& transform) {
  const Encoding& f = fragment.enc_;
  // The lengths before the inserts are the amounts by which the fragment's positions shift, so
  // they must all be read first.
  const auto base_data = static_cast<std::uint32_t>(enc_.draw_data.size());
  const auto base_tags = static_cast<std::uint32_t>(enc_.draw_tags.size());
  const auto base_ptags = static_cast<std::uint32_t>(enc_.path_tags.size());
  const auto base_pdata = static_cast<std::uint32_t>(enc_.path_data.size());
  const auto base_xf = static_cast<std::uint32_t>(enc_.transforms.size());
  const auto base_styles = static_cast<std::uint32_t>(enc_.styles.size());
  const auto base_stops = static_cast<std::uint32_t>(enc_.resources.color_stops.size());
  const auto base_glyphs = static_cast<std::uint32_t>(enc_.resources.glyphs.size());
  const auto base_runs = static_cast<std::uint32_t>(enc_.resources.glyph_runs.size());
  const auto base_coords = static_cast<std::uint32_t>(enc_.resources.normalized_coords.size());

  enc_.path_tags.insert(enc_.path_tags.end(), f.path_tags.begin(), f.path_tags.end());
  enc_.path_data.insert(enc_.path_data.end(), f.path_data.begin(), f.path_data.end());
  enc_.draw_tags.insert(enc_.draw_tags.end(), f.draw_tags.begin(), f.draw_tags.end());
  enc_.draw_data.insert(enc_.draw_data.end(), f.draw_data.begin(), f.draw_data.end());
  enc_.styles.insert(enc_.styles.end(), f.styles.begin(), f.styles.end());
  if (transform) {
    // The fragment's own transform applies first, then the given one. Brush transforms lie in the
    // draw data and are copied unchanged.
    for (const Transform& t : f.transforms) enc_.transforms.push_back(Transform::from(*transform * t.to_affine()));
  } else {
    enc_.transforms.insert(enc_.transforms.end(), f.transforms.begin(), f.transforms.end());
  }
  auto& res = enc_.resources;
  res.color_stops.insert(res.color_stops.end(), f.resources.color_stops.begin(), f.resources.color_stops.end());
  res.glyphs.insert(res.glyphs.end(), f.resources.glyphs.begin(), f.resources.glyphs.end());
  res.normalized_coords.insert(res.normalized_coords.end(), f.resources.normalized_coords.begin(),
                               f.resources.normalized_coords.end());
  for (const Patch& p : f.resources.patches) {
    if (const auto* r = std::get_if<RampPatch>(&p)) {
      RampPatch q = *r;
      // With 40 data words already here, slot 3 of the fragment becomes slot 43.
      q.draw_data_offset += base_data;
      q.stops_begin += base_stops;
      q.stops_end += base_stops;
      res.patches.emplace_back(q);
    } else if (const auto* g = std::get_if<GlyphRunPatch>(&p)) {
      res.patches.emplace_back(GlyphRunPatch{g->index + base_runs});
    } else {
      ImagePatch q = std::get<ImagePatch>(p);
      q.draw_data_offset += base_data;
      res.patches.emplace_back(std::move(q));
    }
  }
  for (const GlyphRun& r : f.resources.glyph_runs) {
    GlyphRun q = r;
    // The run keeps its own copy of the transform, so it needs the same change as the transform
    // stream. Its glyph_transforms stay as they are.
    if (transform) q.transform = Transform::from(*transform * r.transform.to_affine());
    q.glyphs_begin += base_glyphs;
    q.glyphs_end += base_glyphs;
    q.coords_begin += base_coords;
    q.coords_end += base_coords;
    q.path_tags_offset += base_ptags;
    q.path_data_offset += base_pdata;
    q.draw_tags_offset += base_tags;
    q.draw_data_offset += base_data;
    q.transforms_offset += base_xf;
    q.styles_offset += base_styles;
    res.glyph_runs.push_back(std::move(q));
  }
  // A glyph draw's first data word names its run: move it to the rebased index.
  for (std::size_t i = 0; i < f.resources.glyph_runs.size(); ++i) {
    // Uses the offsets rebased in the loop above and so must follow it. With 3 runs here before,
    // the fragment's run 0 becomes 3.
    const GlyphRun& q = res.glyph_runs[base_runs + i];
    enc_.draw_data[q.draw_data_offset] = base_runs + static_cast<std::uint32_t>(i);
  }
  enc_.n_paths += f.n_paths;
  enc_.n_path_segments += f.n_path_segments;
  enc_.n_clips += f.n_clips;
  // Layers the fragment left open are now this scene's to close with pop_layer.
  enc_.n_open_clips += f.n_open_clips;
  enc_.flags |= f.flags;
  // The streams now end with the fragment's entries. If the old values were kept, a path with the
  // earlier transform would write no tag and pick up the fragment's last one.
  last_transform_.reset();
  last_style_.reset();
}

}  // namespace pintra_raster
