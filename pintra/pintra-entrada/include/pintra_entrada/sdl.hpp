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

// While it lives, and only when no session bus exists, points libdbus at an address that
// refuses at once, so that SDL's start-up (crear_shell_sdl, which holds one itself) does
// not autolaunch a bus; the environment is restored at its end. It sets and clears an
// environment variable: make and drop it on the main thread while no other thread runs.
// Nested guards are harmless (the inner one sees the variable and does nothing).
class SinAutolanzarBus {
 public:
  SinAutolanzarBus();
  ~SinAutolanzarBus();
  SinAutolanzarBus(const SinAutolanzarBus&) = delete;
  SinAutolanzarBus& operator=(const SinAutolanzarBus&) = delete;

 private:
  bool activo_;
};

}  // namespace pintra_entrada
