// The X11 shell's keysym, modifier, button and cursor tables.
#include "pintra_entrada/x11_teclas.hpp"

#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <charconv>
#include <cctype>
#include <cmath>

namespace pintra_entrada::x11 {

namespace {

// Several keysyms share one name, so left and right Shift, or Return and the keypad's Enter, can't
// be told apart afterwards. The exact cases must come before the range tests: Escape, Return and
// F1 to F12 all lie within 0xff00 to 0xffff and would otherwise come out as Other. nullopt means
// that the keysym is no named key and the caller has to try it as a dead key or a character.
std::optional<ShellNamed> nombrada(std::uint32_t k) {
  switch (k) {
    case XK_Return: case XK_KP_Enter: return ShellNamed::Enter;
    case XK_Escape: return ShellNamed::Escape;
    case XK_BackSpace: return ShellNamed::Backspace;
    // Shift+Tab usually arrives as XK_ISO_Left_Tab, which lies below 0xff00, so without this case
    // the ranges further down would not catch it either.
    case XK_Tab: case XK_ISO_Left_Tab: return ShellNamed::Tab;
    case XK_space: return ShellNamed::Space;
    case XK_Delete: return ShellNamed::Delete;
    case XK_Insert: return ShellNamed::Insert;
    case XK_Home: return ShellNamed::Home;
    case XK_End: return ShellNamed::End;
    case XK_Prior: return ShellNamed::PageUp;
    case XK_Next: return ShellNamed::PageDown;
    case XK_Up: return ShellNamed::ArrowUp;
    case XK_Down: return ShellNamed::ArrowDown;
    case XK_Left: return ShellNamed::ArrowLeft;
    case XK_Right: return ShellNamed::ArrowRight;
    case XK_Shift_L: case XK_Shift_R: return ShellNamed::Shift;
    case XK_Control_L: case XK_Control_R: return ShellNamed::Control;
    // AltGr is the right Alt key of most layouts.
    case XK_Alt_L: case XK_Alt_R: case XK_ISO_Level3_Shift: return ShellNamed::Alt;
    case XK_Super_L: case XK_Super_R: case XK_Meta_L: case XK_Meta_R: return ShellNamed::Super;
    case XK_Caps_Lock: return ShellNamed::CapsLock;
    default: break;
  }
  // Needs F1 to F12 to be consecutive and in order in ShellNamed: XK_F5 is XK_F1 + 4 and so gives
  // the fourth name after F1. F13 and up fall through to Other.
  if (k >= XK_F1 && k <= XK_F12) return static_cast<ShellNamed>(static_cast<int>(ShellNamed::F1) + int(k - XK_F1));
  // The keypad (its digits and operators included, whatever NumLock says), the remaining
  // function and editing keys, and the vendor keys: named keys without a code of their own.
  if ((k >= 0xff00 && k <= 0xffff) || (k >= 0x10080000 && k <= 0x1008ffff)) return ShellNamed::Other;
  return std::nullopt;
}

bool es_muerta(std::uint32_t k) { return k >= XK_dead_grave && k <= 0xfe8f; }

std::string utf8(std::uint32_t keysym) {
  char buf[8] = {};
  const int n = xkb_keysym_to_utf8(keysym, buf, sizeof buf);
  // The count returned by xkb includes the closing NUL: "a" gives 2, hence a string of length 1.
  // Nought (no character) and a negative count (buffer too small) both give an empty string.
  return n > 1 ? std::string(buf, static_cast<std::size_t>(n - 1)) : std::string();
}

}  // namespace

// Tries the named keys first, then the dead keys, then the characters. The order matters because
// keys such as Return also convert to a code point, and a keypad digit has to stay a named key
// here even though texto_de_keysym gives its digit as text.
ShellKey tecla_de_keysym(std::uint32_t keysym) {
  if (auto n = nombrada(keysym)) return ShellKey::nombrada(*n);
  if (es_muerta(keysym)) {
    ShellKey d;
    d.kind = ShellKey::Kind::Dead;
    return d;
  }
  const std::uint32_t c = xkb_keysym_to_utf32(keysym);
  // xkb gives 0 for a keysym without a character, so the first test drops that along with the
  // control characters and the space; the others drop DEL and the C1 controls (0x80 to 0x9f).
  // Whatever fails is kept as Unidentified with its raw keysym.
  if (c > 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)) return ShellKey::caracter(utf8(keysym));
  ShellKey u;
  u.kind = ShellKey::Kind::Unidentified;
  u.native = keysym;
  return u;
}

// The text is worked out apart from the key's name. Unlike in tecla_de_keysym, 0x20 passes here,
// so the space bar is a named key and still types " ", while Return (0x0d) gives nullopt.
std::optional<std::string> texto_de_keysym(std::uint32_t keysym, bool ctrl) {
  const std::uint32_t c = xkb_keysym_to_utf32(keysym);
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return std::nullopt;
  // Xlib's control mapping: these characters become control characters under Ctrl, which
  // type nothing.
  if (ctrl && ((c >= '@' && c < 0x7f) || c == ' ' || (c >= '2' && c <= '8') || c == '/')) return std::nullopt;
  return utf8(keysym);
}

// X reports the state as it was just before the event, so a modifier's own key has to be patched
// in: pressing Shift arrives with bit 0x01 clear and must give shift = true, releasing it arrives
// with the bit set and must give false.
Modifiers modificadores(std::uint32_t state, std::uint32_t keysym, bool pressed) {
  // Core state bits: ShiftMask, ControlMask, Mod1Mask, Mod4Mask.
  Modifiers m{(state & 0x01) != 0, (state & 0x04) != 0, (state & 0x08) != 0, (state & 0x40) != 0};
  switch (keysym) {
    case XK_Shift_L: case XK_Shift_R: m.shift = pressed; break;
    case XK_Control_L: case XK_Control_R: m.ctrl = pressed; break;
    case XK_Alt_L: case XK_Alt_R: m.alt = pressed; break;
    case XK_Super_L: case XK_Super_R: case XK_Meta_L: case XK_Meta_R: m.meta = pressed; break;
    default: break;
  }
  return m;
}

// X reports wheel steps as presses of buttons 4 to 7. For those the first value is true and the
// last two hold the step in x and y, so button 4 gives (0, 1) and button 7 gives (1, 0). Buttons
// above 7 are plain Other buttons without a step.
BotonX11 boton(std::uint32_t button) {
  switch (button) {
    case 1: return {false, BotonRaton::Left, 0, 0};
    case 2: return {false, BotonRaton::Middle, 0, 0};
    case 3: return {false, BotonRaton::Right, 0, 0};
    case 4: return {true, BotonRaton::Other, 0, 1};
    case 5: return {true, BotonRaton::Other, 0, -1};
    case 6: return {true, BotonRaton::Other, -1, 0};
    case 7: return {true, BotonRaton::Other, 1, 0};
    default: return {false, BotonRaton::Other, 0, 0};
  }
}

// Gives glyph numbers of the core X cursor font. It has no exact shape for some icons, so those
// share a near one: both diagonal resizes use a corner, and both zooms a plus.
std::uint32_t glifo_cursor(CursorIcon c) {
  switch (c) {
    case CursorIcon::Pointer: case CursorIcon::Grab: return XC_hand2;
    case CursorIcon::Text: return XC_xterm;
    case CursorIcon::Crosshair: return XC_crosshair;
    case CursorIcon::Move: case CursorIcon::Grabbing: return XC_fleur;
    case CursorIcon::NotAllowed: return XC_X_cursor;
    case CursorIcon::Wait: return XC_watch;
    case CursorIcon::Progress: return XC_watch;
    case CursorIcon::Help: return XC_question_arrow;
    case CursorIcon::ColResize: case CursorIcon::EwResize: return XC_sb_h_double_arrow;
    case CursorIcon::RowResize: case CursorIcon::NsResize: return XC_sb_v_double_arrow;
    case CursorIcon::NeswResize: return XC_bottom_left_corner;
    case CursorIcon::NwseResize: return XC_bottom_right_corner;
    case CursorIcon::ZoomIn: case CursorIcon::ZoomOut: return XC_plus;
    default: return XC_left_ptr;
  }
}

}  // namespace pintra_entrada::x11

namespace pintra_entrada::x11 {

// Each list starts with the CSS cursor name and goes on to older X theme names, where there are
// any. The arrays must stay static, since the returned span only points at them. Lengths vary from
// one to three and no null entry ends a list, so go by the span's size.
std::span<const char* const> nombres_cursor(CursorIcon c) {
  static constexpr const char* kDefault[] = {"default", "left_ptr"};
  static constexpr const char* kPointer[] = {"pointer", "hand2", "hand1"};
  static constexpr const char* kText[] = {"text", "xterm"};
  static constexpr const char* kCrosshair[] = {"crosshair", "cross"};
  static constexpr const char* kMove[] = {"move", "fleur"};
  static constexpr const char* kGrab[] = {"grab", "openhand", "hand1"};
  static constexpr const char* kGrabbing[] = {"grabbing", "closedhand", "fleur"};
  static constexpr const char* kNotAllowed[] = {"not-allowed", "crossed_circle"};
  static constexpr const char* kWait[] = {"wait", "watch"};
  static constexpr const char* kProgress[] = {"progress", "left_ptr_watch"};
  static constexpr const char* kHelp[] = {"help", "question_arrow"};
  static constexpr const char* kColResize[] = {"col-resize", "sb_h_double_arrow"};
  static constexpr const char* kRowResize[] = {"row-resize", "sb_v_double_arrow"};
  static constexpr const char* kEwResize[] = {"ew-resize", "sb_h_double_arrow"};
  static constexpr const char* kNsResize[] = {"ns-resize", "sb_v_double_arrow"};
  static constexpr const char* kNeswResize[] = {"nesw-resize", "fd_double_arrow", "bottom_left_corner"};
  static constexpr const char* kNwseResize[] = {"nwse-resize", "bd_double_arrow", "bottom_right_corner"};
  static constexpr const char* kZoomIn[] = {"zoom-in"};
  static constexpr const char* kZoomOut[] = {"zoom-out"};
  switch (c) {
    case CursorIcon::Pointer: return kPointer;
    case CursorIcon::Text: return kText;
    case CursorIcon::Crosshair: return kCrosshair;
    case CursorIcon::Move: return kMove;
    case CursorIcon::Grab: return kGrab;
    case CursorIcon::Grabbing: return kGrabbing;
    case CursorIcon::NotAllowed: return kNotAllowed;
    case CursorIcon::Wait: return kWait;
    case CursorIcon::Progress: return kProgress;
    case CursorIcon::Help: return kHelp;
    case CursorIcon::ColResize: return kColResize;
    case CursorIcon::RowResize: return kRowResize;
    case CursorIcon::EwResize: return kEwResize;
    case CursorIcon::NsResize: return kNsResize;
    case CursorIcon::NeswResize: return kNeswResize;
    case CursorIcon::NwseResize: return kNwseResize;
    case CursorIcon::ZoomIn: return kZoomIn;
    case CursorIcon::ZoomOut: return kZoomOut;
    default: return kDefault;
  }
}

}  // namespace pintra_entrada::x11

namespace pintra_entrada::x11 {

// Reads the resource text line by line for Xft.dpi and divides by 96, so "Xft.dpi: 120" gives
// 1.25. Without a usable line the result is nullopt, not 1.
std::optional<double> escala_de_recursos(std::string_view recursos) {
  std::optional<double> escala;
  while (!recursos.empty()) {
    auto fin = recursos.find('\n');
    std::string_view linea = recursos.substr(0, fin);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the whole
    // text again and the loop would never end.
    recursos = fin == std::string_view::npos ? std::string_view{} : recursos.substr(fin + 1);
    constexpr std::string_view kClave = "Xft.dpi";
    if (!linea.starts_with(kClave)) continue;
    linea.remove_prefix(kClave.size());
    auto blancos = [&] {
      while (!linea.empty() && (linea.front() == ' ' || linea.front() == '\t')) linea.remove_prefix(1);
    };
    blancos();
    // Requiring the colon here also rejects longer resource names that merely begin with Xft.dpi.
    if (linea.empty() || linea.front() != ':') continue;
    linea.remove_prefix(1);
    blancos();
    // The number must fill the rest of the line for the check below, so trailing blanks and the \r
    // of a CRLF ending have to go first.
    while (!linea.empty() && (linea.back() == ' ' || linea.back() == '\t' || linea.back() == '\r'))
      linea.remove_suffix(1);
    double dpi = 0;
    // from_chars skips no leading blanks and stops at the first character that doesn't fit, so
    // "96x" leaves r.ptr short of the end and is refused. It does accept "inf" and "nan", which is
    // why the value is tested as well.
    const auto r = std::from_chars(linea.data(), linea.data() + linea.size(), dpi);
    // The database's last setting wins, as Xrm's would; a bad one leaves the earlier.
    if (r.ec == std::errc{} && r.ptr == linea.data() + linea.size() && dpi > 0 && std::isfinite(dpi))
      escala = dpi / 96.0;
  }
  return escala;
}

// Rounds to the nearest pixel, halves upwards (3 at 1.5 is 4.5, giving 5), and keeps the result
// within 1 to 32767.
std::uint32_t lado_fisico(std::uint32_t logico, double escala) {
  const double v = std::round(static_cast<double>(logico) * escala);
  // Written as a negation because every comparison with NaN is false: v < 1 would let it through
  // to the cast.
  if (!(v >= 1)) return 1;  // a nought, or a scale that is not a number
  // The limit is applied before the cast, as converting a double too large for the integer type is
  // undefined.
  return v >= 32767 ? 32767u : static_cast<std::uint32_t>(v);
}

}  // namespace pintra_entrada::x11

namespace pintra_entrada::x11 {

// Turns a scroll valuator's change into wheel steps. With an increment of 120, a vertical delta of
// 120 gives y = -1 on a wheel and -20 on a touchpad; a delta of -60 gives a wheel half a step up.
// Only the increment's size counts, so the direction comes from delta alone. The guard also keeps
// a zero increment out of the division.
std::optional<WindowEvent::MouseWheel> rueda_de_valuador(const EjeRueda& eje, double delta, bool touchpad) {
  if (delta == 0 || eje.incremento == 0 || !std::isfinite(delta)) return std::nullopt;
  // The valuator grows downwards and rightwards; a wheel step up is +1 in y (button 4), a
  // step right +1 in x (button 7).
  const double muescas = delta / std::fabs(eje.incremento);
  const double f = touchpad ? 20.0 : 1.0;
  if (eje.vertical) return WindowEvent::MouseWheel{!touchpad, 0.0, -muescas * f};
  return WindowEvent::MouseWheel{!touchpad, muescas * f, 0.0};
}

bool es_touchpad(std::string_view nombre) {
  std::string n(nombre);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // the bytes of a non-ASCII device name can be.
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n.find("touchpad") != std::string::npos || n.find("trackpad") != std::string::npos ||
         n.find("clickpad") != std::string::npos;
}

// Emulated presses of 4 to 7 repeat a movement that the scroll valuators already report, so
// counting them too would scroll twice. Real presses of those buttons still count, as do emulated
// ones of any other button.
bool boton_xi2_cuenta(std::uint32_t button, bool emulado) { return !(emulado && button >= 4 && button <= 7); }

}  // namespace pintra_entrada::x11
