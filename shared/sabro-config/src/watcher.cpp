// ConfigWatcher: the layer directory watchers plus the debounce thread.
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "canal.hpp"
#include "sabro_config/capas.hpp"
#include "sabro_config/watcher.hpp"
#include "vigia.hpp"
#include "watcher_detail.hpp"

namespace sabro_config {

struct ConfigWatcher::Estado {
  std::vector<std::unique_ptr<detail::VigiaDirectorio>> vigias;  // user first
  std::thread debounce;                                          // absent if it never started

  ~Estado() {
    // Dropping the watchers releases the last senders; the debounce thread then sees
    // the channel disconnected at its next wait and ends.
    vigias.clear();
    if (!debounce.joinable()) return;
    if (debounce.get_id() == std::this_thread::get_id()) {
      debounce.detach();  // dropped from its own callback: the thread owns all it uses
    } else {
      debounce.join();
    }
  }
};

struct ConfigWatcherFabrica {
  static ConfigWatcher crear(std::unique_ptr<ConfigWatcher::Estado> e) {
    return ConfigWatcher(std::move(e));
  }
};

ConfigWatcher::ConfigWatcher(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ConfigWatcher::ConfigWatcher(ConfigWatcher&&) noexcept = default;
ConfigWatcher& ConfigWatcher::operator=(ConfigWatcher&&) noexcept = default;
ConfigWatcher::~ConfigWatcher() = default;

namespace detail {

namespace {

// Body of the debounce thread. Owns everything it touches, so it may outlive the
// ConfigWatcher when that is dropped from inside the callback.
void debounce_loop(Canal::Receptor receptor, ConfigWatcher::Callback callback,
                   OpcionesVigia opciones) {
  // Linux thread names hold 15 bytes: "sabro-config-debounce" is cut to its prefix.
  pthread_setname_np(pthread_self(), std::string("sabro-config-debounce").substr(0, 15).c_str());
  using R = Canal::Receptor::Resultado;
  auto tomado = [&] {
    if (opciones.al_recibir) opciones.al_recibir();
  };
  for (;;) {
    if (receptor.recibir() == R::Desconectado) return;
    tomado();
    for (;;) {  // settle: every further signal restarts the quiet time
      R r = receptor.recibir_por(opciones.quietud);
      if (r == R::Desconectado) return;
      if (r == R::Plazo) break;
      tomado();
    }
    callback(SabroConfig::load());
  }
}

}  // namespace

std::expected<ConfigWatcher, ConfigError> spawn_con_opciones(ConfigWatcher::Callback callback,
                                                             OpcionesVigia opciones) {
  auto [emisor, receptor] = Canal::crear();
  auto estado = std::make_unique<ConfigWatcher::Estado>();

  auto usuario = user_config_path();
  if (!usuario) return std::unexpected(ConfigError::NoConfigDir);
  auto v = spawn_layer_watcher(*usuario, /*crear=*/true, emisor);
  if (!v) return std::unexpected(v.error());
  estado->vigias.push_back(std::move(*v));

  if (auto contexto = context_config_path()) {
    auto c = spawn_layer_watcher(*contexto, /*crear=*/true, emisor);
    if (!c) return std::unexpected(c.error());
    estado->vigias.push_back(std::move(*c));
  }

  try {
    estado->debounce =
        std::thread(debounce_loop, std::move(receptor), std::move(callback), std::move(opciones));
  } catch (const std::system_error&) {
    // Spawning still succeeds; without the thread nobody is ever called back.
  }
  return ConfigWatcherFabrica::crear(std::move(estado));
  // `emisor` ends here: from now on only the handlers hold senders.
}

}  // namespace detail

std::expected<ConfigWatcher, ConfigError> ConfigWatcher::spawn(Callback callback) {
  return detail::spawn_con_opciones(std::move(callback), {});
}

}  // namespace sabro_config
