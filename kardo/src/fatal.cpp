/*
 * Prints a message to stderr and aborts the process without unwinding or returning.
 */
#include "kardo/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace kardo {

void fatal(std::string_view message) {
  std::fprintf(stderr, "kardo fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kardo
