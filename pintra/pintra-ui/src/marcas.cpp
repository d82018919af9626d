// The runtime's measuring marks: calls to the installed observer.
#include "pintra_ui/marcas.hpp"

namespace pintra_ui::marcas {
namespace {
Observador g_obs;
}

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
  if (g_obs.pase) g_obs.pase();
}

void reposo() {
  if (g_obs.reposo) g_obs.reposo();
}

}  // namespace pintra_ui::marcas
