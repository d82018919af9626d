// commit says, where its outcome is read, each name and each link target of the working
// folder that is not UTF-8, which the version keeps with U+FFFD in place of its invalid
// bytes (so it comes back as another name or target), in the words import-git uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace commit_aviso {

namespace fs = std::filesystem;

struct Caso {
  std::string nombre;
  std::vector<std::string> archivos;                        // paths below the working folder
  std::vector<std::pair<std::string, std::string>> enlaces;  // path, target
  std::vector<std::string> avisos;                          // warning lines expected, in order
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nombre; }

class CommitAviso : public ::testing::TestWithParam<Caso> {
 protected:
  prueba::DirTemporal d{"corla-fixture-commit-aviso"};
  fs::path w = d.ruta() / "w";
  fs::path pass = d.ruta() / "pass";
  fs::path repo = d.ruta() / "repo";

  int correr(const std::string& args) {
    return corla_fixture_prueba::correr_con_repo(CORLA_FIXTURE_BIN, args, repo, pass, d.ruta());
  }
  std::string out() { return corla_fixture_prueba::leer(d.ruta() / "out"); }
  std::string err() { return corla_fixture_prueba::leer(d.ruta() / "err"); }
};

TEST_P(CommitAviso, NombraCadaNombreQueNoEsUtf8) {
  const Caso& c = GetParam();
  prueba::escribir(pass, "una frase larga\n");
  fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_directories(w);
  for (const auto& a : c.archivos) prueba::escribir(w / a, "contenido de " + a + "\n");
  for (const auto& [ruta, destino] : c.enlaces) fs::create_symlink(destino, w / ruta);

  ASSERT_EQ(correr("init --time 1700000000"), 0) << err();
  ASSERT_EQ(correr("commit --work '" + w.string() + "' -m uno --time 1700000001"), 0) << err();
  EXPECT_EQ(corla_fixture_prueba::lineas(out()).size(), 1u) << out();
  EXPECT_EQ(corla_fixture_prueba::lineas(err()), c.avisos) << err();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CommitAviso,
    ::testing::Values(
        Caso{"NombreNoUtf8",
             {"a.txt", "mal\xff.txt"},
             {},
             {"aviso: el nombre mal\\xff.txt no es UTF-8: queda con U+FFFD en lugar de sus bytes no válidos"}},
        // The folder is named, once; the names below it are its own.
        Caso{"CarpetaNoUtf8",
             {"d\xfe/x.txt", "d\xfe/y\xc3.txt", "z.txt"},
             {},
             {"aviso: el nombre d\\xfe no es UTF-8: queda con U+FFFD en lugar de sus bytes no válidos",
              "aviso: el nombre d\\xfe/y\\xc3.txt no es UTF-8: queda con U+FFFD en lugar de sus bytes no válidos"}},
        Caso{"DestinoNoUtf8",
             {"a.txt"},
             {{"roto", "a\xfe"}, {"bueno", "a.txt"}},
             {"aviso: el destino del enlace roto no es UTF-8: queda con U+FFFD en lugar de sus bytes no válidos"}},
        Caso{"NombresComunes", {"a.txt", "ñandú/ü.txt"}, {{"enlace", "ñandú"}}, {}}),
    [](const ::testing::TestParamInfo<Caso>& i) { return i.param.nombre; });

}  // namespace commit_aviso
