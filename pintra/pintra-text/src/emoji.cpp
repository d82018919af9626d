// Emoji presentation table and the emoji clusters of a text.
#include "pintra_text/emoji.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include "emoji_cluster.hpp"
#include "utf.hpp"

namespace pintra_text {

namespace {

struct Rango {
    char32_t lo, hi;
};

// Code points with default emoji presentation; sorted, inclusive.
constexpr std::array<Rango, 81> kPresentacion{{
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9AF}, {0x1F9B4, 0x1F9FF},
    {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA89}, {0x1FA8F, 0x1FAC6}, {0x1FACE, 0x1FADC}, {0x1FADF, 0x1FAE9},
    {0x1FAF0, 0x1FAF8},
}};

// Lets the unique_ptr close the iterator on each return path; a null iterator never reaches
// ubrk_close.
struct BrkCierre {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

}  // namespace

namespace emoji {
// The search finds the first range that starts after c, so only the range before it can hold c.
// For 0x231B it lands on 0x23E9, steps back to 0x231A..0x231B and answers true; 0x2320 takes the
// same path but lies above the upper bound. The table must stay sorted for this to work.
bool presentacion_emoji(char32_t c) {
    auto it = std::upper_bound(kPresentacion.begin(), kPresentacion.end(), c,
                               [](char32_t v, const Rango& r) { return v < r.lo; });
    if (it == kPresentacion.begin()) return false;
    --it;
    return c <= it->hi;
}
}  // namespace emoji

// Splits the text into ICU character clusters, in order and without gaps. ICU counts UTF-16 units,
// so each boundary goes through byte_of to become an offset into the UTF-8 text.
std::vector<Grapheme> grapheme_clusters(std::string_view text) {
    std::vector<Grapheme> out;
    if (text.empty()) return out;
    detail::Utf16 u;
    u.assign(text);
    UErrorCode err = U_ZERO_ERROR;
    // The iterator reads the units of u in place, so u must be declared before it and outlive it.
    std::unique_ptr<UBreakIterator, BrkCierre> it(
        ubrk_open(UBRK_CHARACTER, "", u.units.data(), static_cast<std::int32_t>(u.units.size()), &err));
    if (U_FAILURE(err) || !it) {
        // No break iterator: one cluster per character keeps callers working.
        std::size_t i = 0;
        // These clusters stay marked None, so rangos_emoji finds no emoji on this path.
        while (i < text.size()) {
            std::size_t s = i;
            detail::next_char(text, i);
            out.push_back({s, i, EmojiPresentation::None});
        }
        return out;
    }
    std::int32_t prev = ubrk_first(it.get());
    // The last b is the end of the text, so byte_of needs an entry one past the last unit.
    for (std::int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
        Grapheme g{u.byte_of[static_cast<std::size_t>(prev)], u.byte_of[static_cast<std::size_t>(b)],
                   EmojiPresentation::None};
        g.emoji = detail::classify_cluster(text.substr(g.start, g.end - g.start));
        out.push_back(g);
        prev = b;
    }
    return out;
}

namespace detail {

// Scans the whole cluster, because a variation selector comes after the character it changes.
EmojiPresentation classify_cluster(std::string_view cluster) {
    bool fe0f = false, fe0e = false, emoji_prop = false;
    std::size_t i = 0;
    while (i < cluster.size()) {
        char32_t c = next_char(cluster, i);
        if (c == 0xFE0F) fe0f = true;
        else if (c == 0xFE0E) fe0e = true;
        else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI)) emoji_prop = true;
    }
    // U+FE0F wins over U+FE0E, and either wins over the Emoji property. The digit 1 has that
    // property, so alone it is Default, and with U+FE0F it is Color.
    return fe0f ? EmojiPresentation::Color
         : fe0e ? EmojiPresentation::Text
         : emoji_prop ? EmojiPresentation::Default
                      : EmojiPresentation::None;
}

// Default is not enough by itself: the digit 1 is Default, yet 0x31 is in no range of the table,
// so it stays text.
bool is_emoji_cluster(std::string_view cluster, EmojiPresentation p) {
    if (p == EmojiPresentation::Color) return true;
    if (p != EmojiPresentation::Default) return false;
    std::size_t i = 0;
    while (i < cluster.size())
        if (emoji::presentacion_emoji(next_char(cluster, i))) return true;
    return false;
}

}  // namespace detail

std::vector<std::pair<std::size_t, std::size_t>> rangos_emoji(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Grapheme& g : grapheme_clusters(text)) {
        // Cluster ends from ICU always lie on character boundaries; kept as a guard.
        if (g.start > g.end || !detail::is_char_boundary(text, g.start) || !detail::is_char_boundary(text, g.end))
            continue;
        if (!detail::is_emoji_cluster(text.substr(g.start, g.end - g.start), g.emoji)) continue;
        // Touching clusters merge: emoji at bytes 0 to 4 and 4 to 8 give one range 0 to 8, while a
        // space between them leaves 0 to 4 and 5 to 9.
        if (!out.empty() && out.back().second == g.start) out.back().second = g.end;
        else out.emplace_back(g.start, g.end);
    }
    return out;
}

}  // namespace pintra_text
