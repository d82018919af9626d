// Loading the AT-SPI bridge module on first use: ATK, atk-bridge and the D-Bus stack are
// mapped only by a program that reaches an accessibility bus.
#include <dlfcn.h>

#include <cstdio>

#include "pintra_ui/a11y/atspi.hpp"

namespace pintra_ui::a11y {

std::expected<AtspiCreate, AtspiError> load_atspi_bridge(const char* module) {
  // RTLD_LOCAL: the module's GLib-typed symbols stay out of the program's namespace. It
  // is never closed: its GType registrations and bridge thread live until exit.
  void* h = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "pintra: accesibilidad desactivada: no se pudo cargar %s (%s)\n", module,
                 why ? why : "?");
    return std::unexpected(AtspiError::ModuleMissing);
  }
  void* f = ::dlsym(h, kAtspiCreateSymbol);
  if (!f) {
    std::fprintf(stderr, "pintra: accesibilidad desactivada: %s no define %s\n", module, kAtspiCreateSymbol);
    return std::unexpected(AtspiError::ModuleInvalid);
  }
  return reinterpret_cast<AtspiCreate>(f);
}

}  // namespace pintra_ui::a11y
