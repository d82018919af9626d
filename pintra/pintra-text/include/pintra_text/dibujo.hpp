// Drawing laid-out text into a vector scene through a sink that the renderer implements: each
// glyph run as positioned glyphs of one face and size, then its underline and strikethrough as
// filled rectangles. The sink is called on the caller's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "pintra_text/layout.hpp"

namespace pintra_text {

class Typesetter;
struct TextBlock;

// Affine transform: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

struct PositionedGlyph {
    std::uint32_t id = 0;
    float x = 0, y = 0;  // layout coordinates: x from the run's offset, y on the run's baseline
};

class GlyphSink {
public:
    virtual ~GlyphSink() = default;
    // The glyphs of `run` (its face, size, variation coordinates, synthesis flags), filled
    // non-zero with `color` under `xf`. `glyphs` is valid for the call only.
    virtual void glyphs(const GlyphRun& run, std::span<const PositionedGlyph> glyphs, const Affine& xf,
                        const Color& color) = 0;
    virtual void fill_rect(const Rect& r, const Affine& xf, const Color& color) = 0;
};

// The underline and strikethrough rectangles of a run (present flags only), in layout
// coordinates: x over the run's advance, y from baseline - offset to baseline - offset + size.
struct Decorations {
    std::optional<Rect> underline, strikethrough;
};
Decorations decorations(const GlyphRun& run);

// Every run of every line with one colour, under a transform.
void draw_layout_xf(GlyphSink& sink, const Layout& l, const Color& color, const Affine& xf);
// The same translated by (x, y).
void draw_layout(GlyphSink& sink, const Layout& l, const Color& color, double x, double y);
// Every run with its own brush colour.
void draw_layout_runs_xf(GlyphSink& sink, const Layout& l, const Affine& xf);
void draw_layout_runs(GlyphSink& sink, const Layout& l, double x, double y);
// Lays a block out (`layout_block`) and draws it with its colour at its position.
void draw_block(GlyphSink& sink, Typesetter& ts, const TextBlock& b);

}  // namespace pintra_text
