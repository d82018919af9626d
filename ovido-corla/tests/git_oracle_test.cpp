// A repository imported from git in this process (the corla-fixture commands on one open
// database): the file-level touches of every version equal git's own name-status diff
// between the corresponding commits, along the repository's first-parent chain.
#include <cstdio>
#include <sstream>

#include "apoyo.hpp"
#include "prueba/comandos.hpp"
#include "corla_fixture/fixture.hpp"

namespace {

using namespace apoyo;

using prueba::salida_de;

// Builds a small git history, imports it, then checks each version twice: its file touches against
// git's diff from the previous commit on the chain, and all its touches, definitions included,
// against the reference walk.
TEST(GitOraculo, ToquesDeArchivoIgualANameStatus) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  Dir d;
  fs::path g = d.ruta() / "g", w = d.ruta() / "w", corla = w / ".corla", pass = d.ruta() / "pass";
  fs::create_directories(g);
  fs::create_directories(w);
  escribir(pass, "clave\n");
  int fecha = 1600000000;
  auto git = [&](const std::string& args) {
    // The clock moves one second per git command, not per commit, so c1, the third command, is
    // dated 1600000003 and later commits always get later dates. Fixed dates and identity keep the
    // commits independent of the machine's clock and user settings.
    ++fecha;
    std::string f = std::to_string(fecha);
    std::string cmd = "cd '" + g.string() + "' && GIT_AUTHOR_DATE='@" + f + " +0000' GIT_COMMITTER_DATE='@" + f +
                      " +0000' git -c user.name=t -c user.email=t@t -c commit.gpgsign=false -c init.defaultBranch=main " +
                      args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(git("init -q"), 0);
  escribir(g / "src/a.rs", "fn a() {}\n");
  escribir(g / "src/b.rs", "fn b() {}\n");
  escribir(g / "doc/x.txt", "x\n");
  escribir(g / "notas", "n\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c1"), 0);
  escribir(g / "src/a.rs", "fn a() { 1 }\n");
  fs::rename(g / "src/b.rs", g / "src/c.rs");  // a rename: git without rename detection says D + A
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c2"), 0);
  // A side branch merged back: the chain follows the repository's first parents.
  ASSERT_EQ(git("checkout -q -b lado"), 0);
  escribir(g / "lado.py", "def l():\n    pass\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m l1"), 0);
  ASSERT_EQ(git("checkout -q main"), 0);
  escribir(g / "doc/y.txt", "y\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c3"), 0);
  // main gained c3 after the branch point, so this is a true merge with c3 as first parent. l1
  // stays off the chain, and lado.py is born in the merge version.
  ASSERT_EQ(git("merge -q --no-edit --no-ff lado"), 0);
  // A file replaced by a directory of the same name.
  fs::remove(g / "notas");
  // The file has to go first, since a directory cannot take its name while it exists. Git reports
  // the swap as D notas and A notas/n.txt.
  escribir(g / "notas/n.txt", "n\n");
  fs::remove_all(g / "doc");
  escribir(g / "doc/doc", "ahora dentro\n");
  escribir(g / "src/a.rs", "fn a() { 2 }\nfn z() {}\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c4"), 0);
  fs::remove(g / "src/c.rs");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c5"), 0);

  corla_fixture::Sesion s;
  std::ostringstream out, err;
  auto correr = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--repo", corla.string(), "--passphrase-file", pass.string()});
    return corla_fixture::ejecutar(s, args, out, err);
  };
  ASSERT_EQ(correr({"init", "--time", "1700000000"}), 0) << err.str();
  ASSERT_EQ(correr({"import-git", "--work", w.string(), "--git", g.string()}), 0) << err.str();
  auto repo = s.abrir(corla / "repo");
  ASSERT_TRUE(repo);

  // A limit of 0 reads the whole history.
  auto l = ovido_corla::eventos_en(**repo, corla, 0);
  ASSERT_TRUE(l) << l.error();
  auto literal = ovido_corla::eventos_literal_en(**repo, corla, 0);
  ASSERT_TRUE(literal) << literal.error();
  // Oldest first, so that commits[i] lines up with version i.
  std::istringstream lista(salida_de("git -C '" + g.string() + "' rev-list --first-parent --reverse HEAD"));
  std::vector<std::string> commits;
  for (std::string c; std::getline(lista, c);) commits.push_back(c);
  ASSERT_EQ(commits.size(), l->first.size());
  // c1, c2, c3, the merge, c4 and c5; l1 is reachable only through the second parent.
  ASSERT_EQ(commits.size(), 6u);
  const std::string vacio = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";  // git's empty tree
  for (std::size_t i = 0; i < commits.size(); ++i) {
    // The first commit has no parent, so it is compared with the empty tree and all its files show
    // as A.
    std::istringstream diff(salida_de("git -C '" + g.string() + "' diff --name-status --no-renames " +
                                   (i == 0 ? vacio : commits[i - 1]) + " " + commits[i]));
    std::vector<Toque> esperado;
    for (std::string linea; std::getline(diff, linea);) {
      auto tab = linea.find('\t');
      ASSERT_NE(tab, std::string::npos) << linea;
      std::string st = linea.substr(0, tab);
      // A status other than A, M or D, such as T, becomes "?T" and shows up in the comparison
      // instead of being dropped.
      std::string accion = st == "A" ? "nace" : st == "M" ? "dentro" : st == "D" ? "MUERE" : "?" + st;
      esperado.emplace_back(linea.substr(tab + 1), "", accion);
    }
    // Only the expected list is sorted, so the comparison also requires the walk to give its file
    // touches in that order.
    std::sort(esperado.begin(), esperado.end());
    std::vector<Toque> archivos;
    // Git knows nothing of definitions, so touches that carry a symbol are left out here.
    for (const auto& t : l->first[i].tocados)
      if (t.simbolo.empty()) archivos.emplace_back(t.ruta, t.simbolo, t.accion);
    EXPECT_EQ(archivos, esperado) << "version " << i << " (" << commits[i] << ")";
    EXPECT_EQ(toques(l->first[i].tocados), toques(literal->first[i].tocados));
  }
}

}  // namespace
