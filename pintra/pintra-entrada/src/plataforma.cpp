// Choosing the window shell, and loading the SDL shell's module on demand.
#include <dlfcn.h>

#include <cstdlib>

#include "pintra_entrada/plataforma.hpp"
#include "pintra_entrada/sdl.hpp"
#include "pintra_entrada/x11.hpp"

namespace pintra_entrada {

std::expected<std::unique_ptr<Shell>, std::string> crear_shell_sdl() {
  // RTLD_LOCAL: SDL's symbols stay out of the program's namespace. Never closed: SDL keeps
  // threads and handlers of its own for the process's life.
  void* h = ::dlopen(kModuloSdl, RTLD_NOW | RTLD_LOCAL);
#ifdef PINTRA_ENTRADA_SDL_DIR
  // The program's run path finds the module only when dlopen's caller is the program: a
  // sanitizer's dlopen wrapper is the caller there, so the build's folder is tried as well.
  if (!h) h = ::dlopen(PINTRA_ENTRADA_SDL_DIR "/" PINTRA_ENTRADA_SDL_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
  if (!h) {
    const char* why = ::dlerror();
    return std::unexpected("no se pudo cargar " + std::string(kModuloSdl) + " (" + (why ? why : "?") + ")");
  }
  void* f = ::dlsym(h, kSimboloSdl);
  if (!f) return std::unexpected(std::string(kModuloSdl) + " no define " + kSimboloSdl);
  return reinterpret_cast<CrearShellSdl>(f)();
}

std::expected<std::unique_ptr<Shell>, std::string> crear_shell() {
  auto x = crear_shell_x11();
  if (x) return x;
  // SDL drives X11 too, so without a display it fails as well: it is only tried when some
  // display is announced at all.
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  const char* dpy = std::getenv("DISPLAY");
  if ((!wl || !*wl) && (!dpy || !*dpy)) return x;
  auto s = crear_shell_sdl();
  if (s) return s;
  return std::unexpected(x.error() + "; SDL: " + s.error());
}

}  // namespace pintra_entrada
