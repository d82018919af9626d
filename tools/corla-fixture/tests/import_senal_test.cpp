// An import into a folder of the user's own (--overwrite) asked to stop (SIGINT, SIGTERM,
// SIGHUP) while it writes the newest version there ends by that signal once the folder
// holds that whole version: never a folder half of the user's bytes and half of the
// version's, with no record of what the import wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "senal_prueba.hpp"
#include "texto_prueba.hpp"

namespace import_senal {

namespace fs = std::filesystem;
using corla_fixture_prueba::leer;

TEST(ImportSenal, LaVersionQuedaEnteraEnLaCarpetaDelUsuario) {
  if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
  for (const int senal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(senal));
    prueba::DirTemporal d{"corla-fixture-import-senal"};
    const fs::path g = d.ruta() / "g", w = d.ruta() / "w", pass = d.ruta() / "pass", repo = d.ruta() / "repo";
    prueba::escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    std::map<std::string, std::string> version;
    for (int i = 0; i < 200; ++i) {
      const std::string nombre = "f" + std::to_string(100 + i) + ".txt";
      version[nombre] = std::string(4096, static_cast<char>('a' + i % 26)) + std::to_string(i) + "\n";
      prueba::escribir(g / nombre, version[nombre]);
    }
    const std::string git = "cd '" + g.string() +
                            "' && GIT_AUTHOR_DATE='@1600000001 +0000' GIT_COMMITTER_DATE='@1600000001 +0000' git -c "
                            "user.name=t -c user.email=t@t -c commit.gpgsign=false ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m uno").c_str()), 0);
    // The user's folder: a file the version does not name, one it writes over.
    prueba::escribir(w / "mio.txt", "lo mío\n");
    prueba::escribir(w / "f100.txt", "DEL USUARIO\n");
    const std::string init = "'" + std::string(CORLA_FIXTURE_BIN) + "' init --time 1700000000 --repo '" +
                             repo.string() + "' --passphrase-file '" + pass.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(init.c_str()), 0);

    // Signalled as the first file is begun in the user's folder (under the name it is
    // written whole under before it takes its own).
    const std::vector<std::string> args{CORLA_FIXTURE_BIN, "import-git", "--git", g.string(), "--work", w.string(),
                                        "--overwrite", "--repo", repo.string(), "--passphrase-file", pass.string()};
    const auto [st, enviada] = corla_fixture_prueba::correr_y_senalar(args, w, senal, ".~import-git-", true);
    ASSERT_TRUE(enviada);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), senal);
    std::map<std::string, std::string> hay;
    for (const auto& e : fs::directory_iterator(w)) hay[e.path().filename().string()] = leer(e.path());
    std::map<std::string, std::string> esperado = version;
    esperado["mio.txt"] = "lo mío\n";
    EXPECT_TRUE(hay == esperado) << hay.size() << " entradas de " << esperado.size();
  }
}

}  // namespace import_senal
