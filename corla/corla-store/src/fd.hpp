#pragma once
// Private helpers over POSIX descriptors: an owning descriptor, whole reads and writes
// that retry on EINTR and short transfers. Errors are errno values.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>

#include "format/codec.hpp"

namespace corla_store::fd {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports close's own error (0 when fine).
  int cerrar() {
    int f = release();
    if (f < 0) return 0;
    return ::close(f) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Reads to end of file; `esperado` only sizes the first allocation.
inline std::expected<codec::Bytes, int> leer_todo(int fd, std::size_t esperado) {
  codec::Bytes out;
  out.resize(esperado + 1);
  std::size_t n = 0;
  for (;;) {
    if (n == out.size()) out.resize(out.size() * 2 + 4096);
    ssize_t r = ::read(fd, out.data() + n, out.size() - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  out.resize(n);
  return out;
}

// Writes every byte; 0 or the errno of the failure.
inline int escribir_todo(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t n = 0;
  while (n < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + n, bytes.size() - n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    n += static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace corla_store::fd
