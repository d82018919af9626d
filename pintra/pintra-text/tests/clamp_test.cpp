#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "comun.hpp"

namespace pintra_text {
namespace {

using prueba::params;

const std::string kFive =
    "uno dos tres cuatro cinco seis siete ocho nueve diez once doce trece catorce quince dieciseis";

class ClampTest : public ::testing::Test {
protected:
    Typesetter ts = Typesetter::embedded_only();
    LayoutParams p = params(14, 110);
    void SetUp() override { ASSERT_GE(ts.layout_inner(kFive, p).lines().size(), 5U); }
};

TEST_F(ClampTest, WithEllipsisTheLongestPrefixThatFits) {
    // 110: line 2 plus "…" fits as it is; 90: the ellipsis forces letters of line 2 out.
    for (float max : {110.0F, 90.0F}) {
        LayoutParams q = params(14, max);
        Layout full = ts.layout_inner(kFive, q);
        ASSERT_GE(full.lines().size(), 5U);
        std::string cut = kFive.substr(0, full.lines()[1].end);
        while (cut.back() == ' ') cut.pop_back();
        Layout l = ts.layout_clamped(kFive, q, 2, true);
        EXPECT_LE(l.lines().size(), 2U);
        const std::string& t = l.text();
        ASSERT_TRUE(t.ends_with("\u2026"));
        std::string prefix = t.substr(0, t.size() - 3);
        EXPECT_TRUE(cut.starts_with(prefix)) << max;
        EXPECT_NE(prefix.back(), ' ');
        if (max == 110.0F) {
            EXPECT_EQ(prefix, cut);
        } else {
            EXPECT_LT(prefix.size(), cut.size());
        }
        // The next longer attempt (one more character of the cut line) would not have fitted.
        if (prefix.size() < cut.size()) {
            std::string longer = cut.substr(0, prefix.size() + 1);
            while (longer.back() == ' ') longer = cut.substr(0, longer.size() + 1);
            EXPECT_GT(ts.layout_inner(longer + "\u2026", q).lines().size(), 2U) << longer;
        }
    }
}

TEST_F(ClampTest, WithoutEllipsisCutAtTheEndOfTheLastLine) {
    Layout full = ts.layout_inner(kFive, p);
    Layout l = ts.layout_clamped(kFive, p, 2, false);
    std::string want = kFive.substr(0, full.lines()[1].end);
    while (want.back() == ' ') want.pop_back();
    EXPECT_EQ(l.text(), want);
    EXPECT_EQ(l.lines().size(), 2U);
}

TEST_F(ClampTest, NoClampWhenItFitsOrNoLimit) {
    Layout inner = ts.layout_inner(kFive, p);
    EXPECT_TRUE(ts.layout_clamped(kFive, p, 50, true).same_body(inner));
    EXPECT_TRUE(ts.layout_clamped(kFive, p, 0, true).same_body(inner));
    EXPECT_TRUE(ts.layout_clamped(kFive, p, std::nullopt, true).same_body(inner));
}

TEST_F(ClampTest, CutsOnCharacterBoundaries) {
    const std::string text = "ñandú árbol canción acción ÿÿÿÿÿÿ \u05D0\u05D1\u05D2 \u0627\u0644\u0639 más texto final aquí";
    for (bool ellipsis : {false, true})
        for (std::uint64_t m : {1U, 2U, 3U}) {
            Layout l = ts.layout_clamped(text, params(14, 60), m, ellipsis);
            std::string t = l.text();
            if (ellipsis) {
                ASSERT_TRUE(t.ends_with("\u2026"));
                t.resize(t.size() - 3);
            }
            EXPECT_TRUE(text.starts_with(t));
            EXPECT_TRUE(t.empty() || (static_cast<unsigned char>(text[t.size()]) & 0xC0) != 0x80) << t;
            EXPECT_LE(l.lines().size(), m);
        }
}

TEST_F(ClampTest, TrialLayoutsDoNotRotateTheCache) {
    // One entry short of the limit: the whole text fills `actual`, so any trial inserted with
    // the rotation check would push the labels into the older generation.
    Typesetter fresh = Typesetter::embedded_only();
    for (int i = 0; i < 511; ++i) fresh.layout_inner("label " + std::to_string(i), p);
    Layout l = fresh.layout_clamped(kFive, p, 2, true);
    EXPECT_TRUE(l.text().ends_with("\u2026"));
    EXPECT_EQ(fresh.shape_cache().anterior_len(), 0U);
    for (int i : {0, 255, 510}) {
        const std::string k = "label " + std::to_string(i);
        EXPECT_TRUE(fresh.shape_cache().in_actual({k, &p})) << k;
    }
    // Clamping again is answered from the cache: the whole text, every trial and the result.
    const auto misses = fresh.shape_cache().misses();
    Layout again = fresh.layout_clamped(kFive, p, 2, true);
    EXPECT_TRUE(again.same_body(l));
    EXPECT_EQ(fresh.shape_cache().misses(), misses);
}

// A word wider than its box has no break opportunity: with an ellipsis asked for it is cut at
// a grapheme boundary so that it and its "…" stay inside the box.
struct WideWordCase {
    const char* name;
    std::string text;
    float max_width;
    std::uint64_t max_lines;
    std::size_t lines;  // lines the result keeps
};

TEST_F(ClampTest, AWordWiderThanTheBoxIsCutWithTheEllipsisInside) {
    const std::string id = "tanda-7f3a9c2e1b4d5f60718293a4b5c6d7e8f90a1b2c3d4e5f60";
    const std::string acentos = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301";
    const std::string familias = "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F468\u200D\U0001F469\u200D\U0001F467"
                                 "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const WideWordCase cases[] = {
        {"one id, one line", id, 120, 1, 1},
        {"id after a short word, two lines", "clave " + id, 120, 2, 2},
        {"id on the first of two lines", id + " fin", 120, 2, 1},
        {"combining marks", acentos, 40, 1, 1},
        {"joined emoji", familias, 40, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutParams q = params(14, c.max_width);
        Layout full = ts.layout_inner(c.text, q);
        ASSERT_GT(full.width(), c.max_width) << "the case must overflow its box";
        Layout l = ts.layout_clamped(c.text, q, c.max_lines, true);
        const std::string& t = l.text();
        ASSERT_TRUE(t.ends_with("\u2026")) << t;
        const std::string kept = t.substr(0, t.size() - 3);
        EXPECT_TRUE(c.text.starts_with(kept)) << t;
        EXPECT_EQ(l.lines().size(), c.lines) << t;
        for (const Line& line : l.lines()) EXPECT_LE(line.width, c.max_width) << t;
        // The cut falls between grapheme clusters of the whole text.
        bool on_boundary = kept.empty();
        for (const Grapheme& g : full.graphemes()) on_boundary = on_boundary || g.end == kept.size();
        EXPECT_TRUE(on_boundary) << kept.size();
        // The longest such prefix: one more cluster and the ellipsis would leave the box.
        for (const Grapheme& g : full.graphemes()) {
            if (g.start != kept.size()) continue;
            Layout longer = ts.layout_inner(c.text.substr(0, g.end) + "\u2026", q);
            bool leaves = longer.lines().size() > c.lines;
            for (const Line& line : longer.lines()) leaves = leaves || line.width > c.max_width;
            EXPECT_TRUE(leaves) << c.text.substr(0, g.end);
        }
    }
}

TEST_F(ClampTest, WhatStaysOfACutWordKeepsItsShaping) {
    // Kerning pairs ("AV", "To", "Wa") inside the kept part are shaped as in the whole word.
    const std::string word = "AVAToWaVAToWaAVAToWaVAToWaAVAToWaVAToWaAVAToWa";
    LayoutParams q = params(16, 90);
    Layout full = ts.layout_inner(word, q);
    ASSERT_EQ(full.lines().size(), 1U);
    ASSERT_GT(full.width(), 90.0F);
    Layout l = ts.layout_clamped(word, q, 1, true);
    ASSERT_TRUE(l.text().ends_with("\u2026"));
    const std::size_t kept = l.text().size() - 3;
    ASSERT_GT(kept, 2U);
    std::vector<std::pair<std::uint32_t, float>> want, got;
    for (const GlyphRun& r : full.lines()[0].runs)
        for (const Glyph& g : r.glyphs)
            if (g.cluster < kept) want.emplace_back(g.id, r.offset + g.x);
    for (const GlyphRun& r : l.lines()[0].runs)
        for (const Glyph& g : r.glyphs)
            if (g.cluster < kept) got.emplace_back(g.id, r.offset + g.x);
    EXPECT_EQ(got, want);
}

TEST_F(ClampTest, AWideWordWithoutEllipsisIsLeftWhole) {
    const std::string id = "tanda-7f3a9c2e1b4d5f60718293a4b5c6d7e8f90a1b2c3d4e5f60";
    LayoutParams q = params(14, 120);
    Layout l = ts.layout_clamped(id, q, 1, false);
    EXPECT_EQ(l.text(), id);
    EXPECT_GT(l.width(), 120.0F);
}

}  // namespace
}  // namespace pintra_text
