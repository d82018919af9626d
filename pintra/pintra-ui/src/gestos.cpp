// Gesture and key-repeat rules.
#include "pintra_ui/gestos.hpp"

#include <chrono>
#include <cmath>

namespace pintra_ui {

// Both limits are inclusive: 400 ms and a distance of 16. An offset of (12, 8) is about 14.4 away
// and qualifies; (12, 12) is about 17 and does not. A time before the last tap is refused.
bool double_tap_qualifies(const LastTap& last, pintra_base::Instant now, double x, double y) {
  if (!last.time) return false;
  if (now < *last.time || now - *last.time > std::chrono::milliseconds(400)) return false;
  return std::hypot(x - last.x, y - last.y) <= 16.0;
}

// Samples are kept oldest first, so the surplus is dropped from the front.
void push_velocity_sample(VelocitySamples& s, VelocitySample v) {
  s.push_back(v);
  while (s.size() > kMaxVelocitySamples) s.pop_front();
}

// Sums the movement of the last 100 ms and divides by the time from the first sample in that
// window to now. Samples adding up to 12 over 60 ms give 200 per second; a pause before the
// release lowers the result.
std::pair<float, float> compute_drag_velocity(const VelocitySamples& s, pintra_base::Instant now) {
  if (s.empty()) return {0.f, 0.f};
  // The check keeps the subtraction from reaching back before the clock's epoch.
  auto corte = now.time_since_epoch() >= std::chrono::milliseconds(100) ? now - std::chrono::milliseconds(100) : now;
  double sx = 0, sy = 0;
  std::optional<pintra_base::Instant> primero;
  for (const auto& v : s) {
    if (v.time < corte) continue;
    if (!primero) primero = v.time;
    sx += v.dx;
    sy += v.dy;
  }
  if (!primero) return {0.f, 0.f};
  float elapsed = std::chrono::duration<float>(now - *primero).count();
  // Less than a millisecond would divide by almost zero and give a huge speed.
  if (elapsed < 0.001f) return {0.f, 0.f};
  return {static_cast<float>(sx) / elapsed, static_cast<float>(sy) / elapsed};
}

// The listed keys repeat whatever modifiers are held, so Ctrl+ArrowLeft does. Other keys need text
// and no Ctrl, Alt or Meta; Shift does not stop them.
bool repite_por_software(const pintra_entrada::ShellKeyEvent& ev, const pintra_entrada::Modifiers& m) {
  using pintra_entrada::ShellKey;
  using pintra_entrada::ShellNamed;
  if (ev.logical.kind == ShellKey::Kind::Named) {
    switch (ev.logical.named) {
      case ShellNamed::ArrowDown: case ShellNamed::ArrowLeft: case ShellNamed::ArrowRight:
      case ShellNamed::ArrowUp: case ShellNamed::Backspace: case ShellNamed::Delete:
        return true;
      default:
        break;
    }
  }
  return ev.text.has_value() && !m.ctrl && !m.alt && !m.meta;
}

bool misma_tecla(const pintra_entrada::ShellKey& a, const pintra_entrada::ShellKey& b) {
  using K = pintra_entrada::ShellKey::Kind;
  if (a.kind != b.kind) return false;
  // Each kind compares only the field that identifies it.
  switch (a.kind) {
    case K::Named: return a.named == b.named;
    case K::Character: case K::Dead: return a.text == b.text;
    case K::Unidentified: return a.native == b.native;
  }
  return false;
}

// Line deltas keep their size and pixel deltas are divided by 20, with y negated in both. A pixel
// dy of 60 gives -3, or 3 when inverted. The policy's first flag applies to lines, its second to
// pixels.
std::pair<float, float> delta_rueda(bool lines, double dx, double dy, std::pair<bool, bool> politica) {
  float x, y;
  bool invertir;
  if (lines) {
    x = static_cast<float>(dx);
    y = -static_cast<float>(dy);
    invertir = politica.first;
  } else {
    x = static_cast<float>(dx) / 20.f;
    y = -static_cast<float>(dy) / 20.f;
    invertir = politica.second;
  }
  if (invertir) return {-x, -y};
  return {x, y};
}

namespace eventloop::helpers {
// Folds ASCII case on both sides, so 'S' matches 's'; empty text matches nothing.
bool key_is_char(const pintra_entrada::Key& k, char c) {
  if (k.kind != pintra_entrada::Key::Kind::Character || k.text.empty()) return false;
  auto lower = [](unsigned char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<unsigned char>(ch + 32) : ch; };
  // A multi-byte first character never equals an ASCII letter.
  if (static_cast<unsigned char>(k.text[0]) >= 0x80) return false;
  return lower(static_cast<unsigned char>(k.text[0])) == lower(static_cast<unsigned char>(c));
}
}  // namespace eventloop::helpers

}  // namespace pintra_ui
