// Switch reading rules as tables; the once-read cells in child processes (each child sets
// the variable, reads the accessor, changes the variable and reads again).
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "prueba/stderr_capturado.hpp"
#include "pintra_ui/switches.hpp"

using namespace pintra_ui::eventloop;

namespace {
// A null pointer stands for a variable that is not set, which the rules tell apart from one set to
// an empty string.
const char* const kUnset = nullptr;
// The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this text fails validation at its first
// byte.
const char kNotUtf8[] = "\xff\xfe";
}  // namespace

// Presence alone decides, so an empty value and "0" both count as set. A value that is not UTF-8
// reads as if the variable were absent.
TEST(Switches, SetRule) {
  EXPECT_FALSE(regla_set(kUnset));
  EXPECT_TRUE(regla_set(""));
  EXPECT_TRUE(regla_set("0"));
  EXPECT_FALSE(regla_set(kNotUtf8));
}

// Only the exact texts "0", "no" and "off" switch this off. Case and spaces matter: "OFF" and "
// off" leave it on, as do an unset variable and a value that is not UTF-8.
TEST(Switches, UnlessOffRule) {
  struct Case { const char* raw; bool on; };
  const Case cases[] = {{kUnset, true}, {"", true},   {"0", false}, {"no", false}, {"off", false},
                        {"OFF", true},  {"false", true}, {" off", true}, {kNotUtf8, true}};
  for (const auto& c : cases) EXPECT_EQ(regla_unless_off(c.raw), c.on) << (c.raw ? c.raw : "(unset)");
}

// Compares text, not numeric value: "00" is on because it differs from "0". Unlike the rule above,
// unset and non-UTF-8 values give false here.
TEST(Switches, NotZeroRule) {
  EXPECT_FALSE(regla_not_zero(kUnset));
  EXPECT_TRUE(regla_not_zero(""));
  EXPECT_FALSE(regla_not_zero("0"));
  EXPECT_TRUE(regla_not_zero("00"));
  EXPECT_FALSE(regla_not_zero(kNotUtf8));
}

// A value must be a complete decimal number, with optional sign and exponent; spaces, hex or
// trailing text give the default of 100. Zero and negatives are kept as they are, since the
// watchdog takes them as "disabled".
TEST(Switches, MillisecondsRule) {
  struct Case { const char* raw; double want; };
  const Case cases[] = {{kUnset, 100}, {"", 100},     {" 50", 100},  {"50 ", 100}, {"50", 50},
                        {"1e3", 1000}, {"+30", 30},   {"-1", -1},    {"2.5", 2.5}, {".5", 0.5},
                        {"5.", 5},     {"abc", 100},  {"0x10", 100}, {"++1", 100}, {"1e", 100},
                        {"0", 0},      {kNotUtf8, 100}};
  for (const auto& c : cases) EXPECT_EQ(regla_ms(c.raw, 100), c.want) << (c.raw ? c.raw : "(unset)");
  // Overflow is not a parse failure: it gives infinity instead of the default, and underflow gives
  // 0.
  EXPECT_TRUE(std::isinf(regla_ms("1e999", 100)));
  EXPECT_TRUE(std::isinf(regla_ms("inf", 100)));
  EXPECT_EQ(regla_ms("1e-999", 100), 0.0);
}

// Unset, empty, "0" and non-UTF-8 values give no interval at all. Any other value gives one: whole
// numbers from 2 up are used as written, while "1", "00", "-5", text and numbers too large for 64
// bits fall back to 60.
TEST(Switches, EveryNRule) {
  struct Case { const char* raw; std::optional<std::uint64_t> want; };
  const Case cases[] = {{kUnset, std::nullopt}, {"", std::nullopt}, {"0", std::nullopt}, {kNotUtf8, std::nullopt},
                        {"1", 60},              {"abc", 60},        {"00", 60},          {"+30", 30},
                        {"-5", 60},             {"2", 2},           {"120", 120},        {" 30", 60},
                        {"+", 60},              {"99999999999999999999999", 60}};
  for (const auto& c : cases) EXPECT_EQ(regla_every_n(c.raw, 60), c.want) << (c.raw ? c.raw : "(unset)");
}

// The accepted text mixes sequences of one to four bytes.
TEST(Switches, Utf8Validation) {
  EXPECT_TRUE(utf8_valido("ñandú — ✓ 😀"));
  EXPECT_FALSE(utf8_valido("\xc0\xaf"));          // overlong
  EXPECT_FALSE(utf8_valido("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(utf8_valido("\xe2\x82"));          // cut short
  EXPECT_FALSE(utf8_valido("\xf4\x90\x80\x80"));  // past U+10FFFF
}

// The body runs in its own process, so values cached there cannot leak into another case. It is a
// single macro argument, so commas in it must stay inside parentheses.
#define PINTRA_EN_HIJO(cuerpo) EXPECT_EXIT({ cuerpo; std::_Exit(0); }, ::testing::ExitedWithCode(0), "")
// Reports through the exit code, because a failed expectation inside the child would not reach the
// parent's results.
#define PINTRA_EXIGIR(cond) \
  if (!(cond)) std::_Exit(1)

TEST(SwitchesDeathTest, CellsAreReadOnceAtFirstUse) {
  PINTRA_EN_HIJO({
    setenv("PINTRA_PERF", "00", 1);
    PINTRA_EXIGIR(perf::interval() == 60u);
    setenv("PINTRA_PERF", "+30", 1);
    PINTRA_EXIGIR(perf::interval() == 60u);  // kept from the first read
  });
  PINTRA_EN_HIJO({
    setenv("PINTRA_PERF", "0", 1);
    PINTRA_EXIGIR(!perf::interval());
  });
  PINTRA_EN_HIJO({
    unsetenv("PINTRA_BOUNDARY_HINT");
    PINTRA_EXIGIR(!perf::boundary_hint());
  });
  // The same "1" that means 60 for the interval gives this switch's own default, 120.
  PINTRA_EN_HIJO({
    setenv("PINTRA_BOUNDARY_HINT", "1", 1);
    PINTRA_EXIGIR(perf::boundary_hint() == 120u);
  });
  // " 50" is rejected for its leading space, so the view threshold falls back to 1000 / 60, about
  // 16.67 ms.
  PINTRA_EN_HIJO({
    setenv("PINTRA_UI_SLOW_MS", "1e3", 1);
    setenv("PINTRA_UI_SLOW_VIEW_MS", " 50", 1);
    PINTRA_EXIGIR(vigia::umbral_ms() == 1000.0);
    PINTRA_EXIGIR(vigia::umbral_view_ms() == 1000.0 / 60.0);
  });
  PINTRA_EN_HIJO({
    unsetenv("PINTRA_UI_SLOW_MS");
    PINTRA_EXIGIR(vigia::umbral_ms() == 100.0);
  });
  // An empty value is enough for the first two switches. The last check removes a variable that
  // was already read, and the answer must not change.
  PINTRA_EN_HIJO({
    setenv("PINTRA_SKIP", "", 1);
    setenv("PINTRA_DEBUG_KEY", "", 1);
    setenv("PINTRA_OVER_OFF", "\xff", 1);
    PINTRA_EXIGIR(redraw::handle_redraw::skip_habilitado());
    PINTRA_EXIGIR(helpers::sonda_teclas_activa());
    PINTRA_EXIGIR(!redraw::handle_redraw::over_off());
    unsetenv("PINTRA_SKIP");
    PINTRA_EXIGIR(redraw::handle_redraw::skip_habilitado());
  });
  PINTRA_EN_HIJO({
    setenv("PINTRA_FRAME_CALLBACK", "off", 1);
    setenv("PINTRA_VSYNC_FRAMES", "OFF", 1);
    setenv("MEDIA_CLICK_DIAG", "1", 1);
    setenv("PINTRA_DEBUG_OVER", "x", 1);
    unsetenv("PINTRA_OVER_FULLFRAME");
    unsetenv("PINTRA_OVER_NOCACHE");
    PINTRA_EXIGIR(!frame_callback_activo());
    PINTRA_EXIGIR(modo_vsync_activo());
    PINTRA_EXIGIR(input::click_diag_enabled());
    PINTRA_EXIGIR(redraw::handle_redraw::over_debug());
    PINTRA_EXIGIR(!redraw::handle_redraw::over_fullframe());
    PINTRA_EXIGIR(!redraw::handle_redraw::over_nocache());
  });
}

// Nothing is cached here: the mark made while the variable is unset prints nothing, and later ones
// print. The second first-present call must add no line, as the pattern has to match the whole
// output.
TEST(SwitchesDeathTest, TimingMarksFollowTheVariableAtEveryMark) {
  PINTRA_EN_HIJO({
    std::string out;
    {
      prueba::StderrCapturado captura;
      unsetenv("PINTRA_TIMING");
      timing_hito("antes");
      setenv("PINTRA_TIMING", "\xff", 1);  // present is enough, even not UTF-8
      timing_hito("run:entrada");
      timing_primer_present();
      timing_primer_present();
      out = captura.texto();
    }
    std::regex line(R"(\[pintra-timing\] run:entrada epoch_ms=(\d{13})\n\[pintra-timing\] primer-present epoch_ms=\d{13}\n)");
    PINTRA_EXIGIR(std::regex_match(out, line));
  });
}
