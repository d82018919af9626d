#pragma once
// White space as the batch records understand it: the Unicode White_Space code points
// (ASCII blanks, NEL, NBSP, the U+2000 block, line and paragraph separators, ...).
// Threads: pure functions over borrowed text.

#include <string_view>

namespace fasco_core {

// `s` without leading and trailing white space; a view into `s`. Bytes that are not
// well-formed UTF-8 are never white space, so they stop the trim.
std::string_view recortar(std::string_view s);

// True when `s` is empty or holds only white space.
bool en_blanco(std::string_view s);

}  // namespace fasco_core
