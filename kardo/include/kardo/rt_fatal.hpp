#pragma once
// Stop for violated invariants of the concurrency runtime: the message (a fixed text
// naming the operation) goes to standard error, then the process aborts. Never returns.

#include <string_view>

namespace kardo::rt {

[[noreturn]] void fatal(std::string_view message);

}  // namespace kardo::rt
