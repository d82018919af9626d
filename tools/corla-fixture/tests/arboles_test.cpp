// The tree commands of the tool: diff, diff-commits, merge, checkout, history, defs and
// refs, run through one session on a repository built by the tool itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "corla_fixture/fixture.hpp"
#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "texto_prueba.hpp"

namespace arboles_prueba {

namespace fs = std::filesystem;

using corla_fixture_prueba::leer;
using corla_fixture_prueba::lineas;

// What one command left behind: its exit code and the full text of both streams.
struct Resultado {
  int rc;
  std::string out, err;
};

// Gives each test a fresh repository in a temporary folder. The paths are built from `d`, so it
// must stay declared before them.
struct Arboles : ::testing::Test {
  prueba::DirTemporal d{"corla-fixture-arboles"};
  fs::path w = d.ruta() / "w";
  fs::path repo = w / ".corla";
  fs::path pass = d.ruta() / "pass";
  // Shared by the commands of a test; assigning a new one drops what the old one held open.
  corla_fixture::Sesion sesion;
  // Time of the last commit. `commit` raises it first, so a test's commits get 1, 2, 3 and so on,
  // whatever the real clock says.
  int reloj = 0;
  std::string did;  // the repository key's, as init printed it

  void SetUp() override {
    fs::create_directories(w);
    prueba::escribir(pass, "una frase larga\n");
    auto r = con_clave({"init", "--time", "1700000000"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The key is the 64 characters after a prefix of four in what init prints.
    did = r.out.substr(4, 64);
  }
  Resultado correr(std::vector<std::string> args) {
    std::ostringstream out, err;
    int rc = corla_fixture::ejecutar(sesion, args, out, err);
    return {rc, out.str(), err.str()};
  }
  // For commands that just read or store objects; the repository option goes after the command's
  // own arguments.
  Resultado en_repo(std::vector<std::string> args) {
    args.insert(args.end(), {"--repo", repo.string()});
    return correr(std::move(args));
  }
  // For commands that sign: they also need the working folder and the passphrase file.
  Resultado con_clave(std::vector<std::string> args) {
    args.insert(args.end(), {"--repo", repo.string(), "--work", w.string(), "--passphrase-file", pass.string()});
    return correr(std::move(args));
  }
  // Commits the working directory; returns the commit id.
  std::string commit(const std::string& m) {
    // EXPECT and not ASSERT below, since a fatal assertion cannot be used in a function that
    // returns a value.
    auto r = con_clave({"commit", "-m", m, "--time", std::to_string(++reloj)});
    EXPECT_EQ(r.rc, 0) << r.err;
    std::istringstream ss(r.out);
    std::string palabra, id;
    // The line begins "commit <id>", so the first word is read and dropped.
    ss >> palabra >> id;
    return id;
  }
};

TEST_F(Arboles, IdaYVueltaDeUnPaqueteReal) {
  // A package of the installed Python standard library, else this tool's own sources.
  fs::path fuente;
  // With several Python versions installed the last one listed is used; with none the test is
  // skipped.
  for (const auto& e : fs::directory_iterator("/usr/lib"))
    if (e.path().filename().string().starts_with("python3.") && fs::is_directory(e.path() / "json"))
      fuente = e.path() / "json";
  if (fuente.empty()) GTEST_SKIP() << "no hay paquete json de Python instalado";
  if (!prueba::hay_comando("diff")) GTEST_SKIP() << "falta diff";
  fs::copy(fuente, w / "json", fs::copy_options::recursive);
  fs::create_symlink("json/decoder.py", w / "enlace");
  std::string id = commit("paquete");
  fs::path fuera = d.ruta() / "fuera";
  // Sixteen digits of the id are given on purpose, to go through the lookup by prefix.
  auto r = en_repo({"checkout", "--commit", id.substr(0, 16), "--into", fuera.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lineas(r.out).size(), 1u);
  // `diff -r` prints nothing for equal trees; its error stream is joined in, so a folder it cannot
  // read fails the comparison too.
  EXPECT_EQ(prueba::salida_de("diff -r '" + (w / "json").string() + "' '" + (fuera / "json").string() + "' 2>&1"), "");
  // The link comes back as a regular file holding its target.
  EXPECT_FALSE(fs::is_symlink(fuera / "enlace"));
  EXPECT_EQ(leer(fuera / "enlace"), "json/decoder.py");
}

// Two separate functions, so that an edit to one and an edit to the other touch different
// definitions. Each body number is preceded by four spaces, which makes "    1" and "    2" unique
// to replace.
constexpr std::string_view kBase = "fn a() -> i32 {\n    1\n}\n\nfn b() -> i32 {\n    2\n}\n";

// Replaces the first occurrence of `viejo`, which must be present: otherwise `find` gives npos and
// `replace` throws.
std::string con(std::string_view texto, std::string_view viejo, std::string_view nuevo) {
  std::string s(texto);
  s.replace(s.find(viejo), viejo.size(), nuevo);
  return s;
}

// The commits follow one another, but merge takes its base by hand: with c1 as base, c2 and c3 act
// as two sides that edit different functions, and c2 and c4 as two that edit the same line.
TEST_F(Arboles, DiffMergeCheckoutHistoria) {
  prueba::escribir(w / "src/m.rs", std::string(kBase));
  prueba::escribir(w / "notas.txt", "uno\n");
  std::string c1 = commit("base");
  prueba::escribir(w / "src/m.rs", con(kBase, "    1", "    10"));
  fs::remove(w / "notas.txt");
  prueba::escribir(w / "nuevo.txt", "n\n");
  std::string c2 = commit("izquierda");
  // Starts from `kBase` again, so the left side's 10 is back to 1 here and only `b` differs from
  // the base.
  prueba::escribir(w / "src/m.rs", con(kBase, "    2", "    20"));
  std::string c3 = commit("derecha");
  // Sets to 11 the number that c2 set to 10, which is what makes the two clash.
  prueba::escribir(w / "src/m.rs", con(kBase, "    1", "    11"));
  std::string c4 = commit("choca");

  auto d12 = en_repo({"diff", c1, c2});
  ASSERT_EQ(d12.rc, 0) << d12.err;
  // The rows follow the order of the paths, not the kind of change: notas, nuevo, src.
  EXPECT_EQ(d12.out, "borrado notas.txt\nagregado nuevo.txt\nmodificado src/m.rs\n");
  auto dc = en_repo({"diff-commits", c1.substr(0, 12), c2.substr(0, 12)});
  ASSERT_EQ(dc.rc, 0) << dc.err;
  auto filas = lineas(dc.out);
  ASSERT_EQ(filas.size(), 3u);
  // A side that has no such file shows "-" in place of its hash: the new side for a deletion, the
  // old side for an addition.
  EXPECT_TRUE(filas[0].starts_with("borrado ") && filas[0].ends_with(" - notas.txt")) << filas[0];
  EXPECT_TRUE(filas[1].starts_with("agregado - ")) << filas[1];

  auto limpio = en_repo({"merge", "--base", c1, "--left", c2, "--right", c3});
  ASSERT_EQ(limpio.rc, 0) << limpio.err;
  ASSERT_TRUE(limpio.out.starts_with("limpio ")) << limpio.out;
  // "limpio " takes seven characters; the tree's 64 digits follow.
  std::string arbol = limpio.out.substr(7, 64);
  auto co = en_repo({"checkout", "--tree", arbol, "--into", (d.ruta() / "limpio").string()});
  ASSERT_EQ(co.rc, 0) << co.err;
  EXPECT_EQ(leer(d.ruta() / "limpio/src/m.rs"), "fn a() -> i32 {\n    10\n}\n\nfn b() -> i32 {\n    20\n}\n");
  // Neither c2 nor c3 has this file, as it was removed from the folder before both, so the merge
  // must not bring it back.
  EXPECT_FALSE(fs::exists(d.ruta() / "limpio/notas.txt"));

  auto choque = en_repo({"merge", "--base", c1, "--left", c2, "--right", c4});
  // Conflicts are a result and not a failure: the code is 1 and the list still goes to standard
  // output.
  EXPECT_EQ(choque.rc, 1) << choque.err;
  auto lc = lineas(choque.out);
  ASSERT_EQ(lc.size(), 2u) << choque.out;
  EXPECT_TRUE(lc[0].starts_with("conflictos "));
  EXPECT_TRUE(lc[1].starts_with("conflicto src/m.rs ") && lc[1].ends_with(" marcas")) << lc[1];

  auto escrito = en_repo({"merge", "--base", c1, "--left", c2, "--right", c4, "--write-conflicts"});
  EXPECT_EQ(escrito.rc, 1);
  // "conflictos " takes eleven characters, so the tree of the marked version starts there.
  auto co2 = en_repo({"checkout", "--tree", escrito.out.substr(11, 64), "--into", (d.ruta() / "choque").string()});
  ASSERT_EQ(co2.rc, 0) << co2.err;
  std::string marcado = leer(d.ruta() / "choque/src/m.rs");
  EXPECT_NE(marcado.find("<<<<<<< izquierda\n"), std::string::npos) << marcado;
  EXPECT_NE(marcado.find(">>>>>>> derecha"), std::string::npos) << marcado;

  // The leading "./" must name the same file as the plain path. All four commits changed it, and
  // they are listed newest first.
  auto h = en_repo({"history", "--path", "./src/m.rs"});
  ASSERT_EQ(h.rc, 0) << h.err;
  auto hf = lineas(h.out);
  ASSERT_EQ(hf.size(), 4u) << h.out;
  EXPECT_TRUE(hf[0].starts_with(c4 + " 4 ")) << hf[0];
  EXPECT_TRUE(hf[3].ends_with(" base")) << hf[3];
  EXPECT_EQ(lineas(en_repo({"history", "--path", "src/m.rs", "--limit", "2"}).out).size(), 2u);
  EXPECT_EQ(en_repo({"history", "--path", "no/hay"}).out, "");

  auto defs = en_repo({"defs", "--name", "a"});
  ASSERT_EQ(defs.rc, 0) << defs.err;
  // Without --rev the last commit is searched, hence the 11 of c4.
  EXPECT_EQ(defs.out, "== src/m.rs\nfn a() -> i32 {\n    11\n}\n");
  // The definition of `a` itself does not count as a reference to it.
  EXPECT_EQ(en_repo({"refs", "--name", "a"}).out, "");
  prueba::escribir(w / "src/m.rs", "fn a() -> i32 { 1 }\nfn usa() -> i32 { a() }\n");
  commit("usa");
  // A reference is reported as the file and the definition that contains the use.
  EXPECT_EQ(en_repo({"refs", "--name", "a"}).out, "src/m.rs usa\n");
  // The same question asked of c4, which was made before the caller existed, finds nothing.
  EXPECT_EQ(en_repo({"refs", "--rev", c4, "--name", "a"}).out, "");
}

// A file name holding a line break (git and the file system allow it) is one escaped field
// in every listing: each entry stays one line, and no line reads as an entry that is not there.
TEST_F(Arboles, NombreConSaltoEsUnaSolaLinea) {
  // Printed raw, the second half would look like a row saying that x.rs was deleted. The name ends
  // in ".rs", so defs and refs treat the file as source too.
  const std::string raro = "n\nborrado x.rs";
  const std::string escapado = "n\\nborrado x.rs";
  prueba::escribir(w / "a.rs", "fn a() -> i32 {\n    1\n}\n");
  std::string c1 = commit("base");
  prueba::escribir(w / raro, "fn b() -> i32 {\n    a()\n}\n");
  std::string c2 = commit("con nombre raro");
  prueba::escribir(w / raro, "fn b() -> i32 {\n    a() + 1\n}\n");
  std::string c3 = commit("izquierda");
  prueba::escribir(w / raro, "fn b() -> i32 {\n    a() + 2\n}\n");
  std::string c4 = commit("derecha");
  // The signer's pet name holds a line break too.
  ASSERT_EQ(en_repo({"petname", "set", did, "p\nq"}).rc, 0);

  struct Caso {
    std::vector<std::string> orden;
    int rc;
    std::vector<std::string> esperadas;  // every line, in order; "*" stands for a hash
  };
  // One case for each listing that prints a path; the last also prints the signer's pet name,
  // whose line break has to be escaped in the same way.
  const std::vector<Caso> casos = {
      {{"diff", c1, c2}, 0, {"agregado " + escapado}},
      {{"diff-commits", c1, c2}, 0, {"agregado - * " + escapado}},
      {{"merge", "--base", c2, "--left", c3, "--right", c4},
       1,
       {"conflictos *", "conflicto " + escapado + " * marcas"}},
      {{"refs", "--name", "a"}, 0, {escapado + " b"}},
      {{"defs", "--name", "b"}, 0, {"== " + escapado, "fn b() -> i32 {", "    a() + 2", "}"}},
      {{"history", "--path", raro},
       0,
       {"* 4 p\\nq * derecha", "* 3 p\\nq * izquierda", "* 2 p\\nq * con nombre raro"}},
  };
  // Builds a regular expression from the pattern: "*" becomes 64 hex digits and other special
  // characters are escaped. `regex_match` needs the whole line to fit, so text left over at either
  // end fails.
  auto igual = [](const std::string& linea, const std::string& patron) {
    std::string re;
    for (std::size_t i = 0; i < patron.size(); ++i) {
      if (patron[i] == '*') {
        re += "[0-9a-f]{64}";
      } else {
        if (std::string_view("\\^$.|?+()[]{}").find(patron[i]) != std::string_view::npos) re += '\\';
        re += patron[i];
      }
    }
    return std::regex_match(linea, std::regex(re));
  };
  for (const auto& caso : casos) {
    auto r = en_repo(caso.orden);
    EXPECT_EQ(r.rc, caso.rc) << caso.orden[0] << ": " << r.err;
    auto l = lineas(r.out);
    // Fatal on purpose: the loop below indexes both lists with the same number, and a name split
    // over two lines shows up here as an extra row.
    ASSERT_EQ(l.size(), caso.esperadas.size()) << caso.orden[0] << ":\n" << r.out;
    for (std::size_t i = 0; i < l.size(); ++i)
      EXPECT_TRUE(igual(l[i], caso.esperadas[i]))
          << caso.orden[0] << ": «" << l[i] << "» ≠ «" << caso.esperadas[i] << "»";
  }
}

// A checkout into what is not a folder says so and leaves it as it was, with or without
// --overwrite: a file, an empty file, a link to a file, a link leading nowhere.
TEST_F(Arboles, CheckoutEnAlgoQueNoEsCarpetaLoDice) {
  prueba::escribir(w / "a.txt", "a\n");
  const std::string c = commit("uno");
  // The four kinds of target that exist under that name without being a folder.
  const fs::path lleno = d.ruta() / "lleno", vacio = d.ruta() / "vacio", a_archivo = d.ruta() / "a-archivo",
                 a_nada = d.ruta() / "a-nada";
  prueba::escribir(lleno, "mío\n");
  prueba::escribir(vacio, "");
  fs::create_symlink(lleno, a_archivo);
  fs::create_symlink(d.ruta() / "no-hay", a_nada);
  for (const fs::path& destino : {lleno, vacio, a_archivo, a_nada}) {
    for (bool sobrescribir : {false, true}) {
      std::vector<std::string> orden{"checkout", "--commit", c.substr(0, 12), "--into", destino.string()};
      if (sobrescribir) orden.push_back("--overwrite");
      auto r = en_repo(orden);
      EXPECT_EQ(r.rc, 3) << destino;
      // The message names the path as given, also for a link, and is the same with --overwrite.
      EXPECT_EQ(r.err, "io: no es un directorio: " + destino.string() + "\n") << sobrescribir;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(leer(lleno), "mío\n");
  EXPECT_EQ(leer(vacio), "");
  // The links themselves must survive, not just the files they lead to.
  EXPECT_EQ(fs::read_symlink(a_archivo), lleno);
  EXPECT_EQ(fs::read_symlink(a_nada), d.ruta() / "no-hay");
  // Nothing was created through the link that leads nowhere.
  EXPECT_FALSE(fs::exists(d.ruta() / "no-hay"));
}

// The merge as a user runs it: merge, look at the repository, write the result out,
// commit it, and merge again.
TEST_F(Arboles, MergeCheckoutCommitYOtraVez) {
  // Five lines, so that a change to the first and one to the last are far enough apart to merge
  // cleanly.
  const std::string cinco = "uno\ndos\ntres\ncuatro\ncinco\n";
  prueba::escribir(w / "src/m.rs", std::string(kBase));
  prueba::escribir(w / "LEEME.md", cinco);
  std::string c1 = commit("base");
  // Drops the three letters of "uno" and keeps its line break, so the first line becomes "UNO!".
  prueba::escribir(w / "LEEME.md", "UNO!" + cinco.substr(3));
  prueba::escribir(w / "docs/a.md", "A\n");
  prueba::escribir(w / "src/m.rs", con(kBase, "    1", "    10"));
  std::string c2 = commit("izquierda");
  // Takes the left side's docs/a.md away, so that each side adds a different file to a folder the
  // base does not have.
  fs::remove_all(w / "docs");
  // The last six bytes are "cinco" and its line break; the first line is back to "uno", as on the
  // base.
  prueba::escribir(w / "LEEME.md", cinco.substr(0, cinco.size() - 6) + "CINCO\n");
  prueba::escribir(w / "docs/b.md", "B\n");
  prueba::escribir(w / "src/m.rs", con(kBase, "    2", "    20"));
  std::string c3 = commit("derecha");
  // The tree of a commit, by its version written out and committed again elsewhere.
  auto arbol_de = [&](const std::string& salida) { return lineas(salida).at(0).substr(7, 64); };

  auto m = en_repo({"merge", "--base", c1, "--left", c2, "--right", c3});
  ASSERT_EQ(m.rc, 0) << m.out << m.err;
  ASSERT_EQ(lineas(m.out).size(), 1u) << m.out;
  const std::string arbol = arbol_de(m.out);
  // The merge stores objects only: the branch still ends where it did.
  auto st = en_repo({"status"});
  ASSERT_EQ(st.rc, 0) << st.err;
  // The tip is still c3, the last commit made.
  EXPECT_NE(st.out.find("tip " + c3 + "\n"), std::string::npos) << st.out;

  fs::path fusion = d.ruta() / "fusion";
  auto co = en_repo({"checkout", "--tree", arbol, "--into", fusion.string()});
  ASSERT_EQ(co.rc, 0) << co.err;
  EXPECT_EQ(leer(fusion / "LEEME.md"), "UNO!\ndos\ntres\ncuatro\nCINCO\n");
  EXPECT_EQ(leer(fusion / "docs/a.md"), "A\n");
  EXPECT_EQ(leer(fusion / "docs/b.md"), "B\n");
  // Each function carries the edit of its own side, in the same file.
  EXPECT_EQ(leer(fusion / "src/m.rs"), con(con(kBase, "    1", "    10"), "    2", "    20"));
  // Committed on top, the folder is byte for byte the merged tree.
  auto cm = correr({"commit", "-m", "fusion", "--time", "9", "--repo", repo.string(), "--work", fusion.string(),
                    "--passphrase-file", pass.string()});
  ASSERT_EQ(cm.rc, 0) << cm.err;
  auto campos = lineas(cm.out).at(0);
  // The line is "commit", id, branch, tree, parents. Position 7 + 64 + 1 = 72 is the start of the
  // branch, whose length may vary, so the tree is found after the next space.
  EXPECT_EQ(campos.substr(campos.find(' ', 7 + 64 + 1) + 1, 64), arbol) << campos;
  const std::string c4 = campos.substr(7, 64);

  struct Caso {
    const char* que;
    std::string base, izq, der;
  };
  // Each of these has to give the tree already merged: the right side's edits are in c4 by then,
  // so merging them once more adds nothing.
  const Caso otra_vez[] = {
      {"the same merge again", c1, c2, c3},
      {"the merged version against the right side again", c1, c4, c3},
      {"the merged version against its own base", c3, c4, c3},
  };
  for (const auto& c : otra_vez) {
    SCOPED_TRACE(c.que);
    auto r = en_repo({"merge", "--base", c.base, "--left", c.izq, "--right", c.der});
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "limpio " + arbol + "\n");
  }
  // With an ancestor or with itself a version merges to itself.
  auto propio = en_repo({"merge", "--base", c2, "--left", c2, "--right", c2});
  ASSERT_EQ(propio.rc, 0) << propio.err;
  auto con_ancestro = en_repo({"merge", "--base", c1, "--left", c2, "--right", c1});
  ASSERT_EQ(con_ancestro.rc, 0) << con_ancestro.err;
  // The right side equals the base, so only the left side changed and its tree is the result.
  EXPECT_EQ(con_ancestro.out, propio.out);
  // Shows that the tree of c2 is not the merged one, so the equalities above do not hold by
  // accident.
  EXPECT_NE(arbol_de(propio.out), arbol);
}

// A checkout killed between writing a file and renaming it over the old one leaves its
// unfinished file beside the user's: a commit of that folder never stores it, and the
// next checkout of the folder removes it, leaving alone a file that only looks like it.
TEST_F(Arboles, CheckoutMatadoNoDejaNadaQueUnCommitGuarde) {
  // A file that takes a while to write, and a small one.
  std::string grande;
  // At least 16 MiB, so that writing it lasts long enough for the unfinished file to be seen from
  // outside.
  for (int k = 0; grande.size() < (std::size_t{16} << 20); ++k) grande += "línea " + std::to_string(k) + "\n";
  prueba::escribir(w / "grande.txt", grande);
  prueba::escribir(w / "sub/a.txt", "a\n");
  // Run directly and not through `commit`, because the tree is needed from the same line as the
  // id.
  auto c = con_clave({"commit", "-m", "base", "--time", "1"});
  ASSERT_EQ(c.rc, 0) << c.err;
  const std::string linea = lineas(c.out).at(0);
  const std::string id = linea.substr(7, 64), arbol = linea.substr(linea.find(' ', 7 + 64 + 1) + 1, 64);
  const fs::path fuera = d.ruta() / "fuera";
  ASSERT_EQ(en_repo({"checkout", "--commit", id, "--into", fuera.string()}).rc, 0);
  // Shares the prefix of the unfinished files but has no process number after it.
  prueba::escribir(fuera / ".corla-checkout-notas", "del usuario\n");
  sesion = corla_fixture::Sesion();  // the database is the child's alone

  // Everything the child needs is made before the fork: it only redirects and executes.
  const std::vector<std::string> args{CORLA_FIXTURE_BIN, "checkout", "--repo",     repo.string(),
                                      "--commit",        id,         "--into",     fuera.string(),
                                      "--overwrite"};
  std::vector<char*> argv;
  // `execve` wants pointers to non-const char. They point into `args`, which must stay unchanged
  // until the last attempt.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* entorno[] = {nullptr};
  // The descriptor itself closes on exec, while the copies that `dup2` makes as 1 and 2 stay open
  // in the new program.
  const int fd_nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd_nulo, 0);
  // Killed once its unfinished file is seen; again while the rename beat the kill.
  std::string sobrante;
  for (int intento = 0; intento < 50 && sobrante.empty(); ++intento) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // `_exit` leaves without running the parent's exit handlers or flushing its buffers a second
      // time, both of which the child inherited.
      if (::dup2(fd_nulo, 1) < 0 || ::dup2(fd_nulo, 2) < 0) ::_exit(126);
      ::execve(argv[0], argv.data(), entorno);
      ::_exit(127);
    }
    // Carries the child's process number, so a file left by an earlier attempt is not taken for
    // this one's.
    const std::string prefijo = ".corla-checkout-" + std::to_string(pid) + "-";
    int st = 0;
    bool termino = false;
    while (!termino && sobrante.empty()) {
      std::error_code ec;
      for (fs::directory_iterator it(fuera, ec), fin; !ec && it != fin; it.increment(ec))
        if (it->path().filename().string().starts_with(prefijo)) sobrante = it->path().filename().string();
      if (sobrante.empty()) {
        // With WNOHANG the call returns 0 while the child runs and its number once it has ended,
        // in which case it is already reaped and must not be signalled.
        termino = ::waitpid(pid, &st, WNOHANG) == pid;
        ::sched_yield();
      }
    }
    if (!termino) {
      // The child has not been reaped here, so its number cannot belong to another process, and
      // the signal is accepted even if it has just ended.
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    }
    // The file was seen but renamed into place before the signal arrived, so this attempt proves
    // nothing and another is made.
    if (!sobrante.empty() && !fs::exists(fuera / sobrante)) sobrante.clear();
  }
  ::close(fd_nulo);
  if (sobrante.empty()) GTEST_SKIP() << "cada checkout terminó antes de la señal";
  // Every file is whole, old or new, beside the unfinished one.
  EXPECT_EQ(leer(fuera / "grande.txt"), grande);
  EXPECT_EQ(leer(fuera / "sub/a.txt"), "a\n");

  sesion = corla_fixture::Sesion();
  // Taken out for this commit, so that an equal tree depends only on the unfinished file being
  // left out; it is put back below for the checkout.
  fs::remove(fuera / ".corla-checkout-notas");
  auto cm = correr({"commit", "-m", "tras el checkout", "--time", "2", "--repo", repo.string(), "--work",
                    fuera.string(), "--passphrase-file", pass.string()});
  ASSERT_EQ(cm.rc, 0) << cm.err;
  const std::string l2 = lineas(cm.out).at(0);
  // The same tree as the first commit, so the leftover went into no part of it.
  EXPECT_EQ(l2.substr(l2.find(' ', 7 + 64 + 1) + 1, 64), arbol) << "el commit guardó " << sobrante;

  prueba::escribir(fuera / ".corla-checkout-notas", "del usuario\n");
  // The commit skipped the leftover without deleting it, so its absence further down is the work
  // of the checkout.
  ASSERT_TRUE(fs::exists(fuera / sobrante));
  auto co = en_repo({"checkout", "--commit", id, "--into", fuera.string(), "--overwrite"});
  ASSERT_EQ(co.rc, 0) << co.err;
  EXPECT_FALSE(fs::exists(fuera / sobrante));
  EXPECT_EQ(leer(fuera / ".corla-checkout-notas"), "del usuario\n");
  EXPECT_EQ(leer(fuera / "grande.txt"), grande);
}

TEST_F(Arboles, PrefijosVaciosOAmbiguosSeRechazan) {
  // Commits until two ids share their first digit.
  std::map<char, std::string> por_digito;
  std::string ambiguo;
  // An id begins with one of sixteen hex digits, so by the seventeenth commit two must share
  // theirs; the limit of 40 leaves room to spare.
  for (int k = 0; k < 40 && ambiguo.empty(); ++k) {
    prueba::escribir(w / "f.txt", std::to_string(k));
    std::string id = commit("v" + std::to_string(k));
    // `emplace` reports false when the digit is already a key, which makes that single digit an
    // ambiguous prefix.
    if (!por_digito.emplace(id[0], id).second) ambiguo = std::string(1, id[0]);
  }
  ASSERT_FALSE(ambiguo.empty());
  // A full id, valid in each case below, so that only the prefix being tested can be at fault.
  const std::string uno = por_digito.begin()->second;
  const fs::path dir = d.ruta() / "co";
  struct Caso {
    std::vector<std::string> args;
    std::string error;
  };
  // The ambiguity texts carry no line break because the message goes on after them; the comparison
  // is therefore by how the error starts.
  const Caso casos[] = {
      {{"checkout", "--commit", "", "--into", dir.string()}, "io: prefijo de commit vacío\n"},
      {{"checkout", "--commit", ambiguo, "--into", dir.string()}, "io: el prefijo «" + ambiguo + "» es ambiguo"},
      {{"checkout", "--commit", "zz", "--into", dir.string()}, "io: prefijo de commit no hexadecimal: «zz»\n"},
      {{"merge", "--base", uno, "--left", ambiguo, "--right", uno}, "io: el prefijo «" + ambiguo + "» es ambiguo"},
      {{"merge", "--base", "", "--left", uno, "--right", uno}, "io: prefijo de commit vacío\n"},
      {{"diff", ambiguo, uno}, "io: el prefijo «" + ambiguo + "» es ambiguo"},
  };
  for (const auto& c : casos) {
    auto r = en_repo(c.args);
    EXPECT_EQ(r.rc, 3) << c.args[0];
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The prefix is resolved before the target folder is made, so a refused checkout leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(dir));
  // Usage mistakes.
  EXPECT_EQ(en_repo({"checkout", "--commit", uno}).rc, 2);
  // A commit and a tree together are refused as a usage error, with 2, where a commit that cannot
  // be resolved gave 3.
  EXPECT_EQ(en_repo({"checkout", "--commit", uno, "--tree", std::string(64, '0'), "--into", dir.string()}).rc, 2);
  EXPECT_EQ(en_repo({"merge", "--base", uno, "--left", uno}).rc, 2);
  EXPECT_EQ(en_repo({"history"}).rc, 2);
  // A limit that is not a number is refused and not read as zero or as no limit.
  EXPECT_EQ(en_repo({"history", "--path", "f.txt", "--limit", "x"}).rc, 2);
  EXPECT_EQ(en_repo({"diff", uno}).rc, 2);
  EXPECT_EQ(en_repo({"defs"}).rc, 2);
}

}  // namespace arboles_prueba
