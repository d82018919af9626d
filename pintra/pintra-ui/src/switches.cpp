// Diagnostic switches: the reading rules, the once-cells and the timing marks.
#include "pintra_ui/switches.hpp"

#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "pintra_entrada/shell.hpp"
#include "pintra_hal/aviso.hpp"

namespace pintra_ui::eventloop {

// Decodes sequence by sequence: the first byte gives the length and the high bits of the code
// point, and each continuation byte adds six more. C3 A9 starts with 3 and becomes (3 << 6) | 0x29
// = 0xE9. An empty string is valid.
bool utf8_valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

namespace {
// The value when it is valid UTF-8, else absent (as if unset).
std::optional<std::string_view> texto(const char* raw) {
  // getenv gives null for a variable that is not set.
  if (!raw) return std::nullopt;
  // The view refers to the characters of raw and copies nothing, so it must not be kept longer
  // than they last.
  std::string_view v(raw);
  if (!utf8_valido(v)) return std::nullopt;
  return v;
}
}  // namespace

// Any valid value counts, so an empty string or "0" also turns such a switch on.
bool regla_set(const char* raw) { return texto(raw).has_value(); }

// On by default. Only the exact words "0", "no" and "off" turn it off, so "OFF" or an empty value
// leaves it on, as does a value that is not UTF-8.
bool regla_unless_off(const char* raw) {
  auto v = texto(raw);
  if (!v) return true;
  return !(*v == "0" || *v == "no" || *v == "off");
}

// Off when unset and on for any valid value but "0", the empty string included.
bool regla_not_zero(const char* raw) {
  auto v = texto(raw);
  return v && *v != "0";
}

// The whole text must be a number: "2.5" and "+2.5" give 2.5, while "12ms" and " 5" give the
// default. Negative numbers are returned as they are.
double regla_ms(const char* raw, double def) {
  auto v = texto(raw);
  if (!v || v->empty()) return def;
  std::string_view s = *v;
  // One leading '+' is allowed (from_chars takes only '-'); no blanks anywhere.
  if (s.front() == '+') {
    s.remove_prefix(1);
    // Without this test "+-5" would be read as -5 once the plus is gone.
    if (s.empty() || s.front() == '+' || s.front() == '-') return def;
  }
  double out = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // from_chars leaves out untouched in this case, so the result has to be chosen from the text
  // itself.
  if (r.ec == std::errc::result_out_of_range) {
    // Past the range of a double: the standard parser gives infinity or zero.
    bool neg = s.front() == '-';
    std::size_t e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    // A negative exponent means too small, so "1e-400" gives 0 and "-1e400" gives minus infinity.
    return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  // Stopping before the end means that something other than the number follows it.
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return def;
  return out;
}

// Unset, empty and "0" mean off, shown as no value. A number from 2 up is the interval itself.
// What remains ("1", "abc", a number too large for 64 bits) turns the switch on with the default.
std::optional<std::uint64_t> regla_every_n(const char* raw, std::uint64_t def) {
  auto v = texto(raw);
  if (!v || v->empty() || *v == "0") return std::nullopt;
  std::string_view s = *v;
  if (s.front() == '+') s.remove_prefix(1);
  std::uint64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  // The sign tests come after one plus has been removed, so "+", "++5" and "+-5" fail and give the
  // default.
  bool ok = !s.empty() && s.front() != '-' && s.front() != '+' && r.ec == std::errc{} && r.ptr == s.data() + s.size();
  if (!ok || n < 2) return def;
  return n;
}

namespace {
const char* env(const char* name) { return std::getenv(name); }
}  // namespace

bool frame_callback_activo() {
  // A function-local static is set once, on the first call, and safely across threads. A later
  // change of the variable has no effect; the other cached switches below work the same way.
  static const bool ACTIVO = regla_unless_off(env("PINTRA_FRAME_CALLBACK"));
  return ACTIVO;
}
void notificar_present(pintra_entrada::Shell& shell, std::uint64_t id) {
  if (frame_callback_activo()) shell.pre_present_notify(id);
}
bool modo_vsync_activo() {
  static const bool ACTIVO = regla_unless_off(env("PINTRA_VSYNC_FRAMES"));
  return ACTIVO;
}

void aviso_error(std::string_view text) { pintra_hal::aviso::escribir(text); }

void timing_hito(std::string_view mark) {
  // This variable is looked up on each call and not kept in a static cell.
  if (!env("PINTRA_TIMING")) return;  // present with any value, even not UTF-8
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
  std::uint64_t value = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  pintra_hal::aviso::escribir("[pintra-timing] " + std::string(mark) + " epoch_ms=" + std::to_string(value));
}

void timing_primer_present() {
  // The flag is used up by the first call even when timing is off and no line is written.
  static std::once_flag UNA_VEZ;
  std::call_once(UNA_VEZ, [] { timing_hito("primer-present"); });
}

namespace redraw::handle_redraw {
bool over_fullframe() {
  static const bool D = regla_set(env("PINTRA_OVER_FULLFRAME"));
  return D;
}
bool over_debug() {
  static const bool D = regla_set(env("PINTRA_DEBUG_OVER"));
  return D;
}
bool over_off() {
  static const bool D = regla_set(env("PINTRA_OVER_OFF"));
  return D;
}
bool over_nocache() {
  static const bool D = regla_set(env("PINTRA_OVER_NOCACHE"));
  return D;
}
bool skip_habilitado() {
  static const bool D = regla_set(env("PINTRA_SKIP"));
  return D;
}
}  // namespace redraw::handle_redraw

namespace input {
bool click_diag_enabled() {
  static const bool D = regla_set(env("MEDIA_CLICK_DIAG"));
  return D;
}
}  // namespace input

namespace helpers {
bool sonda_teclas_activa() {
  // Unlike the switches read with regla_set, "0" keeps this one off.
  static const bool D = regla_not_zero(env("PINTRA_DEBUG_KEY"));
  return D;
}
}  // namespace helpers

namespace perf {
std::optional<std::uint64_t> boundary_hint() {
  // Unset gives no value, "1" gives 120 and "30" gives 30.
  static const std::optional<std::uint64_t> CELL = regla_every_n(env("PINTRA_BOUNDARY_HINT"), 120);
  return CELL;
}
std::optional<std::uint64_t> interval() {
  static const std::optional<std::uint64_t> CELL = regla_every_n(env("PINTRA_PERF"), 60);
  return CELL;
}
}  // namespace perf

namespace vigia {
double umbral_ms() {
  // Zero or a negative value is kept as the threshold, and avisar_init then stays silent.
  static const double CELL = regla_ms(env("PINTRA_UI_SLOW_MS"), 100.0);
  return CELL;
}
double umbral_view_ms() {
  // The default is the length of one frame at 60 Hz, about 16.67 ms.
  static const double CELL = regla_ms(env("PINTRA_UI_SLOW_VIEW_MS"), 1000.0 / 60.0);
  return CELL;
}
}  // namespace vigia

}  // namespace pintra_ui::eventloop
