// A git history is outside input: trees made with git's plumbing (as git's own checks
// would refuse them) must not make import-git write or delete anything outside the
// working folder, nor touch the repository's own folder through a path of the tree.
// The tool runs as its own process, as a user starts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace historia_hostil {

namespace fs = std::filesystem;

using prueba::escribir;

// The output of a shell command, its standard input from `entrada` when given.
std::string salida(const std::string& cmd, const fs::path& entrada = {}) {
  const std::string c = entrada.empty() ? cmd : cmd + " < '" + entrada.string() + "'";
  FILE* p = ::popen(c.c_str(), "r");
  if (!p) return {};
  std::string out;
  char b[4096];
  for (std::size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Entrada {
  std::string modo, nombre, id;
};

struct HistoriaHostil : ::testing::Test {
  prueba::DirTemporal d{"corla-fixture-hostil"};
  fs::path g = d.ruta() / "g";
  fs::path pass = d.ruta() / "pass";
  // The working folder sits two levels down, so that "../.." from inside it lands in `d`.
  fs::path w = d.ruta() / "uno" / "w";
  fs::path repo = w / ".corla";
  fs::path canario = d.ruta() / "canario";
  std::string padre;  // the last commit made

  void SetUp() override {
    if (!prueba::hay_comando("git")) GTEST_SKIP() << "git no está instalado";
    escribir(pass, "una frase larga\n");
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
    escribir(canario / "queda.txt", "del usuario\n");
    fs::create_directories(w);
    ASSERT_EQ(std::system(("git init -q '" + g.string() + "'").c_str()), 0);
    ASSERT_EQ(correr("init"), 0) << err();
  }
  std::string git() { return "git -C '" + g.string() + "' "; }
  // A blob holding `bytes`.
  std::string blob(const std::string& bytes) {
    escribir(d.ruta() / "obj", bytes);
    return salida(git() + "hash-object -w --stdin", d.ruta() / "obj");
  }
  // A tree object with exactly these entries, in this order, whatever git's checks say.
  std::string arbol(const std::vector<Entrada>& es) {
    std::string raw;
    for (const auto& e : es) {
      raw += e.modo + " " + e.nombre + '\0';
      for (std::size_t i = 0; i < e.id.size(); i += 2)
        raw += static_cast<char>(std::stoi(e.id.substr(i, 2), nullptr, 16));
    }
    escribir(d.ruta() / "obj", raw);
    return salida(git() + "hash-object -w -t tree --literally --stdin", d.ruta() / "obj");
  }
  // Commits `tree` on top of the last commit (a second apart) and makes it HEAD.
  void commit(const std::string& tree) {
    static int n = 0;
    const std::string fecha = "@" + std::to_string(1600000000 + ++n) + " +0000";
    padre = salida("GIT_AUTHOR_DATE='" + fecha + "' GIT_COMMITTER_DATE='" + fecha + "' " + git() +
                   "-c user.name=t -c user.email=t@t commit-tree " + tree + " -m v" + std::to_string(n) +
                   (padre.empty() ? "" : " -p " + padre));
    ASSERT_EQ(padre.size(), 40u);
    ASSERT_EQ(std::system((git() + "update-ref HEAD " + padre).c_str()), 0);
  }
  int correr(const std::string& args) {
    return corla_fixture_prueba::correr_con_repo(CORLA_FIXTURE_BIN, args, repo, pass, d.ruta());
  }
  int importar() { return correr("import-git --work '" + w.string() + "' --git '" + g.string() + "'"); }
  std::string err() { return corla_fixture_prueba::leer(d.ruta() / "err"); }
  // Everything in the test's folder but the working folder and git's repository.
  std::map<std::string, std::string> fuera() {
    auto f = corla_fixture_prueba::foto(d.ruta(), "");
    std::erase_if(f, [](const auto& e) {
      return e.first == "uno/w" || e.first.starts_with("uno/w/") || e.first == "g" || e.first.starts_with("g/") ||
             e.first == "obj" || e.first == "out" || e.first == "err";
    });
    return f;
  }
};

struct Caso {
  const char* nombre;
  // Builds the history; `c` is the canary folder's path.
  std::function<void(HistoriaHostil&, const std::string& c)> historia;
  const char* error;  // what the refusal says
};

TEST_F(HistoriaHostil, NadaSeEscribeFueraDeLaCarpetaYLaRutaSeNombra) {
  const std::vector<Caso> casos = {
      {"una carpeta .. dos niveles abajo",
       [](HistoriaHostil& h, const std::string&) {
         const std::string f = h.blob("fuera\n");
         const std::string dentro = h.arbol({{"100644", "escapado", f}});
         const std::string arriba = h.arbol({{"40000", "..", dentro}});
         h.commit(h.arbol({{"100644", "ok.txt", h.blob("ok\n")}}));
         h.commit(h.arbol({{"40000", "a", h.arbol({{"40000", "..", arriba}})}, {"100644", "ok.txt", h.blob("ok\n")}}));
       },
       "a/../../escapado"},
      {"una ruta absoluta",
       [](HistoriaHostil& h, const std::string& c) {
         h.commit(h.arbol({{"100644", c + "/nuevo.txt", h.blob("fuera\n")}, {"100644", "ok.txt", h.blob("ok\n")}}));
       },
       "nuevo.txt"},
      {"un enlace afuera y un archivo bajo su nombre en el mismo árbol",
       [](HistoriaHostil& h, const std::string& c) {
         const std::string f = h.blob("fuera\n");
         h.commit(h.arbol({{"120000", "a", h.blob(c)}, {"40000", "a", h.arbol({{"100644", "queda.txt", f}})}}));
       },
       "bajo a"},
      {"un enlace afuera y, en el commit siguiente, un archivo bajo su nombre",
       [](HistoriaHostil& h, const std::string& c) {
         const std::string enlace = h.blob(c);
         h.commit(h.arbol({{"120000", "a", enlace}}));
         h.commit(h.arbol({{"120000", "a", enlace}, {"40000", "a", h.arbol({{"100644", "nuevo.txt", h.blob("x\n")}})}}));
       },
       "bajo a"},
      {"un enlace a un archivo de afuera y un archivo con el mismo nombre",
       [](HistoriaHostil& h, const std::string& c) {
         h.commit(h.arbol({{"120000", "x", h.blob(c + "/queda.txt")}, {"100644", "x", h.blob("fuera\n")}}));
       },
       "dos veces la ruta x"},
      {"el mismo nombre dos veces en el commit siguiente",
       [](HistoriaHostil& h, const std::string& c) {
         h.commit(h.arbol({{"100644", "ok.txt", h.blob("ok\n")}}));
         h.commit(h.arbol({{"120000", "x", h.blob(c + "/queda.txt")}, {"100644", "x", h.blob("fuera\n")}}));
       },
       "dos veces la ruta x"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TearDown();
    fs::remove_all(d.ruta());
    padre.clear();
    SetUp();
    caso.historia(*this, canario.string());
    const auto antes = fuera();
    EXPECT_EQ(importar(), 3);
    EXPECT_NE(err().find(caso.error), std::string::npos) << err();
    EXPECT_EQ(fuera(), antes);
    // What the versions stored before the refusal say can be written back, and merged.
    if (correr("log") == 0)
      for (const auto& l : corla_fixture_prueba::lineas(corla_fixture_prueba::leer(d.ruta() / "out"))) {
        const std::string id = l.substr(0, 64), dir = (d.ruta() / "uno" / ("co-" + id.substr(0, 8))).string();
        EXPECT_EQ(correr("checkout --commit " + id + " --into '" + dir + "'"), 0) << err();
        EXPECT_EQ(correr("merge --base " + id + " --left " + id + " --right " + id), 0) << err();
        fs::remove_all(dir);
      }
    EXPECT_EQ(fuera(), antes);
  }
}

// Trees naming the repository's folder or git's: left out as versioning leaves them out,
// so the repository's own files keep their bytes, through the import and the checkouts.
TEST_F(HistoriaHostil, LasCarpetasCorlaYGitDelArbolNoTocanLasPropias) {
  const std::string f = blob("de la historia\n");
  commit(arbol({{"100644", "ok.txt", blob("ok\n")}}));
  commit(arbol({{"40000", ".corla", arbol({{"100644", "keypair", f}, {"40000", "repo", arbol({{"100644", "db", f}})}})},
                {"40000", ".git", arbol({{"100644", "config", f}})},
                {"100644", "ok.txt", blob("otro\n")},
                {"40000", "sub", arbol({{"40000", ".corla", arbol({{"100644", "keypair", f}})}})}}));
  const std::string clave = corla_fixture_prueba::leer(repo / "keypair");
  ASSERT_EQ(importar(), 0) << err();
  EXPECT_EQ(corla_fixture_prueba::leer(repo / "keypair"), clave);
  EXPECT_NE(corla_fixture_prueba::leer(repo / "repo" / "db"), "de la historia\n");
  EXPECT_FALSE(fs::exists(w / ".git"));
  EXPECT_FALSE(fs::exists(w / "sub" / ".corla"));
  EXPECT_EQ(corla_fixture_prueba::leer(w / "ok.txt"), "otro\n");
  ASSERT_EQ(correr("log"), 0) << err();
  for (const auto& l : corla_fixture_prueba::lineas(corla_fixture_prueba::leer(d.ruta() / "out"))) {
    const fs::path dir = d.ruta() / ("co-" + l.substr(0, 8));
    ASSERT_EQ(correr("checkout --commit " + l.substr(0, 64) + " --into '" + dir.string() + "'"), 0) << err();
    EXPECT_FALSE(fs::exists(dir / ".corla"));
    EXPECT_FALSE(fs::exists(dir / ".git"));
  }
  EXPECT_EQ(corla_fixture_prueba::leer(repo / "keypair"), clave);
}

}  // namespace historia_hostil
