/*
 * Turns a laid-out text into calls on a glyph sink. The four layout functions differ only in where
 * they take the colour and the transform from, and each ends in draw_runs. That walk sends the
 * glyphs of a run first, then its underline and strikethrough in the same colour. draw_block has
 * the typesetter build the layout beforehand.
 */
#include "pintra_text/dibujo.hpp"

#include <vector>

#include "pintra_text/typesetter.hpp"

namespace pintra_text {

Decorations decorations(const GlyphRun& run) {
    Decorations d;
    // Offsets are subtracted from the baseline: baseline 20 and underline offset -2 put the
    // rectangle at y 22.
    if (run.underline)
        d.underline = Rect{run.offset, run.baseline - run.underline_offset, run.advance, run.underline_size};
    if (run.strikethrough)
        d.strikethrough =
            Rect{run.offset, run.baseline - run.strikethrough_offset, run.advance, run.strikethrough_size};
    return d;
}

namespace {
void draw_runs(GlyphSink& sink, const Layout& l, const Affine& xf, const Color* solid) {
    std::vector<PositionedGlyph> pos;
    for (const Line& line : l.lines()) {
        for (const GlyphRun& run : line.runs) {
            const Color& c = solid != nullptr ? *solid : run.brush.color;
            // One buffer serves each run in turn; without the clear, the sink would get the glyphs
            // of earlier runs again.
            pos.clear();
            for (const Glyph& g : run.glyphs) pos.push_back({g.id, run.offset + g.x, run.baseline + g.y});
            sink.glyphs(run, pos, xf, c);
            Decorations d = decorations(run);
            if (d.underline) sink.fill_rect(*d.underline, xf, c);
            if (d.strikethrough) sink.fill_rect(*d.strikethrough, xf, c);
        }
    }
}
}  // namespace

void draw_layout_xf(GlyphSink& sink, const Layout& l, const Color& color, const Affine& xf) {
    draw_runs(sink, l, xf, &color);
}

void draw_layout(GlyphSink& sink, const Layout& l, const Color& color, double x, double y) {
    draw_runs(sink, l, Affine::translate(x, y), &color);
}

void draw_layout_runs_xf(GlyphSink& sink, const Layout& l, const Affine& xf) { draw_runs(sink, l, xf, nullptr); }

void draw_layout_runs(GlyphSink& sink, const Layout& l, double x, double y) {
    draw_runs(sink, l, Affine::translate(x, y), nullptr);
}

void draw_block(GlyphSink& sink, Typesetter& ts, const TextBlock& b) {
    draw_layout(sink, layout_block(ts, b), b.color, b.x, b.y);
}

}  // namespace pintra_text
