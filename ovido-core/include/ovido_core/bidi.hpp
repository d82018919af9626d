#pragma once
// Names from outside (paths, files, symbols, projects) inside sentences of our own: a
// name written right to left, or holding bidirectional controls, must not reorder the
// words around it. Pure functions, any thread.

#include <string>
#include <string_view>

namespace ovido_core::bidi {

// A name to be joined with other words: one holding right-to-left letters or
// bidirectional controls comes back between U+2068 and U+2069 (its own unmatched isolate
// closers dropped, its open isolates closed), so that it can neither reorder nor reverse
// the words around it; any other name comes back unchanged. Invalid UTF-8 is kept as it is.
std::string aislar(std::string_view nombre);

}  // namespace ovido_core::bidi
