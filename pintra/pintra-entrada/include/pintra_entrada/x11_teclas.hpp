#pragma once
// The X11 shell's translation tables, free of any connection: keysyms to the shell's
// logical keys and typed text, core event state to modifiers, core buttons to the mouse
// button or wheel step they stand for, cursor icons to glyphs of the core cursor font.
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pintra_entrada/cursor.hpp"
#include "pintra_entrada/eventos.hpp"
#include "pintra_entrada/teclas.hpp"

namespace pintra_entrada::x11 {

// The logical key of a key whose first-level (unshifted) keysym is `keysym`: named keys by
// their code (the keypad's keys other than Enter are Named Other), characters by their text,
// dead keys as Dead, and keysyms without a character as Unidentified with the keysym.
ShellKey tecla_de_keysym(std::uint32_t keysym);

// The text typed by a key that produced `keysym` (shift and lock already applied): none
// for keysyms without a character, control characters, and the keys Ctrl turns into one.
std::optional<std::string> texto_de_keysym(std::uint32_t keysym, bool ctrl);

// The modifiers after a key event: `state` is the core state before it (Shift, Control,
// Mod1 = Alt, Mod4 = Meta) and a modifier key (`keysym` first level) pressed or released
// sets or clears its own bit.
Modifiers modificadores(std::uint32_t state, std::uint32_t keysym, bool pressed);

// A core button: 1..3 left, middle, right; 4..7 one wheel line (up, down, left, right:
// positive y is away from the user, positive x to the right); 8 and above Other.
struct BotonX11 {
  bool rueda = false;
  BotonRaton boton = BotonRaton::Other;  // when !rueda
  double dx = 0, dy = 0;                 // when rueda
};
BotonX11 boton(std::uint32_t button);

// Smooth scrolling (XInput 2.1): a scroll valuator of a device, and what its motion means.
struct EjeRueda {
  int valuador = 0;          // the valuator's number in the device's classes
  bool vertical = true;      // else horizontal
  double incremento = 1.0;   // the valuator's change for one wheel notch (never 0)
};
// The wheel event for a scroll valuator's change `delta` (positive: down, or right): notches
// as fractional lines from a mouse, or 20 pixels a notch from a touchpad (`touchpad`), in the
// signs of `boton`'s wheel steps (positive y away from the user). A zero delta, or an
// increment of zero, gives none.
std::optional<WindowEvent::MouseWheel> rueda_de_valuador(const EjeRueda& eje, double delta, bool touchpad);
// Whether a device's name says it is a touchpad (whose scrolling is told in pixels).
bool es_touchpad(std::string_view nombre);
// Whether an XInput 2 button event is to be told: the wheel's buttons (4..7) the server
// emulates (flag XIPointerEmulated) for a smooth-scrolling device are not, as its
// valuators tell the same scroll; every other button event is.
bool boton_xi2_cuenta(std::uint32_t button, bool emulado);

// The glyph (even index) of the core cursor font that shows `c`.
std::uint32_t glifo_cursor(CursorIcon c);

// The scale factor a resource database (the root's RESOURCE_MANAGER text) sets through
// Xft.dpi, over 96 dpi; none when it sets no positive number.
std::optional<double> escala_de_recursos(std::string_view recursos);

// A window side given in logical pixels, in physical pixels at `escala`: rounded to the
// nearest, and kept within what the X protocol can carry (1..32767, so that the window's
// centred position stays a 16-bit coordinate too).
std::uint32_t lado_fisico(std::uint32_t logico, double escala);

// The names a cursor theme may give `c`'s image, in the order to try them: its CSS keyword
// first, then the older X names themes keep as aliases. Static strings.
std::span<const char* const> nombres_cursor(CursorIcon c);

}  // namespace pintra_entrada::x11
