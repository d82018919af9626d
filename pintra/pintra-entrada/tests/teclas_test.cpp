// Key map, modifiers' debug form, cursor codes and the wheel policy words.
#include <gtest/gtest.h>

#include "pintra_entrada/cursor.hpp"
#include "pintra_entrada/rueda.hpp"
#include "pintra_entrada/teclas.hpp"

namespace pe = pintra_entrada;

// Compares the numeric value of each NamedKey, not just its name, so reordering that enum fails
// here. Super and Other both give 32, while Meta keeps a code of its own, 18. F1 to F12 are
// checked at their ends only: 20 + 11 = 31.
TEST(TeclaDeVentana, NamedKeysKeepTheirCodeSuperAndOthersBecomeOther) {
  struct Caso { pe::ShellNamed in; std::uint8_t code; };
  const Caso casos[] = {
      {pe::ShellNamed::Enter, 0},      {pe::ShellNamed::Escape, 1},   {pe::ShellNamed::Backspace, 2},
      {pe::ShellNamed::Tab, 3},        {pe::ShellNamed::Space, 4},    {pe::ShellNamed::Delete, 5},
      {pe::ShellNamed::PageDown, 10},  {pe::ShellNamed::ArrowUp, 11}, {pe::ShellNamed::ArrowRight, 14},
      {pe::ShellNamed::Meta, 18},      {pe::ShellNamed::CapsLock, 19}, {pe::ShellNamed::F1, 20},
      {pe::ShellNamed::F12, 31},       {pe::ShellNamed::Super, 32},   {pe::ShellNamed::Other, 32},
  };
  for (const auto& c : casos) {
    auto k = pe::tecla_de_ventana(pe::ShellKey::nombrada(c.in));
    EXPECT_EQ(k.kind, pe::Key::Kind::Named);
    // The message prints the input's number, since an output of 32 alone would not tell Super from
    // Other.
    EXPECT_EQ(static_cast<int>(k.named), c.code) << static_cast<int>(c.in);
  }
}

TEST(TeclaDeVentana, CharactersKeepTextDeadAndUnidentifiedAreOther) {
  EXPECT_EQ(pe::tecla_de_ventana(pe::ShellKey::caracter("ñ")), pe::Key::caracter("ñ"));
  pe::ShellKey dead;
  dead.kind = pe::ShellKey::Kind::Dead;
  dead.text = "´";
  EXPECT_EQ(pe::tecla_de_ventana(dead), pe::Key::nombrada(pe::NamedKey::Other));
  // Only the native code is set, so the kind under test is the one a default ShellKey starts with.
  pe::ShellKey unk;
  unk.native = 77;
  EXPECT_EQ(pe::tecla_de_ventana(unk), pe::Key::nombrada(pe::NamedKey::Other));
}

TEST(Modifiers, DebugForm) {
  // The four flags are positional: shift, ctrl, alt, meta.
  EXPECT_EQ(pe::debug(pe::Modifiers{false, true, false, true}),
            "Modifiers { shift: false, ctrl: true, alt: false, meta: true }");
}

TEST(Cursor, CodesMapInOrderAndUnknownIsDefault) {
  EXPECT_EQ(pe::nombre_css(pe::cursor_de_codigo(0)), "default");
  EXPECT_EQ(pe::nombre_css(pe::cursor_de_codigo(1)), "pointer");
  EXPECT_EQ(pe::nombre_css(pe::cursor_de_codigo(7)), "not-allowed");
  EXPECT_EQ(pe::nombre_css(pe::cursor_de_codigo(16)), "nwse-resize");
  EXPECT_EQ(pe::nombre_css(pe::cursor_de_codigo(18)), "zoom-out");
  // 18 is the last code with an icon checked above, so 19 probes the first value past it.
  EXPECT_EQ(pe::cursor_de_codigo(19), pe::CursorIcon::Default);
  EXPECT_EQ(pe::cursor_de_codigo(200), pe::CursorIcon::Default);
}

TEST(Rueda, DireccionWordsAreExact) {
  using S = pe::SentidoRueda;
  struct Caso { const char* w; std::optional<S> s; };
  // Matching is by exact bytes: a capital, a leading space or an empty word gives no value. The
  // accented spelling is written as its UTF-8 bytes.
  const Caso casos[] = {
      {"natural", S::Natural},   {"reverso", S::Natural},    {"invertido", S::Natural},
      {"invertida", S::Natural}, {"clasico", S::Clasico},    {"cl\xc3\xa1sico", S::Clasico},
      {"directo", S::Clasico},   {"no-reverso", S::Clasico}, {"no_reverso", S::Clasico},
      {"Natural", std::nullopt}, {" natural", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(pe::sentido_rueda_desde_id(c.w), c.s) << c.w;
}

TEST(Rueda, PolicyWritesMouseAndTouchpad) {
  // The policy outlives each call, so this holds only if nothing earlier in the process has
  // changed it.
  EXPECT_EQ(pe::politica_rueda(), std::make_pair(false, false));
  // One flag at a time is true, so swapping mouse and touchpad would show.
  pe::fijar_politica_rueda(true, false);
  EXPECT_EQ(pe::politica_rueda(), std::make_pair(true, false));
  pe::fijar_politica_rueda(false, true);
  EXPECT_EQ(pe::politica_rueda(), std::make_pair(false, true));
  // Puts the starting policy back, which a repeated run in the same process needs for the first
  // check.
  pe::fijar_politica_rueda(false, false);
}
