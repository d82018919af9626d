#pragma once
// Text into the vector scene: the text layer draws through a GlyphSink; this one records
// glyph runs and decoration rectangles into a Scene.
//
// FontIds gives each face of the text layer one stable identity for as long as the face
// lives (a face destroyed and another loaded at the same address gets a new one), so the
// renderer's font cache and the scene fingerprint see the same font frame after frame.
// Both are single-threaded: the thread that paints.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "pintra_raster/scene.hpp"
#include "pintra_text/dibujo.hpp"
#include "pintra_text/fonts.hpp"

namespace pintra_raster {

class FontIds {
 public:
  FontData font_for(const pintra_text::FaceRef& face);

 private:
  struct Entry {
    std::weak_ptr<const pintra_text::FontFace> face;
    std::uint64_t id = 0;
  };
  std::unordered_map<const pintra_text::FontFace*, Entry> ids_;
};

class SceneGlyphSink final : public pintra_text::GlyphSink {
 public:
  // Both references must outlive the sink.
  SceneGlyphSink(Scene& scene, FontIds& ids) : scene_(scene), ids_(ids) {}
  // Synthetic italic skews the outlines by 14 degrees; synthetic bold strokes them as well,
  // at 1/25 of the font size.
  void glyphs(const pintra_text::GlyphRun& run, std::span<const pintra_text::PositionedGlyph> glyphs,
              const pintra_text::Affine& xf, const pintra_text::Color& color) override;
  void fill_rect(const pintra_text::Rect& r, const pintra_text::Affine& xf, const pintra_text::Color& color) override;

 private:
  Scene& scene_;
  FontIds& ids_;
  std::vector<Glyph> scratch_;
};

// The text layer's affine as the scene's.
inline Affine to_affine(const pintra_text::Affine& a) { return Affine{{a.a, a.b, a.c, a.d, a.e, a.f}}; }

}  // namespace pintra_raster
