// Built-in defaults and the wheel-direction flags.
#include "recortar.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

std::string default_theme_variant() { return "aurora"; }
std::string default_accent() { return "bolir"; }
std::string default_lang() { return "es-PE"; }

// The map is built afresh on each call, so a caller can change its copy freely.
std::map<std::string, bool> default_modules() {
  return {{"vistel", true}, {"dervol", true}, {"mensaro", true},
          {"brunel", true}, {"corla", true},  {"fiduro", true}};
}

// Exact comparison with what `recortar` returns: an empty or unknown word gives false, not an
// error.
bool EntradaConfig::raton_natural() const { return detail::recortar(rueda_raton) == "natural"; }
bool EntradaConfig::touchpad_natural() const { return detail::recortar(rueda_touchpad) == "natural"; }

}  // namespace sabro_config
