// ovido-historia --proyecto on a project whose repository was made by corla-fixture in
// other processes: the history comes from the repository. Both tools reopen the
// database, so a version written by one process must be there for the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "apoyo.hpp"
#include "prueba/comandos.hpp"

namespace {
namespace fs = std::filesystem;

using prueba::salida_de;

// A project root (with ".git") holding a new repository and its passphrase file.
void iniciar(const fs::path& raiz) {
  fs::create_directories(raiz / ".git");
  std::ofstream(raiz / "pass") << "clave\n";
  fs::permissions(raiz / "pass", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(std::system((std::string(CORLA_FIXTURE_BIN) + " init --repo '" + (raiz / ".corla").string() +
                         "' --passphrase-file '" + (raiz / "pass").string() + "' --time 1700000000 >/dev/null")
                            .c_str()),
            0);
}

TEST(ProyectoConRepo, LaHistoriaVieneDelRepo) {
  prueba::DirTemporal t;
  const fs::path raiz = t.ruta();
  ASSERT_NO_FATAL_FAILURE(iniciar(raiz));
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

// Two readers started at once (two viewer windows, a viewer and this tool): each waits
// for the other's hold on the database and shows the repository's history, never the
// batch history in its place.
TEST(ProyectoConRepo, DosLectoresALaVezVenElRepo) {
  prueba::DirTemporal t;
  const fs::path raiz = t.ruta();
  ASSERT_NO_FATAL_FAILURE(iniciar(raiz));
  for (int i = 0; i < 3; ++i) {
    std::ofstream(raiz / "a.rs") << "fn a() { " << i << " }\n";
    ASSERT_EQ(std::system((std::string(CORLA_FIXTURE_BIN) + " commit -m v" + std::to_string(i) + " --time " +
                           std::to_string(1700000001 + i) + " --repo '" + (raiz / ".corla").string() + "' --work '" +
                           raiz.string() + "' --passphrase-file '" + (raiz / "pass").string() + "' >/dev/null")
                              .c_str()),
              0);
  }
  const std::string esperado = "# fuente\tcorla\n# detalle\t" + (raiz / ".corla").string() + "\n";
  const std::string cmd = std::string(OVIDO_HISTORIA_BIN) + " --proyecto '" + raiz.string() + "' 2>/dev/null";
  for (int ronda = 0; ronda < 10; ++ronda) {
    SCOPED_TRACE(ronda);
    // Both processes are started before either is read, so their openings overlap.
    FILE* a = ::popen(cmd.c_str(), "r");
    FILE* b = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(a && b);
    auto leer = [](FILE* f) {
      std::string out;
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      return std::pair{out, ::pclose(f)};
    };
    const auto [sa, ra] = leer(a);
    const auto [sb, rb] = leer(b);
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_NE(sa.find(esperado), std::string::npos) << sa;
    EXPECT_NE(sb.find(esperado), std::string::npos) << sb;
  }
}

// A repository written by a build that kept every object in one tree (see generar.sh
// beside it) shows, opened by this build, exactly the history that build showed: on the
// first opening, which splits the object store, and on a later one without the reading
// cache.
TEST(ProyectoConRepo, UnRepoDeCapaUnicaMuestraLaMismaHistoria) {
  const fs::path datos = REPO_CAPA_UNICA;
  std::ifstream f(datos / "eventos.esperado", std::ios::binary);
  const std::string esperado{std::istreambuf_iterator<char>(f), {}};
  ASSERT_NE(esperado.find("\ntoca\tsrc/main.c\tsuma\tnace\n"), std::string::npos);
  prueba::DirTemporal t;
  const fs::path raiz = t.ruta() / "p";
  fs::create_directories(raiz / ".git");
  fs::copy(datos / "corla", raiz / ".corla", fs::copy_options::recursive);
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    fs::remove_all(raiz / ".corla" / "cache");
    std::string out = salida_de(std::string(OVIDO_HISTORIA_BIN) + " --proyecto '" + raiz.string() + "'");
    for (std::size_t i; (i = out.find(raiz.string())) != std::string::npos;) out.replace(i, raiz.string().size(), "RAIZ");
    EXPECT_EQ(out, esperado);
  }
}

}  // namespace
