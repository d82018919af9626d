#pragma once
// The SDL2 window shell (X11 video driver), the fallback when the X11 shell cannot open a
// display. It lives in its own module (libpintra_entrada_sdl.so, found through the program's
// run path), loaded by the first call, so SDL and everything it links are mapped only
// then. Only one may exist per process; it must be created, used and destroyed on the main
// thread (wake excepted). SIGINT, SIGTERM and SIGHUP each ask the program to end, as a
// Quit event, unless the program or its parent had set the signal's handling; the default
// action is back once the shell is gone (SIGHUP reaches it through a thread of the shell's
// own, which takes no signal). Creation fails with SDL's error text when no display is
// reachable, with the loader's text when the module cannot be loaded, or with a text when
// that thread cannot be started.

#include <expected>
#include <memory>
#include <string>

#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

std::expected<std::unique_ptr<Shell>, std::string> crear_shell_sdl();

// The module's file name and its entry point's symbol.
inline constexpr const char* kModuloSdl = "libpintra_entrada_sdl.so";
inline constexpr const char* kSimboloSdl = "pintra_entrada_crear_shell_sdl";
using CrearShellSdl = std::expected<std::unique_ptr<Shell>, std::string> (*)();

}  // namespace pintra_entrada
