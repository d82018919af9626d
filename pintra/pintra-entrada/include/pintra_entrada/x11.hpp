#pragma once
// The X11 window shell, on Xlib (whose connection the presenter draws through) with the
// keyboard read through XKB. Only one may exist per process (it owns the SIGINT and SIGTERM
// handlers); it must be created, used and destroyed on one thread (wake excepted).
// Creation fails with a text when the display cannot be opened.
// Libraries it loads on demand, never while a program starts: libXcursor at the first cursor
// asked (the theme's images), libXi at the first idle wait (smooth scrolling). Windows are
// told ScaleFactorChanged (Xft.dpi / 96) when the desktop's resources change it.

#include <expected>
#include <memory>
#include <string>

#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

std::expected<std::unique_ptr<Shell>, std::string> crear_shell_x11();

}  // namespace pintra_entrada
