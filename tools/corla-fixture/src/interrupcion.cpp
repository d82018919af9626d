#include <csignal>

#include "interno.hpp"

namespace corla_fixture::interno {

namespace {

volatile std::sig_atomic_t senal_recibida = 0;

extern "C" void anotar_senal(int s) { senal_recibida = s; }

constexpr std::array<int, 3> kSenales = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

Interrupcion::Interrupcion() {
  senal_recibida = 0;
  struct sigaction sa {};
  sa.sa_handler = anotar_senal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kSenales.size(); ++i) ::sigaction(kSenales[i], &sa, &previas_[i]);
}

Interrupcion::~Interrupcion() {
  for (std::size_t i = 0; i < kSenales.size(); ++i) ::sigaction(kSenales[i], &previas_[i], nullptr);
}

int Interrupcion::senal() { return senal_recibida; }

}  // namespace corla_fixture::interno
