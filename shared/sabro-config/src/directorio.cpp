// The per-user configuration directory and the layer file paths.
#include <cstdlib>

#include "sabro_config/capas.hpp"

namespace sabro_config {

namespace {

// An environment variable holding an absolute path, else none. Relative values are
// ignored: they would make the settings depend on the current directory.
std::optional<std::filesystem::path> ruta_absoluta_de(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> en_config_dir(const char* nombre) {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / nombre;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = ruta_absoluta_de("XDG_CONFIG_HOME")) return *xdg / "sabro";
  if (auto home = ruta_absoluta_de("HOME")) return *home / ".config" / "sabro";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_path() { return en_config_dir("config.json"); }
std::optional<std::filesystem::path> context_config_path() {
  return en_config_dir("context.json");
}
std::optional<std::filesystem::path> credenciales_config_path() {
  return en_config_dir("credenciales.json");
}
std::optional<std::filesystem::path> credentials_path() { return credenciales_config_path(); }

}  // namespace sabro_config
