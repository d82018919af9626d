// Composing without a window: key presses (keysyms) fed to a compose table, with the text
// each one types; sequences, keys that break them, modifiers inside them, and the tables of
// the locales users have.
#include "pintra_entrada/x11_componer.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace x11 = pintra_entrada::x11;
using P = x11::Componedor::Paso;

namespace {

constexpr char kTabla[] =
    "<dead_acute> <a> : \"á\" aacute\n"
    "<dead_acute> <dead_acute> : \"´\" acute\n"
    "<Multi_key> <n> <asciitilde> : \"ñ\" ntilde\n"
    "<dead_grave> <e> : egrave\n";  // no string: the keysym's text

struct Pulsacion {
  std::uint32_t keysym;
  P paso;
  std::string texto;
};

struct Caso {
  const char* nombre;
  std::vector<Pulsacion> teclas;
  bool cancelar_tras_primera = false;
};

std::string nombre(P p) {
  switch (p) {
    case P::Pasa: return "Pasa";
    case P::Componiendo: return "Componiendo";
    case P::Compuesto: return "Compuesto";
    case P::Cancelado: return "Cancelado";
  }
  return "?";
}

// The locale variables set for a test's length, restored after it.
class Entorno {
 public:
  explicit Entorno(const char* lc_all) {
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* s = std::getenv(v);
      guardadas_.push_back(s ? std::optional<std::string>(s) : std::nullopt);
      ::unsetenv(v);
    }
    if (lc_all) ::setenv("LC_ALL", lc_all, 1);
  }
  ~Entorno() {
    const char* vs[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (guardadas_[i]) ::setenv(vs[i], guardadas_[i]->c_str(), 1);
      else ::unsetenv(vs[i]);
    }
  }

 private:
  std::vector<std::optional<std::string>> guardadas_;
};

}  // namespace

TEST(X11Componer, SequencesTypeOnTheirLastKey) {
  const std::vector<Caso> casos = {
      {"tecla suelta", {{XKB_KEY_a, P::Pasa, ""}}},
      {"acento y vocal", {{XKB_KEY_dead_acute, P::Componiendo, ""}, {XKB_KEY_a, P::Compuesto, "á"}}},
      {"acento doble", {{XKB_KEY_dead_acute, P::Componiendo, ""}, {XKB_KEY_dead_acute, P::Compuesto, "´"}}},
      {"sin texto en la tabla", {{XKB_KEY_dead_grave, P::Componiendo, ""}, {XKB_KEY_e, P::Compuesto, "è"}}},
      {"tres teclas",
       {{XKB_KEY_Multi_key, P::Componiendo, ""}, {XKB_KEY_n, P::Componiendo, ""},
        {XKB_KEY_asciitilde, P::Compuesto, "ñ"}}},
      {"mayúsculas en medio",
       {{XKB_KEY_dead_acute, P::Componiendo, ""}, {XKB_KEY_Shift_L, P::Pasa, ""}, {XKB_KEY_a, P::Compuesto, "á"}}},
      {"tecla que rompe y la siguiente",
       {{XKB_KEY_dead_acute, P::Componiendo, ""}, {XKB_KEY_b, P::Cancelado, ""}, {XKB_KEY_a, P::Pasa, ""}}},
      {"tras compuesto, de nuevo",
       {{XKB_KEY_dead_acute, P::Componiendo, ""}, {XKB_KEY_a, P::Compuesto, "á"}, {XKB_KEY_a, P::Pasa, ""}}},
      {"cancelada (foco perdido)", {{XKB_KEY_dead_acute, P::Componiendo, ""}, {XKB_KEY_a, P::Pasa, ""}}, true},
  };
  for (const auto& c : casos) {
    auto comp = x11::Componedor::de_texto(kTabla, "en_US.UTF-8");
    for (std::size_t i = 0; i < c.teclas.size(); ++i) {
      const auto r = comp.pulsar(c.teclas[i].keysym);
      EXPECT_EQ(nombre(r.paso), nombre(c.teclas[i].paso)) << c.nombre << " tecla " << i;
      EXPECT_EQ(r.texto, c.teclas[i].texto) << c.nombre << " tecla " << i;
      if (i == 0 && c.cancelar_tras_primera) comp.cancelar();
    }
  }
}

// The tables users get from their locale (read in the background, as the shell does, or
// on the first key), including the C locale's, whose strings are not UTF-8.
TEST(X11Componer, LocaleTablesComposeDeadKeys) {
  for (const char* locale : {"es_ES.UTF-8", "de_DE.UTF-8", "C", static_cast<const char*>(nullptr)}) {
    for (bool fondo : {true, false}) {
      Entorno e(locale);
      x11::Componedor comp;
      if (fondo) comp.preparar();
      const std::string l = locale ? locale : "(ninguno)";
      EXPECT_EQ(nombre(comp.pulsar(XKB_KEY_dead_acute).paso), "Componiendo") << l;
      EXPECT_EQ(comp.pulsar(XKB_KEY_a).texto, "á") << l;
      EXPECT_EQ(nombre(comp.pulsar(XKB_KEY_dead_tilde).paso), "Componiendo") << l;
      EXPECT_EQ(comp.pulsar(XKB_KEY_n).texto, "ñ") << l;
      EXPECT_EQ(nombre(comp.pulsar(XKB_KEY_a).paso), "Pasa") << l;
    }
  }
}

// A table that cannot be read (no such locale) composes nothing: every key passes.
TEST(X11Componer, WithoutATableEveryKeyPasses) {
  Entorno e("xx_NINGUNO.NADA");
  x11::Componedor comp;
  EXPECT_EQ(nombre(comp.pulsar(XKB_KEY_dead_acute).paso), "Pasa");
  EXPECT_EQ(nombre(comp.pulsar(XKB_KEY_a).paso), "Pasa");
}
