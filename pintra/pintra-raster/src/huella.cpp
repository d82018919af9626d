// Scene fingerprints: every stream fed as integers into one fixed-seed hasher.

#include "pintra_raster/huella.hpp"

#include <bit>
#include <cstring>

namespace pintra_raster::huella {

using pintra_base::FastHasher;

namespace {

// Reduces the encoded form of a scene to 64-bit hashes, for the whole scene or stream by stream,
// and can turn its path words back into floats. Scenes are only read, and each call starts its own
// hashers, so nothing carries over between calls. Values go in by position with nothing naming
// them, so the order and width of the writes are part of the result. Lists in the whole-scene hash
// are preceded by their length, which keeps items from sliding between neighbours. 32-bit floats
// enter as bit patterns, so 0.0 and -0.0 differ.
std::uint32_t fbits(float v) { return std::bit_cast<std::uint32_t>(v); }

void hash_style(const Style& s, FastHasher& h) {
  h.write_u32(s.flags);
  h.write_u32(s.line_width);
}

void hash_color(const Color& c, FastHasher& h) {
  h.write_u32(fbits(c.r));
  h.write_u32(fbits(c.g));
  h.write_u32(fbits(c.b));
  h.write_u32(fbits(c.a));
}

void hash_glyph_run(const GlyphRun& r, FastHasher& h) {
  // The font counts by id and index, not by its bytes, so two fonts made separately from equal
  // bytes hash differently.
  h.write_u64(r.font.id);
  h.write_u32(r.font.index);
  hash_transform(r.transform, h);
  // The presence byte separates a run without glyph transforms from one that holds an empty list.
  h.write_u8(r.glyph_transforms ? 1 : 0);
  if (r.glyph_transforms) {
    h.write_u64(r.glyph_transforms->size());
    for (const Transform& t : *r.glyph_transforms) hash_transform(t, h);
  }
  h.write_u32(fbits(r.font_size));
  h.write_u8(r.hint ? 1 : 0);
  if (const auto* f = std::get_if<Fill>(&r.style)) {
    h.write_u8(0);
    h.write_u8(static_cast<std::uint8_t>(*f));
  } else {
    const Stroke& s = std::get<Stroke>(r.style);
    h.write_u8(1);
    h.write_f64(s.width);
    h.write_u8(static_cast<std::uint8_t>(s.join));
    h.write_f64(s.miter_limit);
    h.write_u8(static_cast<std::uint8_t>(s.start_cap));
    h.write_u8(static_cast<std::uint8_t>(s.end_cap));
    h.write_u64(s.dash_pattern.size());
    for (double d : s.dash_pattern) h.write_f64(d);
    h.write_f64(s.dash_offset);
  }
  // These are positions within the scene's streams, so the same run recorded further along hashes
  // differently.
  for (std::uint32_t v : {r.glyphs_begin, r.glyphs_end, r.coords_begin, r.coords_end,
                          r.path_tags_offset, r.path_data_offset, r.draw_tags_offset,
                          r.draw_data_offset, r.transforms_offset, r.styles_offset})
    h.write_u32(v);
}

}  // namespace

void hash_transform(const Transform& t, FastHasher& h) {
  for (float v : t.matrix) h.write_u32(fbits(v));
  for (float v : t.translation) h.write_u32(fbits(v));
}

void hash_resources(const Resources& r, FastHasher& h) {
  h.write_u64(r.patches.size());
  for (const Patch& p : r.patches) {
    // The variant index goes in first, so reordering the Patch alternatives changes the hashes of
    // scenes with patches.
    h.write_u8(static_cast<std::uint8_t>(p.index()));
    if (const auto* ramp = std::get_if<RampPatch>(&p)) {
      h.write_u32(ramp->draw_data_offset);
      h.write_u32(ramp->stops_begin);
      h.write_u32(ramp->stops_end);
      h.write_u8(static_cast<std::uint8_t>(ramp->extend));
    } else if (const auto* g = std::get_if<GlyphRunPatch>(&p)) {
      h.write_u32(g->index);
    } else {
      const ImagePatch& img = std::get<ImagePatch>(p);
      h.write_u32(img.draw_data_offset);
      // Pixels are not read. A copy from ImageData::with_pixels keeps the id, format, alpha type
      // and size, and so hashes the same.
      h.write_u64(img.image.id);
      h.write_u8(static_cast<std::uint8_t>(img.image.format));
      h.write_u8(static_cast<std::uint8_t>(img.image.alpha_type));
      h.write_u32(img.image.width);
      h.write_u32(img.image.height);
    }
  }
  h.write_u64(r.color_stops.size());
  for (const ColorStop& s : r.color_stops) {
    h.write_u32(fbits(s.offset));
    hash_color(s.color, h);
  }
  h.write_u64(r.glyphs.size());
  for (const EncodedGlyph& g : r.glyphs) {
    h.write_u32(g.id);
    h.write_u32(g.x);
    h.write_u32(g.y);
  }
  h.write_u64(r.glyph_runs.size());
  for (const GlyphRun& g : r.glyph_runs) hash_glyph_run(g, h);
  h.write_u64(r.normalized_coords.size());
  // Going through uint16_t stops sign extension: -1 enters as 65535, not as 64 set bits.
  for (std::int16_t c : r.normalized_coords) h.write_u64(static_cast<std::uint16_t>(c));
}

namespace {

// Long streams are fed into eight hashers in turn, so that the multiplications of one
// element do not wait for the previous element's; the eight results then enter the
// running hasher. Every element is still fed as one integer, in order.
template <class T>
void feed_stream(const std::vector<T>& v, FastHasher& h) {
  h.write_u64(v.size());
  // The limit is part of the result: moving it would send some lengths down the other route and
  // change their hashes.
  if (v.size() < 32) {
    for (const T& x : v) h.write_u64(static_cast<std::uint64_t>(x));
    return;
  }
  // Eight chains kept in registers; the same mixing step as the running hasher.
  constexpr std::uint64_t kMul = 0x517CC1B727220A95ull;
  // Nonzero starts matter: a zero state would stay zero for as long as zero elements arrive.
  std::uint64_t s0 = 1, s1 = 2, s2 = 3, s3 = 4, s4 = 5, s5 = 6, s6 = 7, s7 = 8;
  auto mix = [](std::uint64_t s, std::uint64_t x) { return (std::rotl(s, 5) ^ x) * kMul; };
  const T* p = v.data();
  // Rounds down to a multiple of 8: for 37 elements n is 32, each chain takes 4 and the last 5 go
  // straight to h.
  const std::size_t n = v.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < n; i += 8) {
    s0 = mix(s0, static_cast<std::uint64_t>(p[i]));
    s1 = mix(s1, static_cast<std::uint64_t>(p[i + 1]));
    s2 = mix(s2, static_cast<std::uint64_t>(p[i + 2]));
    s3 = mix(s3, static_cast<std::uint64_t>(p[i + 3]));
    s4 = mix(s4, static_cast<std::uint64_t>(p[i + 4]));
    s5 = mix(s5, static_cast<std::uint64_t>(p[i + 5]));
    s6 = mix(s6, static_cast<std::uint64_t>(p[i + 6]));
    s7 = mix(s7, static_cast<std::uint64_t>(p[i + 7]));
  }
  // The tail enters h before the chain states; swapping these loops changes the hash when the
  // length is not a multiple of 8.
  for (std::size_t i = n; i < v.size(); ++i) h.write_u64(static_cast<std::uint64_t>(p[i]));
  for (std::uint64_t s : {s0, s1, s2, s3, s4, s5, s6, s7}) h.write_u64(s);
}

void feed_transforms(const std::vector<Transform>& v, FastHasher& h) {
  h.write_u64(v.size());
  // From 8 transforms on, h receives just the count and six chain states, so this limit shapes the
  // result too.
  if (v.size() < 8) {
    for (const Transform& t : v) hash_transform(t, h);
    return;
  }
  // One chain per coefficient, in registers.
  constexpr std::uint64_t kMul = 0x517CC1B727220A95ull;
  auto mix = [](std::uint64_t s, std::uint32_t x) { return (std::rotl(s, 5) ^ x) * kMul; };
  std::uint64_t a = 11, b = 12, c = 13, d = 14, e = 15, f = 16;
  for (const Transform& t : v) {
    a = mix(a, fbits(t.matrix[0]));
    b = mix(b, fbits(t.matrix[1]));
    c = mix(c, fbits(t.matrix[2]));
    d = mix(d, fbits(t.matrix[3]));
    e = mix(e, fbits(t.translation[0]));
    f = mix(f, fbits(t.translation[1]));
  }
  for (std::uint64_t s : {a, b, c, d, e, f}) h.write_u64(s);
}

}  // namespace

// Scene's last_transform_ and last_style_ are recording state and take no part; only what reached
// the encoding counts.
std::optional<std::uint64_t> huella_escena(const Scene& scene) {
  const Encoding& e = scene.encoding();
  FastHasher h;
  feed_stream(e.path_tags, h);
  feed_stream(e.path_data, h);
  feed_stream(e.draw_tags, h);
  feed_stream(e.draw_data, h);
  feed_transforms(e.transforms, h);
  h.write_u64(e.styles.size());
  for (const Style& s : e.styles) hash_style(s, h);
  hash_resources(e.resources, h);
  for (std::uint32_t c : {e.n_paths, e.n_path_segments, e.n_clips, e.n_open_clips, e.flags})
    h.write_u32(c);
  return h.finish();
}

// A separate hasher per section shows which stream differs between two scenes. The plain streams
// are written without counts or chains, so these values cannot be compared with huella_escena.
// Styles and the path and clip counters have no entry.
std::array<std::pair<std::string_view, std::uint64_t>, 6> huella_por_tramo(const Scene& scene) {
  const Encoding& e = scene.encoding();
  FastHasher tags, data, dtags, ddata, xf, res;
  for (std::uint8_t t : e.path_tags) tags.write_u8(t);
  for (std::uint32_t w : e.path_data) data.write_u32(w);
  for (std::uint32_t w : e.draw_tags) dtags.write_u32(w);
  for (std::uint32_t w : e.draw_data) ddata.write_u32(w);
  for (const Transform& t : e.transforms) hash_transform(t, xf);
  hash_resources(e.resources, res);
  return {{{"path_tags", tags.finish()},
           {"path_data", data.finish()},
           {"draw_tags", dtags.finish()},
           {"draw_data", ddata.finish()},
           {"transforms", xf.finish()},
           {"resources", res.finish()}}};
}

// Points are stored as x then y, so out[2k] and out[2k + 1] belong to point k, control points
// included. Telling the paths apart needs path_tags.
std::vector<float> coords_de_paths(const Scene& scene) {
  const auto& words = scene.encoding().path_data;
  std::vector<float> out(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) out[i] = std::bit_cast<float>(words[i]);
  return out;
}

}  // namespace pintra_raster::huella
