/*
 * Checks how a text node answers a layout engine that asks for its size, and the periodic report
 * on drawn trees. Measuring takes an optional known width and the available space, picks a
 * wrapping width from them, and returns width, height and first baseline. Expected sizes come from
 * laying out the same words directly. The report tests pass the time in as a number, so they need
 * no clock.
 */
#include <gtest/gtest.h>

#include "comun.hpp"
#include "pintra_text/capas.hpp"
#include "pintra_text/medicion.hpp"

namespace pintra_text {
namespace {

using prueba::params;
using Kind = AvailableSpace::Kind;

class MedicionTest : public ::testing::Test {
protected:
    Typesetter ts = Typesetter::embedded_only();
    TextMeasure text(std::string content) {
        TextMeasure m;
        m.content = std::move(content);
        m.size = 14;
        return m;
    }
    float width(std::string_view s) { return ts.layout_inner(s, params(14)).width(); }
    // Height of one line at size 14, 16.8. It holds because text() leaves the default line height
    // of 1.2 in place.
    float line = 14 * 1.2F;
};

TEST_F(MedicionTest, KnownWidthGetsOnePixelOfSlack) {
    TextMeasure m = text("dos palabras");
    const float w = width(m.content);
    // Known width just under the text width: the +1 keeps it on one line, reporting its width.
    MeasuredSize s = measure_text_node(ts, m, {w - 0.5F, std::nullopt}, AvailableSpace::min_content(),
                                       AvailableSpace::max_content());
    EXPECT_FLOAT_EQ(s.width, w);
    EXPECT_NEAR(s.height, line, 1e-3);
    // One unit of slack is not enough here: w - 1.5 + 1 is still below w, so the text wraps into
    // two lines.
    s = measure_text_node(ts, m, {w - 1.5F, std::nullopt}, AvailableSpace::max_content(), AvailableSpace::max_content());
    EXPECT_NEAR(s.height, 2 * line, 1e-3);
}

TEST_F(MedicionTest, EveryMode) {
    const std::string content = "a bb cccccc  ";
    struct Case {
        const char* name;
        bool no_wrap;
        AvailableSpace avail;
        float want_width;
        int lines;
    };
    const float full = ts.layout_inner(content, params(14)).full_width();
    // Max-content and no-wrap report the full width, trailing spaces included, while the wrapping
    // modes report the widest line without them. No-wrap also ignores the definite 10. In the last
    // row "a bb" just fits on the first line and "cccccc" takes the second, so the wider of the
    // two is the answer.
    const Case cases[] = {
        {"min-content: widest word", false, AvailableSpace::min_content(), width("cccccc"), 3},
        {"max-content: full width", false, AvailableSpace::max_content(), full, 1},
        {"no-wrap: full width", true, AvailableSpace::definite(10), full, 1},
        {"definite", false, AvailableSpace::definite(width("a bb") + 0.1F), std::max(width("a bb"), width("cccccc")), 2},
    };
    for (const Case& c : cases) {
        TextMeasure m = text(content);
        m.no_wrap = c.no_wrap;
        MeasuredSize s = measure_text_node(ts, m, {}, c.avail, AvailableSpace::max_content());
        EXPECT_FLOAT_EQ(s.width, c.want_width) << c.name;
        EXPECT_NEAR(s.height, static_cast<float>(c.lines) * line, 1e-3) << c.name;
    }
    // Makes sure the trailing spaces have a width; otherwise the full-width rows could not be told
    // from trimmed ones.
    EXPECT_GT(full, width(content));
    // An empty text measures as one empty line.
    MeasuredSize empty = measure_text_node(ts, text(""), {}, AvailableSpace::max_content(), AvailableSpace::max_content());
    EXPECT_EQ(empty.width, 0.0F);
    EXPECT_NEAR(empty.height, line, 1e-3);
}

// The first baseline is the first line's, wherever the text wraps, for plain and rich
// texts, and grows with the font size.
TEST_F(MedicionTest, FirstBaselineIsTheFirstLines) {
    TextMeasure m = text("una línea que se parte en varias");
    const float one_line = *measure_text_node(ts, m, {}, AvailableSpace::max_content(), AvailableSpace::max_content())
                                .first_baseline;
    const Layout l = ts.layout_inner(m.content, params(14));
    ASSERT_FALSE(l.lines().empty());
    EXPECT_FLOAT_EQ(one_line, l.lines().front().baseline);
    EXPECT_GT(one_line, 0.0F);
    EXPECT_LT(one_line, line);
    MeasuredSize wrapped = measure_text_node(ts, m, {}, AvailableSpace::min_content(), AvailableSpace::max_content());
    EXPECT_GT(wrapped.height, 2 * line);
    // Exact equality is intended: wrapping adds lines below and must not move the first one.
    EXPECT_EQ(wrapped.first_baseline, std::optional<float>(one_line));
    TextSpan span;
    span.range = {0, 3};
    span.weight = 700;
    // A non-empty span list takes the rich text path, which has to report the same baseline for
    // the same size.
    m.spans = std::vector<TextSpan>{span};
    EXPECT_EQ(measure_text_node(ts, m, {}, AvailableSpace::min_content(), AvailableSpace::max_content()).first_baseline,
              std::optional<float>(one_line));
    TextMeasure big = text("una");
    big.size = 28;
    // Twice the size should give about twice the baseline; 1.5 leaves room for rounding.
    EXPECT_GT(*measure_text_node(ts, big, {}, AvailableSpace::max_content(), AvailableSpace::max_content())
                   .first_baseline,
              1.5F * one_line);
}

TEST_F(MedicionTest, ClampAppliesToPlainTextsOnlyNotToSpans) {
    TextMeasure m = text("uno\ndos\ntres\ncuatro\ncinco");
    m.max_lines = 2;
    m.ellipsis = true;
    MeasuredSize plain = measure_text_node(ts, m, {}, AvailableSpace::max_content(), AvailableSpace::max_content());
    // Five lines are cut to two, 33.6. With a span the limit is not applied, and the height below
    // is 5 * 16.8 = 84.
    EXPECT_NEAR(plain.height, 2 * line, 1e-3);
    TextSpan span;
    span.range = {0, 3};
    span.weight = 700;
    m.spans = std::vector<TextSpan>{span};
    MeasuredSize rich = measure_text_node(ts, m, {}, AvailableSpace::max_content(), AvailableSpace::max_content());
    EXPECT_NEAR(rich.height, 5 * line, 1e-3);
    // An empty span list counts as plain text.
    m.spans = std::vector<TextSpan>{};
    EXPECT_NEAR(measure_text_node(ts, m, {}, AvailableSpace::max_content(), AvailableSpace::max_content()).height,
                2 * line, 1e-3);
}

TEST(Capas, SwitchValues) {
    struct Case {
        const char* value;
        bool on;
    };
    // Only an unset value, exactly "0" and bytes that are not valid UTF-8 count as off. An empty
    // string and "00" are on.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"", true}, {"1", true}, {"00", true},
                          {"s\xC3\xAD", true}, {"\xFF", false}};
    for (const Case& c : cases) EXPECT_EQ(capas::valor_activa(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(Capas, ReportGroupsByTreeSizeMostFrequentFirst) {
    capas::InformeCapas inf;
    // The first call starts the interval at 0 ms; calls store their figures and return nothing
    // until more than 999 ms have passed.
    EXPECT_EQ(inf.reportar(2, 0, 0, 40, 0), std::nullopt);
    EXPECT_EQ(inf.reportar(4, 2, 1, 200, 300), std::nullopt);
    EXPECT_EQ(inf.reportar(3, 1, 1, 200, 999), std::nullopt);  // not more than 999 ms yet
    // This call closes the interval and is itself counted in the line. The two trees of size 200
    // share a row: image counts add up to 2+1 and 1+1, and the depth is the larger of 4 and 3.
    auto line = inf.reportar(1, 0, 0, 7, 1000);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "pintra-capas · en 1s por árbol: 200n×2 img 3/2 prof 4 | 40n×1 img 0/0 prof 2 | 7n×1 img 0/0 prof 1 · "
              "pico histórico 4");
    // Rows are emptied after a line; the peak is kept.
    EXPECT_EQ(inf.reportar(1, 0, 0, 5, 1500), std::nullopt);
    // The new interval runs from 1000, so 1500 is too early and 2001 is late enough. The depth
    // falls back to 1 while the historic peak stays at 4.
    auto next = inf.reportar(1, 0, 0, 5, 2001);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "pintra-capas · en 1s por árbol: 5n×2 img 0/0 prof 1 · pico histórico 4");
    EXPECT_EQ(inf.pico(), 4U);
}

}  // namespace
}  // namespace pintra_text
