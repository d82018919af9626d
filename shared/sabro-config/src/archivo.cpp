// File primitives of the settings library: warnings and private directories.
//
// Sections: warnings, directories.
#include "archivo.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <registro/registro.hpp>

#include "citar.hpp"

namespace sabro_config::detail {

// ---- warnings -----------------------------------------------------------------------

void avisar(std::string_view mensaje, const std::filesystem::path& ruta, std::string_view error) {
  std::string citada, error_citado;
  detalle::citar(citada, ruta.native());
  // Quoted alike: a member's path may name a free map's entry, whose name can hold anything.
  detalle::citar(error_citado, error);
  registro::warn("sabro_config", "{} path={} error={}", mensaje, citada, error_citado);
}

// ---- directories --------------------------------------------------------------------

std::expected<void, int> crear_directorios(const std::filesystem::path& dir) {
  std::filesystem::path actual;
  for (const std::filesystem::path& parte : dir) {
    actual /= parte;
    if (::mkdir(actual.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err != EEXIST) return std::unexpected(err);
    struct stat st {};
    if (::stat(actual.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  }
  return {};
}

}  // namespace sabro_config::detail
