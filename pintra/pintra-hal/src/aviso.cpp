#include "pintra_hal/aviso.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace pintra_hal::aviso {

std::atomic<bool> ENMUDECIDO{false};

namespace {
std::mutex g_stderr;
}

void escribir(std::string_view mensaje) {
  if (ENMUDECIDO.load()) return;
  std::string linea(mensaje);
  linea += '\n';
  std::lock_guard lk(g_stderr);
  // Written straight to the descriptor so that a closed pipe is seen as EPIPE (with SIGPIPE
  // ignored or blocked; otherwise the signal ends the process before we can mute).
  std::size_t hecho = 0;
  while (hecho < linea.size()) {
    auto n = ::write(STDERR_FILENO, linea.data() + hecho, linea.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) ENMUDECIDO.store(true);
      return;
    }
    hecho += static_cast<std::size_t>(n);
  }
}

bool enmudecido() { return ENMUDECIDO.load(); }

}  // namespace pintra_hal::aviso
