// Several `init` of one repository at the same time: exactly one creates it, and its key
// pair is the repository's; every other one is refused as a repository that exists,
// never told an identity the repository does not hold.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace init_a_la_vez {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;

TEST(InitALaVez, UnoCreaYLosDemasSeNiegan) {
  constexpr int kProcesos = 6;
  for (int ronda = 0; ronda < 3; ++ronda) {
    SCOPED_TRACE("ronda " + std::to_string(ronda));
    prueba::DirTemporal d{"corla-fixture-init-a-la-vez"};
    const fs::path repo = d.ruta() / ".corla", w = d.ruta() / "w";
    prueba::escribir(w / "a.txt", "a\n");
    const std::string bin = "'" + std::string(CORLA_FIXTURE_BIN) + "'";
    std::vector<fs::path> frases;
    for (int i = 0; i < kProcesos; ++i) {
      frases.push_back(d.ruta() / ("pass" + std::to_string(i)));
      prueba::escribir(frases.back(), "frase número " + std::to_string(i) + "\n");
      fs::permissions(frases.back(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    std::vector<int> rc(kProcesos, -1);
    std::vector<std::thread> hilos;
    for (int i = 0; i < kProcesos; ++i)
      hilos.emplace_back([&, i] {
        const std::string n = std::to_string(i);
        const int st = std::system((bin + " init --repo '" + repo.string() + "' --passphrase-file '" +
                                    frases[i].string() + "' >'" + (d.ruta() / ("out" + n)).string() + "' 2>'" +
                                    (d.ruta() / ("err" + n)).string() + "'")
                                       .c_str());
        rc[i] = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      });
    for (auto& h : hilos) h.join();
    int creado = -1;
    for (int i = 0; i < kProcesos; ++i) {
      const std::string n = std::to_string(i);
      if (rc[i] == 0) {
        EXPECT_EQ(creado, -1) << "dos init dijeron haberlo creado: " << creado << " y " << i;
        creado = i;
        continue;
      }
      EXPECT_EQ(rc[i], 3) << leer(d.ruta() / ("err" + n));
      EXPECT_NE(leer(d.ruta() / ("err" + n)).find("ya existe"), std::string::npos) << leer(d.ruta() / ("err" + n));
      EXPECT_EQ(leer(d.ruta() / ("out" + n)), "");
    }
    ASSERT_NE(creado, -1);
    // The one that said so holds the repository's key: its passphrase versions the folder.
    const std::string commit = bin + " commit --repo '" + repo.string() + "' --work '" + w.string() +
                               "' -m uno --passphrase-file '" + frases[creado].string() + "' >/dev/null 2>&1";
    const int st = std::system(commit.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
}

}  // namespace init_a_la_vez
