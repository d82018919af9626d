// Input methods in the X11 shell, free of any server: the method XMODIFIERS names, and the
// key events that carry the text a method commits.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "pintra_entrada/x11_metodo.hpp"

namespace pe = pintra_entrada;
namespace x11 = pintra_entrada::x11;

TEST(X11Metodo, MethodNamedByModifiers) {
  struct Caso { const char* xmodifiers; std::optional<std::string> metodo; };
  const Caso casos[] = {
      {"@im=ibus", "ibus"},
      {"@im=fcitx@foo=bar", "fcitx"},
      {"@foo=bar@im=uim", "uim"},
      {"@im=kinput2@im=other", "kinput2"},  // the first one, as Xlib reads it
      {"@im=none", std::nullopt},
      {"@im=", std::nullopt},
      {"@im=@foo=bar", std::nullopt},
      {"", std::nullopt},
      {"@foo=ibus", std::nullopt},
      {"im=ibus", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(x11::metodo_de_modificadores(c.xmodifiers), c.metodo) << c.xmodifiers;
}

TEST(X11Metodo, CommittedTextIsOneKeyPressedAndReleased) {
  using E = pe::ShellKeyEvent;
  const auto car = [](const char* t) { return pe::ShellKey::caracter(t); };
  const auto nom = [](pe::ShellNamed n) { return pe::ShellKey::nombrada(n); };
  struct Caso { std::string texto; std::uint32_t keysym; std::vector<E> teclas; };
  const std::vector<Caso> casos = {
      {"ʃ", 0, {{car("ʃ"), "ʃ", true, false}, {car("ʃ"), std::nullopt, false, false}}},
      {"한글", XKB_KEY_g, {{car("한글"), "한글", true, false}, {car("한글"), std::nullopt, false, false}}},
      // A keysym alone: its own key and text.
      {"", XKB_KEY_eacute, {{car("é"), "é", true, false}, {car("é"), std::nullopt, false, false}}},
      {"", XKB_KEY_BackSpace,
       {{nom(pe::ShellNamed::Backspace), std::nullopt, true, false},
        {nom(pe::ShellNamed::Backspace), std::nullopt, false, false}}},
      // Control characters are no text to type: the keysym tells the key.
      {"\r", XKB_KEY_Return,
       {{nom(pe::ShellNamed::Enter), std::nullopt, true, false},
        {nom(pe::ShellNamed::Enter), std::nullopt, false, false}}},
      {"a\x7f", 0, {}},
      {"", 0, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(x11::teclas_de_confirmacion(c.texto, c.keysym), c.teclas) << c.texto;
}
