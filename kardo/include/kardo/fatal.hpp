#pragma once
// Stops the program on a violated engine invariant. The message names what broke;
// it goes to standard error as "kardo fatal: <message>" and the process aborts.

#include <string_view>

namespace kardo {

[[noreturn]] void fatal(std::string_view message);

}  // namespace kardo
