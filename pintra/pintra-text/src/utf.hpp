// UTF-8 helpers shared by the text sources: decoding with a replacement for invalid bytes and
// conversion to UTF-16 (for ICU) with the byte offset of every UTF-16 unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>

namespace pintra_text::detail {

// Decodes the character at `i`; advances `i`. An invalid byte yields U+FFFD and one byte.
char32_t next_char(std::string_view s, std::size_t& i);

// Whether `i` is a character boundary of `s` (start, end, or not a continuation byte).
bool is_char_boundary(std::string_view s, std::size_t i);

struct Utf16 {
    std::vector<UChar> units;
    std::vector<std::uint32_t> byte_of;  // units.size() + 1 entries; last = byte length
    void assign(std::string_view s);
    // UTF-16 index of a byte offset (first unit at or after it).
    std::int32_t unit_of(std::size_t byte) const;
};

// Unicode White_Space.
bool is_white_space(char32_t c);
// Characters that separate words for word spacing and justification (CSS word-separator set).
bool is_word_separator(char32_t c);
// Characters that take no glyph of their own when choosing a font (joiners, selectors, ...).
bool is_ignorable_for_coverage(char32_t c);

}  // namespace pintra_text::detail
