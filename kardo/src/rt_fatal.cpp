/*
 * Prints the message to stderr, flushes it, then aborts the process without returning.
 */
#include "kardo/rt_fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace kardo::rt {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kardo::rt
