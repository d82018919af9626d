/*
 * Builds small directory trees under temporary roots and checks which home folder the path
 * functions pick and which file paths they derive from it. The table test pins the choice and
 * every derived path for each layout, and the other tests cover a plain file in the home's place
 * and the creation of parent directories.
 */
#include "fasco_store/rutas.hpp"

#include <gtest/gtest.h>

#include "apoyo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fasco_store;

TEST(Rutas, CasaAndPathsPerLayout) {
  struct Caso {
    std::vector<std::string> dirs;  // created under the root
    std::string casa;               // expected home, relative to the root
    bool heredada;
    std::string historial, corpus;
  };
  // An own .fasco directory wins. Otherwise 02_hacel/fasco is the inherited home if it holds
  // corpus or historial, and either one is enough; a different child such as otra falls back to
  // .fasco.
  const Caso casos[] = {
      {{}, ".fasco", false, ".fasco/tandas.log", ".fasco"},
      {{".fasco"}, ".fasco", false, ".fasco/tandas.log", ".fasco"},
      {{"02_hacel/fasco/corpus"}, "02_hacel/fasco", true, "02_hacel/fasco/historial/tandas.log",
       "02_hacel/fasco/corpus"},
      {{"02_hacel/fasco/historial"}, "02_hacel/fasco", true, "02_hacel/fasco/historial/tandas.log",
       "02_hacel/fasco/corpus"},
      {{"02_hacel/fasco/otra"}, ".fasco", false, ".fasco/tandas.log", ".fasco"},
      {{".fasco", "02_hacel/fasco/historial"}, ".fasco", false, ".fasco/tandas.log", ".fasco"},
  };
  for (const auto& c : casos) {
    prueba::DirTemporal t;
    for (const auto& d : c.dirs) fs::create_directories(t / d);
    const fs::path raiz = t.ruta();
    auto casa = rutas::casa(raiz);
    EXPECT_EQ(casa.dir, raiz / c.casa);
    EXPECT_EQ(casa.heredada, c.heredada);
    EXPECT_EQ(rutas::historial(raiz), raiz / c.historial);
    EXPECT_EQ(ruta_por_defecto(raiz), raiz / c.historial);
    EXPECT_EQ(rutas::corpus(raiz), raiz / c.corpus);
    EXPECT_EQ(rutas::supresiones(raiz), raiz / c.corpus / "supresiones.tsv");
    EXPECT_EQ(rutas::juicios_retro(raiz), raiz / c.corpus / "juicios_retro.tsv");
    EXPECT_EQ(rutas::campana(raiz), raiz / c.corpus / "campana.tsv");
    EXPECT_EQ(rutas::linea(raiz), "casa: " + (raiz / c.casa).string() +
                                      (c.heredada ? " (heredada)" : " (propia)"));
    // Looking never creates anything.
    EXPECT_EQ(fs::exists(raiz / ".fasco"), std::find(c.dirs.begin(), c.dirs.end(), ".fasco") != c.dirs.end());
  }
}

TEST(Rutas, AFileNamedDotFascoIsNoHome) {
  prueba::DirTemporal t;
  prueba::escribir(t / ".fasco", {1});
  // Without this inherited layout, heredada would be false whether or not the file was skipped.
  fs::create_directories(t / "02_hacel/fasco/corpus");
  EXPECT_TRUE(rutas::casa(t.ruta()).heredada);
}

TEST(Rutas, AsegurarDir) {
  prueba::DirTemporal t;
  ASSERT_TRUE(rutas::asegurar_dir(t / "a/b/c/archivo"));
  EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
  EXPECT_TRUE(rutas::asegurar_dir(t / "a/b/c/archivo"));  // existing is fine
  // A bare name has no parent component, so there is nothing to create and the call still
  // succeeds.
  EXPECT_TRUE(rutas::asegurar_dir("solo-un-nombre"));
  prueba::escribir(t / "f", {1});
  // f is a regular file, so the parent f/x cannot be created beneath it.
  auto r = rutas::asegurar_dir(t / "f/x/y");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error());
}

}  // namespace
