// CPU rasterisation of an encoded scene.
//
// Sections: pixmap · band state (fonts, images) · decoding paths · brushes · layers ·
// glyph runs · the walk · bands and threads.

#include "pintra_raster/cpu_renderer.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "blend.hpp"
#include "blur.hpp"
#include "invariant.hpp"

namespace pintra_raster {

std::string RasterError::display() const {
  // Any kind other than Init gets the render prefix, so a new kind needs its own case here.
  return (kind == Kind::Init ? "vectorial init: " : "vectorial render: ") + text;
}

// ---- pixmap -----------------------------------------------------------------------------

std::vector<std::uint8_t> Pixmap::to_rgba8() const {
  // Four output bytes per pixel in the order R, G, B, A. The channels are taken out with shifts,
  // so the result doesn't depend on the machine's byte order.
  std::vector<std::uint8_t> out(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint32_t p = pixels[i];
    const std::uint32_t a = p >> 24;
    // Undoes the premultiplication with rounding to nearest: a stored 64 at alpha 128 gives (64 *
    // 255 + 64) / 128 = 128. Alpha 0 yields 0 instead of dividing by zero, and the cap at 255
    // covers a channel that is larger than its alpha.
    auto un = [a](std::uint32_t c) -> std::uint8_t {
      return a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    out[i * 4 + 0] = un((p >> 16) & 255);
    out[i * 4 + 1] = un((p >> 8) & 255);
    out[i * 4 + 2] = un(p & 255);
    out[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

bool Pixmap::write_png(const std::string& path, std::string* error) const {
  auto* data = const_cast<std::uint32_t*>(pixels.data());  // cairo only reads it here
  // The surface borrows the pixmap's buffer with rows packed at width * 4 bytes, so `pixels` must
  // hold width * height words and stay in place until the surface is destroyed.
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4));
  const cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    // `error` may be null when the caller needs just the yes or no.
    if (error) *error = cairo_status_to_string(st);
    return false;
  }
  return true;
}

std::expected<Pixmap, std::string> Pixmap::read_png(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // The loader reports failure through the status of the surface it returns, not through a null
  // pointer, so the failed surface is destroyed as well. The status text is copied before that.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return std::unexpected(path + ": " + why);
  }
  // Any PNG comes back as ARGB32 or RGB24 from the loader; draw it into ARGB32.
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  Pixmap p(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  // Draws straight into the pixmap's own buffer, so no copy is needed afterwards. Both surfaces
  // are destroyed before the pixmap is returned, which leaves nothing pointing into its pixels.
  cairo_surface_t* t = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(p.pixels.data()), CAIRO_FORMAT_ARGB32, w, h, w * 4);
  cairo_t* cr = cairo_create(t);
  // SOURCE replaces the pixels including their alpha; an RGB24 image arrives as fully opaque.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(t);
  cairo_surface_destroy(s);
  return p;
}

namespace {

// Floats travel through the encoding's 32-bit word streams as raw bits. This reinterprets the
// word; it doesn't convert an integer value.
float f32(std::uint32_t w) { return std::bit_cast<float>(w); }

// Both sides use the same coefficient order, xx, yx, xy, yy, x0, y0, so the six numbers carry over
// unchanged.
cairo_matrix_t to_cairo(const Affine& a) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, a.m[0], a.m[1], a.m[2], a.m[3], a.m[4], a.m[5]);
  return m;
}

cairo_extend_t to_cairo(Extend e) {
  switch (e) {
    case Extend::Pad: return CAIRO_EXTEND_PAD;
    case Extend::Repeat: return CAIRO_EXTEND_REPEAT;
    case Extend::Reflect: return CAIRO_EXTEND_REFLECT;
  }
  return CAIRO_EXTEND_PAD;
}

// The return after the switch catches values outside the enum and draws them as plain source-over.
// Plus and PlusLighter share one operator.
cairo_operator_t compose_op(Compose c) {
  switch (c) {
    case Compose::Clear: return CAIRO_OPERATOR_CLEAR;
    case Compose::Copy: return CAIRO_OPERATOR_SOURCE;
    case Compose::Dest: return CAIRO_OPERATOR_DEST;
    case Compose::SrcOver: return CAIRO_OPERATOR_OVER;
    case Compose::DestOver: return CAIRO_OPERATOR_DEST_OVER;
    case Compose::SrcIn: return CAIRO_OPERATOR_IN;
    case Compose::DestIn: return CAIRO_OPERATOR_DEST_IN;
    case Compose::SrcOut: return CAIRO_OPERATOR_OUT;
    case Compose::DestOut: return CAIRO_OPERATOR_DEST_OUT;
    case Compose::SrcAtop: return CAIRO_OPERATOR_ATOP;
    case Compose::DestAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case Compose::Xor: return CAIRO_OPERATOR_XOR;
    case Compose::Plus:
    case Compose::PlusLighter: return CAIRO_OPERATOR_ADD;
  }
  return CAIRO_OPERATOR_OVER;
}

// These operators blend and composite source-over in one step. A mix combined with another
// composition can't be expressed this way and goes through Walker::mixed_composite. Mixes not
// listed, Normal and Clip among them, fall back to OVER.
cairo_operator_t mix_op(Mix m) {
  switch (m) {
    case Mix::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case Mix::Screen: return CAIRO_OPERATOR_SCREEN;
    case Mix::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case Mix::Darken: return CAIRO_OPERATOR_DARKEN;
    case Mix::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case Mix::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case Mix::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case Mix::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case Mix::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case Mix::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case Mix::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case Mix::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case Mix::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case Mix::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case Mix::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    default: return CAIRO_OPERATOR_OVER;
  }
}

}  // namespace

// ---- band state (fonts, images) ---------------------------------------------------------

namespace detail {

// Identifies one face instance: the font's id, the face index within its file, and a hash of the
// variation coordinates. Two runs of the same font at different weights therefore get separate
// faces.
struct FaceKey {
  std::uint64_t id;
  std::uint32_t index;
  std::uint64_t coords_hash;
  bool operator==(const FaceKey&) const = default;
};
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    return static_cast<std::size_t>(k.id * 0x9E3779B97F4A7C15ull ^ k.index ^ (k.coords_hash << 1));
  }
};

// Keeps the font bytes and the FreeType face alive until the drawing library lets go of
// its font face (it may cache the face beyond our reference).
struct FaceHolder {
  // FreeType reads a memory face from the caller's bytes without copying them, so this owner has
  // to live at least as long as `face`.
  std::shared_ptr<const void> owner;
  FT_Face face = nullptr;
};
// Only the address of this object matters; it names the user data slot on the font face.
const cairo_user_data_key_t kFaceHolderKey{};

// One FreeType library for the process. The drawing library may keep a face (and so its
// library) alive after the renderer that made it is gone, so the library is never
// released; face creation and release go through one lock, as FreeType asks for faces of
// one library.
struct FreeType {
  std::mutex mu;
  FT_Library lib = nullptr;
};
// The static is initialised once even when several threads arrive together. If FreeType fails to
// start, `lib` stays null, each Band copies that null, and CpuRenderer::render turns it into an
// Init error.
FreeType& freetype() {
  static FreeType* ft = [] {
    auto* f = new FreeType;
    if (FT_Init_FreeType(&f->lib) != 0) f->lib = nullptr;
    return f;
  }();
  return *ft;
}

// Runs when the last reference to the font face goes, which may be on any thread and long after
// the Band is gone. The face is released under the lock first; deleting the holder then drops the
// font bytes it was reading from.
void release_face_holder(void* p) {
  auto* h = static_cast<FaceHolder*>(p);
  if (h->face) {
    std::lock_guard lock(freetype().mu);
    FT_Done_Face(h->face);
  }
  delete h;
}

}  // namespace detail

using detail::FaceHolder;
using detail::FaceKey;
using detail::FaceKeyHash;
using detail::kFaceHolderKey;
using detail::release_face_holder;

// Caches and error text for one horizontal strip. During a render each Band is used by a single
// thread, so its maps need no locks; the price is that a font or image visible in several strips
// is prepared once per strip. Bands survive between renders, which is what makes the caches pay
// off.
struct CpuRenderer::Band {
  FT_Library ft = nullptr;
  // Holds one reference per face. A null value records a font that failed to load.
  std::unordered_map<FaceKey, cairo_font_face_t*, FaceKeyHash> faces;
  struct CachedImage {
    const void* pixels = nullptr;  // the buffer it was converted from
    // `surface` points into this buffer, so it must not be resized while the surface is in use.
    // Rehashing the map is harmless, since it doesn't move the entries.
    std::vector<std::uint32_t> argb;
    cairo_surface_t* surface = nullptr;
  };
  std::unordered_map<std::uint64_t, CachedImage> images;
  detail::BlurCache blurs;
  std::string error;

  Band() {
    ft = detail::freetype().lib;
  }
  ~Band() {
    // Entries for failed fonts are null, which the destroy call accepts.
    for (auto& [k, f] : faces) cairo_font_face_destroy(f);
    for (auto& [k, img] : images)
      if (img.surface) cairo_surface_destroy(img.surface);
    // Faces still referenced by the drawing library's caches keep their FreeType face; the
    // process-wide library outlives them.
    faces.clear();
  }

  // Returns a face borrowed from the cache, or null if the font can't be used. A miss opens the
  // face under the FreeType lock, applies the variation coordinates, and hands the holder over to
  // the cairo font face, which releases it at the end of its life.
  cairo_font_face_t* face_for(const GlyphRun& run, std::span<const std::int16_t> coords) {
    if (!ft || run.font.bytes.empty()) return nullptr;
    std::uint64_t ch = 1469598103934665603ull;
    // Folds in each coordinate by xor and multiply, so the order matters: (1, 0) and (0, 1) are
    // different instances. The cast to unsigned keeps a negative coordinate from sign-extending
    // over the upper bits.
    for (std::int16_t c : coords) ch = (ch ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    const FaceKey key{run.font.id, run.font.index, ch};
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    auto* holder = new FaceHolder{run.font.owner, nullptr};
    std::unique_lock ft_lock(detail::freetype().mu);
    if (FT_New_Memory_Face(ft, run.font.bytes.data(), static_cast<FT_Long>(run.font.bytes.size()),
                           static_cast<FT_Long>(run.font.index), &holder->face) != 0) {
      delete holder;
      // Remembers the failure, so later runs with this font return at once instead of parsing the
      // bytes again.
      faces.emplace(key, nullptr);
      return nullptr;
    }
    // This must happen before cairo gets the face, since the cached font face stands for exactly
    // this set of coordinates.
    if (!coords.empty()) {
      std::vector<FT_Fixed> fixed(coords.size());
      for (std::size_t i = 0; i < coords.size(); ++i) fixed[i] = static_cast<FT_Fixed>(coords[i]) * 4;  // 2.14 -> 16.16
      FT_Set_Var_Blend_Coordinates(holder->face, static_cast<FT_UInt>(fixed.size()), fixed.data());
    }
    ft_lock.unlock();  // releasing a face below takes the lock again
    cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
    if (cairo_font_face_set_user_data(f, &kFaceHolderKey, holder, release_face_holder) !=
        CAIRO_STATUS_SUCCESS) {
      // The holder wasn't attached, so destroying the font face doesn't free it and it has to be
      // released by hand. The order matters: the font face still refers to the FreeType face until
      // it is destroyed.
      cairo_font_face_destroy(f);
      release_face_holder(holder);
      faces.emplace(key, nullptr);
      return nullptr;
    }
    faces.emplace(key, f);
    return f;
  }

  // Returns a surface borrowed from the cache, converting the RGBA bytes to premultiplied ARGB
  // words on first use. Null means an empty image or a buffer too short for its stated size.
  cairo_surface_t* image_for(const ImageData& img) {
    if (!img.pixels || img.width == 0 || img.height == 0) return nullptr;
    const std::size_t need = std::size_t(img.width) * img.height * 4;
    if (img.pixels->size() < need) return nullptr;
    auto& c = images[img.id];
    // An id alone isn't enough for a hit: if the same id comes with another pixel buffer, the
    // entry is converted again.
    if (c.surface && c.pixels == img.pixels.get()) return c.surface;
    // The old surface points into `argb`, so it has to go before the resize below can move that
    // buffer.
    if (c.surface) cairo_surface_destroy(c.surface);
    c.pixels = img.pixels.get();
    c.argb.resize(std::size_t(img.width) * img.height);
    const auto* src = img.pixels->data();
    const bool premul = img.alpha_type == ImageAlphaType::AlphaPremultiplied;
    for (std::size_t i = 0; i < c.argb.size(); ++i) {
      std::uint32_t r = src[i * 4], g = src[i * 4 + 1], b = src[i * 4 + 2], a = src[i * 4 + 3];
      if (!premul) {
        // Premultiplies with rounding: 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
        // Premultiplied input skips this, as doing it twice would darken translucent pixels.
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
      }
      c.argb[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    c.surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(c.argb.data()),
                                                    CAIRO_FORMAT_ARGB32, static_cast<int>(img.width),
                                                    static_cast<int>(img.height),
                                                    static_cast<int>(img.width * 4));
    return c.surface;
  }
};

namespace {

// ---- decoding paths ---------------------------------------------------------------------

struct Walker {
  // Replays an encoding into one cairo context. The draw tags drive the walk; each one pulls a
  // path from the path streams and its parameters from the draw data. The streams carry no index
  // back to their tags, so each draw must consume exactly its own words, even when it ends up
  // drawing nothing.
  Walker(const Encoding& enc, CpuRenderer::Band* b, cairo_t* c) : e(enc), band(b), cr(c) {
    cairo_matrix_init_identity(&base);
  }
  const Encoding& e;
  CpuRenderer::Band* band;
  cairo_t* cr;
  // Applied after the scene's own transform; the renderer sets it to a shift by the band's first
  // row before calling run().
  cairo_matrix_t base;  // device offset of the band
  // Read positions in the path tags, path data and draw data. They only move forward, so nothing
  // can be read twice.
  std::size_t pt = 0, pd = 0, dd = 0;
  // Index of the current transform and style. Markers increment before use, so -1 means that none
  // has been seen yet.
  std::ptrdiff_t xf = -1, st = -1;
  std::vector<std::pair<std::uint32_t, std::size_t>> patch_at;  // draw-data offset -> patch

  const Style& style() const { return e.styles[static_cast<std::size_t>(st)]; }

  void set_transform() {
    cairo_matrix_t m = to_cairo(e.transforms[static_cast<std::size_t>(xf)].to_affine());
    cairo_matrix_t r;
    // cairo applies the first operand first: scene transform, then band offset. Swapped, the
    // offset would be scaled and rotated with the shape and the bands wouldn't line up.
    cairo_matrix_multiply(&r, &m, &base);
    cairo_set_matrix(cr, &r);
  }

  double word(std::size_t i) const { return f32(e.path_data[i]); }

  // Reads one path up to its end marker into the current cairo path, under its transform.
  void read_path() {
    cairo_new_path(cr);
    // A path without a transform marker uses its predecessor's transform; layer ends and
    // masks may have changed the matrix since, so it is set again.
    if (xf >= 0) set_transform();
    // The current point is tracked here because a quadratic segment needs its start point to be
    // turned into a cubic.
    double cx = 0, cy = 0;
    for (;;) {
      if (pt >= e.path_tags.size()) detail::invariant("cpu render: path tags end inside a path");
      const std::uint8_t tag = e.path_tags[pt++];
      auto need = [&](std::size_t n) {
        if (pd + n > e.path_data.size()) detail::invariant("cpu render: path data ends inside a segment");
      };
      switch (tag) {
        case enc::kTransform:
          // cairo converts points to device space as they are added, so a transform marker affects
          // the points after it and not those already in the path.
          ++xf;
          if (static_cast<std::size_t>(xf) >= e.transforms.size()) detail::invariant("cpu render: transform stream exhausted");
          set_transform();
          break;
        case enc::kStyle:
          ++st;
          if (static_cast<std::size_t>(st) >= e.styles.size()) detail::invariant("cpu render: style stream exhausted");
          break;
        case enc::kMoveTo:
          need(2);
          cx = word(pd);
          cy = word(pd + 1);
          cairo_move_to(cr, cx, cy);
          pd += 2;
          break;
        case enc::kLineTo:
          need(2);
          cx = word(pd);
          cy = word(pd + 1);
          cairo_line_to(cr, cx, cy);
          pd += 2;
          break;
        case enc::kQuadTo: {
          need(4);
          const double qx = word(pd), qy = word(pd + 1), x = word(pd + 2), y = word(pd + 3);
          // cairo has no quadratic curves. The equivalent cubic has its control points two thirds
          // of the way from each end to the quadratic's control point: from (0, 0) via (3, 3) to
          // (6, 0), they are (2, 2) and (4, 2).
          cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), x + 2.0 / 3 * (qx - x),
                         y + 2.0 / 3 * (qy - y), x, y);
          cx = x;
          cy = y;
          pd += 4;
          break;
        }
        case enc::kCubicTo:
          need(6);
          cairo_curve_to(cr, word(pd), word(pd + 1), word(pd + 2), word(pd + 3), word(pd + 4), word(pd + 5));
          cx = word(pd + 4);
          cy = word(pd + 5);
          pd += 6;
          break;
        case enc::kClose: cairo_close_path(cr); break;
        case enc::kPathEnd:
          // Checked at the end because the markers sit inside the path's own tags. After this,
          // style() and set_transform() can index their streams.
          if (xf < 0 || st < 0) detail::invariant("cpu render: a path without transform or style");
          return;
        default: detail::invariant("cpu render: unknown path tag");
      }
    }
  }

  // The one way the walk takes a word from the draw data. Calls have side effects, so callers read
  // into separate variables in order; as arguments of a single call their order would be
  // unspecified.
  std::uint32_t data() {
    if (dd >= e.draw_data.size()) detail::invariant("cpu render: draw data exhausted");
    return e.draw_data[dd++];
  }

  // Binary search by draw data offset, which relies on the sort in run(). Pairing the offset with
  // index 0 finds the first patch at that offset; a neighbour with another offset counts as not
  // found.
  const Patch* patch(std::uint32_t offset) const {
    auto it = std::lower_bound(patch_at.begin(), patch_at.end(), std::make_pair(offset, std::size_t{0}));
    if (it == patch_at.end() || it->first != offset) return nullptr;
    return &e.resources.patches[it->second];
  }

  // An optional transform is stored as a flag word, followed by six floats if the flag isn't zero.
  // data_len() counts the same layout as 1 or 7 words.
  std::optional<Affine> brush_transform() {
    if (data() == 0) return std::nullopt;
    Affine a;
    for (double& v : a.m) v = f32(data());
    return a;
  }

  void apply_stroke_style() {
    const Style& s = style();
    cairo_set_line_width(cr, f32(s.line_width));
    static constexpr cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND};
    static constexpr cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_ROUND};
    // Bits 2 and 3 hold the join, bits 4 and 5 the start cap. The two-bit fields can hold 3, which
    // has no table entry and is treated as 2, round.
    cairo_set_line_join(cr, joins[std::min<std::uint32_t>((s.flags >> 2) & 3, 2)]);
    // One cap for both ends: the start cap decides.
    cairo_set_line_cap(cr, caps[std::min<std::uint32_t>((s.flags >> 4) & 3, 2)]);
    // The upper 16 bits are a fixed-point limit in steps of 1/256, so 1024 means a miter limit of
    // 4.
    cairo_set_miter_limit(cr, ((s.flags >> 16) & 0xFFFF) / 256.0);
    // Dashing is part of the context's state, so it is switched off explicitly.
    cairo_set_dash(cr, nullptr, 0, 0);
  }

  // ---- brushes ----------------------------------------------------------------------------

  // Ramp lookup table of premultiplied colours for our own sweep gradient.
  static std::vector<detail::Rgba> ramp_lut(std::span<const ColorStop> stops) {
    // Entry i holds the colour at t = i / 255. Positions before the first stop take its colour,
    // positions after the last stop take that one's, and an empty list gives transparent black.
    std::vector<detail::Rgba> lut(256);
    for (int i = 0; i < 256; ++i) {
      const float t = i / 255.f;
      Color c = stops.empty() ? Color{0, 0, 0, 0} : stops.front().color;
      for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
        const auto& a = stops[k];
        const auto& b = stops[k + 1];
        if (t >= a.offset && t <= b.offset) {
          // With stops at 0.25 and 0.75, entry 128 has t = 0.502 and u = 0.504. Two stops at the
          // same offset give u = 0 rather than a division by zero.
          const float u = b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 0;
          c = {a.color.r + (b.color.r - a.color.r) * u, a.color.g + (b.color.g - a.color.g) * u,
               a.color.b + (b.color.b - a.color.b) * u, a.color.a + (b.color.a - a.color.a) * u};
          break;
        }
        if (t > b.offset) c = b.color;
      }
      // Stops are interpolated as straight colours and premultiplied afterwards, which matches the
      // pixel format the table is packed into.
      lut[static_cast<std::size_t>(i)] = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
    }
    return lut;
  }

  // Brings t into 0..1, which the table lookup depends on. For t = 1.25, Pad gives 1, Repeat 0.25
  // and Reflect 0.75; for t = -0.25 they give 0, 0.75 and 0.25.
  static float extend_t(float t, Extend ex) {
    switch (ex) {
      case Extend::Pad: return std::clamp(t, 0.f, 1.f);
      case Extend::Repeat: return t - std::floor(t);
      case Extend::Reflect: {
        float u = std::fmod(std::abs(t), 2.f);
        return u > 1 ? 2 - u : u;
      }
    }
    return t;
  }

  // A device-space image of the sweep over the current path's extents, as a pattern in the
  // current user space.
  cairo_pattern_t* sweep_pattern(const SweepGradient& g, const RampPatch& ramp,
                                 const std::optional<Affine>& bt, bool stroke) {
    double x0, y0, x1, y1;
    if (stroke)
      cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    else
      cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    // Extents are in user space: take the device bounding box of their corners.
    double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    // Starts inverted, so the first corner sets all four bounds. All four corners are needed
    // because a rotation can make any of them the extreme one.
    double dx0 = 1e300, dy0 = 1e300, dx1 = -1e300, dy1 = -1e300;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(cr, &xs[i], &ys[i]);
      dx0 = std::min(dx0, xs[i]);
      dy0 = std::min(dy0, ys[i]);
      dx1 = std::max(dx1, xs[i]);
      dy1 = std::max(dy1, ys[i]);
    }
    cairo_surface_t* target = cairo_get_target(cr);
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    // Clipping to the target keeps the image no larger than the band's surface, however far the
    // shape reaches. The box is rounded outwards so that partly covered edge pixels get a colour
    // too.
    const int ix0 = std::max(0, static_cast<int>(std::floor(dx0))), iy0 = std::max(0, static_cast<int>(std::floor(dy0)));
    const int ix1 = std::min(tw, static_cast<int>(std::ceil(dx1))), iy1 = std::min(th, static_cast<int>(std::ceil(dy1)));
    // At least one pixel each way, so a shape outside the band still yields a valid image.
    const int w = std::max(1, ix1 - ix0), h = std::max(1, iy1 - iy0);
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    const auto stops = std::span<const ColorStop>(e.resources.color_stops).subspan(ramp.stops_begin, ramp.stops_end - ramp.stops_begin);
    const auto lut = ramp_lut(stops);
    // Device -> gradient space.
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    Affine to_dev{{ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0}};
    // A brush transform acts before the user transform, taking gradient space to user space and
    // then to the device. If the product can't be inverted, the image stays transparent.
    if (bt) to_dev = to_dev * *bt;
    const auto inv = to_dev.inverse();
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(img));
    const int stride = cairo_image_surface_get_stride(img) / 4;
    const float span = g.end_angle - g.start_angle;
    const float two_pi = 6.28318530717958647692f;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint32_t out = 0;
        if (inv) {
          // Samples at pixel centres, hence the half. The offset ix0, iy0 turns image pixels back
          // into device pixels.
          const Point p = inv->apply({ix0 + x + 0.5, iy0 + y + 0.5});
          float a = static_cast<float>(std::atan2(p.y - g.center.y, p.x - g.center.x));
          // atan2 returns -pi..pi; negative angles move up by a full turn so that they run from 0
          // to 2 pi. A point straight above the centre gives 3/2 pi, which is t = 0.75 for a sweep
          // from 0 to a full turn.
          if (a < 0) a += two_pi;
          float t = span != 0 ? (a - g.start_angle) / span : 0;
          t = extend_t(t, ramp.extend);
          out = detail::pack_argb(lut[static_cast<std::size_t>(std::lround(t * 255))]);
        }
        px[y * stride + x] = out;
      }
    }
    // Tells cairo that the pixels were written behind its back, before the surface is used as a
    // source.
    cairo_surface_mark_dirty(img);
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(img);
    cairo_surface_destroy(img);
    // user -> device is the CTM; device -> image is a translation.
    cairo_matrix_t m = ctm;
    cairo_matrix_t shift;
    // For a box starting at device column 40, device x = 40.5 lands on image x = 0.5, the centre
    // of the first pixel.
    cairo_matrix_init_translate(&shift, -ix0, -iy0);
    cairo_matrix_t r;
    cairo_matrix_multiply(&r, &m, &shift);
    cairo_pattern_set_matrix(pat, &r);
    return pat;
  }

  // Reads a brush's draw data and makes its source pattern. `alpha` receives the brush's own
  // alpha (images). Returns null for a brush that draws nothing.
  cairo_pattern_t* brush_pattern(std::uint32_t tag, bool stroke, float& alpha) {
    alpha = 1;
    // Taken before any word is read, because patches are filed under the offset of the brush's
    // first word. In a glyph run the glyph index has already been consumed by then.
    const auto offset = static_cast<std::uint32_t>(dd);
    switch (tag) {
      case enc::kColor: {
        // Straight colour, as cairo expects here; it premultiplies by itself.
        const float r = f32(data()), g = f32(data()), b = f32(data()), a = f32(data());
        return cairo_pattern_create_rgba(r, g, b, a);
      }
      case enc::kLinear:
      case enc::kRadial:
      case enc::kSweep: {
        const Patch* p = patch(offset);
        data();  // ramp slot
        float v[6] = {};
        // Linear has two points, radial two circles of x, y and radius, sweep a centre and two
        // angles.
        const int n = tag == enc::kLinear ? 4 : tag == enc::kRadial ? 6 : 4;
        for (int i = 0; i < n; ++i) v[i] = f32(data());
        // Read before any check that can return early, so that the next draw object starts at the
        // right word.
        const auto bt = brush_transform();
        if (!p || !std::holds_alternative<RampPatch>(*p)) detail::invariant("cpu render: gradient without its ramp");
        const RampPatch& ramp = std::get<RampPatch>(*p);
        if (tag == enc::kSweep)
          return sweep_pattern(SweepGradient{{v[0], v[1]}, v[2], v[3]}, ramp, bt, stroke);
        cairo_pattern_t* pat = tag == enc::kLinear ? cairo_pattern_create_linear(v[0], v[1], v[2], v[3])
                                                   : cairo_pattern_create_radial(v[0], v[1], v[2], v[3], v[4], v[5]);
        for (std::uint32_t i = ramp.stops_begin; i < ramp.stops_end; ++i) {
          const ColorStop& s = e.resources.color_stops[i];
          cairo_pattern_add_color_stop_rgba(pat, std::clamp(s.offset, 0.f, 1.f), s.color.r, s.color.g, s.color.b, s.color.a);
        }
        cairo_pattern_set_extend(pat, to_cairo(ramp.extend));
        if (bt) {
          cairo_matrix_t m = to_cairo(*bt);
          // A cairo pattern matrix maps user space to the pattern, the opposite direction to the
          // brush transform, so it is inverted. A transform that collapses the brush has no
          // inverse, and the brush then draws nothing.
          if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
            cairo_pattern_destroy(pat);
            return nullptr;
          }
          cairo_pattern_set_matrix(pat, &m);
        }
        return pat;
      }
      case enc::kImage: {
        const Patch* p = patch(offset);
        // The image is found through its patch, so the slot word is read just to step over it.
        data();  // image slot
        const std::uint32_t flags = data();
        alpha = std::clamp(f32(data()), 0.f, 1.f);
        const auto bt = brush_transform();
        if (!p || !std::holds_alternative<ImagePatch>(*p)) detail::invariant("cpu render: image without its reference");
        cairo_surface_t* surf = band->image_for(std::get<ImagePatch>(*p).image);
        if (!surf) return nullptr;
        // The pattern takes its own reference; the cache keeps the surface, and the caller
        // destroys just the pattern.
        cairo_pattern_t* pat = cairo_pattern_create_for_surface(surf);
        // One extend for both axes: the horizontal one decides.
        cairo_pattern_set_extend(pat, to_cairo(static_cast<Extend>(std::min<std::uint32_t>(flags & 255, 2))));
        const auto quality = static_cast<ImageQuality>((flags >> 16) & 255);
        cairo_pattern_set_filter(pat, quality == ImageQuality::Low    ? CAIRO_FILTER_NEAREST
                                      : quality == ImageQuality::High ? CAIRO_FILTER_BEST
                                                                      : CAIRO_FILTER_GOOD);
        if (bt) {
          cairo_matrix_t m = to_cairo(*bt);
          if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
            cairo_pattern_destroy(pat);
            return nullptr;
          }
          cairo_pattern_set_matrix(pat, &m);
        }
        return pat;
      }
      default: detail::invariant("cpu render: unknown brush");
    }
  }

  // Paints the current path with the pattern (fill or stroke by the path's style).
  void paint_path(cairo_pattern_t* pat, float alpha) {
    const bool stroke = style().flags & enc::kStyleStroke;
    if (!pat) {
      // Drops the path even though nothing is drawn, leaving no leftover shape in the context.
      cairo_new_path(cr);
      return;
    }
    cairo_set_source(cr, pat);
    if (stroke) {
      apply_stroke_style();
      if (alpha >= 1) {
        cairo_stroke(cr);
      } else {
        // cairo can't stroke with an extra alpha, so the stroke is drawn at full strength into a
        // group and the group is painted once with the alpha.
        cairo_push_group(cr);
        cairo_stroke(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
      }
    } else {
      cairo_set_fill_rule(cr, style().flags & enc::kStyleEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      if (alpha >= 1) {
        cairo_fill(cr);
      } else {
        // For fills the path becomes a clip and the source is painted through it with the alpha,
        // which avoids a group. Clips can only shrink, so save and restore are needed to get the
        // old one back.
        cairo_save(cr);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
      }
    }
    cairo_pattern_destroy(pat);
  }

  // ---- layers -------------------------------------------------------------------------------

  std::vector<bool> layer_needs_group;  // per layer begin, in order
  // Next entry of `layer_needs_group` to use. It lines up because plan_layers() and begin_layer()
  // meet the layer begins in the same order.
  std::size_t next_layer = 0;

  // `at` is the offset of the layer's four words: mix, composition, alpha and the luminance flag.
  // True when the layer does no more than clip its content.
  static bool plain_layer(const Encoding& enc, std::size_t at) {
    const auto m = static_cast<Mix>(enc.draw_data[at]);
    const auto c = static_cast<Compose>(enc.draw_data[at + 1]);
    const float alpha = f32(enc.draw_data[at + 2]);
    const bool luminance = enc.draw_data[at + 3] == 1;
    return !luminance && alpha >= 1 && ((m == Mix::Normal && c == Compose::SrcOver) || m == Mix::Clip);
  }

  // Words of draw data that the draw object at `at` uses.
  std::size_t data_len(std::uint32_t tag, std::size_t at) const {
    std::size_t n = (tag & enc::kGlyphsFlag) ? 1 : 0;
    auto bt = [&](std::size_t pos) -> std::size_t {
      if (pos >= e.draw_data.size()) detail::invariant("cpu render: draw data exhausted");
      return e.draw_data[pos] ? 7 : 1;
    };
    switch (tag & ~enc::kGlyphsFlag) {
      case enc::kColor: return n + 4;
      case enc::kLinear: return n + 5 + bt(at + n + 5);
      case enc::kRadial: return n + 7 + bt(at + n + 7);
      case enc::kSweep: return n + 5 + bt(at + n + 5);
      case enc::kImage: return n + 3 + bt(at + n + 3);
      case enc::kBlurRect: return 10;
      case enc::kBeginLayer: return 4;
      case enc::kEndLayer: return 0;
      default: detail::invariant("cpu render: unknown draw tag");
    }
  }

  // Decides ahead of drawing which layers need an offscreen group, because a layer must be set up
  // before its children are seen. It walks the tags alone, using data_len() to step over each
  // object's words.
  void plan_layers() {
    struct Open {
      std::size_t index;
      bool plain;
      bool inner_blends = false;
    };
    std::vector<Open> open;
    std::size_t at = 0;
    for (std::uint32_t tag : e.draw_tags) {
      if (tag == enc::kBeginLayer) {
        open.push_back({layer_needs_group.size(), plain_layer(e, at)});
        layer_needs_group.push_back(false);
      } else if (tag == enc::kEndLayer && !open.empty()) {
        const Open o = open.back();
        open.pop_back();
        layer_needs_group[o.index] = !o.plain || o.inner_blends;
        // Passes the need outwards one level at a time. If A holds B and B holds a Multiply layer
        // C, closing C marks B and closing B marks A, so all three get groups.
        if (!open.empty() && (!o.plain || o.inner_blends)) open.back().inner_blends = true;
      }
      at += data_len(tag, at);
    }
    // Layers that are never ended get their entry here; run() closes them after the last tag.
    for (const Open& o : open) layer_needs_group[o.index] = !o.plain || o.inner_blends;
  }

  struct Layer {
    bool group = false;
    BlendMode blend;
    float alpha = 1;
    bool luminance = false;
  };
  std::vector<Layer> layers;

  void begin_layer() {
    // The layer's clip shape comes from the path streams, its parameters from the draw data.
    read_path();
    Layer l;
    // Clamped to the last enumerator, so a larger number can't become an invalid enum value.
    l.blend.mix = static_cast<Mix>(std::min<std::uint32_t>(data(), static_cast<std::uint32_t>(Mix::Clip)));
    l.blend.compose = static_cast<Compose>(std::min<std::uint32_t>(data(), static_cast<std::uint32_t>(Compose::PlusLighter)));
    l.alpha = f32(data());
    l.luminance = data() == 1;
    // Paired with the restore in end_layer(), which removes this layer's clip again.
    cairo_save(cr);
    cairo_set_fill_rule(cr, style().flags & enc::kStyleEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
    // A layer that only clips (normal source-over at full alpha, or the clip mix) needs no
    // offscreen group.
    // A layer that only clips needs no offscreen group, unless a layer inside it blends or
    // composes: that one must act on this layer's content alone, not on what lies below.
    l.group = layer_needs_group[next_layer++];
    // Pushed after the clip is set, so the group needs to cover no more than the clipped area.
    if (l.group) cairo_push_group(cr);
    layers.push_back(l);
  }

  void end_layer() {
    if (layers.empty()) detail::invariant("cpu render: layer end without a begin");
    const Layer l = layers.back();
    layers.pop_back();
    // The content was drawn directly onto what lies below, so dropping the clip is all that
    // remains.
    if (!l.group) {
      cairo_restore(cr);
      return;
    }
    // The group's pattern maps the user space current at the pop: keep that matrix.
    cairo_pattern_t* content = cairo_pop_group(cr);
    // Three ways to put the content back. A luminance layer masks the destination and ignores the
    // blend mode. If either the mix or the composition is the default, one cairo operator does the
    // job. The remaining combinations are blended pixel by pixel.
    if (l.luminance) {
      luminance_mask(content, l.alpha);
    } else if ((l.blend.mix == Mix::Normal || l.blend.mix == Mix::Clip) || l.blend.compose == Compose::SrcOver) {
      cairo_set_source(cr, content);
      cairo_set_operator(cr, l.blend.mix == Mix::Normal || l.blend.mix == Mix::Clip ? compose_op(l.blend.compose)
                                                                                    : mix_op(l.blend.mix));
      cairo_paint_with_alpha(cr, l.alpha);
    } else {
      mixed_composite(content, l);
    }
    cairo_pattern_destroy(content);
    // Comes last, because the compositing above must still be bounded by the layer's clip. It also
    // undoes the operator and source set there.
    cairo_restore(cr);
  }

  // The surface is borrowed from the pattern, so it is valid as long as `p` is and must not be
  // destroyed here. The offset says where the group's pixels lie in device space.
  static cairo_surface_t* group_surface(cairo_pattern_t* p, double& ox, double& oy) {
    cairo_surface_t* s = nullptr;
    cairo_pattern_get_surface(p, &s);
    cairo_surface_get_device_offset(s, &ox, &oy);
    return s;
  }

  // The destination keeps luminance(content) x alpha of itself inside the layer's clip.
  void luminance_mask(cairo_pattern_t* content, float alpha) {
    double ox = 0, oy = 0;
    cairo_surface_t* s = group_surface(content, ox, oy);
    // Finishes pending drawing before the pixels are read directly.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Strides are in bytes; dividing by 4 gives words per row. The A8 mask's stride below stays in
    // bytes and can be larger than its width.
    const int sstride = cairo_image_surface_get_stride(s) / 4;
    const auto* src = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    auto* dst = cairo_image_surface_get_data(m);
    const int mstride = cairo_image_surface_get_stride(m);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = src[y * sstride + x];
        // Premultiplied channels give luminance x coverage directly.
        const double l = 0.2125 * ((p >> 16) & 255) + 0.7154 * ((p >> 8) & 255) + 0.0721 * (p & 255);
        // Pure opaque green at alpha 1 gives 0.7154 * 255, stored as 182; at half coverage the
        // channel is 128 and the mask 92.
        dst[y * mstride + x] = static_cast<unsigned char>(std::lround(std::clamp(l * alpha, 0.0, 255.0)));
      }
    }
    cairo_surface_mark_dirty(m);
    // With the content's offset and matrix, the mask lies exactly where the group was drawn.
    cairo_surface_set_device_offset(m, ox, oy);
    cairo_pattern_t* mp = cairo_pattern_create_for_surface(m);
    cairo_matrix_t pm;
    cairo_pattern_get_matrix(content, &pm);
    cairo_pattern_set_matrix(mp, &pm);
    // DEST_IN multiplies the destination by the mask and clears it where the mask is zero. The
    // clip still in force keeps that from reaching beyond the layer.
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_mask(cr, mp);
    cairo_pattern_destroy(mp);
    cairo_surface_destroy(m);
  }

  // A mix together with a composition other than source-over: blended per pixel against a
  // copy of the destination, then written back through the clip.
  void mixed_composite(cairo_pattern_t* content, const Layer& l) {
    double ox = 0, oy = 0;
    cairo_surface_t* s = group_surface(content, ox, oy);
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Copy of the destination under the group's area.
    cairo_surface_t* d = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    {
      cairo_t* c = cairo_create(d);
      cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
      // The group's pixel p shows device point p - offset; the target, used as a source,
      // is addressed in device space (the drawing library applies its own offset).
      cairo_surface_t* target = cairo_get_group_target(cr);
      cairo_set_source_surface(c, target, 0, 0);
      cairo_matrix_t m;
      // A group starting at device point (40, 10) has offset (-40, -10), so its pixel (0, 0) reads
      // the target at (40, 10).
      cairo_matrix_init_translate(&m, -ox, -oy);
      cairo_pattern_set_matrix(cairo_get_source(c), &m);
      cairo_paint(c);
      cairo_destroy(c);
    }
    cairo_surface_flush(d);
    const int ss = cairo_image_surface_get_stride(s) / 4, ds = cairo_image_surface_get_stride(d) / 4;
    const auto* sp = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    auto* dp = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(d));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        detail::Rgba src = detail::unpack_argb(sp[y * ss + x]);
        // The values are premultiplied, so the layer's alpha scales the colours along with the
        // alpha channel.
        src = {src.r * l.alpha, src.g * l.alpha, src.b * l.alpha, src.a * l.alpha};
        dp[y * ds + x] = detail::pack_argb(detail::blend_pixel(l.blend.mix, l.blend.compose, src, detail::unpack_argb(dp[y * ds + x])));
      }
    }
    cairo_surface_mark_dirty(d);
    cairo_surface_set_device_offset(d, ox, oy);
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(d);
    cairo_matrix_t pm;
    cairo_pattern_get_matrix(content, &pm);
    cairo_pattern_set_matrix(pat, &pm);
    cairo_set_source(cr, pat);
    // The blended pixels already contain the destination, so they replace it; source-over would
    // count it twice.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(d);
  }

  // ---- glyph runs ---------------------------------------------------------------------------

  void glyph_run(std::uint32_t brush_tag) {
    // The glyph index comes before the brush's words and has to be read before brush_pattern()
    // notes its offset.
    const std::uint32_t index = data();
    read_path();  // the run's empty path: selects its transform and style
    float alpha = 1;
    if (index >= e.resources.glyph_runs.size()) detail::invariant("cpu render: glyph run index out of range");
    const GlyphRun& run = e.resources.glyph_runs[index];
    const bool stroke = std::holds_alternative<Stroke>(run.style);
    cairo_pattern_t* pat = brush_pattern(brush_tag, stroke, alpha);
    const auto coords = std::span<const std::int16_t>(e.resources.normalized_coords)
                            .subspan(run.coords_begin, run.coords_end - run.coords_begin);
    cairo_font_face_t* face = band->face_for(run, coords);
    // Tested after the brush has been read, so a skipped run still leaves the draw data at the
    // next object. The face belongs to the band's cache and isn't released here.
    if (!pat || !face || run.glyphs_end <= run.glyphs_begin) {
      if (pat) cairo_pattern_destroy(pat);
      return;
    }
    cairo_save(cr);
    set_transform();
    cairo_set_font_face(cr, face);
    cairo_matrix_t fm;
    // Glyph outlines are one unit per em, so this scale gives them their size. A glyph transform
    // is applied after the scaling and shapes the outlines, not the glyph positions.
    cairo_matrix_init_scale(&fm, run.font_size, run.font_size);
    if (run.glyph_transforms && !run.glyph_transforms->empty()) {
      cairo_matrix_t g = to_cairo(run.glyph_transforms->front().to_affine());
      cairo_matrix_t r;
      cairo_matrix_multiply(&r, &fm, &g);
      fm = r;
    }
    cairo_set_font_matrix(cr, &fm);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, run.hint ? CAIRO_HINT_STYLE_SLIGHT : CAIRO_HINT_STYLE_NONE);
    // Advance widths don't matter here, as each glyph carries its own position.
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    std::vector<cairo_glyph_t> gs;
    gs.reserve(run.glyphs_end - run.glyphs_begin);
    for (std::uint32_t i = run.glyphs_begin; i < run.glyphs_end; ++i) {
      const EncodedGlyph& g = e.resources.glyphs[i];
      gs.push_back({g.id, f32(g.x), f32(g.y)});
    }
    cairo_set_source(cr, pat);
    if (stroke) {
      const Stroke& s = std::get<Stroke>(run.style);
      // Stroking needs outlines, so the glyphs are added to the path instead of being shown.
      cairo_glyph_path(cr, gs.data(), static_cast<int>(gs.size()));
      cairo_set_line_width(cr, s.width);
      cairo_stroke(cr);
    } else if (alpha >= 1) {
      cairo_show_glyphs(cr, gs.data(), static_cast<int>(gs.size()));
    } else {
      // Drawing the whole run into a group first applies the alpha once, so overlapping glyphs
      // don't show through each other.
      cairo_push_group(cr);
      cairo_show_glyphs(cr, gs.data(), static_cast<int>(gs.size()));
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
    cairo_pattern_destroy(pat);
  }

  // ---- blurred rounded rectangles -----------------------------------------------------------

  void blur_rect() {
    read_path();
    // The path is read for its transform marker and to keep the streams in step; the shape itself
    // comes from the draw data.
    cairo_new_path(cr);
    const float r = f32(data()), g = f32(data()), b = f32(data()), a = f32(data());
    const double x0 = f32(data()), y0 = f32(data()), w = f32(data()), h = f32(data());
    const double radius = f32(data()), sigma = f32(data());
    // Written as negated comparisons so that NaN also ends here. All ten words have been read by
    // this point, which keeps the next object aligned.
    if (!(a > 0) || !(w > 0) || !(h > 0)) return;
    cairo_set_source_rgba(cr, r, g, b, a);
    if (!(sigma > 0)) {
      // A radius can't exceed half the shorter side: a 100 x 20 rectangle with radius 30 gets 10,
      // which gives round ends.
      const double rr = std::clamp(radius, 0.0, std::min(w, h) / 2);
      cairo_new_path(cr);
      if (rr <= 0) {
        cairo_rectangle(cr, x0, y0, w, h);
      } else {
        const double pi = 3.14159265358979323846;
        // The arcs go round from the top right corner, starting at -pi/2, which is the top because
        // y points down. cairo joins each arc to the previous one with a straight line, which
        // forms the sides.
        cairo_arc(cr, x0 + w - rr, y0 + rr, rr, -pi / 2, 0);
        cairo_arc(cr, x0 + w - rr, y0 + h - rr, rr, 0, pi / 2);
        cairo_arc(cr, x0 + rr, y0 + h - rr, rr, pi / 2, pi);
        cairo_arc(cr, x0 + rr, y0 + rr, rr, pi, 3 * pi / 2);
        cairo_close_path(cr);
      }
      cairo_fill(cr);
      return;
    }
    const detail::BlurMask* m = band->blurs.get(w, h, radius, sigma);
    if (!m) return;
    // The mask is larger than the shape by its margin, so it is moved back by that much to put the
    // shape's corner at (x0, y0). The mask is placed in user space and follows the current
    // transform.
    cairo_mask_surface(cr, m->surface, x0 - m->margin, y0 - m->margin);
  }

  // ---- the walk -----------------------------------------------------------------------------

  void run() {
    patch_at.reserve(e.resources.patches.size());
    for (std::size_t i = 0; i < e.resources.patches.size(); ++i) {
      const Patch& p = e.resources.patches[i];
      if (const auto* r = std::get_if<RampPatch>(&p)) patch_at.emplace_back(r->draw_data_offset, i);
      if (const auto* im = std::get_if<ImagePatch>(&p)) patch_at.emplace_back(im->draw_data_offset, i);
    }
    // patch() searches this list by binary search, so it must be in order before the first brush
    // is read.
    std::sort(patch_at.begin(), patch_at.end());
    // begin_layer() looks up its answer from here, so this has to run before the walk.
    plan_layers();
    for (std::uint32_t tag : e.draw_tags) {
      const std::uint32_t kind = tag & ~enc::kGlyphsFlag;
      if (tag & enc::kGlyphsFlag) {
        glyph_run(kind);
        continue;
      }
      switch (kind) {
        case enc::kColor:
        case enc::kLinear:
        case enc::kRadial:
        case enc::kSweep:
        case enc::kImage: {
          read_path();
          float alpha = 1;
          cairo_pattern_t* pat = brush_pattern(kind, style().flags & enc::kStyleStroke, alpha);
          paint_path(pat, alpha);
          break;
        }
        case enc::kBlurRect: blur_rect(); break;
        case enc::kBeginLayer: begin_layer(); break;
        case enc::kEndLayer: end_layer(); break;
        default: detail::invariant("cpu render: unknown draw tag");
      }
      // Each object starts from source-over, whatever operator the previous one used.
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    while (!layers.empty()) end_layer();
  }
};

}  // namespace

// ---- bands and threads --------------------------------------------------------------------

CpuRenderer::CpuRenderer() = default;
// Defaulted here and not in the class, because destroying the bands needs the complete Band type.
CpuRenderer::~CpuRenderer() = default;

// Adds up the bands' separate caches, so a shadow that crosses two bands counts twice.
std::uint64_t CpuRenderer::blur_masks_built() const {
  std::uint64_t n = 0;
  for (const auto& b : bands_) n += b->blurs.built();
  return n;
}

// Clears the chosen rows, splits them into bands, and walks the whole scene once per band, each
// walk clipped by its surface to its own rows. The bands write to separate parts of the pixmap and
// share the scene for reading, so they need no locks between them.
std::expected<void, RasterError> CpuRenderer::render(const Scene& scene, Pixmap& target, const Color& base,
                                                     const CpuRenderOptions& options) {
  // The band surfaces write through raw pointers into this buffer, so its size has to match before
  // any is made.
  if (target.pixels.size() != std::size_t(target.width) * target.height)
    return std::unexpected(RasterError{RasterError::Kind::Render, "pixmap size does not match its buffer"});
  if (target.width == 0 || target.height == 0) return {};
  // The drawn rows: all, or the asked ones clamped to the target.
  std::uint32_t ay = 0, ah = target.height;
  if (options.rows) {
    // The start is clamped first, so the subtraction below can't wrap. For 100 rows, asking for 20
    // from row 90 draws 10, and asking from row 200 draws none.
    ay = std::min(options.rows->y, target.height);
    ah = std::min(options.rows->h, target.height - ay);
    if (ah == 0) return {};
  }
  // Between 1 and 16 bands and never more than there are rows, so no band is empty. `ah` is at
  // least 1 here, which keeps the clamp's bounds in order.
  const std::uint32_t nb = std::clamp<std::uint32_t>(options.bands, 1, std::min<std::uint32_t>(16, ah));
  while (bands_.size() < nb) bands_.push_back(std::make_unique<Band>());
  for (const auto& b : bands_)
    if (!b->ft) return std::unexpected(RasterError{RasterError::Kind::Init, "FreeType could not start"});

  // Clear to the base colour (premultiplied).
  const std::uint32_t clear = detail::pack_argb({base.r * base.a, base.g * base.a, base.b * base.a, base.a});
  // Rows outside the requested range keep their old pixels.
  std::fill(target.pixels.begin() + std::ptrdiff_t(std::size_t(ay) * target.width),
            target.pixels.begin() + std::ptrdiff_t(std::size_t(ay + ah) * target.width), clear);

  // Each band is a surface over its rows, its origin moved down by whole rows.
  auto render_band = [&](std::uint32_t i) {
    // Each band ends where the next begins, so rounding leaves no gap or overlap: 10 rows in 3
    // bands split into 0..3, 3..6 and 6..10.
    const std::uint32_t y0 = ay + ah * i / nb, y1 = ay + ah * (i + 1) / nb;
    Band* band = bands_[i].get();
    band->error.clear();
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(target.pixels.data() + std::size_t(y0) * target.width), CAIRO_FORMAT_ARGB32,
        static_cast<int>(target.width), static_cast<int>(y1 - y0), static_cast<int>(target.width * 4));
    cairo_t* cr = cairo_create(s);
    Walker w(scene.encoding(), band, cr);
    // For a band starting at row 6, scene row 6 lands on row 0 of its surface.
    cairo_matrix_init_translate(&w.base, 0, -static_cast<double>(y0));
    w.run();
    // A cairo context keeps its first error and ignores later drawing, so one check at the end
    // covers the walk.
    const cairo_status_t st = cairo_status(cr);
    if (st != CAIRO_STATUS_SUCCESS) band->error = cairo_status_to_string(st);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  };
  std::vector<std::thread> threads;
  threads.reserve(nb - 1);
  // The calling thread draws band 0 itself, so a single band starts no threads.
  for (std::uint32_t i = 1; i < nb; ++i) threads.emplace_back(render_band, i);
  render_band(0);
  // The threads hold references to this call's locals, and their errors can be read only once they
  // have finished.
  for (auto& t : threads) t.join();
  for (std::uint32_t i = 0; i < nb; ++i)
    if (!bands_[i]->error.empty()) return std::unexpected(RasterError{RasterError::Kind::Render, bands_[i]->error});
  return {};
}

}  // namespace pintra_raster
