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

namespace prueba {

// A fresh directory under the system's temporary directory, removed with its content.
class DirTemporal {
 public:
  DirTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "corla-store-XXXXXX").string();
    char* p = ::mkdtemp(plantilla.data());
    if (!p) std::abort();
    ruta_ = p;
  }
  ~DirTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  DirTemporal(const DirTemporal&) = delete;
  DirTemporal& operator=(const DirTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

inline void escribir(const std::filesystem::path& p, std::string_view contenido) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
}

inline std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    if (h[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(val(h[i]) * 16 + val(h[i + 1])));
  }
  return out;
}

inline std::string a_hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

inline bool hay_comando(const char* nombre) {
  std::string cmd = std::string("command -v ") + nombre + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::string salida_de(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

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
