#pragma once
// Pure rules of pointer gestures and key repeat shared by the main window and secondary
// windows: double-tap qualification, drag velocity from recent samples, software-repeat
// eligibility, matching a release to the held key, and the Ctrl+C letter test.
// Values only; any thread.

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "pintra_base/clock.hpp"
#include "pintra_entrada/teclas.hpp"

namespace pintra_ui {

struct LastTap {
  std::optional<pintra_base::Instant> time;
  double x = 0, y = 0;
};

// A previous tap exists, at most 400 ms ago (inclusive) and at most 16 px away (Euclidean).
bool double_tap_qualifies(const LastTap& last, pintra_base::Instant now, double x, double y);

struct VelocitySample {
  pintra_base::Instant time;
  double dx = 0, dy = 0;
};
// At most 8 samples, oldest first.
using VelocitySamples = std::deque<VelocitySample>;
inline constexpr std::size_t kMaxVelocitySamples = 8;
void push_velocity_sample(VelocitySamples& s, VelocitySample v);

// (vx, vy) in px/s over the samples of the last 100 ms; (0, 0) with none or when they span
// less than 1 ms.
std::pair<float, float> compute_drag_velocity(const VelocitySamples& s, pintra_base::Instant now);

// A press eligible for software repeat: arrows, Backspace and Delete whatever the
// modifiers; otherwise a key with text while none of ctrl, alt, meta is held.
bool repite_por_software(const pintra_entrada::ShellKeyEvent& ev, const pintra_entrada::Modifiers& m);

// Same logical key: named keys by name, characters by text, unidentified by native code,
// dead keys by their character.
bool misma_tecla(const pintra_entrada::ShellKey& a, const pintra_entrada::ShellKey& b);

// A wheel event as the input layer uses it (positive dy scrolls down): line deltas are a
// mouse wheel (lx, -ly), pixel deltas a touchpad (px/20, -py/20); the policy of that
// device (pintra_entrada::politica_rueda) may invert both components.
std::pair<float, float> delta_rueda(bool lines, double dx, double dy, std::pair<bool, bool> politica);

namespace eventloop::helpers {
// A Character key whose first character is `c` (ASCII letters compared without case).
bool key_is_char(const pintra_entrada::Key& k, char c);
}  // namespace eventloop::helpers

}  // namespace pintra_ui
