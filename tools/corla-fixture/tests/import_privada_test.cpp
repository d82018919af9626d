// import-git's private folder in the temporary directory: one that an import killed
// outright left there is removed by the next import; folders of a running process, of
// another form or kind, stay. The tool runs as its own process, as a user starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace {

namespace fs = std::filesystem;

using prueba::escribir;

struct ImportPrivada : ::testing::Test {
  prueba::DirTemporal d{"corla-fixture-privada"};
  fs::path g = d.ruta() / "g";
  fs::path tmp = d.ruta() / "tmp";
  fs::path pass = d.ruta() / "pass";
  fs::path repo = d.ruta() / "repo";

  void SetUp() override {
    if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
    escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(tmp);
    escribir(g / "a.txt", "de git\n");
    const std::string git = "cd '" + g.string() +
                            "' && GIT_AUTHOR_DATE='@1600000001 +0000' GIT_COMMITTER_DATE='@1600000001 +0000' git -c "
                            "user.name=t -c user.email=t@t -c commit.gpgsign=false ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m uno").c_str()), 0);
  }
  // Runs the tool with `args` and the temporary directory `tmp`; returns the exit code.
  int correr(const std::string& args) {
    const std::string cmd = "TMPDIR='" + tmp.string() + "' '" + CORLA_FIXTURE_BIN + "' " + args +
                            " --repo '" + repo.string() + "' --passphrase-file '" + pass.string() + "' >/dev/null 2>'" +
                            (d.ruta() / "err").string() + "'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string err() { return corla_fixture_prueba::leer(d.ruta() / "err"); }
  std::set<std::string> en_tmp() {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(tmp)) s.insert(e.path().filename().string());
    return s;
  }
};

// The id of a process that has ended (reaped).
pid_t pid_terminado() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  int st = 0;
  ::waitpid(p, &st, 0);
  return p;
}

std::string privada(pid_t pid, const std::string& resto) {
  return "corla-fixture-import-" + std::to_string(pid) + "-" + resto;
}

TEST_F(ImportPrivada, LaDeUnImportQueYaNoCorreSeQuitaLoDemasQueda) {
  const pid_t muerto = pid_terminado();
  // Left by an import killed mid-way: its working copy and what it held for git.
  escribir(tmp / privada(muerto, "a1b2c3") / "trabajo/a.txt", "de git\n");
  escribir(tmp / privada(muerto, "a1b2c3") / "pares.txt", "x\n");
  std::set<std::string> quedan;
  // The same form, of a process that runs (this test).
  escribir(tmp / privada(::getpid(), "d4e5f6") / "trabajo/a.txt", "de git\n");
  quedan.insert(privada(::getpid(), "d4e5f6"));
  // The gone process's form, but a file, and a link to a folder of someone's.
  escribir(tmp / privada(muerto, "g7h8i9"), "un archivo\n");
  quedan.insert(privada(muerto, "g7h8i9"));
  escribir(d.ruta() / "ajena/b.txt", "be\n");
  fs::create_symlink(d.ruta() / "ajena", tmp / privada(muerto, "j0k1l2"));
  quedan.insert(privada(muerto, "j0k1l2"));
  // Other forms: a suffix not of mkdtemp's length, no process id, another program.
  for (const std::string& n : {"corla-fixture-import-" + std::to_string(muerto) + "-abc",
                              std::string("corla-fixture-import--a1b2c3"), std::string("corla-fixture-a1b2c3"),
                              std::string("otro")}) {
    escribir(tmp / n / "x", "x\n");
    quedan.insert(n);
  }

  ASSERT_EQ(correr("init --time 1700000000"), 0) << err();
  ASSERT_EQ(correr("import-git --git '" + g.string() + "'"), 0) << err();
  // The import's own folder is gone with it too.
  EXPECT_EQ(en_tmp(), quedan);
  EXPECT_EQ(corla_fixture_prueba::leer(d.ruta() / "ajena/b.txt"), "be\n");
  EXPECT_EQ(corla_fixture_prueba::leer(tmp / privada(::getpid(), "d4e5f6") / "trabajo/a.txt"), "de git\n");
}

}  // namespace
