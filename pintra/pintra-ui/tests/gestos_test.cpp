// Double tap, drag velocity, software-repeat eligibility, release matching, key_is_char.
#include <gtest/gtest.h>

#include "pintra_ui/gestos.hpp"

namespace pe = pintra_entrada;
using namespace std::chrono_literals;

// Distance is measured in a straight line: offsets (9, 12) give 15 and pass, while (12, 12) give
// about 16.97 and fail although neither axis exceeds 16. The limits sit at exactly 400 ms and 16
// px, since one nanosecond or one pixel more is refused.
TEST(DoubleTap, TimeAndDistanceLimitsAreInclusive) {
  pintra_base::Instant t0 = pintra_base::Instant{} + 1h;
  pintra_ui::LastTap last{t0, 100, 100};
  struct Caso { std::chrono::nanoseconds dt; double x, y; bool ok; };
  const Caso casos[] = {
      {399ms, 115, 100, true},   {400ms, 100, 100, true},   {400ms + 1ns, 100, 100, false},
      {401ms, 100, 100, false},  {10ms, 116, 100, true},    {10ms, 117, 100, false},
      {10ms, 109, 112, true},    {10ms, 112, 112, false},
  };
  for (const auto& c : casos) EXPECT_EQ(pintra_ui::double_tap_qualifies(last, t0 + c.dt, c.x, c.y), c.ok) << c.dt.count();
  // A default LastTap stands for no earlier tap, so the first press must not count as the second
  // of a pair.
  EXPECT_FALSE(pintra_ui::double_tap_qualifies(pintra_ui::LastTap{}, t0, 100, 100));
}

TEST(DragVelocity, RecentSamplesOnly) {
  pintra_base::Instant now = pintra_base::Instant{} + 1h;
  pintra_ui::VelocitySamples s;
  EXPECT_EQ(pintra_ui::compute_drag_velocity(s, now), std::make_pair(0.f, 0.f));
  // Eight samples of (10, 0), the oldest 50 ms before the release: 80 px / 0.05 s.
  for (int i = 0; i < 10; ++i) pintra_ui::push_velocity_sample(s, {now - 50ms + std::chrono::milliseconds(5 * (i - 2)), 10, 0});
  // Ten samples go in and eight stay: those of i = 0 and 1, at 60 and 55 ms before the release,
  // are dropped. The kept ones run from 50 to 15 ms before it, and the time divided by reaches up
  // to now; using the 35 ms between first and last sample would give about 2286 instead of 1600.
  ASSERT_EQ(s.size(), 8u);
  auto [vx, vy] = pintra_ui::compute_drag_velocity(s, now);
  EXPECT_NEAR(vx, 1600.f, 0.5f);
  EXPECT_EQ(vy, 0.f);
  // All samples older than 100 ms: still.
  EXPECT_EQ(pintra_ui::compute_drag_velocity(s, now + 200ms), std::make_pair(0.f, 0.f));
  // Under 1 ms of span: still.
  pintra_ui::VelocitySamples one;
  pintra_ui::push_velocity_sample(one, {now, 5, 5});
  EXPECT_EQ(pintra_ui::compute_drag_velocity(one, now), std::make_pair(0.f, 0.f));
}

TEST(SoftwareRepeat, Eligibility) {
  // The text is absent unless given, and that alone separates the two Enter cases below.
  auto named = [](pe::ShellNamed n, std::optional<std::string> t = std::nullopt) {
    return pe::ShellKeyEvent{pe::ShellKey::nombrada(n), std::move(t), true, false};
  };
  auto chr = [](std::string t) { return pe::ShellKeyEvent{pe::ShellKey::caracter(t), t, true, false}; };
  pe::Modifiers none, ctrl{false, true, false, false}, shift{true, false, false, false}, meta{false, false, false, true};
  struct Caso { pe::ShellKeyEvent ev; pe::Modifiers m; bool ok; };
  // ArrowDown, Backspace and Delete repeat without text, here even with ctrl or meta held. The
  // other keys need text and neither ctrl nor meta: Enter repeats with "\r" but not without it,
  // Tab with "\t" is stopped by ctrl, and Home has no text. Shift does not block a letter.
  const Caso casos[] = {
      {named(pe::ShellNamed::ArrowDown), ctrl, true},  {named(pe::ShellNamed::Backspace), none, true},
      {named(pe::ShellNamed::Delete), meta, true},     {chr("a"), none, true},
      {chr("a"), ctrl, false},                         {chr("A"), shift, true},
      {chr("a"), meta, false},                         {named(pe::ShellNamed::Enter), none, false},
      {named(pe::ShellNamed::Enter, "\r"), none, true}, {named(pe::ShellNamed::Tab, "\t"), ctrl, false},
      {named(pe::ShellNamed::Home), none, false},
  };
  for (const auto& c : casos) EXPECT_EQ(pintra_ui::repite_por_software(c.ev, c.m), c.ok);
}

// Keys of different kinds never match, even when they stand for the same character, as the named
// Tab and "\t" show. Within a kind the payload decides: the accent for dead keys, the final number
// (5 against 6) for unidentified ones.
TEST(SoftwareRepeat, ReleaseMatchesTheHeldKey) {
  pe::ShellKey dead{pe::ShellKey::Kind::Dead, pe::ShellNamed::Other, "^", 0};
  pe::ShellKey dead2{pe::ShellKey::Kind::Dead, pe::ShellNamed::Other, "`", 0};
  pe::ShellKey unk1{pe::ShellKey::Kind::Unidentified, pe::ShellNamed::Other, "", 5};
  pe::ShellKey unk2{pe::ShellKey::Kind::Unidentified, pe::ShellNamed::Other, "", 6};
  EXPECT_TRUE(pintra_ui::misma_tecla(pe::ShellKey::caracter("a"), pe::ShellKey::caracter("a")));
  EXPECT_FALSE(pintra_ui::misma_tecla(pe::ShellKey::caracter("a"), pe::ShellKey::caracter("b")));
  EXPECT_TRUE(pintra_ui::misma_tecla(pe::ShellKey::nombrada(pe::ShellNamed::Tab), pe::ShellKey::nombrada(pe::ShellNamed::Tab)));
  EXPECT_FALSE(pintra_ui::misma_tecla(pe::ShellKey::nombrada(pe::ShellNamed::Tab), pe::ShellKey::caracter("\t")));
  EXPECT_TRUE(pintra_ui::misma_tecla(dead, dead));
  EXPECT_FALSE(pintra_ui::misma_tecla(dead, dead2));
  EXPECT_FALSE(pintra_ui::misma_tecla(unk1, unk2));
}

TEST(KeyIsChar, FirstLetterWithoutCase) {
  using pintra_ui::eventloop::helpers::key_is_char;
  EXPECT_TRUE(key_is_char(pe::Key::caracter("c"), 'c'));
  EXPECT_TRUE(key_is_char(pe::Key::caracter("C"), 'c'));
  EXPECT_TRUE(key_is_char(pe::Key::caracter("cx"), 'c'));
  EXPECT_FALSE(key_is_char(pe::Key::caracter(""), 'c'));
  // In UTF-8 this letter takes more than one byte; it must not be folded to its base letter.
  EXPECT_FALSE(key_is_char(pe::Key::caracter("ç"), 'c'));
  EXPECT_FALSE(key_is_char(pe::Key::nombrada(pe::NamedKey::Other), 'c'));
}

// Pixel deltas are scaled, 40 becoming 2, while line deltas keep their size, and a positive
// vertical input comes out negative by default. In the final pair the first flag reverses only
// line input and the second only pixel input, so each device has its own direction.
TEST(Wheel, LinesAreMousePixelsAreTouchpad) {
  EXPECT_EQ(pintra_ui::delta_rueda(false, 0, 40, {false, false}), std::make_pair(0.f, -2.f));
  EXPECT_EQ(pintra_ui::delta_rueda(true, 0, 1, {false, false}), std::make_pair(0.f, -1.f));
  EXPECT_EQ(pintra_ui::delta_rueda(false, 0, 40, {false, true}), std::make_pair(0.f, 2.f));
  EXPECT_EQ(pintra_ui::delta_rueda(false, 0, 40, {true, false}), std::make_pair(0.f, -2.f));
  EXPECT_EQ(pintra_ui::delta_rueda(true, 2, 1, {true, false}), std::make_pair(-2.f, 1.f));
}
