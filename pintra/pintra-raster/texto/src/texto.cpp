// Recording the text layer's glyph runs and decorations into a scene.

#include "pintra_raster/texto.hpp"

#include <algorithm>
#include <cmath>

namespace pintra_raster {

// Looks the face up by address and returns its bytes under a lasting id. A null face gives a
// FontData without bytes, which glyphs() takes as nothing to draw.
FontData FontIds::font_for(const pintra_text::FaceRef& face) {
  FontData f;
  if (!face) return f;
  auto& e = ids_[face.get()];
  // A new entry has id 0; an expired one belongs to a dead face whose address this one now
  // occupies.
  if (e.id == 0 || e.face.expired()) {
    e.face = face;
    e.id = next_resource_id();
  }
  const auto bytes = face->data();
  // Shares ownership of the face, so the byte span stays valid while the result lives.
  f.owner = face;
  f.bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  f.id = e.id;
  f.index = face->index();
  // Forget faces that are gone, now and then, so the map does not grow for ever.
  if (ids_.size() > 256) std::erase_if(ids_, [](const auto& kv) { return kv.second.face.expired(); });
  return f;
}

void SceneGlyphSink::glyphs(const pintra_text::GlyphRun& run, std::span<const pintra_text::PositionedGlyph> glyphs,
                            const pintra_text::Affine& xf, const pintra_text::Color& color) {
  if (glyphs.empty()) return;
  GlyphRunSpec spec;
  spec.font = ids_.font_for(run.font);
  if (spec.font.bytes.empty()) return;
  spec.font_size = run.font_size;
  spec.transform = to_affine(xf);
  spec.brush = Color{color.r, color.g, color.b, color.a};
  spec.normalized_coords.reserve(run.coords.size());
  for (int c : run.coords) spec.normalized_coords.push_back(static_cast<std::int16_t>(std::clamp(c, -32768, 32767)));
  // With y growing downward, a point 10 above the baseline (y = -10) moves right by about 2.5.
  if (run.synthetic_italic) spec.glyph_transform = Affine{{1, 0, -0.24932800284318068, 1, 0, 0}};  // tan 14 deg
  scratch_.clear();
  for (const auto& g : glyphs) scratch_.push_back({g.id, g.x, g.y});
  scene_.draw_glyphs(spec, scratch_);
  // The same spec, slant included, is drawn again as a stroke over the fill; size 20 gives width
  // 0.8.
  if (run.synthetic_bold) {
    Stroke st;
    st.width = run.font_size / 25.0;
    spec.style = st;
    scene_.draw_glyphs(spec, scratch_);
  }
}

void SceneGlyphSink::fill_rect(const pintra_text::Rect& r, const pintra_text::Affine& xf,
                               const pintra_text::Color& color) {
  // Origin and size become two corners: x 10 with width 30 spans 10 to 40.
  scene_.fill(Fill::NonZero, to_affine(xf), Color{color.r, color.g, color.b, color.a}, std::nullopt,
              Rect{r.x, r.y, double(r.x) + r.width, double(r.y) + r.height});
}

}  // namespace pintra_raster
