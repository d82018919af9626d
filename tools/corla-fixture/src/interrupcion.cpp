#include <atomic>
#include <cerrno>
#include <csignal>

#include "interno.hpp"

namespace corla_fixture::interno {

namespace {

// Atomic, not a volatile flag: the signal may land on any thread of the process (the
// engine's own among them) while the main thread reads it.
std::atomic<int> senal_recibida{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

// Leaves errno as it found it: the thread it interrupts may be about to read its own.
extern "C" void anotar_senal(int s) {
  const int errno_previo = errno;
  senal_recibida.store(s, std::memory_order_relaxed);
  errno = errno_previo;
}

constexpr std::array<int, 3> kSenales = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

Interrupcion::Interrupcion() {
  senal_recibida.store(0, std::memory_order_relaxed);
  struct sigaction sa {};
  sa.sa_handler = anotar_senal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kSenales.size(); ++i) ::sigaction(kSenales[i], &sa, &previas_[i]);
}

Interrupcion::~Interrupcion() {
  for (std::size_t i = 0; i < kSenales.size(); ++i) ::sigaction(kSenales[i], &previas_[i], nullptr);
}

int Interrupcion::senal() { return senal_recibida.load(std::memory_order_relaxed); }

}  // namespace corla_fixture::interno
