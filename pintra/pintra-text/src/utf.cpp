/*
 * Decodes UTF-8 through ICU and converts it to UTF-16 while noting the byte each unit came from.
 * Utf16::assign runs next_char over the text to fill two parallel vectors, and unit_of searches
 * them to turn byte offsets into unit indices, so assign comes first. The character tests keep no
 * state.
 */
#include "utf.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pintra_text::detail {

char32_t next_char(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto len = static_cast<std::int32_t>(s.size());
    auto pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    // Reads the first byte without a bounds check, so `i` must be below s.size(). Ill-formed input
    // makes `c` negative.
    U8_NEXT(p, pos, len, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_char_boundary(std::string_view s, std::size_t i) {
    if (i == 0 || i >= s.size()) return i <= s.size();
    return (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80;
}

void Utf16::assign(std::string_view s) {
    units.clear();
    byte_of.clear();
    units.reserve(s.size());
    byte_of.reserve(s.size() + 1);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t c = next_char(s, i);
        if (c >= 0x10000) {
            // 0xD7C0 is 0xD800 less 0x10000 >> 10. U+1F600 gives D83D, then DE00.
            units.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
            units.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
            byte_of.push_back(static_cast<std::uint32_t>(at));
            byte_of.push_back(static_cast<std::uint32_t>(at));
        } else {
            units.push_back(static_cast<UChar>(c));
            byte_of.push_back(static_cast<std::uint32_t>(at));
        }
    }
    // This end entry lets unit_of(s.size()) return units.size().
    byte_of.push_back(static_cast<std::uint32_t>(s.size()));
}

// In "añb" byte_of is {0, 1, 3, 4}, so byte 2, inside "ñ", gives unit 2.
std::int32_t Utf16::unit_of(std::size_t byte) const {
    auto it = std::lower_bound(byte_of.begin(), byte_of.end(), static_cast<std::uint32_t>(byte));
    return static_cast<std::int32_t>(it - byte_of.begin());
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_word_separator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1361 || c == 0x10100 || c == 0x10101 || c == 0x1039F ||
           c == 0x1091F;
}

bool is_ignorable_for_coverage(char32_t c) {
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF))
        return true;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

}  // namespace pintra_text::detail
