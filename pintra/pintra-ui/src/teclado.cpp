// The key probe's line.
#include "pintra_ui/teclado.hpp"

#include <array>
#include <chrono>

#include "pintra_hal/aviso.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui::eventloop::helpers {

namespace {
// Indexed by the numeric value of the named key, so the order must follow that enumeration. A new
// key in the middle of one and not of the other would shift the names after it.
constexpr std::array<const char*, 34> kNombres = {
    "Enter", "Escape", "Backspace", "Tab", "Space", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Shift", "Control", "Alt", "Meta", "CapsLock",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Super", "Other"};

// A text in double quotes with quotes and backslashes escaped.
std::string citado(const std::string& t) {
  std::string o = "\"";
  for (char c : t) {
    // Only these two characters get a backslash, so a"b becomes "a\"b". Other bytes, control
    // characters included, pass through unchanged.
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

std::string logica(const pintra_entrada::ShellKey& k) {
  using K = pintra_entrada::ShellKey::Kind;
  switch (k.kind) {
    case K::Named: {
      const auto i = static_cast<std::size_t>(k.named);
      // A value beyond the table is printed as "Other" instead of reading past the array.
      return std::string("Named(") + (i < kNombres.size() ? kNombres[i] : "Other") + ")";
    }
    case K::Character: return "Character(" + citado(k.text) + ")";
    case K::Unidentified: return "Unidentified(Native(" + std::to_string(k.native) + "))";
    // A dead key may come without its accent character, which shows as an empty text.
    case K::Dead: return k.text.empty() ? "Dead(None)" : "Dead(Some(" + citado(k.text) + "))";
  }
  // Reached only if kind holds a value that none of the cases above handles.
  return "Unidentified";
}
}  // namespace

std::string linea_tecla(std::uint64_t epoch_ms, const pintra_entrada::ShellKeyEvent& ev,
                        const pintra_entrada::Modifiers& m) {
  // The time comes in as an argument, so the line does not depend on the clock. The text_all_mods
  // field is a fixed None whatever the event holds.
  return "pintra-key: t=" + std::to_string(epoch_ms) + " state=" + (ev.pressed ? "Pressed" : "Released") +
         " repeat=" + (ev.repeat ? "true" : "false") + " logical=" + logica(ev.logical) +
         " text=" + (ev.text ? "Some(" + citado(*ev.text) + ")" : std::string("None")) +
         " text_all_mods=None mods=Some(" + pintra_entrada::debug(m) + ")";
}

void depurar_tecla(const pintra_entrada::ShellKeyEvent& ev, const pintra_entrada::Modifiers& m) {
  // Tested first, so with the probe off a key press costs neither a clock reading nor the building
  // of the line.
  if (!sonda_teclas_activa()) return;
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  // A time before the epoch is written as 0, since the cast to unsigned below would turn it into a
  // huge number.
  const auto ms = d.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  pintra_hal::aviso::escribir(linea_tecla(static_cast<std::uint64_t>(ms), ev, m));
}

}  // namespace pintra_ui::eventloop::helpers
