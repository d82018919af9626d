#pragma once
// pintra_entrada events: what a window shell reports to the loop (PlatformEvent) and the
// window events the runtime routes (WindowEvent). Positions are window pixels.

#include <cstdint>
#include <filesystem>
#include <variant>

#include "pintra_entrada/teclas.hpp"

namespace pintra_entrada {

using WindowId = std::uint64_t;

enum class Fase : std::uint8_t { Started, Moved, Ended, Cancelled };
enum class BotonRaton : std::uint8_t { Left, Right, Middle, Other };

struct WindowEvent {
  struct Resized { std::uint32_t width, height; };
  struct Moved { std::int32_t x, y; };
  struct CloseRequested {};
  struct Destroyed {};
  struct Focused { bool gained; };
  struct KeyboardInput { ShellKeyEvent event; };
  struct ModifiersChanged { Modifiers modifiers; };
  struct CursorMoved { double x, y; };
  struct CursorEntered {};
  struct CursorLeft {};
  // Line deltas come from a mouse wheel (fractions of a notch from a smooth one), pixel
  // deltas from a touchpad.
  struct MouseWheel { bool lines; double dx, dy; };
  struct MouseInput { BotonRaton button; bool pressed; };
  struct Touch { std::uint64_t finger; Fase phase; double x, y; };
  struct PinchGesture { double delta; Fase phase; };
  struct RotationGesture { float delta_degrees; Fase phase; };
  struct ScaleFactorChanged { double scale; };
  struct Occluded { bool occluded; };
  struct DroppedFile { std::filesystem::path path; };
  struct RedrawRequested {};
  std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, KeyboardInput, ModifiersChanged, CursorMoved,
               CursorEntered, CursorLeft, MouseWheel, MouseInput, Touch, PinchGesture, RotationGesture,
               ScaleFactorChanged, Occluded, DroppedFile, RedrawRequested>
      v;
};

// A notification of the shell itself. Redraws are not among them: the loop coalesces the
// runtime's redraw requests and delivers them as WindowEvent::RedrawRequested.
struct PlatformEvent {
  struct Resumed {};
  struct Suspended {};
  struct Window { WindowId id; WindowEvent event; };
  struct Quit {};  // the platform asks the program to end (ends the loop)
  std::variant<Resumed, Suspended, Window, Quit> v;
};

}  // namespace pintra_entrada
