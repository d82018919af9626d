// The settings folder's save lock: bounded wait on an advisory lock file.
#include "cerrojo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace sabro_config::detail {

std::chrono::milliseconds espera_cerrojo{10000};

std::expected<Cerrojo, ConfigError> Cerrojo::tomar(const std::filesystem::path& dir) {
  const std::filesystem::path ruta = dir / kArchivoCerrojo;
  // Never through a link someone planted under the lock's name.
  int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ConfigError(ConfigError::Io, errno, ruta));
  Cerrojo cerrojo(fd);
  // flock, not fcntl locks: those are per process, so two threads of one program would
  // not exclude each other. Polled with a growing pause, so the wait stays bounded.
  const auto limite = std::chrono::steady_clock::now() + espera_cerrojo;
  auto pausa = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return cerrojo;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(ConfigError(ConfigError::Io, errno, ruta));
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora >= limite) return std::unexpected(ConfigError(ConfigError::Io, EBUSY, ruta));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pausa, limite - ahora));
    pausa = std::min(pausa * 2, std::chrono::milliseconds(50));
  }
}

Cerrojo::~Cerrojo() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace sabro_config::detail
