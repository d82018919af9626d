// An init stopped between writing its key file and its database's first record leaves a
// folder that is neither a repository nor free for a new one: the next init with the
// passphrase of that key finishes it; with another one, or over anything else, it is
// refused and changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "corla_store/keypair_file.hpp"
#include "corla_store/repo.hpp"
#include "corla_vista/base.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace init_a_medias {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(InitAMedias, SeTerminaConSuClaveOSeNiega) {
  const auto kp = corla_core::identity::Keypair::generate();
  const std::string propia = "la frase de la clave", otra = "otra frase";
  const auto solo_clave = [&](const fs::path& r) {
    fs::create_directories(r);
    ASSERT_TRUE(corla_store::keypair_file::save(kp, r / "keypair", bytes(propia)));
  };
  struct Caso {
    const char* que;
    std::function<void(const fs::path&)> antes;
    std::string frase;
    std::string error;  // empty: init finishes the repository with the key there
  };
  const Caso casos[] = {
      {"solo la clave", solo_clave, propia, ""},
      {"la clave y una base sin su primer registro",
       [&](const fs::path& r) {
         solo_clave(r);
         ASSERT_TRUE(corla_store::repo::PersistentRepo::open(r / "repo"));
       },
       propia, ""},
      {"solo la clave, otra frase", solo_clave, otra, "quedó a medias y esta passphrase no abre su clave"},
      {"la clave y un archivo más",
       [&](const fs::path& r) {
         solo_clave(r);
         prueba::escribir(r / "notas.txt", "mías\n");
       },
       propia, "ya existe"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    prueba::DirTemporal d{"corla-fixture-init-a-medias"};
    const fs::path repo = d.ruta() / ".corla", w = d.ruta() / "w", pass = d.ruta() / "pass";
    prueba::escribir(pass, c.frase + "\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    prueba::escribir(w / "a.txt", "a\n");
    c.antes(repo);
    const std::string clave_antes = leer(repo / "keypair");
    const std::string bin = "'" + std::string(CORLA_FIXTURE_BIN) + "'";
    const std::string k = " --repo '" + repo.string() + "' --passphrase-file '" + pass.string() + "'";
    const auto correr = [&](const std::string& args) {
      const int st = std::system((bin + " " + args + k + " >'" + (d.ruta() / "out").string() + "' 2>'" +
                                  (d.ruta() / "err").string() + "'")
                                     .c_str());
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    const int rc = correr("init --time 1700000000");
    EXPECT_EQ(leer(repo / "keypair"), clave_antes);
    if (c.error.empty()) {
      ASSERT_EQ(rc, 0) << leer(d.ruta() / "err");
      EXPECT_EQ(leer(d.ruta() / "out"), "did " + corla_vista::base::hex32(kp.did().bytes) + "\n");
      // A repository now: the folder versions, and a second init finds it made.
      EXPECT_EQ(correr("commit --work '" + w.string() + "' -m uno --time 1700000001"), 0) << leer(d.ruta() / "err");
      EXPECT_EQ(correr("init --time 1700000002"), 3);
      EXPECT_NE(leer(d.ruta() / "err").find("ya existe"), std::string::npos) << leer(d.ruta() / "err");
    } else {
      EXPECT_EQ(rc, 3);
      EXPECT_NE(leer(d.ruta() / "err").find(c.error), std::string::npos) << leer(d.ruta() / "err");
      EXPECT_EQ(leer(d.ruta() / "out"), "");
    }
  }
}

}  // namespace init_a_medias
