#pragma once
// The SDL2 window shell (X11 video driver). Only one may exist per process; it must be
// created, used and destroyed on the main thread (wake excepted). Creation fails with
// SDL's error text when no display is reachable.

#include <expected>
#include <memory>
#include <string>

#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

std::expected<std::unique_ptr<Shell>, std::string> crear_shell_sdl();

}  // namespace pintra_entrada
