// An import that waits for its repository (another process has it open) looks at its
// working folder again once it has it: files the user put there meanwhile are never
// taken for the import's own, written over or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace import_espera {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;

// Every file below `raiz` but the repository, with its bytes.
std::map<std::string, std::string> archivos(const fs::path& raiz) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(raiz).generic_string();
    if (rel == ".corla") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) m[rel] = leer(it->path());
  }
  return m;
}

TEST(ImportEspera, LoQueElUsuarioEscribioMientrasEsperabaQueda) {
  if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
  struct Caso {
    const char* que;
    bool importada_antes;  // the folder holds an earlier import's version, as it left it
    std::map<std::string, std::string> del_usuario;  // written while the import waits
  };
  const Caso casos[] = {
      {"carpeta vacía, archivos nuevos", false, {{"mio.txt", "lo mío\n"}, {"sub/notas.txt", "notas\n"}}},
      {"carpeta vacía, un archivo con el nombre de uno de git", false, {{"a.txt", "el mío\n"}}},
      {"carpeta de un import anterior, un archivo nuevo", true, {{"mio.txt", "lo mío\n"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    prueba::DirTemporal d{"corla-fixture-import-espera"};
    const fs::path g = d.ruta() / "g", w = d.ruta() / "w", pass = d.ruta() / "pass", repo = d.ruta() / "w" / ".corla";
    prueba::escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const std::string git = "cd '" + g.string() +
                            "' && GIT_AUTHOR_DATE='@1600000001 +0000' GIT_COMMITTER_DATE='@1600000001 +0000' git -c "
                            "user.name=t -c user.email=t@t -c commit.gpgsign=false ";
    prueba::escribir(g / "a.txt", "de git\n");
    prueba::escribir(g / "sub/b.txt", "be\n");
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m uno").c_str()), 0);
    const std::string bin = "'" + std::string(CORLA_FIXTURE_BIN) + "'";
    const std::string k = " --repo '" + repo.string() + "' --passphrase-file '" + pass.string() + "'";
    const std::string importar =
        bin + " import-git --git '" + g.string() + "' --work '" + w.string() + "'" + k;
    ASSERT_EQ(std::system((bin + " init --time 1700000000" + k + " >/dev/null 2>&1").c_str()), 0);
    if (c.importada_antes) {
      ASSERT_EQ(std::system((importar + " >/dev/null 2>&1").c_str()), 0);
      prueba::escribir(g / "a.txt", "de git, otra vez\n");
      ASSERT_EQ(std::system((git + "commit -q -a -m dos").c_str()), 0);
    }
    const auto antes = archivos(w);

    // Another process holds the repository while the import starts.
    const int db = ::open((repo / "repo" / "db").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(db, 0);
    ASSERT_EQ(::flock(db, LOCK_EX), 0);
    const fs::path err = d.ruta() / "err";
    std::thread import([&] {
      const int st = std::system((importar + " >/dev/null 2>'" + err.string() + "'").c_str());
      EXPECT_TRUE(WIFEXITED(st)) << st;
    });
    // Once it says it waits, the user writes into the folder; then the repository is free.
    while (leer(err).find("espero") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [ruta, bytes] : c.del_usuario) prueba::escribir(w / ruta, bytes);
    ::close(db);
    import.join();

    // The user's files as they were written; everything else as before the import.
    const auto despues = archivos(w);
    auto esperado = antes;
    for (const auto& [ruta, bytes] : c.del_usuario) esperado[ruta] = bytes;
    EXPECT_EQ(despues, esperado) << leer(err);
    EXPECT_NE(leer(err).find("import-git no escribió"), std::string::npos) << leer(err);
  }
}

}  // namespace import_espera
