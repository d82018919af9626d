#pragma once
// The window shell a program runs on: the X11 shell; when it cannot open a display, the SDL
// shell from its module (loaded only then, so SDL's libraries are never mapped otherwise).
// Same thread rules as the shells. Error: both shells' texts.

#include <expected>
#include <memory>
#include <string>

#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

std::expected<std::unique_ptr<Shell>, std::string> crear_shell();

}  // namespace pintra_entrada
