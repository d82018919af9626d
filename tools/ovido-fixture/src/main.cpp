// ovido-fixture PRESET DIR
#include <cstdio>

#include "presets.hpp"

// Passes the preset and folder to `escribir`; exits 2 on a wrong argument count, 1 on a write
// error.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("uso: ovido-fixture demo|empty|torn|second|largos|big:N|ancho:N CARPETA\n", stderr);
    return 2;
  }
  if (auto r = ovido_fixture::escribir(argv[1], argv[2]); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
