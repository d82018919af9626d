#pragma once
// Test helpers: a private temporary configuration home (XDG_CONFIG_HOME points into a
// fresh temporary directory, so the real user's settings are never touched) and file
// writers. Environment changes happen only while no watcher thread runs.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "prueba/dir_temporal.hpp"

namespace sabro_config::prueba {

class VariableTemporal {
 public:
  VariableTemporal(const char* nombre, std::optional<std::string> valor) : nombre_(nombre) {
    if (const char* v = ::getenv(nombre)) previo_ = v;
    if (valor) {
      ::setenv(nombre, valor->c_str(), 1);
    } else {
      ::unsetenv(nombre);
    }
  }
  ~VariableTemporal() {
    if (previo_) {
      ::setenv(nombre_, previo_->c_str(), 1);
    } else {
      ::unsetenv(nombre_);
    }
  }
  VariableTemporal(const VariableTemporal&) = delete;
  VariableTemporal& operator=(const VariableTemporal&) = delete;

 private:
  const char* nombre_;
  std::optional<std::string> previo_;
};

using DirTemporal = ::prueba::DirTemporal;

inline void escribir(const std::filesystem::path& ruta, std::string_view contenido) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
  f.close();
  if (!f) std::abort();
}

// A save as editors make it: write a temporary sibling, then rename it over the file.
inline void guardar_atomico(const std::filesystem::path& ruta, std::string_view contenido) {
  std::filesystem::path tmp = ruta;
  tmp += ".tmp";
  escribir(tmp, contenido);
  std::filesystem::rename(tmp, ruta);
}

// XDG_CONFIG_HOME at a fresh temporary directory; config() is its "sabro" folder.
class HogarTemporal {
 public:
  HogarTemporal() : xdg_("XDG_CONFIG_HOME", dir_.ruta().string()), home_("HOME", dir_.ruta().string()) {}
  std::filesystem::path raiz() const { return dir_.ruta(); }
  std::filesystem::path config() const { return dir_.ruta() / "sabro"; }
  void crear() const { std::filesystem::create_directories(config()); }
  void archivo(std::string_view nombre, std::string_view contenido) const {
    crear();
    escribir(config() / nombre, contenido);
  }

 private:
  DirTemporal dir_;
  VariableTemporal xdg_;
  VariableTemporal home_;
};

}  // namespace sabro_config::prueba
