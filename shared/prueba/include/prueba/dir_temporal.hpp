#pragma once
// Test support: a fresh temporary directory removed with everything in it when the value
// goes away, and one-call file writer and reader. Tests only; aborts when no directory can
// be made.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace prueba {

class DirTemporal {
 public:
  explicit DirTemporal(std::string_view nombre = "ovido-prueba") {
    std::string p = (std::filesystem::temp_directory_path() / (std::string(nombre) + "-XXXXXX")).string();
    if (!::mkdtemp(p.data())) std::abort();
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

// Writes `contenido` to `ruta`, creating its parent directories and replacing any file.
inline void escribir(const std::filesystem::path& ruta, std::string_view contenido) {
  std::filesystem::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << contenido;
}

// The bytes of the file at `ruta` as they are, through stdio (never through the code
// under test); empty when it cannot be opened.
inline std::string leer(const std::filesystem::path& ruta) {
  std::string out;
  if (std::FILE* f = std::fopen(ruta.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace prueba
