/*
 * Wraps the system calls behind a durable append: exclusive lock, full write, positioned read and
 * sync. Failures come back as errno values, and these calls are repeated when a signal interrupts
 * them.
 */
#include "archivo.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <system_error>

namespace fasco_store::archivo {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

int bloquear(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int escribir_todo(int fd, const std::uint8_t* datos, std::size_t n, bool* sin_avance) {
  std::size_t hechos = 0;
  while (hechos < n) {
    ssize_t r = ::write(fd, datos + hechos, n - hechos);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) {
      if (sin_avance) *sin_avance = true;
      return EIO;
    }
    hechos += static_cast<std::size_t>(r);
  }
  return 0;
}

std::expected<std::vector<std::uint8_t>, int> leer_en(int fd, std::uint64_t desde, std::uint64_t n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  std::size_t hechos = 0;
  while (hechos < out.size()) {
    ssize_t r = ::pread(fd, out.data() + hechos, out.size() - hechos, static_cast<off_t>(desde + hechos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    hechos += static_cast<std::size_t>(r);
  }
  // A file that ends early gives a shorter vector, not an error: asking for 10 bytes where 6
  // remain returns 6, so callers must compare sizes.
  out.resize(hechos);
  return out;
}

int sincronizar(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string texto_os(int err) { return std::system_category().message(err); }

}  // namespace fasco_store::archivo
