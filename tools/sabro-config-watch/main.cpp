// sabro-config-watch: follows the family settings and prints the effective record's
// key values at start and after every settled change. Secrets are never printed.
// Ends cleanly on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <registro/registro.hpp>

#include "sabro_config/capas.hpp"
#include "sabro_config/watcher.hpp"

namespace {

std::string valores(const sabro_config::SabroConfig& c) {
  std::string apagados;
  for (const auto& [nombre, activo] : c.modules) {
    if (activo) continue;
    if (!apagados.empty()) apagados += ',';
    apagados += nombre;
  }
  auto si_no = [](bool b) { return b ? "si" : "no"; };
  std::string out;
  out += "theme_variant=" + c.theme_variant;
  out += " accent=" + c.accent;
  out += " lang=" + c.lang;
  out += " dervol_opacidad=" + std::to_string(c.dervol_opacidad);
  out += " modulos_apagados=" + (apagados.empty() ? std::string("-") : apagados);
  out += std::string(" raton_natural=") + si_no(c.entrada.raton_natural());
  out += std::string(" touchpad_natural=") + si_no(c.entrada.touchpad_natural());
  out += " ias=" + std::to_string(c.ai.ias.size());
  return out;
}

std::mutex salida;

// The library's warnings (a settings file skipped and why, a watched folder gone) on
// standard error, one line each.
class AlError final : public registro::Sink {
 public:
  void write(const registro::Record& r) override {
    std::fprintf(stderr, "sabro-config-watch: %.*s\n", static_cast<int>(r.message.size()), r.message.data());
    std::fflush(stderr);
  }
};

void linea(std::string_view etiqueta, const sabro_config::SabroConfig& c) {
  std::lock_guard l(salida);
  std::printf("%.*s: %s\n", static_cast<int>(etiqueta.size()), etiqueta.data(), valores(c).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string_view a = argv[1];
    bool ayuda = a == "-h" || a == "--help";
    std::fprintf(ayuda ? stdout : stderr,
                 "uso: sabro-config-watch\n"
                 "  Imprime los valores clave de la configuración efectiva al inicio y tras\n"
                 "  cada cambio de config.json o context.json; termina con Ctrl-C.\n");
    return ayuda ? 0 : 2;
  }

  registro::set_max_level(registro::Level::Warn);
  registro::set_sink(std::make_shared<AlError>());

  // The watcher's threads start with the ending signals blocked, so that only sigwait
  // sees them once it runs; until then (the first load) they end the tool at once.
  sigset_t fin;
  sigemptyset(&fin);
  sigaddset(&fin, SIGINT);
  sigaddset(&fin, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &fin, nullptr);

  unsigned cambios = 0;
  auto watcher = sabro_config::ConfigWatcher::spawn([&cambios](sabro_config::SabroConfig c) {
    linea("cambio " + std::to_string(++cambios), c);
  });
  if (!watcher) {
    std::fprintf(stderr, "sabro-config-watch: no se puede vigilar: %s\n",
                 sabro_config::texto(watcher.error()).c_str());
    return 1;
  }
  {
    std::lock_guard l(salida);
    std::printf("vigilando: %s\n", sabro_config::config_dir()->c_str());
  }
  pthread_sigmask(SIG_UNBLOCK, &fin, nullptr);
  const auto primera = sabro_config::SabroConfig::load();
  pthread_sigmask(SIG_BLOCK, &fin, nullptr);
  linea("inicio", primera);

  int senal = 0;
  sigwait(&fin, &senal);
  return 0;  // the watcher is dropped (and its thread joined) on the way out
}
