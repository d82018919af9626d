#pragma once
// The settings folder's save lock: an advisory lock (flock) on a lock file inside the
// folder, held by one save from before it reads its base until its last file is in
// place, so two processes (or threads) saving at once never pair one's config.json with
// the other's credenciales.json. Readers never take it.

#include <chrono>
#include <expected>
#include <filesystem>

#include "sabro_config/error.hpp"

namespace sabro_config::detail {

// The lock file's name in the settings folder; created on first save and never removed
// (removing it would let two savers lock two different files).
inline constexpr const char* kArchivoCerrojo = ".guardar.lock";

// How long a save waits for another save to finish before it gives up. Tests shorten
// it; single-threaded use.
extern std::chrono::milliseconds espera_cerrojo;

class Cerrojo {
 public:
  // Takes the lock of folder `dir` (which must exist), waiting at most espera_cerrojo.
  // Io with EBUSY and the lock file's path when another save holds it that long; Io with
  // the system's errno when the lock file cannot be opened.
  static std::expected<Cerrojo, ConfigError> tomar(const std::filesystem::path& dir);

  Cerrojo(Cerrojo&& otro) noexcept : fd_(otro.fd_) { otro.fd_ = -1; }
  Cerrojo& operator=(Cerrojo&&) = delete;
  Cerrojo(const Cerrojo&) = delete;
  ~Cerrojo();  // releases the lock

 private:
  explicit Cerrojo(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace sabro_config::detail
