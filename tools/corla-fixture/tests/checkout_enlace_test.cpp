// checkout writes each link of the version as a file holding its target, and names every
// one in a warning (paths as escaped fields, in the tree's order), so the folder's
// difference from the version is never silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace checkout_enlace {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;
using corla_fixture_prueba::lineas;

struct Caso {
  const char* nombre;
  std::vector<std::pair<std::string, std::string>> enlaces;  // path, target
  std::vector<std::string> avisos;                          // warning lines expected, in order
};

TEST(CheckoutEnlace, CadaEnlaceEscritoComoArchivoSeNombra) {
  const Caso casos[] = {
      {"enlaces arriba, abajo y con salto de línea en el nombre",
       {{"enlace", "a.txt"}, {"bin/arriba", "../a.txt"}, {"lí\nnea", "a.txt"}},
       {"aviso: el enlace bin/arriba queda escrito como un archivo con su destino",
        "aviso: el enlace enlace queda escrito como un archivo con su destino",
        "aviso: el enlace lí\\nnea queda escrito como un archivo con su destino"}},
      {"sin enlaces", {}, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DirTemporal d{"corla-fixture-checkout-enlace"};
    const fs::path w = d.ruta() / "w", pass = d.ruta() / "pass", repo = d.ruta() / "repo", fuera = d.ruta() / "fuera";
    prueba::escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    prueba::escribir(w / "a.txt", "a\n");
    prueba::escribir(w / "bin" / "b.txt", "b\n");
    for (const auto& [ruta, destino] : c.enlaces) fs::create_symlink(destino, w / ruta);
    const auto correr = [&](const std::string& args) {
      return corla_fixture_prueba::correr_con_repo(CORLA_FIXTURE_BIN, args, repo, pass, d.ruta());
    };
    ASSERT_EQ(correr("init --time 1700000000"), 0) << leer(d.ruta() / "err");
    ASSERT_EQ(correr("commit --work '" + w.string() + "' -m uno --time 1700000001"), 0) << leer(d.ruta() / "err");
    const std::string commit = leer(d.ruta() / "out").substr(7, 64);
    ASSERT_EQ(correr("checkout --commit " + commit + " --into '" + fuera.string() + "'"), 0) << leer(d.ruta() / "err");
    EXPECT_EQ(lineas(leer(d.ruta() / "out")).size(), 1u);
    EXPECT_EQ(lineas(leer(d.ruta() / "err")), c.avisos);
    for (const auto& [ruta, destino] : c.enlaces) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fuera / ruta))) << ruta;
      EXPECT_EQ(leer(fuera / ruta), destino) << ruta;
    }
  }
}

}  // namespace checkout_enlace
