// Warning writer: one write per line under a process-wide lock; EPIPE mutes for good.
#include "pintra_hal/aviso.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>
#include <unistd.h>

namespace pintra_hal::aviso {

std::atomic<bool> ENMUDECIDO{false};

namespace {
std::mutex g_stderr_lock;
std::once_flag g_sigpipe_once;
}  // namespace

void ignorar_sigpipe() {
  std::call_once(g_sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool enmudecido() { return ENMUDECIDO.load(std::memory_order_acquire); }

void escribir(std::string_view message) {
  if (enmudecido()) return;
  ignorar_sigpipe();
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(g_stderr_lock);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) ENMUDECIDO.store(true, std::memory_order_release);
      return;  // any other error is dropped
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace pintra_hal::aviso
