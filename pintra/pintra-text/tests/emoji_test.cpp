/*
 * Checks emoji detection at three levels: the code point table, the presentation of a single
 * grapheme cluster, and the byte ranges found in a whole text. Offsets are UTF-8 bytes and ranges
 * are half-open, so a four-byte emoji at the start is 0 to 4.
 */
#include <gtest/gtest.h>

#include "pintra_text/emoji.hpp"

namespace pintra_text {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(Emoji, PresentationTableBoundaries) {
    struct Case {
        char32_t c;
        bool want;
    };
    // Code points on both sides of a range edge are paired, such as 0x1F6FC inside and 0x1F6FD
    // outside, so an edge moved by one fails.
    const Case cases[] = {{0x2319, false}, {0x231A, true},  {0x231B, true},   {0x231C, false},
                          {0x263A, false}, {0x2764, false}, {0x2B50, true},   {0x1F004, true},
                          {0x1F44D, true}, {0x1F6FC, true}, {0x1F6FD, false}, {0x1FAF8, true},
                          {0x1FAF9, false}, {U'a', false},  {0x1F1E6, true},  {0x1F1FF, true}};
    // The unary plus turns the char32_t into a plain integer, which the stream can print in hex.
    for (const Case& c : cases) EXPECT_EQ(emoji::presentacion_emoji(c.c), c.want) << std::hex << +c.c;
}

TEST(Emoji, RangesOfTheParts) {
    struct Case {
        const char* text;
        Ranges want;
    };
    // Ends follow from UTF-8 lengths: the keycap is 1 + 3 + 3 = 7 bytes, and "a" plus two
    // four-byte emoji gives 1 to 9.
    const Case cases[] = {
        {"\U0001F44D", {{0, 4}}},                          // thumbs up: default emoji
        {"\u263A", {}},                                    // white smiling face: text by default
        {"\u263A\uFE0F", {{0, 6}}},                        // forced colour
        {"\u263A\uFE0E", {}},                              // forced text
        {"a\U0001F44D\U0001F600b", {{1, 9}}},              // adjacent clusters merge
        {"\U0001F44D \U0001F600", {{0, 4}, {5, 9}}},       // a space keeps them apart
        {"\U0001F44D\U0001F3FD", {{0, 8}}},                // skin tone: one cluster
        {"1\uFE0F\u20E3", {{0, 7}}},                       // keycap
        {"\U0001F1EA\U0001F1F8", {{0, 8}}},                // flag
        {"plain text 123", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(rangos_emoji(c.text), c.want) << c.text;
}

TEST(Emoji, GraphemePresentation) {
    struct Case {
        const char* text;
        EmojiPresentation want;
    };
    // Default means no variation selector was given, not that the cluster is drawn as emoji:
    // U+263A and U+1F44D both get it, yet the table above tells them apart.
    const Case cases[] = {{"\u263A", EmojiPresentation::Default},
                          {"\u263A\uFE0E", EmojiPresentation::Text},
                          {"\u263A\uFE0F", EmojiPresentation::Color},
                          {"x", EmojiPresentation::None},
                          {"\U0001F44D", EmojiPresentation::Default}};
    for (const Case& c : cases) {
        auto g = grapheme_clusters(c.text);
        ASSERT_EQ(g.size(), 1U) << c.text;
        EXPECT_EQ(g[0].emoji, c.want) << c.text;
    }
}

TEST(Emoji, GraphemeBoundariesKeepCombiningMarksAndInvalidBytes) {
    auto g = grapheme_clusters("e\u0301x");
    ASSERT_EQ(g.size(), 2U);
    EXPECT_EQ(g[0].start, 0U);
    EXPECT_EQ(g[0].end, 3U);
    EXPECT_EQ(g[1].end, 4U);
    // The literal is split because "\xffb" would read as one hex escape. The invalid byte becomes
    // a cluster of its own, bytes 1 to 2.
    auto bad = grapheme_clusters(std::string_view("a\xff" "b", 3));
    ASSERT_EQ(bad.size(), 3U);
    EXPECT_EQ(bad[1].start, 1U);
    EXPECT_EQ(bad[1].end, 2U);
}

}  // namespace
}  // namespace pintra_text
