#pragma once
// Thin POSIX file helpers shared by the reader and the writer.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace fasco_store::archivo {

// Owns one file descriptor; closing releases any flock held through it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// flock(LOCK_EX), retried on EINTR. Returns 0 or errno.
int bloquear(int fd);

// Writes all `n` bytes at `datos`, going on after partial writes and EINTR. Returns 0 or
// errno; a write that accepts nothing is EIO, with `*sin_avance` set when given.
int escribir_todo(int fd, const std::uint8_t* datos, std::size_t n, bool* sin_avance = nullptr);

// Reads `n` bytes at offset `desde`; fewer only when the file ends first. errno on failure.
std::expected<std::vector<std::uint8_t>, int> leer_en(int fd, std::uint64_t desde, std::uint64_t n);

// fsync, retried on EINTR. Returns 0 or errno.
int sincronizar(int fd);

// The operating system's text for an errno value.
std::string texto_os(int err);

}  // namespace fasco_store::archivo
