#pragma once
// The X11 window shell, on Xlib (whose connection the presenter draws through) with the
// keyboard read through XKB. Only one may exist per process (it owns the SIGINT, SIGTERM and
// SIGHUP handlers: each asks the program to end, as a Quit event, unless the program or its
// parent had set the signal's handling); it must be created, used and destroyed on one
// thread (wake excepted).
// Creation fails with a text when the display cannot be opened.
// Libraries it loads on demand, never while a program starts: libXcursor at the first cursor
// asked (the theme's images), libXi at the first idle wait (smooth scrolling). Windows are
// made at the desktop's scale (Xft.dpi / 96: the size a window is asked at is logical) and told
// ScaleFactorChanged when the desktop's resources change it.
// When XMODIFIERS names an input method ("@im=NAME"), its XIM server is opened at the first
// idle wait, or when it starts later (and again after it restarts); the text it commits
// comes as a character key pressed and released. Opening it sets LC_CTYPE from the
// environment for the call's length when the program left it "C" (Xlib opens a method for
// the current locale), which other threads reading the locale then could see.

#include <expected>
#include <memory>
#include <string>

#include "pintra_entrada/shell.hpp"

namespace pintra_entrada {

std::expected<std::unique_ptr<Shell>, std::string> crear_shell_x11();

}  // namespace pintra_entrada
