#pragma once
// Follows the user and context settings files ("config.json", "context.json") while a
// program runs: every creation, modification, rename or removal of one of them is a
// signal; once signals have been quiet for 200 ms the effective record is loaded
// (SabroConfig::load) and handed to the callback. "credenciales.json", other names,
// other letter case and subdirectories are not watched.

#include <expected>
#include <functional>
#include <memory>

#include "sabro_config/error.hpp"
#include "sabro_config/sabro_config.hpp"

namespace sabro_config {

class ConfigWatcher {
 public:
  // Called on the debounce thread ("sabro-config-debounce"), one call at a time, never
  // before the first change after spawn. It must arrange itself any access to state of
  // other threads.
  using Callback = std::move_only_function<void(SabroConfig)>;

  // Creates the configuration directory (with missing ancestors, each mode 0700 like a
  // save's) when absent and starts watching. Errors: NoConfigDir (no directory; nothing created), Io (the directory
  // cannot be created), Watch (the notification service failed). If the debounce
  // thread cannot start, spawn still succeeds and the callback is never called.
  static std::expected<ConfigWatcher, ConfigError> spawn(Callback callback);

  ConfigWatcher(ConfigWatcher&&) noexcept;
  ConfigWatcher& operator=(ConfigWatcher&&) noexcept;
  // Stops watching and joins the debounce thread: a pending settle ends without a
  // callback, a callback under way is finished first. Dropping the watcher from inside
  // its own callback is allowed (the thread is then left to end by itself).
  ~ConfigWatcher();

  struct Estado;  // opaque

 private:
  explicit ConfigWatcher(std::unique_ptr<Estado> estado);
  std::unique_ptr<Estado> estado_;
  friend struct ConfigWatcherFabrica;
};

}  // namespace sabro_config
