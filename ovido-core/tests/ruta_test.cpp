/*
 * Pins down how a path and an optional symbol become a chain of links, from quadrant down to file
 * or symbol, each with a key, a name and a level. A worked table fixes the expected links, and two
 * short tests cover paths that hold no segment and spellings that must give equal chains. The last
 * test then takes `cadena` as its reference and requires `claves_de`, which refills one reused
 * buffer, to agree with it after any earlier call in the sequence.
 */
#include <gtest/gtest.h>

#include "ovido_core/ruta.hpp"
#include "../src/ruta_clave.hpp"

namespace {
using namespace ovido_core;
using nivel::Nivel;

// Expected keys and names of the four or five links, quadrant first.
struct Caso {
  // The path is passed raw: a leading "./" or "/" and a trailing "/" are part of what some cases
  // test.
  const char* ruta;
  // An empty symbol ends the chain at the file, giving four links instead of five.
  const char* simbolo;
  // Pairs are (key, name), in the order quadrant, domain, crate, file, symbol.
  std::vector<std::pair<std::string, std::string>> eslabones;
};

// Keys are not unique within a chain. For "web" the quadrant and the file both have the key "web",
// and in "02_hacel/libro/src/x.rs" the domain and the crate share "02_hacel/libro", so a key
// identifies a link only together with its level.
TEST(Cadena, CasosTrabajados) {
  const Caso casos[] = {
      {"./02_hacel/libro/libro-core/src/pagina.rs", "leer",
       {{"02_hacel", "02_hacel"},
        {"02_hacel/libro", "libro"},
        {"02_hacel/libro/libro-core", "libro-core"},
        {"02_hacel/libro/libro-core/src/pagina.rs", "src/pagina.rs"},
        {"02_hacel/libro/libro-core/src/pagina.rs::leer", "leer"}}},
      {"README.md", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/(sueltos)", "(sueltos)"},
        {"(raíz)/(sueltos)/(sin crate)", "(sin crate)"},
        {"README.md", "README.md"}}},
      {"docs/guia.md", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/docs", "docs"},
        {"(raíz)/docs/(sin crate)", "(sin crate)"},
        {"docs/guia.md", "guia.md"}}},
      {"02_hacel/README.md", "",
       {{"02_hacel", "02_hacel"},
        {"02_hacel/README.md", "README.md"},
        {"02_hacel/README.md/(sin crate)", "(sin crate)"},
        {"02_hacel/README.md", "README.md"}}},
      {"web", "",
       {{"web", "web"},
        {"web/(sueltos)", "(sueltos)"},
        {"web/(sueltos)/(sin crate)", "(sin crate)"},
        {"web", "web"}}},
      {"02_hacel/tests/x.rs", "",
       {{"02_hacel", "02_hacel"},
        {"02_hacel/tests", "tests"},
        {"02_hacel/tests/(sin crate)", "(sin crate)"},
        {"02_hacel/tests/x.rs", "x.rs"}}},
      {"src/lib.rs", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/src", "src"},
        {"(raíz)/src/(sin crate)", "(sin crate)"},
        {"src/lib.rs", "lib.rs"}}},
      {"02_hacel/libro/src/x.rs", "",
       {{"02_hacel", "02_hacel"},
        {"02_hacel/libro", "libro"},
        {"02_hacel/libro", "libro"},
        {"02_hacel/libro/src/x.rs", "src/x.rs"}}},
      {"tools/foo/src/main.rs", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/tools", "tools"},
        {"tools/foo", "foo"},
        {"tools/foo/src/main.rs", "src/main.rs"}}},
      {"/02_hacel/a.rs/", "",
       {{"02_hacel", "02_hacel"},
        {"02_hacel/a.rs", "a.rs"},
        {"02_hacel/a.rs/(sin crate)", "(sin crate)"},
        {"02_hacel/a.rs", "a.rs"}}},
      {"02_HACEL/x", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/02_HACEL", "02_HACEL"},
        {"(raíz)/02_HACEL/(sin crate)", "(sin crate)"},
        {"02_HACEL/x", "x"}}},
      {"Web/x", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/Web", "Web"},
        {"(raíz)/Web/(sin crate)", "(sin crate)"},
        {"Web/x", "x"}}},
      // Only the first marker is looked at: "src" is the domain, the later "tests" is not.
      {"src/a/tests/b.rs", "",
       {{"(raíz)", "(raíz)"},
        {"(raíz)/src", "src"},
        {"(raíz)/src/(sin crate)", "(sin crate)"},
        {"src/a/tests/b.rs", "a/tests/b.rs"}}},
      // Double slashes give no empty segment; only the file key keeps them.
      {"././shared//ui/benches/b.rs", "a::b",
       {{"shared", "shared"},
        {"shared/ui", "ui"},
        {"shared/ui", "ui"},
        {"shared//ui/benches/b.rs", "benches/b.rs"},
        {"shared//ui/benches/b.rs::a::b", "a::b"}}},
  };
  // Indexed by link position; a chain without a symbol stops before the last entry.
  const Nivel niveles[] = {Nivel::Cuadrante, Nivel::Dominio, Nivel::Crate, Nivel::Archivo,
                           Nivel::Simbolo};
  for (const auto& c : casos) {
    const auto got = ruta::cadena(c.ruta, c.simbolo);
    // The sizes must match before the loop, because it indexes the expected links with the
    // positions of the result.
    ASSERT_EQ(got.size(), c.eslabones.size()) << c.ruta;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].clave, c.eslabones[i].first) << c.ruta << " link " << i;
      EXPECT_EQ(got[i].nombre, c.eslabones[i].second) << c.ruta << " link " << i;
      EXPECT_EQ(got[i].nivel, niveles[i]) << c.ruta << " link " << i;
    }
  }
}

// The symbol "x" is passed each time, so these cases also show that a symbol without a path yields
// no link.
TEST(Cadena, RutasVaciasDanCadenaVacia) {
  for (const char* r : {"", "/", "./", "././", "//", ".//./", "/./", "./././/"}) {
    EXPECT_TRUE(ruta::cadena(r, "x").empty()) << r;
  }
}

// A leading "./" and a trailing "/" must leave no trace in any link.
TEST(Cadena, EsDeterminista) {
  EXPECT_EQ(ruta::cadena("02_hacel/libro/src/x.rs", "f"), ruta::cadena("./02_hacel/libro/src/x.rs/", "f"));
}
// The keys and names the ingestion reads through one reused buffer equal the chain's, in
// any order of calls: a repeated path with another symbol or none, a path that only differs
// in its tail, an empty path between two equal ones.
TEST(Claves, IgualesALaCadenaEnCualquierSecuencia) {
  // The order matters, because each path meets the buffer left by the one before. The first two
  // differ only by "./", the third adds one letter to the second, and "shared//ui" is followed by
  // "shared/ui", whose file key differs.
  const char* rutas[] = {"./02_hacel/libro/libro-core/src/pagina.rs",
                         "02_hacel/libro/libro-core/src/pagina.rs",
                         "02_hacel/libro/libro-core/src/pagina.rsx",
                         "README.md",
                         "",
                         "README.md",
                         "././shared//ui/benches/b.rs",
                         "shared/ui/benches/b.rs",
                         "src/a/tests/b.rs",
                         "/02_hacel/a.rs/",
                         "web",
                         "tools/foo/src/main.rs",
                         "docs//guia.md"};
  // "leer" is both first and last, so when the path changes the symbol stays the same between two
  // consecutive calls.
  const char* simbolos[] = {"leer", "", "a::b", "leer"};
  // Declared outside the loops on purpose: a fresh buffer per call would hide leftovers from the
  // previous one.
  ruta::Claves c;
  std::size_t llamadas = 0;
  for (const char* r : rutas) {
    for (const char* s : simbolos) {
      ruta::claves_de(r, s, c);
      ++llamadas;
      const auto esperada = ruta::cadena(r, s);
      // Stops here on a mismatch, since `c.n` bounds the reads of both arrays below; for the empty
      // path it must be 0.
      ASSERT_EQ(c.n, esperada.size()) << r << " " << s;
      for (std::size_t i = 0; i < c.n; ++i) {
        EXPECT_EQ(c.k[i], esperada[i].clave) << r << " " << s << " link " << i;
        EXPECT_EQ(c.nombre[i], esperada[i].nombre) << r << " " << s << " link " << i;
      }
    }
  }
  // 13 paths by 4 symbols, 52 calls on the one buffer.
  EXPECT_EQ(llamadas, std::size(rutas) * std::size(simbolos));
}
}  // namespace
