#pragma once
// Helpers shared by this library's tests: a scratch directory, hex, outside commands,
// and a byte tree whose writes or reads can be made to fail.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_store/arbol_bytes.hpp"
#include "prueba/comandos.hpp"     // hay_comando, salida_de
#include "prueba/dir_temporal.hpp"  // DirTemporal, escribir
#include "prueba/hex.hpp"          // hex, a_hex

namespace prueba {

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// An in-memory tree whose operations fail, with an engine I/O error, whenever the
// predicate says so for the key.
class ArbolQueFalla final : public corla_store::arbol_bytes::ArbolBytes {
 public:
  using Pred = std::function<bool(codec::ByteView clave)>;
  Pred falla_get = [](codec::ByteView) { return false; };
  Pred falla_insert = [](codec::ByteView) { return false; };
  corla_store::arbol_bytes::MemArbolBytes mem;

  static corla_store::error::StoreError error() {
    return corla_store::error::StoreError::kardo(
        kardo::result::Error::io(kardo::io::IoError::custom(kardo::io::ErrorKind::Other, "disco roto")));
  }
  corla_store::error::Resultado<std::optional<codec::Bytes>> get(codec::ByteView c) const override {
    if (falla_get(c)) return std::unexpected(error());
    return mem.get(c);
  }
  corla_store::error::Resultado<void> insert(codec::ByteView c, codec::ByteView v) override {
    if (falla_insert(c)) return std::unexpected(error());
    return mem.insert(c, v);
  }
};

}  // namespace prueba

namespace corla_store::error {
// Readable failures in test output.
inline void PrintTo(const StoreError& e, std::ostream* os) { *os << e.debug(); }
}  // namespace corla_store::error
