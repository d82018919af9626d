// libFuzzer entry point over every decoder of the integrity layer; built by
// scripts/fuzz-integridad.sh.
#include "integridad_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return integridad_fuzz::probar(data, size);
}
