/*
 * Checks the geometry of a Layout: line breaking, widths, heights, alignment, spacing, decorations
 * and the runs inside each line. The tests lay out short texts with the embedded fonts and mostly
 * compare them with other layouts or with relations that must hold, so few font-specific numbers
 * appear. Line ranges are byte offsets into the text, and runs and glyphs are taken in visual
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "comun.hpp"

namespace pintra_text {
namespace {

using prueba::line_text;
using prueba::params;

class LayoutTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so no test sees a typesetter used by
    // another.
    Typesetter ts = Typesetter::embedded_only();
    // Width without trailing white space, which the line breaking test relies on when it measures
    // a line that ends in a space.
    float w(std::string_view text, float size = 14) { return ts.layout_inner(text, params(size)).width(); }
};

TEST_F(LayoutTest, WidthExcludesTrailingWhiteSpaceFullWidthIncludesIt) {
    struct Case {
        const char* text;
        const char* content;  // the same text without trailing white space
        bool trailing;
    };
    const Case cases[] = {{"Hola", "Hola", false},
                          {"Hola   ", "Hola", true},
                          {"Hola\u3000", "Hola", true},   // ideographic space is white space
                          {"  Hola", "  Hola", false},    // leading spaces count
                          {"a b  ", "a b", true}};
    for (const Case& c : cases) {
        Layout l = ts.layout_inner(c.text, params(14));
        Layout bare = ts.layout_inner(c.content, params(14));
        // Comparing with a layout of the trimmed text avoids writing font-dependent widths into
        // the test.
        EXPECT_FLOAT_EQ(l.width(), bare.width()) << c.text;
        if (c.trailing) EXPECT_GT(l.full_width(), l.width()) << c.text;
        else EXPECT_FLOAT_EQ(l.full_width(), l.width()) << c.text;
    }
    EXPECT_GT(w("  Hola"), w("Hola"));
}

TEST_F(LayoutTest, LinesAndByteRanges) {
    struct Case {
        const char* text;
        std::optional<float> max_width;
        std::vector<std::string> lines;
    };
    // A line keeps its terminator and its trailing space, so the pieces join back into the text. A
    // final newline opens one more, empty line. Width 0 breaks at each opportunity but does not
    // split words, and an explicit newline breaks even when 1000 leaves plenty of room.
    const Case cases[] = {
        {"a\nb", std::nullopt, {"a\n", "b"}},
        {"a\r\nb", std::nullopt, {"a\r\n", "b"}},
        {"a\n", std::nullopt, {"a\n", ""}},
        {"\n\n", std::nullopt, {"\n", "\n", ""}},
        {"uno dos tres", std::nullopt, {"uno dos tres"}},
        {"uno dos tres", 0.0F, {"uno ", "dos ", "tres"}},
        {"uno dos\ntres", 1000.0F, {"uno dos\n", "tres"}},
        {"x\u2029y", std::nullopt, {"x\u2029", "y"}},
    };
    for (const Case& c : cases) {
        Layout l = ts.layout_inner(c.text, params(14, c.max_width));
        std::vector<std::string> got;
        for (std::size_t i = 0; i < l.lines().size(); ++i) got.push_back(line_text(l, i));
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

TEST_F(LayoutTest, GreedyBreakingFitsEachLineAndLongWordsOverflow) {
    const std::string text = "El rápido zorro marrón salta sobre el perro perezoso una y otra vez";
    const float max = 90;
    Layout l = ts.layout_inner(text, params(14, max));
    ASSERT_GT(l.lines().size(), 2U);
    std::string joined;
    for (std::size_t i = 0; i < l.lines().size(); ++i) {
        // The width leaves out the trailing space, so that space may hang past the limit without
        // forcing a break.
        EXPECT_LE(l.lines()[i].width, max) << i;
        joined += line_text(l, i);
        // Greedy: the next line's first word would not have fitted on this one.
        if (i + 1 < l.lines().size()) {
            // Joins this line, with its trailing space, to the first word of the next. When the
            // next line is a single word, find returns npos and substr takes it whole.
            std::string with_next = line_text(l, i) + line_text(l, i + 1).substr(0, line_text(l, i + 1).find(' '));
            EXPECT_GT(w(with_next), max) << with_next;
        }
    }
    EXPECT_EQ(joined, text);
    Layout long_word = ts.layout_inner("supercalifragilistico", params(14, 30));
    // Without break_anywhere a word wider than the limit stays whole on its line and overflows.
    EXPECT_EQ(long_word.lines().size(), 1U);
    EXPECT_GT(long_word.width(), 30.0F);
}

TEST_F(LayoutTest, BreakAnywhereSplitsLongWords) {
    LayoutParams p = params(14, 30);
    p.break_anywhere = true;
    Layout l = ts.layout_inner("supercalifragilistico", p);
    EXPECT_GT(l.lines().size(), 3U);
    for (const Line& line : l.lines()) EXPECT_LE(line.width, 30.0F);
    p.max_width = 0;
    // A limit of 0 still places one letter on each line, so breaking always advances: "abc" gives
    // three lines.
    EXPECT_EQ(ts.layout_inner("abc", p).lines().size(), 3U);
}

TEST_F(LayoutTest, HeightIsTheSumOfLineHeights) {
    for (std::size_t n : {1U, 2U, 4U}) {
        std::string text = "linea";
        for (std::size_t i = 1; i < n; ++i) text += "\nlinea";
        LayoutParams p = params(14);
        p.line_height = 1.5F;
        Layout l = ts.layout_inner(text, p);
        ASSERT_EQ(l.lines().size(), n);
        // For four lines this is 4 * 14 * 1.5 = 84.
        EXPECT_NEAR(l.height(), static_cast<float>(n) * 14 * 1.5F, 1e-3);
        EXPECT_NEAR(l.lines().back().top + l.lines().back().height, l.height(), 1e-3);
    }
    // An empty text is one empty line, so that a caret has somewhere to stand.
    Layout empty = ts.layout_inner("", params(14));
    ASSERT_EQ(empty.lines().size(), 1U);
    EXPECT_EQ(empty.width(), 0.0F);
    // The 1.2 is the default line height of LayoutParams, which this layout does not override.
    EXPECT_NEAR(empty.height(), 14 * 1.2F, 1e-3);
    EXPECT_EQ(empty.caret({0, false}).x, 0.0F);
}

TEST_F(LayoutTest, Alignment) {
    const std::string text = "corto\nuna linea mas larga";
    struct Case {
        std::uint8_t align;
        std::optional<float> max;
    };
    const Case cases[] = {{0, 300}, {1, 300}, {2, 300}, {0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}};
    for (const Case& c : cases) {
        Layout l = ts.layout_inner(text, params(14, c.max, c.align));
        ASSERT_EQ(l.lines().size(), 2U);
        // Without a maximum width, lines are aligned within the widest line, so that line itself
        // stays at 0.
        float aw = c.max ? *c.max : l.width();
        for (const Line& line : l.lines()) {
            // With a width of 300 and a line of 100, centring gives 100 and end alignment gives
            // 200.
            float want = c.align == 0 ? 0 : c.align == 1 ? (aw - line.width) / 2 : aw - line.width;
            EXPECT_NEAR(line.x, want, 1e-3) << +c.align;
            ASSERT_FALSE(line.runs.empty());
            EXPECT_NEAR(line.runs.front().offset, want, 1e-3);
        }
    }
    // A line wider than the alignment width is not moved.
    Layout wide = ts.layout_inner("supercalifragilistico", params(14, 20, 1));
    EXPECT_EQ(wide.lines()[0].x, 0.0F);
}

TEST_F(LayoutTest, JustifyFillsEveryLineButTheLast) {
    const float max = 120;
    Layout l = ts.layout_inner("uno dos tres cuatro cinco seis siete ocho", params(14, max, 3));
    ASSERT_GT(l.lines().size(), 2U);
    // Alignment 3 stretches each line to the limit except the last, which keeps its natural width.
    // The text must therefore end in a short line for the check after the loop to mean anything.
    for (std::size_t i = 0; i + 1 < l.lines().size(); ++i) EXPECT_NEAR(l.lines()[i].width, max, 0.05) << i;
    EXPECT_LT(l.lines().back().width, max - 1);
    EXPECT_EQ(l.lines().back().x, 0.0F);
}

TEST_F(LayoutTest, RightToLeftParagraphStartsAtTheRight) {
    // Alignments 0 and 2 mean start and end, not left and right: in a right-to-left paragraph 0
    // places the line against the right edge and 2 places it at x = 0.
    Layout l = ts.layout_inner("\u05E9\u05DC\u05D5\u05DD", params(14, 200, 0));
    ASSERT_EQ(l.lines().size(), 1U);
    EXPECT_TRUE(l.lines()[0].rtl);
    EXPECT_NEAR(l.lines()[0].x, 200 - l.width(), 1e-3);
    Layout end = ts.layout_inner("\u05E9\u05DC\u05D5\u05DD", params(14, 200, 2));
    EXPECT_EQ(end.lines()[0].x, 0.0F);
}

TEST_F(LayoutTest, LetterAndWordSpacing) {
    const std::string text = "ab cd";
    LayoutParams p = params(14);
    float base = ts.layout_inner(text, p).full_width();
    p.letter_spacing = 2;
    // Spacing is added after all five characters, the space and the last letter included, which
    // makes 10.
    EXPECT_NEAR(ts.layout_inner(text, p).full_width(), base + 5 * 2, 1e-3);
    // Reset first, so the next measurement shows word spacing alone; the single space adds 7 once.
    p.letter_spacing = 0;
    p.word_spacing = 7;
    EXPECT_NEAR(ts.layout_inner(text, p).full_width(), base + 7, 1e-3);
}

TEST_F(LayoutTest, FeaturesReachTheShaper) {
    LayoutParams p = params(14);
    float prop = ts.layout_inner("1111", p).width();
    // The tnum feature selects digits of equal width. Inter's default 1 has another width, so a
    // feature that was dropped would leave both widths equal. The same setting is then written in
    // two other accepted forms.
    p.features = "\"tnum\" 1";
    float tab = ts.layout_inner("1111", p).width();
    EXPECT_NE(prop, tab);
    p.features = "tnum=1";
    EXPECT_EQ(ts.layout_inner("1111", p).width(), tab);
    p.features = "\"tnum\" on";
    EXPECT_EQ(ts.layout_inner("1111", p).width(), tab);
}

TEST_F(LayoutTest, GlyphRunsCoverTheLineInVisualOrder) {
    Layout l = ts.layout_inner("abc \u05D0\u05D1\u05D2 def", params(14));
    ASSERT_EQ(l.lines().size(), 1U);
    const Line& line = l.lines()[0];
    // Running pen position: each run must begin where the previous one ended, without gap or
    // overlap.
    float x = line.runs.front().offset, sum = 0;
    for (const GlyphRun& r : line.runs) {
        EXPECT_NEAR(r.offset, x, 1e-3);
        float adv = 0;
        for (const Glyph& g : r.glyphs) adv += g.advance;
        EXPECT_NEAR(r.advance, adv, 1e-3);
        EXPECT_EQ(r.baseline, line.baseline);
        x += r.advance;
        sum += r.advance;
    }
    EXPECT_NEAR(sum, line.full_width, 1e-3);
    // The Hebrew run is right-to-left: its clusters decrease along the glyphs.
    bool saw_rtl = false;
    for (const GlyphRun& r : line.runs) {
        // Odd bidi levels are right-to-left, so even ones are passed over. The flag makes the test
        // fail if no such run exists, instead of passing with nothing compared.
        if ((r.level & 1) == 0) continue;
        saw_rtl = true;
        for (std::size_t i = 1; i < r.glyphs.size(); ++i) EXPECT_LT(r.glyphs[i].cluster, r.glyphs[i - 1].cluster);
    }
    EXPECT_TRUE(saw_rtl);
}

TEST_F(LayoutTest, DecorationsComeFromTheFont) {
    LayoutParams p = params(20);
    p.underline = true;
    p.strikethrough = true;
    Layout l = ts.layout_inner("subrayado", p);
    const GlyphRun& r = l.lines().at(0).runs.at(0);
    EXPECT_TRUE(r.underline);
    EXPECT_TRUE(r.strikethrough);
    // Font units become pixels through size over units per em: at size 20 with 2000 units, an
    // offset of -200 becomes -2.
    const float scale = 20.0F / static_cast<float>(r.font->units_per_em());
    EXPECT_FLOAT_EQ(r.underline_offset, r.font->underline_offset() * scale);
    EXPECT_FLOAT_EQ(r.strikethrough_size, r.font->strikethrough_size() * scale);
}

TEST_F(LayoutTest, GlyphPositionsAreQuantised) {
    Layout l = ts.layout_inner("Quantised positions", params(13.7F));
    for (const GlyphRun& r : l.lines()[0].runs)
        for (const Glyph& g : r.glyphs) {
            // Positions are multiples of 1/64. Multiplying a float by 64 is exact, so plain
            // equality works here, and the uneven size 13.7 makes it unlikely that values land on
            // the grid without rounding.
            EXPECT_EQ(g.advance * 64, std::round(g.advance * 64));
            EXPECT_EQ(g.x * 64, std::round(g.x * 64));
        }
}

TEST_F(LayoutTest, RichSpansAndColouredRuns) {
    const std::string text = "rojo verde";
    Color red{1, 0, 0, 1}, green{0, 1, 0, 1};
    std::vector<TextSpan> spans(3);
    spans[0].range = {0, 4};
    spans[0].color = red;
    spans[1].range = {5, 10};
    spans[1].color = green;
    spans[1].size = 28;
    // If it were not skipped, red would reach into "verde" and the line would have more than three
    // runs.
    spans[2].range = {7, 3};  // reversed: skipped
    spans[2].color = red;
    Layout l = ts.layout_spans(text, 14, Color{}, 400, 1.2F, false, std::nullopt, false, false, spans, std::nullopt, 0);
    ASSERT_EQ(l.lines().size(), 1U);
    const auto& runs = l.lines()[0].runs;
    // Bytes 0 to 4 are red, byte 4 is the uncoloured space, and 5 to 10 are green.
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].brush.color, red);
    EXPECT_EQ(runs[1].brush.color, Color{});
    EXPECT_EQ(runs[2].brush.color, green);
    EXPECT_EQ(runs[2].font_size, 28.0F);
    // The largest size on the line sets its height: 28 * 1.2 = 33.6.
    EXPECT_NEAR(l.height(), 28 * 1.2F, 1e-3);

    // The text has 14 bytes, so the range ending at 99 is dropped whole instead of being cut to
    // fit, and "verde" keeps the default colour.
    std::vector<ColorRange> ranges{{0, 4, red}, {5, 99, green}};
    Layout r = ts.layout_runs("rojo verde\ndos", 14, Color{}, ranges, 0, 1.2F, 400, false, false, std::nullopt);
    ASSERT_EQ(r.lines().size(), 2U);
    EXPECT_EQ(r.lines()[0].runs[0].brush.color, red);
    EXPECT_EQ(r.lines()[0].runs.back().brush.color, Color{});  // out-of-range colour skipped
}

}  // namespace
}  // namespace pintra_text
