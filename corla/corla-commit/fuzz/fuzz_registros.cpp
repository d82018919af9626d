// libFuzzer entry point over every record decoder; built by scripts/fuzz-records.sh.
#include "registros_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return registros_fuzz::probar(data, size);
}
