// The runtime's measuring marks: calls to the installed observer, and the rest marks that
// PINTRA_LOG_REPOSO asks for.
#include "pintra_ui/marcas.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

namespace pintra_ui::marcas {
namespace {
Observador g_obs;

// PINTRA_LOG_REPOSO: unset, empty or "0" is off, "1" writes to stderr, anything else is a
// file appended to. Read at every mark (cheap next to a pass) so a change takes effect.
struct RegistroReposo {
  std::string valor;
  std::FILE* f = nullptr;
  std::uint64_t pase_us = 0;

  std::FILE* destino() {
    const char* v = std::getenv("PINTRA_LOG_REPOSO");
    const std::string_view ahora = v ? v : "";
    if (ahora != valor) {  // compared in place: no allocation per pass
      if (f && f != stderr) std::fclose(f);
      f = nullptr;
      valor = ahora;
      pase_us = 0;  // a pass begun before the switch is not marked
      if (valor == "1") f = stderr;
      else if (!valor.empty() && valor != "0") f = std::fopen(valor.c_str(), "a");
    }
    return f;
  }
};
RegistroReposo g_registro;

std::uint64_t reloj_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000ull + std::uint64_t(ts.tv_nsec) / 1000ull;
}
}  // namespace

void instalar(Observador o) { g_obs = o; }

void entrada() {
  if (g_obs.entrada) g_obs.entrada();
}

void presente() {
  if (g_obs.presente) g_obs.presente();
}

void via(const char* descripcion) {
  if (g_obs.via) g_obs.via(descripcion);
}

void pase() {
  // The wall clock, which a script can read too, when the pass began.
  if (g_registro.destino()) g_registro.pase_us = reloj_us();
  if (g_obs.pase) g_obs.pase();
}

void reposo() {
  if (std::FILE* f = g_registro.destino(); f && g_registro.pase_us) {
    std::fprintf(f, "reposo %llu\n", static_cast<unsigned long long>(g_registro.pase_us));
    std::fflush(f);
  }
  if (g_obs.reposo) g_obs.reposo();
}

}  // namespace pintra_ui::marcas
