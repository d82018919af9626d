#pragma once
// Helpers for the history tests: a temporary directory, whole-file reads and writes, and
// byte-level construction of records independent of the writer.

#include <cstdint>
#include <filesystem>
#include <string>

#include "fasco_store/historial.hpp"

namespace prueba {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at scope end.
class DirTemporal {
 public:
  DirTemporal();
  ~DirTemporal();
  DirTemporal(const DirTemporal&) = delete;
  DirTemporal& operator=(const DirTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::string& nombre) const { return ruta_ / nombre; }

 private:
  std::filesystem::path ruta_;
};

codec::Bytes leer(const std::filesystem::path& p);
void escribir(const std::filesystem::path& p, const codec::Bytes& datos);
void anexar(codec::Bytes& a, const codec::Bytes& b);

// The four little-endian bytes of `n`.
codec::Bytes le32(std::uint32_t n);
// One record as it must stand on disk: le32(body size) + body.
codec::Bytes registro(const fasco_store::Entrada& e);
// A small, distinct batch and entry for index `i`.
fasco_core::Tanda tanda(int i);
fasco_store::Entrada entrada(int i, std::uint64_t numero);

}  // namespace prueba
