// Seeding and watching the wheel policy.
#include "pintra_ui/rueda.hpp"

#include <cstdlib>
#include <mutex>

#include "pintra_entrada/rueda.hpp"
#include "sabro_config/sabro_config.hpp"
#include "sabro_config/watcher.hpp"

namespace pintra_ui::rueda {

namespace {
// Seeds the wheel policy once and then follows the configuration. The session is asked first: when
// a piece of XDG_CURRENT_DESKTOP is vistel, both flags are set to false and neither the
// configuration nor its watcher is touched. Otherwise the loaded configuration sets the flags, and
// the watcher sets them again from each configuration it delivers.
bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims blanks at both ends and folds ASCII capitals only, so " VisTel " matches and "vistel2"
// fails on its size.
bool es_vistel(std::string_view p) {
  while (!p.empty() && es_blanco(p.front())) p.remove_prefix(1);
  while (!p.empty() && es_blanco(p.back())) p.remove_suffix(1);
  constexpr std::string_view kVistel = "vistel";
  if (p.size() != kVistel.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kVistel[i]) return false;
  }
  return true;
}

std::once_flag una_vez_rueda;
// Lives until the process ends: never emptied.
std::optional<sabro_config::ConfigWatcher>* watcher_rueda = nullptr;
}  // namespace

bool sesion_aplica_rueda(std::optional<std::string_view> v) {
  if (!v) return false;
  std::string_view rest = *v;
  while (true) {
    auto pos = rest.find(':');
    // The variable is a colon-separated list: "x:Vistel" fails on "x" and matches on the second
    // piece. Without a colon left, substr takes the whole rest, so the last piece is tested before
    // the loop gives up.
    if (es_vistel(rest.substr(0, pos))) return true;
    if (pos == std::string_view::npos) return false;
    rest.remove_prefix(pos + 1);
  }
}

bool la_sesion_ya_aplica_la_rueda() {
  const char* v = std::getenv("XDG_CURRENT_DESKTOP");
  return sesion_aplica_rueda(v ? std::optional<std::string_view>(v) : std::nullopt);
}

std::pair<bool, bool> de_config(const sabro_config::SabroConfig& c) {
  return {c.entrada.raton_natural(), c.entrada.touchpad_natural()};
}

void sembrar_politica_rueda() {
  std::call_once(una_vez_rueda, [] {
    if (la_sesion_ya_aplica_la_rueda()) {
      pintra_entrada::fijar_politica_rueda(false, false);
      return;
    }
    {
      auto [r, t] = de_config(sabro_config::SabroConfig::load());
      pintra_entrada::fijar_politica_rueda(r, t);
    }
    auto w = sabro_config::ConfigWatcher::spawn([](sabro_config::SabroConfig c) {
      auto [r, t] = de_config(c);
      pintra_entrada::fijar_politica_rueda(r, t);
    });
    // A watcher that cannot start leaves the seeded policy in place, silently.
    if (w) watcher_rueda = new std::optional<sabro_config::ConfigWatcher>(std::move(*w));
  });
}

}  // namespace pintra_ui::rueda
