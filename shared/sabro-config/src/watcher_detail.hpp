#pragma once
// Knobs of the settings watcher that only tests turn: the quiet time, and an observer
// of every signal the debounce thread takes (so a test knows the thread is settling).

#include <chrono>
#include <expected>
#include <functional>

#include "sabro_config/watcher.hpp"

namespace sabro_config::detail {

inline constexpr std::chrono::milliseconds kQuietudPorDefecto{200};

struct OpcionesVigia {
  std::chrono::milliseconds quietud = kQuietudPorDefecto;
  std::function<void()> al_recibir;  // called on the debounce thread per signal taken
};

std::expected<ConfigWatcher, ConfigError> spawn_con_opciones(ConfigWatcher::Callback callback,
                                                             OpcionesVigia opciones);

}  // namespace sabro_config::detail
