/*
 * Checks what the draw functions send to a GlyphSink by handing them a recording sink and
 * comparing the calls with the Layout they came from. A typesetter on the built-in fonts makes the
 * layout, the draw function walks it, and the recorder keeps the calls in order. The layout must
 * outlive the checks, because the records point back to its runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comun.hpp"
#include "pintra_text/dibujo.hpp"

namespace pintra_text {
namespace {

struct Recorder : GlyphSink {
    struct Call {
        bool rect;
        // Copied out of the span, so the record does not depend on the caller's buffer once the
        // call returns.
        std::vector<PositionedGlyph> glyphs;
        Rect r;
        Affine xf;
        Color color;
        // Address of the drawn run inside the layout, null for rectangles.
        const GlyphRun* run;
    };
    std::vector<Call> calls;
    void glyphs(const GlyphRun& run, std::span<const PositionedGlyph> g, const Affine& xf, const Color& c) override {
        calls.push_back({false, {g.begin(), g.end()}, {}, xf, c, &run});
    }
    void fill_rect(const Rect& r, const Affine& xf, const Color& c) override {
        calls.push_back({true, {}, r, xf, c, nullptr});
    }
};

TEST(Dibujo, RunsThenTheirDecorationsUnderTheTransform) {
    Typesetter ts = Typesetter::embedded_only();
    LayoutParams p = prueba::params(20);
    p.underline = true;
    p.strikethrough = true;
    Layout l = ts.layout_inner("ab \u05D0\u05D1", p);
    const Color red{1, 0, 0, 1};
    Recorder rec;
    draw_layout(rec, l, red, 10, 20);
    const auto& runs = l.lines().at(0).runs;
    // Each run yields glyphs, underline and strikethrough in that order, so run 1 owns calls 3, 4
    // and 5. The assertion also keeps the indexing below in bounds.
    ASSERT_EQ(rec.calls.size(), runs.size() * 3);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const GlyphRun& run = runs[i];
        const auto& g = rec.calls[3 * i];
        ASSERT_FALSE(g.rect);
        EXPECT_EQ(g.run, &run);
        EXPECT_EQ(g.xf, Affine::translate(10, 20));
        EXPECT_EQ(g.color, red);
        ASSERT_EQ(g.glyphs.size(), run.glyphs.size());
        for (std::size_t k = 0; k < g.glyphs.size(); ++k) {
            EXPECT_EQ(g.glyphs[k].id, run.glyphs[k].id);
            EXPECT_FLOAT_EQ(g.glyphs[k].x, run.offset + run.glyphs[k].x);
            EXPECT_FLOAT_EQ(g.glyphs[k].y, run.baseline + run.glyphs[k].y);
        }
        const auto& ul = rec.calls[3 * i + 1];
        ASSERT_TRUE(ul.rect);
        // Here y grows downwards while the font's offset grows upwards, hence the subtraction:
        // baseline 20 and offset -2 put the top at 22.
        EXPECT_EQ(ul.r, (Rect{run.offset, run.baseline - run.underline_offset, run.advance, run.underline_size}));
        EXPECT_GT(ul.r.y, run.baseline);  // below the baseline
        const auto& st = rec.calls[3 * i + 2];
        ASSERT_TRUE(st.rect);
        EXPECT_LT(st.r.y, run.baseline);  // above it
        EXPECT_EQ(st.r.height, run.strikethrough_size);
    }
}

TEST(Dibujo, ColouredRunsUseTheirOwnBrushAndBlocksTheirPosition) {
    Typesetter ts = Typesetter::embedded_only();
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    std::vector<ColorRange> ranges{{0, 3, red}};
    Layout l = ts.layout_runs("uno dos", 14, blue, ranges, 0, 1.2F, 400, false, false, std::nullopt);
    Recorder rec;
    draw_layout_runs(rec, l, 0, 0);
    // Bytes 0 to 3, "uno", are red and the rest keeps the default blue; without decorations each
    // run is one call.
    ASSERT_EQ(rec.calls.size(), 2U);
    EXPECT_EQ(rec.calls[0].color, red);
    EXPECT_EQ(rec.calls[1].color, blue);

    TextBlock b;
    b.text = "bloque";
    b.size = 12;
    b.color = blue;
    b.x = 5;
    b.y = 7;
    Recorder blk;
    draw_block(blk, ts, b);
    ASSERT_EQ(blk.calls.size(), 1U);
    EXPECT_EQ(blk.calls[0].xf, Affine::translate(5, 7));
    EXPECT_EQ(blk.calls[0].color, blue);
    EXPECT_EQ(measure(ts, b), (std::pair<float, float>{layout_block(ts, b).width(), 12 * 1.2F}));
}

TEST(Dibujo, SynthesisFlagsWhenTheFaceLacksWeightOrSlant) {
    Typesetter ts = Typesetter::embedded_only();
    LayoutParams p = prueba::params(14);
    p.weight = 700;
    p.italic = true;
    const Layout bold = ts.layout_inner("negrita", p);
    // The references point into the layouts, so both layouts are named variables rather than
    // temporaries.
    const GlyphRun& r = bold.lines().at(0).runs.at(0);
    EXPECT_TRUE(r.synthetic_bold);
    EXPECT_TRUE(r.synthetic_italic);
    const Layout normal = ts.layout_inner("normal", prueba::params(14));
    const GlyphRun& plain = normal.lines().at(0).runs.at(0);
    EXPECT_FALSE(plain.synthetic_bold);
    EXPECT_FALSE(plain.synthetic_italic);
}

}  // namespace
}  // namespace pintra_text
