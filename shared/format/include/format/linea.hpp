#pragma once
// One text as a field of a tab-separated output line: tab, line feed, carriage return and
// backslash are written \t \n \r \\, so a field never splits its line or its neighbours.
// Threads: a pure function.

#include <string>
#include <string_view>

namespace format {

std::string escapar_campo(std::string_view s);

}  // namespace format
