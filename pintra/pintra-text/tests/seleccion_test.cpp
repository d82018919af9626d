#include <gtest/gtest.h>

#include "comun.hpp"

namespace pintra_text {
namespace {

using prueba::params;

// "abc " + Hebrew alef-bet-gimel + " def": bytes 0..3 Latin+space, 4..9 Hebrew, 10..13 " def".
const std::string kMixed = "abc \u05D0\u05D1\u05D2 def";
// Hebrew word, space, Latin word in a right-to-left paragraph.
const std::string kRtl = "\u05D0\u05D1\u05D2 abc";

class SeleccionTest : public ::testing::Test {
protected:
    Typesetter ts = Typesetter::embedded_only();
    Layout mixed = ts.layout_inner(kMixed, params(14));
    Layout rtl = ts.layout_inner(kRtl, params(14, 200));
    const ClusterBox& box(const Layout& l, std::size_t start) {
        for (const ClusterBox& c : l.clusters())
            if (c.start == start) return c;
        ADD_FAILURE() << "no cluster at " << start;
        return l.clusters().front();
    }
};

TEST_F(SeleccionTest, HebrewRunIsReversedInsideALeftToRightLine) {
    // Alef (byte 4) is the rightmost of the three letters, gimel (byte 8) the leftmost.
    EXPECT_GT(box(mixed, 4).x0, box(mixed, 6).x0);
    EXPECT_GT(box(mixed, 6).x0, box(mixed, 8).x0);
    EXPECT_LT(box(mixed, 2).x1, box(mixed, 8).x0 + 0.01F);
    EXPECT_TRUE(box(mixed, 4).rtl);
    EXPECT_FALSE(box(mixed, 0).rtl);
}

TEST_F(SeleccionTest, CaretFromPoint) {
    const ClusterBox& b = box(mixed, 1);
    const ClusterBox& alef = box(mixed, 4);
    struct Case {
        const Layout* l;
        float x;
        Cursor want;
    };
    const Case cases[] = {
        {&mixed, -5, {0, false}},                              // left of everything
        {&mixed, b.x0 + 0.2F, {1, false}},                     // left half of 'b'
        {&mixed, b.x1 - 0.2F, {2, true}},                      // right half of 'b'
        {&mixed, alef.x1 - 0.2F, {4, false}},                  // right half of alef: before it
        {&mixed, alef.x0 + 0.2F, {6, true}},                   // left half of alef: after it
        {&mixed, 1000, {kMixed.size(), true}},                 // right of everything
        {&rtl, 1000, {0, false}},                              // right edge of an RTL line: its start
        {&rtl, -1000, {7, false}},  // left edge: before the embedded Latin word
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.l->hit(c.x, 5), c.want) << c.x;
    }
}

TEST_F(SeleccionTest, CaretGeometry) {
    const ClusterBox& alef = box(mixed, 4);
    const ClusterBox& gimel = box(mixed, 8);
    EXPECT_FLOAT_EQ(mixed.caret({0, false}).x, mixed.lines()[0].x);
    EXPECT_FLOAT_EQ(mixed.caret({4, false}).x, alef.x1);  // before alef: its right edge
    EXPECT_FLOAT_EQ(mixed.caret({10, true}).x, gimel.x0);  // after gimel: its left edge
    EXPECT_FLOAT_EQ(mixed.caret({kMixed.size(), true}).x, mixed.lines()[0].x + mixed.width());
    const Line& rl = rtl.lines()[0];
    EXPECT_NEAR(rtl.caret({0, false}).x, rl.x + rl.width, 1e-3);  // RTL start: right edge
}

TEST_F(SeleccionTest, SelectionRectanglesFollowTheVisualOrder) {
    const ClusterBox& a = box(mixed, 0);
    const ClusterBox& alef = box(mixed, 4);
    const ClusterBox& bet = box(mixed, 6);
    const ClusterBox& gimel = box(mixed, 8);
    const float top = mixed.lines()[0].top, h = mixed.lines()[0].height;
    struct Case {
        std::size_t start, end;
        std::vector<Rect> want;
    };
    const Case cases[] = {
        {0, 1, {{a.x0, top, a.x1 - a.x0, h}}},
        {4, 10, {{gimel.x0, top, alef.x1 - gimel.x0, h}}},       // whole Hebrew word: one stretch
        {4, 6, {{alef.x0, top, alef.x1 - alef.x0, h}}},         // first logical letter: rightmost
        // From 'a' into the Hebrew word: Latin stretch plus alef and bet, which sit apart from
        // the Latin on the far side of gimel.
        {0, 8, {{a.x0, top, box(mixed, 3).x1 - a.x0, h}, {bet.x0, top, alef.x1 - bet.x0, h}}},
        {5, 5, {}},
    };
    for (const Case& c : cases) {
        auto got = mixed.selection_rects(c.start, c.end);
        ASSERT_EQ(got.size(), c.want.size()) << c.start << ".." << c.end;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, c.want[i].x, 1e-3) << c.start << ".." << c.end;
            EXPECT_NEAR(got[i].width, c.want[i].width, 1e-3) << c.start << ".." << c.end;
            EXPECT_EQ(got[i].y, c.want[i].y);
            EXPECT_EQ(got[i].height, c.want[i].height);
        }
    }
}

TEST_F(SeleccionTest, SelectionFromPointsAndAcrossLines) {
    const ClusterBox& b = box(mixed, 1);
    Selection s = Selection::from_point(mixed, b.x0 + 0.1F, 3);
    EXPECT_TRUE(s.collapsed());
    Selection e = s.extend_to_point(mixed, 1000, 3);
    EXPECT_EQ(e.text_range(), (std::pair<std::size_t, std::size_t>{1, kMixed.size()}));
    Selection back = Selection::from_point(mixed, 1000, 3).extend_to_point(mixed, b.x0 + 0.1F, 3);
    EXPECT_EQ(back.text_range(), e.text_range());

    Layout two = ts.layout_inner("uno dos\ntres", params(14));
    auto rects = two.selection_rects(4, 10);
    ASSERT_EQ(rects.size(), 2U);
    EXPECT_EQ(rects[0].y, two.lines()[0].top);
    EXPECT_EQ(rects[1].y, two.lines()[1].top);
    EXPECT_EQ(two.hit(0, two.lines()[1].top + 1).index, 8U);
}

}  // namespace
}  // namespace pintra_text
