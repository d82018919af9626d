// Commands that write a working folder never touch files they did not write: import-git
// started in a folder of someone else's files, import-git and checkout given a folder
// that is not empty. The tool runs as its own process, started in the folder, as a user
// starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <string>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace {

namespace fs = std::filesystem;

using corla_fixture_prueba::foto;
using prueba::escribir;

// `s` quoted for the shell (built out of line: g++ 12 misreads the inline concatenation
// of a literal this long as an overflow).
std::string entre_comillas(std::string_view s) {
  std::string q = "'";
  q += s;
  q += "'";
  return q;
}

struct CarpetaAjena : ::testing::Test {
  prueba::DirTemporal d{"corla-fixture-ajena"};
  fs::path g = d.ruta() / "g";
  fs::path pass = d.ruta() / "pass";
  const std::string bin = entre_comillas(CORLA_FIXTURE_BIN);

  void SetUp() override {
    if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
    escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(g);
    escribir(g / "a.txt", "de git\n");
    escribir(g / "sub/b.txt", "be\n");
    ASSERT_EQ(git("init -q"), 0);
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q -m uno"), 0);
  }
  int git(const std::string& args) {
    return std::system(("cd '" + g.string() +
                        "' && GIT_AUTHOR_DATE='@1600000001 +0000' GIT_COMMITTER_DATE='@1600000001 +0000' git -c "
                        "user.name=t -c user.email=t@t -c commit.gpgsign=false " +
                        args + " >/dev/null 2>&1")
                           .c_str());
  }
  // Runs the tool in `dir` with `args` (already quoted); returns the exit code.
  int en(const fs::path& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir.string() + "' && " + bin + " " + args + " --passphrase-file '" +
                            pass.string() + "' >/dev/null 2>'" + (d.ruta() / "err").string() + "'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string err() { return corla_fixture_prueba::leer(d.ruta() / "err"); }
  // A folder of files the tool did not write: a file named as one of git's, others,
  // a nested folder and a link.
  fs::path propia(const std::string& nombre) {
    const fs::path p = d.ruta() / nombre;
    escribir(p / "a.txt", "mío, no de git\n");
    escribir(p / "build/salida.o", std::string("\x7f" "ELF\0\1", 6));
    escribir(p / "node_modules/x/index.js", "module.exports = 1;\n");
    fs::create_symlink("a.txt", p / "enlace");
    return p;
  }
};

TEST_F(CarpetaAjena, ImportGitSinWorkNoTocaLaCarpetaDondeArranca) {
  const fs::path p = propia("proyecto");
  ASSERT_EQ(en(p, "init --time 1700000000"), 0) << err();
  const auto antes = foto(p);
  ASSERT_EQ(en(p, "import-git --git '" + g.string() + "'"), 0) << err();
  EXPECT_EQ(foto(p), antes);
  // The versions were brought in all the same.
  EXPECT_EQ(prueba::salida_de("cd '" + p.string() + "' && " + bin + " cat a.txt"), "de git\n");
  EXPECT_EQ(prueba::salida_de("cd '" + p.string() + "' && " + bin + " cat sub/b.txt"), "be\n");
}

TEST_F(CarpetaAjena, ImportGitConWorkAjenoSeNiegaSinOverwrite) {
  const fs::path p = propia("trabajo");
  const fs::path repo = d.ruta() / "repo";
  ASSERT_EQ(en(d.ruta(), "init --repo '" + repo.string() + "' --time 1700000000"), 0) << err();
  const auto antes = foto(p);
  const std::string args = "import-git --repo '" + repo.string() + "' --work '" + p.string() + "' --git '" + g.string() + "'";
  EXPECT_EQ(en(d.ruta(), args), 3);
  EXPECT_EQ(err(), "io: el directorio de trabajo tiene archivos que import-git no escribió: " + p.string() +
                       " (--overwrite para reemplazarlos)\n");
  EXPECT_EQ(foto(p), antes);
  EXPECT_EQ(prueba::salida_de(bin + " log --repo '" + repo.string() + "'"), "");
  // Asked explicitly, the version is written over the files of the same names; the rest
  // stays as it was.
  ASSERT_EQ(en(d.ruta(), args + " --overwrite"), 0) << err();
  auto esperada = antes;
  esperada["a.txt"] = "archivo de git\n";
  esperada["sub"] = "dir";
  esperada["sub/b.txt"] = "archivo be\n";
  EXPECT_EQ(foto(p), esperada);
  // A folder that is absent, or holds only a repository, is the command's own.
  const fs::path nueva = d.ruta() / "nueva";
  const fs::path repo2 = nueva / ".corla";
  ASSERT_EQ(en(d.ruta(), "init --repo '" + repo2.string() + "' --time 1700000000"), 0) << err();
  ASSERT_EQ(en(d.ruta(), "import-git --repo '" + repo2.string() + "' --work '" + nueva.string() + "' --git '" +
                             g.string() + "'"),
            0)
      << err();
  EXPECT_EQ(corla_fixture_prueba::leer(nueva / "a.txt"), "de git\n");
}

// A folder import-git filled is its own on the next import only while it is exactly as
// that import left it; any change of the user's makes it someone else's, and the refusal
// leaves both the folder and the repository as they were.
TEST_F(CarpetaAjena, ImportGitRepetidoReconoceSoloLoQueEscribio) {
  struct Caso {
    const char* nombre;
    void (*cambio)(const fs::path& w);  // what the user does between the two imports
    bool aceptado;
  };
  const Caso casos[] = {
      {"intacta", [](const fs::path&) {}, true},
      {"archivo editado", [](const fs::path& w) { escribir(w / "sub/b.txt", "be!\n"); }, false},
      {"mismo largo", [](const fs::path& w) { escribir(w / "a.txt", "de gi7\n"); }, false},
      {"archivo agregado", [](const fs::path& w) { escribir(w / "notas.txt", "mías\n"); }, false},
      {"archivo borrado", [](const fs::path& w) { fs::remove(w / "sub/b.txt"); }, false},
      {"carpeta vacía agregada", [](const fs::path& w) { fs::create_directories(w / "vacia"); }, false},
      {"enlace agregado", [](const fs::path& w) { fs::create_symlink("a.txt", w / "enlace"); }, false},
      {"archivo agregado en carpeta saltada", [](const fs::path& w) { escribir(w / "sub/.git/x", "x\n"); }, true},
  };
  int n = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const fs::path base = d.ruta() / ("caso" + std::to_string(n++));
    const fs::path repo = base / "repo", w = base / "trabajo";
    ASSERT_EQ(en(d.ruta(), "init --repo '" + repo.string() + "' --time 1700000000"), 0) << err();
    const std::string args = "import-git --repo '" + repo.string() + "' --work '" + w.string() + "' --git '" +
                             g.string() + "'";
    ASSERT_EQ(en(d.ruta(), args), 0) << err();
    caso.cambio(w);
    // git moves on: the second import has a version to bring in.
    escribir(g / "a.txt", "de git, otra vez\n");
    ASSERT_EQ(git("commit -q -a -m dos"), 0);
    const auto antes = foto(w);
    const std::string log_antes = prueba::salida_de(bin + " log --repo '" + repo.string() + "'");
    if (caso.aceptado) {
      ASSERT_EQ(en(d.ruta(), args), 0) << err();
      auto esperada = antes;
      esperada["a.txt"] = "archivo de git, otra vez\n";
      EXPECT_EQ(foto(w), esperada);
      EXPECT_EQ(prueba::salida_de(bin + " cat --repo '" + repo.string() + "' a.txt"), "de git, otra vez\n");
      // And once more with nothing new: still its own, nothing to do.
      EXPECT_EQ(en(d.ruta(), args), 0) << err();
      EXPECT_EQ(foto(w), esperada);
    } else {
      EXPECT_EQ(en(d.ruta(), args), 3);
      EXPECT_EQ(err(), "io: el directorio de trabajo tiene archivos que import-git no escribió: " + w.string() +
                           " (--overwrite para reemplazarlos)\n");
      EXPECT_EQ(foto(w), antes);
      EXPECT_EQ(prueba::salida_de(bin + " log --repo '" + repo.string() + "'"), log_antes);
    }
    ASSERT_EQ(git("reset -q --hard HEAD~1"), 0);
  }
}

// After --overwrite, what the import wrote is its own, and what it found there is not: the
// next import needs the flag again while the user's files are there, and none once they
// are gone.
TEST_F(CarpetaAjena, ImportGitConOverwriteSoloHaceSuyoLoQueEscribio) {
  const fs::path p = propia("trabajo");
  const fs::path repo = d.ruta() / "repo";
  ASSERT_EQ(en(d.ruta(), "init --repo '" + repo.string() + "' --time 1700000000"), 0) << err();
  const std::string args = "import-git --repo '" + repo.string() + "' --work '" + p.string() + "' --git '" + g.string() + "'";
  ASSERT_EQ(en(d.ruta(), args + " --overwrite"), 0) << err();
  escribir(g / "c.txt", "ce\n");
  ASSERT_EQ(git("add c.txt"), 0);
  ASSERT_EQ(git("commit -q -m dos"), 0);
  const auto antes = foto(p);
  EXPECT_EQ(en(d.ruta(), args), 3);
  EXPECT_EQ(foto(p), antes);
  for (const char* suyo : {"build", "node_modules", "enlace"}) fs::remove_all(p / suyo);
  ASSERT_EQ(en(d.ruta(), args), 0) << err();
  EXPECT_EQ(foto(p), (std::map<std::string, std::string>{{"a.txt", "archivo de git\n"},
                                                         {"c.txt", "archivo ce\n"},
                                                         {"sub", "dir"},
                                                         {"sub/b.txt", "archivo be\n"}}));
}

// import-git --overwrite writes each version's files over those of the same names and
// removes only what it wrote itself: whatever it found stays byte for byte, and the
// versions hold git's trees alone (the same as an import into a private folder). A found
// file named as one the history deletes before its newest version is never written (the
// folder gets the newest version only), so it keeps the user's bytes; a found file the
// newest version holds is written over, as the flag asks, and from then on holds only
// the import's bytes, so a later deletion in the history removes it.
TEST_F(CarpetaAjena, ImportGitConOverwriteNoBorraLoQueEncontro) {
  // git: a.txt, sub/b.txt, borrado.txt, viejo.txt; then borrado.txt goes and nuevo/c.txt comes.
  escribir(g / "borrado.txt", "de git, se borra\n");
  escribir(g / "viejo.txt", "de git, luego se borra\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m dos"), 0);
  ASSERT_EQ(git("rm -q borrado.txt"), 0);
  escribir(g / "nuevo/c.txt", "ce\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m tres"), 0);

  const fs::path w = d.ruta() / "w", repo = d.ruta() / "repo", privado = d.ruta() / "privado";
  escribir(w / "a.txt", "mío, con el nombre de uno de git\n");
  escribir(w / "borrado.txt", "mío, con el nombre de uno que git borra\n");
  escribir(w / "viejo.txt", "mío, y git lo trae\n");
  escribir(w / "notas.txt", std::string("mías\0\xff\n", 8));
  escribir(w / "build/obj/salida.o", std::string("\x7f" "ELF\0\1", 6));
  escribir(w / "sub/mio.txt", "mío, en una carpeta de git\n");
  fs::create_directories(w / "vacia");
  fs::create_symlink("a.txt", w / "enlace");
  fs::create_symlink("no-existe", w / "enlace-roto");
  for (const auto& r : {repo, privado})
    ASSERT_EQ(en(d.ruta(), "init --repo '" + r.string() + "' --time 1700000000"), 0) << err();
  const std::string args =
      "import-git --repo '" + repo.string() + "' --work '" + w.string() + "' --git '" + g.string() + "' --overwrite";
  const std::string args_privado = "import-git --repo '" + privado.string() + "' --git '" + g.string() + "'";
  const auto arbol = [&](const fs::path& r) { return prueba::salida_de(bin + " ls-tree --repo '" + r.string() + "'"); };

  // Path -> what the folder holds after the first import and after the second ("" for
  // absent). Between them the user edits nuevo/c.txt, and git deletes a.txt, viejo.txt
  // and nuevo/c.txt.
  struct Caso {
    std::string ruta, tras_uno, tras_dos;
  };
  const std::string notas("archivo mías\0\xff\n", 16), objeto("archivo \x7f" "ELF\0\1", 14);
  const Caso casos[] = {
      {"a.txt", "archivo de git\n", ""},  // written over, then its own
      {"borrado.txt", "archivo mío, con el nombre de uno que git borra\n",
       "archivo mío, con el nombre de uno que git borra\n"},
      {"viejo.txt", "archivo de git, luego se borra\n", ""},
      {"notas.txt", notas, notas},
      {"build", "dir", "dir"},
      {"build/obj", "dir", "dir"},
      {"build/obj/salida.o", objeto, objeto},
      {"sub", "dir", "dir"},
      {"sub/b.txt", "archivo be\n", "archivo be\n"},
      {"sub/mio.txt", "archivo mío, en una carpeta de git\n", "archivo mío, en una carpeta de git\n"},
      {"vacia", "dir", "dir"},
      {"enlace", "enlace a.txt", "enlace a.txt"},
      {"enlace-roto", "enlace no-existe", "enlace no-existe"},
      {"nuevo", "dir", "dir"},
      {"nuevo/c.txt", "archivo ce\n", "archivo ce, editado por el usuario\n"},
  };
  const auto esperada = [&](bool dos) {
    std::map<std::string, std::string> f;
    for (const auto& c : casos)
      if (const std::string& v = dos ? c.tras_dos : c.tras_uno; !v.empty()) f[c.ruta] = v;
    return f;
  };

  ASSERT_EQ(en(d.ruta(), args), 0) << err();
  ASSERT_EQ(en(d.ruta(), args_privado), 0) << err();
  EXPECT_EQ(foto(w), esperada(false));
  EXPECT_EQ(arbol(repo), arbol(privado));
  EXPECT_NE(arbol(repo).find("nuevo/c.txt"), std::string::npos) << arbol(repo);

  escribir(w / "nuevo/c.txt", "ce, editado por el usuario\n");
  ASSERT_EQ(git("rm -q a.txt viejo.txt nuevo/c.txt"), 0);
  ASSERT_EQ(git("commit -q -m cuatro"), 0);
  ASSERT_EQ(en(d.ruta(), args), 0) << err();
  ASSERT_EQ(en(d.ruta(), args_privado), 0) << err();
  EXPECT_EQ(foto(w), esperada(true));
  EXPECT_EQ(arbol(repo), arbol(privado));
}

// A found folder where the newest version has a file, or a found file or link where it
// has a folder, is never replaced: the folder is left exactly as it was, the versions are
// stored all the same, and the command says so.
TEST_F(CarpetaAjena, ImportGitConOverwriteNoReemplazaUnaCarpetaNiPorUnaCarpeta) {
  struct Caso {
    const char* nombre;
    void (*poner)(const fs::path& w);
    const char* ruta;    // the entry in the way
    const char* tiene;   // what the version has there
  };
  const Caso casos[] = {
      {"carpeta donde hay un archivo", [](const fs::path& w) { escribir(w / "a.txt/mio", "mío\n"); }, "a.txt",
       "un archivo"},
      {"archivo donde hay una carpeta", [](const fs::path& w) { escribir(w / "sub", "mío\n"); }, "sub", "una carpeta"},
      {"enlace donde hay una carpeta",
       [](const fs::path& w) {
         fs::create_directories(w / "otra");
         fs::create_directory_symlink("otra", w / "sub");
       },
       "sub", "una carpeta"},
  };
  int n = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const fs::path base = d.ruta() / ("caso" + std::to_string(n++));
    const fs::path repo = base / "repo", w = base / "w";
    fs::create_directories(w);
    escribir(w / "notas.txt", "mías\n");
    caso.poner(w);
    ASSERT_EQ(en(d.ruta(), "init --repo '" + repo.string() + "' --time 1700000000"), 0) << err();
    const auto antes = foto(w);
    EXPECT_EQ(en(d.ruta(), "import-git --repo '" + repo.string() + "' --work '" + w.string() + "' --git '" +
                               g.string() + "' --overwrite"),
              3);
    EXPECT_EQ(err(), "io: " + (w / caso.ruta).string() + " no es de import-git y la versión tiene ahí " + caso.tiene +
                         ": las versiones quedaron guardadas y no se escribió en " + w.string() + "\n");
    EXPECT_EQ(foto(w), antes);
    EXPECT_EQ(prueba::salida_de(bin + " cat --repo '" + repo.string() + "' sub/b.txt"), "be\n");
  }
}

TEST_F(CarpetaAjena, CheckoutEnCarpetaNoVaciaSeNiegaSinOverwrite) {
  const fs::path repo = d.ruta() / "repo";
  ASSERT_EQ(en(d.ruta(), "init --repo '" + repo.string() + "' --time 1700000000"), 0) << err();
  ASSERT_EQ(en(d.ruta(), "import-git --repo '" + repo.string() + "' --git '" + g.string() + "'"), 0) << err();
  const std::string log = prueba::salida_de(bin + " log --repo '" + repo.string() + "'");
  ASSERT_GE(log.size(), 64u) << log;
  const std::string co = "checkout --repo '" + repo.string() + "' --commit " + log.substr(0, 64) + " --into ";
  const fs::path p = propia("destino");
  const auto antes = foto(p);
  EXPECT_EQ(en(d.ruta(), co + "'" + p.string() + "'"), 3);
  EXPECT_EQ(err(), "io: el directorio no está vacío: " + p.string() + " (--overwrite para escribir en él)\n");
  EXPECT_EQ(foto(p), antes);
  ASSERT_EQ(en(d.ruta(), co + "'" + p.string() + "' --overwrite"), 0) << err();
  EXPECT_EQ(corla_fixture_prueba::leer(p / "a.txt"), "de git\n");
  // An empty or absent folder needs no flag.
  fs::create_directories(d.ruta() / "vacia");
  EXPECT_EQ(en(d.ruta(), co + "'" + (d.ruta() / "vacia").string() + "'"), 0) << err();
  EXPECT_EQ(en(d.ruta(), co + "'" + (d.ruta() / "ausente").string() + "'"), 0) << err();
  EXPECT_EQ(corla_fixture_prueba::leer(d.ruta() / "ausente/sub/b.txt"), "be\n");
}

// A checkout decides before it writes: a folder it cannot fill whole is refused and left
// exactly as it was, with or without --overwrite; what it does write is the whole tree,
// and nothing the tree does not name is touched.
TEST_F(CarpetaAjena, CheckoutEscribeTodoONadaEnCadaCarpeta) {
  const fs::path repo = d.ruta() / "repo";
  ASSERT_EQ(en(d.ruta(), "init --repo '" + repo.string() + "' --time 1700000000"), 0) << err();
  ASSERT_EQ(en(d.ruta(), "import-git --repo '" + repo.string() + "' --git '" + g.string() + "'"), 0) << err();
  const std::string log = prueba::salida_de(bin + " log --repo '" + repo.string() + "'");
  ASSERT_GE(log.size(), 64u) << log;
  const std::string co = "checkout --repo '" + repo.string() + "' --commit " + log.substr(0, 64) + " --into ";
  using Foto = std::map<std::string, std::string>;
  const Foto arbol = {{"a.txt", "archivo de git\n"}, {"sub", "dir"}, {"sub/b.txt", "archivo be\n"}};
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> preparar;
    int sin_flag, con_flag;  // exit codes; 3 leaves the folder as it was
    Foto extra;              // what stays beside the tree after a checkout with --overwrite
  };
  const Caso casos[] = {
      {"vacía", [](const fs::path& p) { fs::create_directories(p); }, 0, 0, {}},
      {"checkout anterior", [&](const fs::path& p) { ASSERT_EQ(en(d.ruta(), co + "'" + p.string() + "'"), 0); }, 3, 0,
       {}},
      {"archivo ajeno en una ruta del árbol", [](const fs::path& p) { escribir(p / "a.txt", "mío\n"); }, 3, 0, {}},
      {"carpeta ajena donde el árbol tiene un archivo",
       [](const fs::path& p) { escribir(p / "sub/b.txt/dentro", "mío\n"); }, 3, 3, {}},
      {"archivo ajeno donde el árbol tiene una carpeta", [](const fs::path& p) { escribir(p / "sub", "mío\n"); }, 3,
       3, {}},
      {"archivo ajeno en otra parte", [](const fs::path& p) { escribir(p / "notas.txt", "mías\n"); }, 3, 0,
       {{"notas.txt", "archivo mías\n"}}},
  };
  int n = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    for (bool flag : {false, true}) {
      const fs::path p = d.ruta() / ("co" + std::to_string(n++));
      caso.preparar(p);
      const auto antes = foto(p);
      const int esperado = flag ? caso.con_flag : caso.sin_flag;
      EXPECT_EQ(en(d.ruta(), co + "'" + p.string() + "'" + (flag ? " --overwrite" : "")), esperado) << err();
      if (esperado == 0) {
        Foto despues = arbol;
        despues.insert(caso.extra.begin(), caso.extra.end());
        EXPECT_EQ(foto(p), despues) << (flag ? "--overwrite" : "sin --overwrite");
      } else {
        EXPECT_EQ(foto(p), antes) << (flag ? "--overwrite" : "sin --overwrite");
        EXPECT_NE(err().find(p.string()), std::string::npos) << err();
      }
    }
  }
}

}  // namespace
