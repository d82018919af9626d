// Emoji presentation: the built-in table of code points shown as emoji by default and the byte
// ranges of a text's emoji clusters, to which the emoji generic family is applied.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "pintra_text/layout.hpp"

namespace pintra_text {

namespace emoji {
// Whether a code point has default emoji presentation (81 inclusive ranges, binary search).
bool presentacion_emoji(char32_t c);
}  // namespace emoji

// Grapheme clusters of a UTF-8 text (ICU) with their emoji presentation: Color when U+FE0F is
// in the cluster, Text when U+FE0E is, Default when a code point has the Emoji property,
// else None. Invalid UTF-8 bytes count as one character each.
std::vector<Grapheme> grapheme_clusters(std::string_view text);

// Byte ranges of the emoji clusters of a text, in text order; adjacent clusters merge.
std::vector<std::pair<std::size_t, std::size_t>> rangos_emoji(std::string_view text);

}  // namespace pintra_text
