// Module flags and theme names.
#include <array>
#include <string>

#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

bool SabroConfig::module_enabled(std::string_view nombre) const {
  auto it = modules.find(std::string(nombre));
  // A module with no entry counts as enabled; only a stored false turns it off.
  return it == modules.end() || it->second;
}

void SabroConfig::toggle_module(std::string_view nombre) {
  // An absent module is enabled, so its first toggle must store false; a second finds that entry
  // and flips it to true.
  auto [it, nuevo] = modules.try_emplace(std::string(nombre), false);
  if (!nuevo) it->second = !it->second;
}

std::optional<std::string_view> canonical_theme_name(std::string_view nombre) {
  struct Fila {
    std::string_view minusculas;
    std::string_view canonico;
  };
  static constexpr std::array<Fila, 5> kTemas{{
      {"aurora", "Aurora"},
      {"sunset", "Sunset"},
      {"light", "Light"},
      {"dark", "Dark"},
      {"marel", "Marel"},
  }};
  if (nombre.empty()) return std::nullopt;
  std::string minus(nombre);
  for (char& c : minus) {
    // Folds ASCII letters only, whatever the locale: "DARK" becomes "dark" and matches.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Fila& f : kTemas) {
    // The view points at a string literal, so it outlives `nombre`.
    if (f.minusculas == minus) return f.canonico;
  }
  return std::nullopt;
}

}  // namespace sabro_config
