// ovido-historia --proyecto on a project whose repository was made by corla-fixture in
// other processes: the history comes from the repository. Both tools reopen the
// database, so a version written by one process must be there for the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "apoyo.hpp"
#include "prueba/comandos.hpp"

namespace {
namespace fs = std::filesystem;

using prueba::salida_de;

TEST(ProyectoConRepo, LaHistoriaVieneDelRepo) {
  prueba::DirTemporal t;
  const fs::path raiz = t.ruta();
  fs::create_directories(raiz / ".git");
  std::ofstream(raiz / "pass") << "clave\n";
  fs::permissions(raiz / "pass", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(std::system((std::string(CORLA_FIXTURE_BIN) + " init --repo '" + (raiz / ".corla").string() +
                         "' --passphrase-file '" + (raiz / "pass").string() + "' --time 1700000000 >/dev/null")
                            .c_str()),
            0);
  std::ofstream(raiz / "a.rs") << "fn a() {}\n";
  ASSERT_EQ(std::system((std::string(CORLA_FIXTURE_BIN) + " commit -m uno --time 1700000001 --repo '" +
                         (raiz / ".corla").string() + "' --work '" + raiz.string() + "' --passphrase-file '" +
                         (raiz / "pass").string() + "' >/dev/null")
                            .c_str()),
            0);
  // The version committed by the other process is there when the database is reopened.
  const std::string log = salida_de(std::string(CORLA_FIXTURE_BIN) + " log --repo '" + (raiz / ".corla").string() + "'");
  ASSERT_NE(log.find(" 1700000001 uno\n"), std::string::npos) << "the committed version was lost on reopening:\n" << log;
  const std::string out = salida_de(std::string(OVIDO_HISTORIA_BIN) + " --proyecto '" + raiz.string() + "'");
  EXPECT_NE(out.find("# fuente\tcorla\n# detalle\t" + (raiz / ".corla").string() + "\n"), std::string::npos) << out;
}

}  // namespace
