#pragma once
// A violated internal invariant stops the program with a fixed message naming the operation.

#include <cstdio>
#include <cstdlib>

namespace pintra_raster::detail {

[[noreturn]] inline void invariant(const char* what) {
  std::fprintf(stderr, "pintra_raster: %s\n", what);
  std::abort();
}

}  // namespace pintra_raster::detail
