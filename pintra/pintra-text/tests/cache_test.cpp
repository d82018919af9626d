/*
 * Checks how the two-generation shape cache counts hits and misses, ages its entries and compares
 * keys. The tests that lay out text each build a typesetter from embedded fonts only, drive it
 * through layout_inner and read the counters through shape_cache(). The key test needs no
 * typesetter and works on the key, hash and equality types directly. Expected sizes rely on every
 * new label being a miss and every repeated one a hit.
 */
#include <gtest/gtest.h>

#include <string>

#include "comun.hpp"

namespace pintra_text {
namespace {

using prueba::params;

// Distinct numbers give distinct texts, so each new one adds exactly one entry.
std::string label(int i) { return "etiqueta " + std::to_string(i); }

TEST(ShapeCache, HitReturnsTheCachedLayout) {
    Typesetter ts = Typesetter::embedded_only();
    Layout a = ts.layout_inner("hola", params(14));
    Layout b = ts.layout_inner("hola", params(14));
    EXPECT_TRUE(a.same_body(b));
    EXPECT_EQ(ts.shape_cache().hits(), 1U);
    EXPECT_EQ(ts.shape_cache().misses(), 1U);
}

TEST(ShapeCache, RotationAfter512MissesAndRevival) {
    Typesetter ts = Typesetter::embedded_only();
    const LayoutParams p = params(12);
    // A reference into `ts`, so each check below reads the current numbers.
    const ShapeCache& c = ts.shape_cache();
    for (int i = 0; i < 512; ++i) ts.layout_inner(label(i), p);
    EXPECT_EQ(c.actual_len(), 512U);
    EXPECT_EQ(c.anterior_len(), 0U);
    // The 513th miss moves the first 512 into the older generation.
    ts.layout_inner(label(512), p);
    EXPECT_EQ(c.actual_len(), 1U);
    EXPECT_EQ(c.anterior_len(), 512U);
    // A hit in the older generation moves the entry back up.
    const std::string k0 = label(0);
    // Stands at 513 here: labels 0 to 512, each laid out once.
    const std::uint64_t misses = c.misses();
    ts.layout_inner(k0, p);
    EXPECT_EQ(c.misses(), misses);
    EXPECT_TRUE(c.in_actual({k0, &p}));
    EXPECT_FALSE(c.in_anterior({k0, &p}));
    EXPECT_EQ(c.actual_len(), 2U);
    EXPECT_EQ(c.anterior_len(), 511U);
    // Fill `actual` to the limit, then one more miss rotates: the 511 left behind are dropped.
    for (int i = 1000; i < 1510; ++i) ts.layout_inner(label(i), p);
    // The 2 entries present plus 510 new labels make 512. Reaching the limit does not rotate; the
    // next miss does.
    EXPECT_EQ(c.actual_len(), 512U);
    ts.layout_inner(label(2000), p);
    EXPECT_EQ(c.anterior_len(), 512U);
    EXPECT_TRUE(c.in_anterior({k0, &p}));  // used since the previous rotation: survives
    const std::string k1 = label(1);
    EXPECT_FALSE(c.in_anterior({k1, &p}));
    ts.layout_inner(k1, p);
    EXPECT_EQ(c.misses(), misses + 512);  // 510 + 1 new labels, then k1 laid out again
}

TEST(ShapeCache, RevivedEntryIsInsertedWithoutTheRotationCheck) {
    Typesetter ts = Typesetter::embedded_only();
    const LayoutParams p = params(12);
    const ShapeCache& c = ts.shape_cache();
    for (int i = 0; i < 1024; ++i) ts.layout_inner(label(i), p);  // 0..511 old, 512..1023 new
    EXPECT_EQ(c.actual_len(), 512U);
    ts.layout_inner(label(3), p);
    // The revived entry takes the newer generation to 512 + 1. Had it rotated, the sizes would be
    // 1 and 512.
    EXPECT_EQ(c.actual_len(), 513U);
    EXPECT_EQ(c.anterior_len(), 511U);
}

TEST(ShapeCache, FloatsCompareByBitPattern) {
    Typesetter ts = Typesetter::embedded_only();
    LayoutParams p = params(12);
    p.letter_spacing = 0.0F;
    ts.layout_inner("x", p);
    // -0.0F == 0.0F holds as a float comparison, but the sign bit differs, so the second layout
    // must be a miss.
    p.letter_spacing = -0.0F;
    ts.layout_inner("x", p);
    EXPECT_EQ(ts.shape_cache().actual_len(), 2U);
    EXPECT_EQ(ts.shape_cache().misses(), 2U);
}

TEST(ShapeCache, EveryInputIsPartOfTheKey) {
    // The base carries a maximum width, so that removing it and changing it can be tested as
    // separate variants.
    const LayoutParams base = params(12, 100.0F, 0);
    std::vector<std::pair<const char*, LayoutParams>> variants;
    auto add = [&](const char* name, auto change) {
        // Each variant starts from a fresh copy of the base, so a failure points to the one field
        // it changes.
        LayoutParams q = base;
        change(q);
        variants.emplace_back(name, q);
    };
    add("size", [](LayoutParams& q) { q.size = 13; });
    add("max none", [](LayoutParams& q) { q.max_width.reset(); });
    add("max", [](LayoutParams& q) { q.max_width = 101; });
    add("align", [](LayoutParams& q) { q.align = 1; });
    add("line height", [](LayoutParams& q) { q.line_height = 1.3F; });
    add("italic", [](LayoutParams& q) { q.italic = true; });
    add("family", [](LayoutParams& q) { q.family = "Inter"; });
    add("family empty", [](LayoutParams& q) { q.family = ""; });
    add("weight", [](LayoutParams& q) { q.weight = 700; });
    add("underline", [](LayoutParams& q) { q.underline = true; });
    add("strike", [](LayoutParams& q) { q.strikethrough = true; });
    add("letter", [](LayoutParams& q) { q.letter_spacing = 1; });
    add("word", [](LayoutParams& q) { q.word_spacing = 1; });
    add("anywhere", [](LayoutParams& q) { q.break_anywhere = true; });
    add("features", [](LayoutParams& q) { q.features = "tnum"; });
    add("variations", [](LayoutParams& q) { q.variations = "wght=500"; });
    add("width", [](LayoutParams& q) { q.width = 90; });
    ShapeKeyHash hash;
    ShapeKeyEq eq;
    const ShapeKey k = ShapeKey::from("texto", base);
    EXPECT_TRUE(eq(ShapeKeyView{"texto", &base}, k));
    // Lookups use a borrowed view while entries are stored under owning keys. Both forms must hash
    // alike, or find would search in the wrong place and miss.
    EXPECT_EQ(hash(ShapeKeyView{"texto", &base}), hash(k));
    EXPECT_FALSE(eq(ShapeKeyView{"texta", &base}, k));
    for (const auto& [name, q] : variants) {
        ShapeKey other = ShapeKey::from("texto", q);
        EXPECT_FALSE(eq(k, other)) << name;
        EXPECT_FALSE(eq(ShapeKeyView{"texto", &q}, k)) << name;
        EXPECT_EQ(hash(ShapeKeyView{"texto", &q}), hash(other)) << name;
        // Unequal keys may legally share a hash, so equality alone would not reveal a field left
        // out of the hash; this check does.
        EXPECT_NE(hash(other), hash(k)) << name;
    }
}

TEST(ShapeCache, FontContextMutEmptiesBothGenerations) {
    Typesetter ts = Typesetter::embedded_only();
    // The 600 labels leave 512 entries in the older generation and 88 in the newer, so both have
    // something to clear.
    for (int i = 0; i < 600; ++i) ts.layout_inner(label(i), params(12));
    EXPECT_GT(ts.shape_cache().anterior_len(), 0U);
    ts.font_context_mut();
    EXPECT_EQ(ts.shape_cache().actual_len(), 0U);
    EXPECT_EQ(ts.shape_cache().anterior_len(), 0U);
}

}  // namespace
}  // namespace pintra_text
