// The tool's commands run in sequence through one session (one open database), as
// scripts will run them across processes once the engine keeps its pages on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "prueba/comandos.hpp"
#include "prueba/dir_temporal.hpp"
#include "corla_commit/commit.hpp"
#include "corla_core/parse.hpp"
#include "corla_fixture/fixture.hpp"
#include "corla_object/objeto_store.hpp"
#include "corla_store/keypair_file.hpp"
#include "corla_store/repo.hpp"
#include "corla_store/snapshot_cache_store.hpp"
#include "corla_vista/base.hpp"
#include "format/grafo.hpp"
#include "ovido_corla/ovido_corla.hpp"
#include "texto_prueba.hpp"

namespace {

namespace fs = std::filesystem;

using prueba::escribir;

// A passphrase file as it should be kept: readable by its owner only.
void secreto(const fs::path& ruta, std::string_view contenido) {
  escribir(ruta, contenido);
  fs::permissions(ruta, fs::perms::owner_read | fs::perms::owner_write);
}

// A temporary directory for one test.
class Dir : public prueba::DirTemporal {
 public:
  Dir() : prueba::DirTemporal("corla-fixture-test") {}
};

using corla_fixture_prueba::leer;
using corla_fixture_prueba::lineas;

std::vector<std::string> campos(const std::string& l) {
  std::vector<std::string> out;
  std::istringstream ss(l);
  for (std::string c; ss >> c;) out.push_back(c);
  return out;
}

using prueba::salida_de;

// A 32-byte id from its 64 lowercase hexadecimal digits.
std::optional<format::cable::Hash> hash_de(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  format::cable::Hash h{};
  for (std::size_t i = 0; i < h.size(); ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return std::nullopt;
    h[i] = static_cast<std::uint8_t>(v);
  }
  if (corla_vista::base::hex32(h) != hex) return std::nullopt;
  return h;
}

// Runs git in `g` with a fixed identity, each call one second after the last.
struct GitFechado {
  fs::path g;
  int fecha = 1600000000;
  int operator()(const std::string& args) {
    const std::string f = std::to_string(++fecha);
    const std::string cmd = "cd '" + g.string() + "' && GIT_AUTHOR_DATE='@" + f + " +0000' GIT_COMMITTER_DATE='@" +
                            f + " +0000' git -c user.name=t -c user.email=t@t -c commit.gpgsign=false " + args +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  // One commit with message `v` whose only change is a.txt reading "v\n".
  int version(const std::string& v) {
    escribir(g / "a.txt", v + "\n");
    if (int r = (*this)("add -A"); r != 0) return r;
    return (*this)("commit -q -m " + v);
  }
};

struct Salida {
  int rc;
  std::string out, err;
};

struct Banco {
  Dir d;
  fs::path w = d.ruta() / "w";
  fs::path repo = w / ".corla";
  fs::path pass = d.ruta() / "pass";
  corla_fixture::Sesion sesion;

  void preparar() {
    fs::create_directories(w);
    secreto(pass, "una frase larga\n");
  }

  Salida correr(std::vector<std::string> args) {
    std::ostringstream out, err;
    int rc = corla_fixture::ejecutar(sesion, args, out, err);
    return {rc, out.str(), err.str()};
  }
  // A command that names this repository, work directory and passphrase file.
  Salida en_repo(std::vector<std::string> args) {
    args.insert(args.end(), {"--repo", repo.string()});
    return correr(std::move(args));
  }
  Salida con_clave(std::vector<std::string> args) {
    args.insert(args.end(), {"--repo", repo.string(), "--work", w.string(), "--passphrase-file", pass.string()});
    return correr(std::move(args));
  }
  void iniciar() {
    auto r = con_clave({"init", "--time", "1700000000"});
    ASSERT_EQ(r.rc, 0) << r.err;
  }
};

struct Herramienta : ::testing::Test, Banco {
  void SetUp() override { preparar(); }

  // After an import of `versiones` versions (named "v0", "v1", ...) from `git` was cut
  // short, its printed lines in `salida`: the repository holds fewer versions than the
  // history and every version the import printed; a second import brings in the rest,
  // newest first.
  void comprobar_cortada_y_completar(const fs::path& salida, const fs::path& git, int versiones) {
    const auto impresas = lineas(leer(salida));
    auto log = lineas(en_repo({"log"}).out);
    EXPECT_GE(log.size(), impresas.size());
    EXPECT_LT(log.size(), static_cast<std::size_t>(versiones));
    std::set<std::string> guardadas;
    for (const auto& l : log) guardadas.insert(campos(l)[0]);
    for (const auto& l : impresas) EXPECT_TRUE(guardadas.contains(campos(l)[1])) << l;
    sesion = corla_fixture::Sesion();
    auto r = correr({"import-git", "--git", git.string(), "--repo", repo.string(), "--passphrase-file", pass.string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    log = lineas(en_repo({"log"}).out);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(versiones));
    EXPECT_TRUE(log.front().ends_with(" v" + std::to_string(versiones - 1))) << log.front();
  }

  // A git repository of its own under the test's folder, begun on branch "principal", and
  // the arguments of an import of it into the repository.
  struct GitPropio {
    fs::path g;
    GitFechado git;
    std::vector<std::string> importar;
  };
  GitPropio git_propio() {
    fs::path g = d.ruta() / "g";
    fs::create_directories(g);
    GitPropio out{g, GitFechado{g},
                  {"import-git", "--git", g.string(), "--repo", repo.string(), "--passphrase-file", pass.string()}};
    EXPECT_EQ(out.git("init -q -b principal"), 0);
    return out;
  }
};

// A repository another handle keeps open past the wait: every command fails with the text
// the viewer gives for it, writing nothing, and works once the holder lets go.
TEST_F(Herramienta, RepositorioOcupadoDiceQuienLoTieneYNoEscribe) {
  iniciar();  // `sesion` keeps the database open, and so its lock
  escribir(w / "a.txt", "cero\n");
  auto cero = con_clave({"commit", "-m", "cero", "--time", "1700000000"});
  ASSERT_EQ(cero.rc, 0) << cero.err;
  escribir(w / "a.txt", "uno\n");
  corla_fixture::Sesion otra(std::chrono::milliseconds(50));
  auto en_otra = [&](std::vector<std::string> args) {
    std::ostringstream out, err;
    const int rc = corla_fixture::ejecutar(otra, args, out, err);
    return Salida{rc, out.str(), err.str()};
  };
  const std::string ocupado = "io: otro proceso sigue teniendo abierto " + (repo / "repo").string() +
                              "; probá de nuevo cuando lo cierre\n";
  const std::vector<std::vector<std::string>> ordenes = {
      {"log", "--repo", repo.string()},
      {"commit", "-m", "uno", "--time", "1700000001", "--repo", repo.string(), "--work", w.string(),
       "--passphrase-file", pass.string()},
      {"ls-tree", "--repo", repo.string()}};
  for (const auto& o : ordenes) {
    auto r = en_otra(o);
    EXPECT_EQ(r.rc, corla_fixture::kError) << o[0];
    EXPECT_EQ(r.err, ocupado) << o[0];
  }
  auto log = en_repo({"log"});
  ASSERT_EQ(log.rc, 0) << log.err;
  const std::size_t antes = lineas(log.out).size();
  sesion = corla_fixture::Sesion();  // lets go of the database
  auto c = en_otra(ordenes[1]);
  ASSERT_EQ(c.rc, 0) << c.err;
  auto despues = en_otra(ordenes[0]);
  ASSERT_EQ(despues.rc, 0) << despues.err;
  EXPECT_EQ(lineas(despues.out).size(), antes + 1);
}

TEST_F(Herramienta, InitCommitLogOplogLsTreeCat) {
  auto init = con_clave({"init", "--time", "1700000000"});
  ASSERT_EQ(init.rc, 0) << init.err;
  ASSERT_EQ(campos(init.out).size(), 2u);
  EXPECT_EQ(campos(init.out)[0], "did");
  EXPECT_EQ(campos(init.out)[1].size(), 64u);
  auto op = en_repo({"oplog"});
  ASSERT_EQ(lineas(op.out).size(), 1u);
  EXPECT_TRUE(op.out.ends_with(" 1700000000 init\n")) << op.out;

  escribir(w / "src" / "a.rs", "fn a() { 1 }\n");
  escribir(w / "b.txt", "bee\n");
  auto c1 = con_clave({"commit", "-m", "primero\ncon cuerpo", "--time", "100"});
  ASSERT_EQ(c1.rc, 0) << c1.err;
  auto f1 = campos(c1.out);
  ASSERT_EQ(f1.size(), 5u);
  EXPECT_EQ(f1[0], "commit");
  EXPECT_EQ(f1[2], "principal");
  EXPECT_EQ(f1[4], "0");
  escribir(w / "b.txt", "bee 2\n");
  auto c2 = con_clave({"commit", "-m", "segundo", "--time", "200"});
  ASSERT_EQ(c2.rc, 0) << c2.err;
  auto f2 = campos(c2.out);
  EXPECT_EQ(f2[4], "1");

  EXPECT_EQ(en_repo({"log"}).out, f2[1] + " 200 segundo\n" + f1[1] + " 100 primero\n");
  EXPECT_EQ(en_repo({"log", "--rev", f1[1].substr(0, 10)}).out, f1[1] + " 100 primero\n");
  auto ops = lineas(en_repo({"oplog"}).out);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_TRUE(ops[0].ends_with(" 200 commit en principal: segundo"));
  EXPECT_TRUE(ops[1].ends_with(" 100 commit en principal: primero"));

  auto ls = lineas(en_repo({"ls-tree"}).out);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(campos(ls[0])[0], "0");
  EXPECT_EQ(campos(ls[0])[2], "b.txt");
  EXPECT_EQ(campos(ls[1])[0], "1");
  EXPECT_EQ(campos(ls[1])[2], "src");
  EXPECT_EQ(campos(ls[2])[2], "src/a.rs");
  EXPECT_EQ(en_repo({"cat", "b.txt"}).out, "bee 2\n");
  EXPECT_EQ(en_repo({"cat", "--rev", f1[1], "b.txt"}).out, "bee\n");
  EXPECT_EQ(en_repo({"cat", "src/a.rs"}).out, "fn a() { 1 }\n");
  auto falta = en_repo({"cat", "nada"});
  EXPECT_EQ(falta.rc, 3);
  EXPECT_EQ(falta.err, "io: no existe en la versión: nada\n");
}

// cat takes a path as history does, written from the working folder ("./a.txt"); what
// the version does not hold is still said to be missing.
TEST_F(Herramienta, CatTomaLaRutaComoLaHistoria) {
  iniciar();
  escribir(w / "src" / "a.rs", "fn a() { 1 }\n");
  escribir(w / "b.txt", "bee\n");
  ASSERT_EQ(con_clave({"commit", "-m", "uno", "--time", "100"}).rc, 0);
  const struct {
    const char* ruta;
    int rc;
    const char* out;
  } casos[] = {{"b.txt", 0, "bee\n"},      {"./b.txt", 0, "bee\n"},    {"././src/a.rs", 0, "fn a() { 1 }\n"},
               {"./src/a.rs", 0, "fn a() { 1 }\n"}, {"./nada", 3, ""}, {"./src", 3, ""}};
  for (const auto& c : casos) {
    auto r = en_repo({"cat", c.ruta});
    EXPECT_EQ(r.rc, c.rc) << c.ruta << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.ruta;
    EXPECT_EQ(lineas(en_repo({"history", "--path", c.ruta}).out).size(), c.rc == 0 ? 1u : 0u) << c.ruta;
  }
}

// Two equal directories share one tree object; both are listed.
TEST_F(Herramienta, LsTreeListaSubarbolesIgualesBajoCadaNombre) {
  iniciar();
  escribir(w / "a" / "x.txt", "x\n");
  escribir(w / "b" / "x.txt", "x\n");
  ASSERT_EQ(con_clave({"commit", "-m", "m", "--time", "1"}).rc, 0);
  std::vector<std::string> rutas;
  for (const auto& l : lineas(en_repo({"ls-tree"}).out)) rutas.push_back(campos(l)[2]);
  EXPECT_EQ(rutas, (std::vector<std::string>{"a", "a/x.txt", "b", "b/x.txt"}));
}

// Names with a line feed or a tab, and texts with a backslash, stay on their line,
// escaped. A name with a backslash, which no checkout could write back, is refused by
// the commit, naming its path, and nothing is stored.
TEST_F(Herramienta, NombresConSaltosSeEscapan) {
  iniciar();
  escribir(w / "a\nb" / "t\tu\\v.txt", "x\n");
  auto rechazado = con_clave({"commit", "-m", "m", "--time", "1"});
  EXPECT_EQ(rechazado.rc, 3);
  EXPECT_EQ(rechazado.out, "");
  EXPECT_TRUE(rechazado.err.ends_with("/a\nb/t\tu\\v.txt\n")) << rechazado.err;
  EXPECT_EQ(en_repo({"log"}).rc, 3);
  fs::rename(w / "a\nb" / "t\tu\\v.txt", w / "a\nb" / "t\tu.txt");
  auto c = con_clave({"commit", "-m", "con \\ barra", "--time", "1"});
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(lineas(en_repo({"ls-tree"}).out),
            (std::vector<std::string>{"1 " + campos(lineas(en_repo({"ls-tree"}).out)[0])[1] + " a\\nb",
                                      "0 " + campos(lineas(en_repo({"ls-tree"}).out)[1])[1] + " a\\nb/t\\tu.txt"}));
  EXPECT_TRUE(en_repo({"log"}).out.ends_with(" 1 con \\\\ barra\n")) << en_repo({"log"}).out;
  auto obj = en_repo({"cat-object", campos(c.out)[3]});
  ASSERT_EQ(obj.rc, 0) << obj.err;
  EXPECT_NE(obj.out.find(" a\\nb\n"), std::string::npos) << obj.out;
}

// Another repository inside the working folder is not versioned (it holds its encrypted
// key) and is named; a secret file others can read is used with a warning.
TEST_F(Herramienta, OtroRepositorioSeOmiteYLosSecretosLegiblesAvisan) {
  iniciar();
  escribir(w / "a.txt", "a\n");
  auto otro = correr({"init", "--repo", (w / "sub" / "otro").string(), "--passphrase-file", pass.string(), "--time", "1"});
  ASSERT_EQ(otro.rc, 0) << otro.err;
  auto c = con_clave({"commit", "-m", "m", "--time", "2"});
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(c.err, "aviso: sub/otro es otro repositorio (con su archivo de clave): no se versiona\n");
  std::vector<std::string> rutas;
  for (const auto& l : lineas(en_repo({"ls-tree"}).out)) rutas.push_back(campos(l)[2]);
  EXPECT_EQ(rutas, (std::vector<std::string>{"a.txt", "sub"}));

  fs::permissions(pass, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  auto legible = con_clave({"commit", "-m", "m2", "--time", "3"});
  ASSERT_EQ(legible.rc, 0) << legible.err;
  EXPECT_NE(legible.err.find("aviso: " + pass.string() + " es legible por el grupo u otros (modo 0644); conviene chmod 600\n"),
            std::string::npos)
      << legible.err;
  fs::permissions(repo / "keypair", fs::perms::group_read, fs::perm_options::add);
  auto clave = con_clave({"commit", "-m", "m3", "--time", "4"});
  EXPECT_NE(clave.err.find("aviso: " + (repo / "keypair").string() + " es legible por el grupo u otros"),
            std::string::npos)
      << clave.err;
}

TEST_F(Herramienta, CatObjectRawCoincideConB3sum) {
  iniciar();
  escribir(w / "x" / "y.c", "int y(void) { return 2; }\n");
  auto c = con_clave({"commit", "-m", "m", "--time", "1"});
  ASSERT_EQ(c.rc, 0) << c.err;
  std::string arbol = campos(c.out)[3];
  auto raw = en_repo({"cat-object", "--raw", arbol});
  ASSERT_EQ(raw.rc, 0) << raw.err;
  auto o = format::tipos::Objeto::deserializar(
      codec::ByteView(reinterpret_cast<const std::uint8_t*>(raw.out.data()), raw.out.size()));
  ASSERT_TRUE(o);
  EXPECT_EQ(corla_vista::base::hex32(corla_object::hash_objeto(*o)), arbol);
  fs::path f = d.ruta() / "arbol.bin";
  escribir(f, raw.out);
  EXPECT_EQ(salida_de("b3sum --no-names '" + f.string() + "'").substr(0, 64), arbol);
  auto legible = lineas(en_repo({"cat-object", arbol}).out);
  ASSERT_EQ(legible.size(), 3u);
  EXPECT_TRUE(legible[0].starts_with("datos "));
  EXPECT_TRUE(legible[1].starts_with("enlace "));
  EXPECT_TRUE(legible[2].starts_with("entrada 1 ") && legible[2].ends_with(" x"));
  EXPECT_EQ(en_repo({"cat-object", "zz"}).rc, 2);
  auto ausente = en_repo({"cat-object", std::string(64, '0')});
  EXPECT_EQ(ausente.rc, 3);
}

TEST_F(Herramienta, GcCuentaYBorraLoSuelto) {
  iniciar();
  escribir(w / "a.txt", "a\n");
  ASSERT_EQ(con_clave({"commit", "-m", "m", "--time", "1"}).rc, 0);
  EXPECT_EQ(en_repo({"gc"}).out, "objetos 2 2 0\n");
  auto r = sesion.abrir(repo / "repo");
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->objetos.insertar_archivo(codec::Bytes{1, 2, 3}));
  EXPECT_EQ(en_repo({"gc"}).out, "objetos 3 2 1\n");
  EXPECT_EQ(en_repo({"gc"}).out, "objetos 2 2 0\n");
}

TEST_F(Herramienta, PassphraseIncorrectaSale3ConElTextoDeLaBiblioteca) {
  iniciar();
  secreto(d.ruta() / "mala", "otra frase\n");
  auto r = correr({"commit", "-m", "m", "--repo", repo.string(), "--work", w.string(), "--passphrase-file",
                   (d.ruta() / "mala").string()});
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.err, "keypair file: crypto: passphrase incorrecta o cifrado manipulado\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Herramienta, PassphrasePorDescriptor) {
  iniciar();
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "una frase larga\n", 16), 16);
  ::close(p[1]);
  escribir(w / "a.txt", "a\n");
  auto r = correr({"commit", "-m", "m", "--repo", repo.string(), "--work", w.string(), "--passphrase-fd",
                   std::to_string(p[0])});
  ::close(p[0]);
  EXPECT_EQ(r.rc, 0) << r.err;
}

TEST_F(Herramienta, ErroresDeUso) {
  struct Caso {
    std::vector<std::string> args;
  };
  secreto(d.ruta() / "vacia", "\n");
  for (const auto& c : std::vector<Caso>{
           {{}},
           {{"nada"}},
           {{"log", "--desconocida"}},
           {{"log", "--repo"}},
           {{"commit", "--repo", repo.string(), "--passphrase-file", pass.string()}},
           {{"init", "--repo", (d.ruta() / "r2").string(), "--passphrase-file", (d.ruta() / "vacia").string()}},
           {{"synth", "--repo", repo.string(), "--work", w.string(), "--passphrase-file", pass.string()}},
           {{"commit", "-m", "x", "--time", "ayer", "--repo", repo.string(), "--passphrase-file", pass.string()}},
           {{"cat", "a", "b"}},
       }) {
    auto r = correr(c.args);
    EXPECT_EQ(r.rc, 2) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("uso: ")) << r.err;
  }
  EXPECT_FALSE(fs::exists(d.ruta() / "r2"));
  // Reading commands never create a repository.
  auto sin = correr({"log", "--repo", (d.ruta() / "nada").string()});
  EXPECT_EQ(sin.rc, 3);
  EXPECT_EQ(sin.err, "io: no hay repositorio en " + (d.ruta() / "nada").string() + "\n");
  EXPECT_FALSE(fs::exists(d.ruta() / "nada"));
}

// A repository folder without its database (a partial copy, a cleanup): every command
// that only reads it, checkout included, says so and leaves the folder byte for byte as
// it was; none creates a database there.
TEST_F(Herramienta, LecturasSobreRepoSinBaseNoLaCrean) {
  iniciar();
  escribir(w / "a.rs", "fn a() {}\n");
  auto c = con_clave({"commit", "-m", "uno", "--time", "1700000001"});
  ASSERT_EQ(c.rc, 0) << c.err;
  const std::string id = c.out.substr(std::string("commit ").size(), 12);
  const fs::path base = repo / "repo";
  sesion = corla_fixture::Sesion();  // closes the database the commit opened
  fs::remove(base / "db");
  const auto listado = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(repo))
      out[fs::relative(e.path(), repo).string()] = e.is_regular_file() ? leer(e.path()) : std::string("carpeta");
    return out;
  };
  const auto antes = listado();
  const fs::path destino = d.ruta() / "copia";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"log"},
           {"oplog"},
           {"ls-tree"},
           {"status"},
           {"history", "--path", "a.rs"},
           {"refs", "--name", "a"},
           {"releases"},
           {"checkout", "--commit", id, "--into", destino.string()},
       }) {
    SCOPED_TRACE(args[0]);
    auto r = en_repo(args);
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_EQ(r.err, "store: io: no hay base de datos en " + base.string() + "\n");
    EXPECT_EQ(listado(), antes);
  }
  EXPECT_FALSE(fs::exists(destino));
}

// A working folder that is not there is named in the error.
TEST_F(Herramienta, CommitEnTrabajoAusenteNombraLaRuta) {
  iniciar();
  const fs::path ausente = d.ruta() / "no-existe";
  auto r = correr({"commit", "-m", "m", "--repo", repo.string(), "--work", ausente.string(), "--passphrase-file",
                   pass.string()});
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.err, "io: no es un directorio de trabajo: " + ausente.string() + "\n");
  EXPECT_FALSE(fs::exists(ausente));
}

// A repository inside the working directory under another name would version itself.
TEST_F(Herramienta, RepoDentroDelTrabajoDebeLlamarseCorla) {
  fs::path otro = w / "base";
  auto init = correr({"init", "--repo", otro.string(), "--passphrase-file", pass.string()});
  ASSERT_EQ(init.rc, 0) << init.err;
  escribir(w / "a.txt", "a\n");
  auto r = correr({"commit", "-m", "m", "--repo", otro.string(), "--work", w.string(), "--passphrase-file",
                   pass.string()});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("no se llama .corla"), std::string::npos) << r.err;
  // Outside the working directory any name will do.
  fs::path fuera = d.ruta() / "fuera";
  ASSERT_EQ(correr({"init", "--repo", fuera.string(), "--passphrase-file", pass.string()}).rc, 0);
  auto ok = correr({"commit", "-m", "m", "--repo", fuera.string(), "--work", w.string(), "--passphrase-file",
                    pass.string()});
  EXPECT_EQ(ok.rc, 0) << ok.err;
}

// A folder that is the repository's own, or lies inside it or inside another folder named
// ".corla" or ".git", is never written into nor versioned: a version holding a file named
// "keypair" would replace a key file, one named "config" git's own, and a commit of the
// repository would store the encrypted key and the live database.
TEST_F(Herramienta, NadaSeEscribeNiSeVersionaDentroDelRepositorio) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  escribir(w / "keypair", "no es una clave\n");
  escribir(w / "repo" / "db", "tampoco\n");
  auto v = con_clave({"commit", "-m", "con keypair", "--time", "1700000001"});
  ASSERT_EQ(v.rc, 0) << v.err;
  const std::string version = campos(v.out)[1];
  auto [g, git, importar] = git_propio();
  escribir(g / "keypair", "de git\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m uno"), 0);

  const std::string clave = leer(repo / "keypair");
  const fs::path dentro = repo / "repo" / "nueva";
  struct Caso {
    std::string nombre;
    std::vector<std::string> args;
  };
  const std::vector<Caso> casos = {
      {"checkout al repositorio", {"checkout", "--commit", version, "--into", repo.string(), "--overwrite"}},
      {"checkout a su base de datos", {"checkout", "--commit", version, "--into", (repo / "repo").string(), "--overwrite"}},
      {"checkout a una carpeta nueva dentro", {"checkout", "--commit", version, "--into", dentro.string()}},
      {"checkout por un camino con ..", {"checkout", "--commit", version, "--into", (w / "x" / ".." / ".corla").string(), "--overwrite"}},
      {"commit del repositorio", {"commit", "-m", "yo", "--work", repo.string(), "--passphrase-file", pass.string()}},
      {"commit de su base de datos", {"commit", "-m", "yo", "--work", (repo / "repo").string(), "--passphrase-file", pass.string()}},
      {"import-git al repositorio",
       {"import-git", "--git", g.string(), "--work", repo.string(), "--overwrite", "--passphrase-file", pass.string()}},
  };
  // Another repository's folder, or git's, is not written into either.
  const fs::path otro = d.ruta() / "otro" / ".corla";
  ASSERT_EQ(correr({"init", "--repo", otro.string(), "--passphrase-file", pass.string()}).rc, 0);
  const std::string otra_clave = leer(otro / "keypair");
  const std::string config_git = leer(g / ".git" / "config");
  escribir(w / "config", "no es de git\n");
  auto con_config = con_clave({"commit", "-m", "con config", "--time", "1700000002"});
  ASSERT_EQ(con_config.rc, 0) << con_config.err;
  const std::string version_config = campos(con_config.out)[1];
  const std::string log_ajeno = en_repo({"log"}).out;
  const std::vector<Caso> ajenos = {
      {"checkout a otro repositorio", {"checkout", "--commit", version, "--into", otro.string(), "--overwrite"}},
      {"checkout a la carpeta de git", {"checkout", "--commit", version_config, "--into", (g / ".git").string(), "--overwrite"}},
      {"import-git a la carpeta de git",
       {"import-git", "--git", g.string(), "--work", (g / ".git").string(), "--overwrite", "--passphrase-file", pass.string()}},
  };
  for (const auto& caso : ajenos) {
    SCOPED_TRACE(caso.nombre);
    auto r = en_repo(caso.args);
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_NE(r.err.find("(de un repositorio)"), std::string::npos) << r.err;
    EXPECT_EQ(leer(otro / "keypair"), otra_clave);
    EXPECT_EQ(leer(g / ".git" / "config"), config_git);
    EXPECT_EQ(en_repo({"log"}).out, log_ajeno);
  }
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = en_repo(caso.args);
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_NE(r.err.find("o está dentro de él"), std::string::npos) << r.err;
    EXPECT_EQ(leer(repo / "keypair"), clave);
    EXPECT_EQ(en_repo({"log"}).out, log_ajeno);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dentro)));
  }
  // Beside the repository, the same version is written as asked.
  auto fuera = en_repo({"checkout", "--commit", version, "--into", (d.ruta() / "fuera").string()});
  ASSERT_EQ(fuera.rc, 0) << fuera.err;
  EXPECT_EQ(leer(d.ruta() / "fuera" / "keypair"), "no es una clave\n");
}

TEST_F(Herramienta, ConflictosSalen1) {
  iniciar();
  auto r = sesion.abrir(repo / "repo");
  ASSERT_TRUE(r);
  auto& rp = **r;
  auto blob = *rp.objetos.insertar_archivo(codec::Bytes{'x'});
  auto arbol = *rp.objetos.put_objeto(format::grafo::objeto_arbol(
      {{format::Texto::de_confianza("c.rs"), format::grafo::ModoEntrada::Conflicto, blob}}));
  corla_core::identity::Seed s{};
  auto kp = corla_core::identity::Keypair::from_seed(s);
  auto c = corla_commit::commit::Commit::nuevo(arbol, {}, kp.did().bytes, format::Texto::de_confianza("m"), 1);
  auto id = *rp.commits.put(corla_commit::commit::CommitFirmado::sellar(std::move(c), kp));
  ASSERT_TRUE(rp.refs.fijar_rama(format::Texto::de_confianza("principal"), id));
  escribir(w / "c.rs", "=======\n");
  auto v = con_clave({"commit", "-m", "m"});
  EXPECT_EQ(v.rc, 1);
  EXPECT_EQ(v.err, "quedan conflictos sin resolver en 1: c.rs — borrá el bloque que no va y volvé a intentar\n");
}

std::vector<std::string> arboles_de(const std::string& salida) {
  std::vector<std::string> out;
  for (const auto& l : lineas(salida)) out.push_back(campos(l).at(3));
  return out;
}

TEST_F(Herramienta, SynthVersionesParseablesYReproducibles) {
  iniciar();
  fs::path fuente = fs::absolute("tests/fuente");
  auto r = con_clave({"synth", "--source", fuente.string(), "--versions", "12", "--seed", "7"});
  ASSERT_EQ(r.rc, 0) << r.err;
  auto arboles = arboles_de(r.out);
  ASSERT_EQ(arboles.size(), 12u);
  EXPECT_EQ(lineas(en_repo({"log"}).out).size(), 12u);
  std::set<std::string> distintos(arboles.begin(), arboles.end());
  EXPECT_GE(distintos.size(), 6u);  // most versions change something
  // Every source file of the last version still parses cleanly.
  std::size_t fuentes = 0;
  for (const auto& e : fs::recursive_directory_iterator(w)) {
    if (e.path().string().find(".corla") != std::string::npos || !e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    if (ext.empty()) continue;
    auto dl = corla_core::parse::detect_by_extension(ext.substr(1));
    if (!dl) continue;
    ++fuentes;
    EXPECT_TRUE(corla_core::parse::bien_formado(*dl, leer(e.path()))) << e.path();
  }
  EXPECT_GE(fuentes, 3u);

  // The same seed on another repository gives the same trees.
  Banco otro;
  otro.preparar();
  otro.iniciar();
  auto r2 = otro.con_clave({"synth", "--source", fuente.string(), "--versions", "12", "--seed", "7"});
  ASSERT_EQ(r2.rc, 0) << r2.err;
  EXPECT_EQ(arboles_de(r2.out), arboles);
  // A non-empty working directory is refused.
  auto r3 = con_clave({"synth", "--source", fuente.string(), "--versions", "2"});
  EXPECT_EQ(r3.rc, 3);
}

TEST_F(Herramienta, ImportGitPrimerosPadresConLimite) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  auto git = [&](const std::string& args, const std::string& fecha = "1600000000") {
    std::string cmd = "cd '" + g.string() + "' && GIT_AUTHOR_DATE='@" + fecha + " +0000' GIT_COMMITTER_DATE='@" + fecha +
                      " +0000' git -c user.name=t -c user.email=t@t -c commit.gpgsign=false " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(git("init -q"), 0);
  escribir(g / "a.txt", "uno\n");
  escribir(g / "sub" / "b.txt", "be\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m 'c1'", "1600000001"), 0);
  escribir(g / "a.txt", "dos\n");
  ASSERT_EQ(git("commit -q -am 'c2\n\ncuerpo'", "1600000002"), 0);
  fs::remove(g / "sub" / "b.txt");
  escribir(g / "c.txt", "ce\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m 'c3'", "1600000003"), 0);

  // A limit of 0 would import nothing and exit 0: refused as a usage error.
  auto cero = con_clave({"import-git", "--git", g.string(), "--limit", "0"});
  EXPECT_EQ(cero.rc, 2) << cero.err;
  EXPECT_TRUE(cero.err.starts_with("uso: ")) << cero.err;
  EXPECT_TRUE(lineas(en_repo({"log"}).out).empty());

  auto r = con_clave({"import-git", "--git", g.string(), "--limit", "2"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lineas(r.out).size(), 2u);
  auto log = lineas(en_repo({"log"}).out);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].ends_with(" 1600000003 c3")) << log[0];
  EXPECT_TRUE(log[1].ends_with(" 1600000002 c2")) << log[1];
  EXPECT_EQ(en_repo({"cat", "a.txt"}).out, "dos\n");
  EXPECT_EQ(en_repo({"cat", "c.txt"}).out, "ce\n");
  EXPECT_EQ(en_repo({"cat", "sub/b.txt"}).rc, 3);
  EXPECT_EQ(en_repo({"cat", "--rev", campos(log[1])[0], "sub/b.txt"}).out, "be\n");
  EXPECT_TRUE(fs::exists(repo / "keypair"));  // the repository itself is left alone
  // The viewer's reading of the new history is already kept: its first open reads it.
  sesion = corla_fixture::Sesion();
  auto leida = ovido_corla::eventos(repo, 300);
  ASSERT_TRUE(leida) << leida.error();
  EXPECT_TRUE(leida->second.de_cache);
  EXPECT_EQ(leida->first.size(), 2u);
}

// Applying each difference gives the trees that bringing every version in whole gives,
// through edits, deletions that empty a directory, a file replacing a directory and the
// reverse, links, a mode-only change and a path versioning skips.
TEST_F(Herramienta, ImportGitPorDiferenciasIgualQueEntero) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  auto version = [&](const std::string& m) {
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q --allow-empty -m '" + m + "'"), 0);
  };
  ASSERT_EQ(git("init -q"), 0);
  escribir(g / "a.txt", "uno\n");
  escribir(g / "d" / "e" / "b.txt", "be\n");
  escribir(g / "x", "archivo\n");
  escribir(g / "sub" / ".corla" / "nota", "fuera\n");
  escribir(g / "p" / "q" / "r.txt", "quieto\n");
  escribir(g / "p" / "s.txt", "vecino\n");
  version("c1");
  escribir(g / "a.txt", "dos\n");
  fs::remove_all(g / "d");
  fs::remove(g / "x");
  escribir(g / "x" / "y.txt", "ahora dentro\n");
  fs::create_symlink("a.txt", g / "l");
  version("c2");
  fs::remove_all(g / "x");
  escribir(g / "x", "otra vez archivo\n");
  fs::remove(g / "l");
  fs::create_symlink("x", g / "l");
  fs::permissions(g / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
  version("c3");
  fs::remove(g / "l");
  escribir(g / "l", "ya no es enlace\n");
  escribir(g / "d" / "nuevo.txt", "vuelve\n");
  version("c4");
  // A rename across directories into one untouched since the first version, and a
  // change that keeps the size.
  fs::rename(g / "d" / "nuevo.txt", g / "p" / "q" / "nuevo.txt");
  escribir(g / "x", "otra vez ARCHIVO\n");
  version("c5");
  // Files that shrink, one to nothing: nothing of the longer bytes may stay behind.
  escribir(g / "x", "corto\n");
  escribir(g / "p" / "s.txt", "");
  version("c6");

  iniciar();
  auto r = con_clave({"import-git", "--git", g.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  Banco entero;
  entero.preparar();
  entero.iniciar();
  auto e = entero.con_clave({"import-git", "--git", g.string(), "--full-sync"});
  ASSERT_EQ(e.rc, 0) << e.err;
  EXPECT_EQ(arboles_de(r.out).size(), 6u);
  EXPECT_EQ(arboles_de(r.out), arboles_de(e.out));
  EXPECT_EQ(en_repo({"cat", "x"}).out, "corto\n");
  EXPECT_EQ(en_repo({"cat", "p/s.txt"}).out, "");
  EXPECT_EQ(leer(w / "x"), "corto\n");
  EXPECT_EQ(fs::file_size(w / "p" / "s.txt"), 0u);
  EXPECT_EQ(en_repo({"cat", "p/q/nuevo.txt"}).out, "vuelve\n");
  EXPECT_EQ(en_repo({"cat", "d/e/b.txt"}).rc, 3);
  EXPECT_FALSE(fs::exists(w / "d"));
}

// Versions come from git's tree objects as stored: export attributes change nothing (a
// file marked export-ignore arrives, one marked export-subst keeps its placeholder, the
// attributes file itself arrives), a link arrives as a link to its target, an executable
// as a file, a submodule as an empty directory; by differences and whole alike, every
// version's every file equals git's blob byte for byte.
TEST_F(Herramienta, ImportGitTraeLosArbolesComoGitLosGuarda) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  escribir(g / ".gitattributes", "ignorado.txt export-ignore\nsust.txt export-subst\nsub/* export-ignore\n");
  escribir(g / "ignorado.txt", "no va en un archivo\n");
  escribir(g / "sust.txt", "version $Format:%H$\n");
  escribir(g / "a.txt", "uno\n");
  escribir(g / "x.sh", "#!/bin/sh\necho x\n");
  fs::permissions(g / "x.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("a.txt", g / "enlace");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,modulo"), 0);
  ASSERT_EQ(git("commit -q -m c1"), 0);
  escribir(g / "sust.txt", "version $Format:%H$ y $Format:%an$\n");
  escribir(g / "ignorado.txt", "sigue sin ir\n");
  escribir(g / "sub/dentro.txt", "d\n");
  fs::create_directories(g / "modulo");  // an uninitialised submodule stays one
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c2"), 0);

  auto comprobar = [&](Banco& b, const char* que) {
    SCOPED_TRACE(que);
    auto log = lineas(b.en_repo({"log"}).out);
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t v = 0; v < 2; ++v) {
      const std::string rev = campos(log[v])[0];
      const std::string commit_git = v == 0 ? "HEAD" : "HEAD~1";
      std::map<std::string, std::string> modos;
      for (const auto& l : lineas(b.en_repo({"ls-tree", "--rev", rev}).out)) modos[campos(l)[2]] = campos(l)[0];
      for (const auto& l : lineas(salida_de("git -C '" + g.string() + "' ls-tree -r " + commit_git))) {
        // "<mode> <type> <id>\t<path>"
        const std::string ruta = l.substr(l.find('\t') + 1);
        const auto c = campos(l.substr(0, l.find('\t')));
        ASSERT_TRUE(modos.contains(ruta)) << ruta << " missing in " << commit_git;
        if (c[1] == "commit") {
          EXPECT_EQ(modos[ruta], "1") << ruta;  // a submodule: an empty directory
          continue;
        }
        EXPECT_EQ(modos[ruta], c[0] == "120000" ? "3" : "0") << ruta;
        const std::string bytes = salida_de("git -C '" + g.string() + "' cat-file blob " + c[2]);
        EXPECT_EQ(b.en_repo({"cat", "--rev", rev, ruta}).out, bytes) << ruta << " in " << commit_git;
      }
      EXPECT_TRUE(modos.contains("modulo"));
      EXPECT_TRUE(modos.contains("ignorado.txt"));
      EXPECT_TRUE(modos.contains(".gitattributes"));
    }
  };
  iniciar();
  auto r = con_clave({"import-git", "--git", g.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  comprobar(*this, "por diferencias");
  Banco entero;
  entero.preparar();
  entero.iniciar();
  auto e = entero.con_clave({"import-git", "--git", g.string(), "--full-sync"});
  ASSERT_EQ(e.rc, 0) << e.err;
  comprobar(entero, "entero");
}

// Every blob of a history comes through one stream in the order the versions need it:
// objects larger than any pipe or read buffer among many tiny ones (so object headers
// fall across reads after the buffer has moved) arrive byte for byte in every version,
// and the trees equal the ones bringing every version in whole gives.
TEST_F(Herramienta, ImportGitObjetosGrandesYPequenosPorUnFlujo) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  auto grande = [](char c, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += std::string(1, c) + std::to_string(i * 7919 % 100003) + "\n";
    return s;
  };
  struct Version {
    std::vector<std::pair<std::string, std::string>> archivos;
  };
  const std::vector<Version> versiones{
      {{{"g1.txt", grande('a', 1500000)}, {"g2.txt", grande('b', 2300000)}}},
      {{{"g1.txt", grande('c', 1200000)}, {"g3.txt", grande('d', 3000000)}}},
      {{{"g2.txt", grande('e', 1100000)}}},
  };
  for (std::size_t v = 0; v < versiones.size(); ++v) {
    for (const auto& [ruta, bytes] : versiones[v].archivos) escribir(g / ruta, bytes);
    for (int i = 0; i < 700; ++i)
      escribir(g / ("p" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt"),
               std::to_string(v) + ":" + std::to_string(i * (v + 3)) + "\n");
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q -m v" + std::to_string(v)), 0);
  }
  iniciar();
  auto r = con_clave({"import-git", "--git", g.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  auto log = lineas(en_repo({"log"}).out);
  ASSERT_EQ(log.size(), versiones.size());
  for (std::size_t v = 0; v < versiones.size(); ++v) {
    const std::string rev = campos(log[versiones.size() - 1 - v])[0];
    const std::string commit_git = "HEAD~" + std::to_string(versiones.size() - 1 - v);
    for (const std::string ruta : {"g1.txt", "g2.txt", "g3.txt", "p0/f0.txt", "p3/f696.txt", "p6/f370.txt"}) {
      const std::string bytes = salida_de("git -C '" + g.string() + "' cat-file blob " + commit_git + ":" + ruta +
                                          " 2>/dev/null");
      const auto c = en_repo({"cat", "--rev", rev, ruta});
      EXPECT_EQ(c.rc == 0, !bytes.empty()) << ruta << " in " << commit_git;
      EXPECT_TRUE(c.out == bytes) << ruta << " in " << commit_git << ": " << c.out.size() << " bytes, git "
                                  << bytes.size();
    }
  }
  Banco entero;
  entero.preparar();
  entero.iniciar();
  auto e = entero.con_clave({"import-git", "--git", g.string(), "--full-sync"});
  ASSERT_EQ(e.rc, 0) << e.err;
  EXPECT_EQ(arboles_de(r.out), arboles_de(e.out));
}

// Importing a history into a repository that already holds its older versions (an import that
// was interrupted, the same history again, a later window of it) continues it: every
// version is stored once, each one against the version before it in the history. A
// repository whose tip is none of the history's versions gets them all on top.
TEST_F(Herramienta, ImportGitSegundaVezContinuaLaHistoria) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q -b principal"), 0);
  for (int v = 1; v <= 5; ++v) {
    escribir(g / ("f" + std::to_string(v) + ".txt"), "v\n");
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q -m c" + std::to_string(v)), 0);
  }
  struct Caso {
    std::string nombre;
    std::string propia;             // a version of our own before the imports ("" for none)
    std::string rev1;               // the first import's HEAD ("" for none)
    std::vector<std::string> mas1;  // its options
    std::vector<std::string> mas2;  // the second import's (at the history's tip)
    std::vector<std::string> log;   // messages, newest first
    std::size_t nuevas;             // versions the second import stores
  };
  const std::vector<Caso> casos = {
      {"la misma historia otra vez", "", "principal", {}, {}, {"c5", "c4", "c3", "c2", "c1"}, 0},
      {"tras una importación cortada", "", "principal~2", {}, {}, {"c5", "c4", "c3", "c2", "c1"}, 2},
      {"una ventana posterior", "", "principal~2", {"--limit", "2"}, {"--limit", "2"}, {"c5", "c4", "c3", "c2"}, 2},
      {"una ventana ya importada", "", "principal", {"--limit", "3"}, {"--limit", "2"}, {"c5", "c4", "c3"}, 0},
      {"sobre una versión propia", "propia", "", {}, {}, {"c5", "c4", "c3", "c2", "c1", "propia"}, 5},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    Banco b;
    b.preparar();
    b.iniciar();
    if (!k.propia.empty()) {
      escribir(b.w / "propio.txt", "mío\n");
      ASSERT_EQ(b.con_clave({"commit", "-m", k.propia, "--time", "1"}).rc, 0);
    }
    auto importar = [&](const std::string& rev, std::vector<std::string> mas) {
      EXPECT_EQ(git("checkout -q " + rev), 0);
      std::vector<std::string> args{"import-git", "--git", g.string(), "--repo", b.repo.string(), "--passphrase-file",
                                    b.pass.string()};
      args.insert(args.end(), mas.begin(), mas.end());
      return b.correr(args);
    };
    if (!k.rev1.empty()) {
      auto r1 = importar(k.rev1, k.mas1);
      ASSERT_EQ(r1.rc, 0) << r1.err;
    }
    auto r2 = importar("principal", k.mas2);
    ASSERT_EQ(r2.rc, 0) << r2.err;
    EXPECT_EQ(lineas(r2.out).size(), k.nuevas) << r2.out;
    std::vector<std::string> mensajes;
    for (const auto& l : lineas(b.en_repo({"log"}).out)) mensajes.push_back(campos(l).back());
    EXPECT_EQ(mensajes, k.log);
    // Each imported version touches the one file its commit added (the first, all of them).
    b.sesion = corla_fixture::Sesion();
    auto leida = ovido_corla::eventos(b.repo, 300);
    ASSERT_TRUE(leida) << leida.error();
    for (const auto& e : leida->first) {
      if (e.descripcion == "propia" || e.descripcion.size() != 2) continue;
      std::vector<std::string> rutas;
      for (const auto& t : e.tocados) rutas.push_back(t.ruta + " " + t.accion);
      const bool sobre_propia = !k.propia.empty() && e.descripcion == "c1";
      const int v = e.descripcion[1] - '0';
      std::vector<std::string> esperado{"f" + std::to_string(v) + ".txt nace"};
      // The repository's first version brings every file of its commit.
      if (e.orden == 0)
        for (int i = v - 1; i >= 1; --i) {
          std::string f = "f";
          esperado.insert(esperado.begin(), f.append(std::to_string(i)).append(".txt nace"));
        }
      if (sobre_propia) esperado.push_back("propio.txt MUERE");
      EXPECT_EQ(rutas, esperado) << e.descripcion << " " << e.orden;
    }
  }
  EXPECT_EQ(git("checkout -q principal"), 0);
}

// An import ended by SIGTERM stops between two versions: every version it printed is
// stored, its private folder is gone, it ends by the signal, and importing again brings
// in the rest.
TEST_F(Herramienta, ImportGitInterrumpidoNoDejaNadaAtras) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  const fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q -b principal"), 0);
  // A long history in one git process.
  constexpr int kVersiones = 600;
  {
    std::ofstream f(d.ruta() / "flujo", std::ios::binary);
    for (int v = 0; v < kVersiones; ++v) {
      std::string m = "v";
      m += std::to_string(v);
      const std::string c = std::to_string(v) + "\n";
      f << "commit refs/heads/principal\ncommitter t <t@t> " << 1600000000 + v << " +0000\ndata " << m.size() << "\n"
        << m << "\nM 100644 inline d" << v % 7 << "/a.txt\ndata " << c.size() << "\n" << c << "\n";
    }
  }
  ASSERT_EQ(git("fast-import --quiet < '" + (d.ruta() / "flujo").string() + "'"), 0);
  iniciar();
  sesion = corla_fixture::Sesion();  // the database is the child's alone
  const fs::path tmp = d.ruta() / "tmp";
  fs::create_directories(tmp);
  const fs::path salida = d.ruta() / "salida";
  // Everything the child needs is made before the fork: it only redirects and executes.
  const std::string tmpdir = "TMPDIR=" + tmp.string();
  const char* path = std::getenv("PATH");
  const std::string camino = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
  std::vector<char*> entorno{const_cast<char*>(tmpdir.c_str()), const_cast<char*>(camino.c_str()), nullptr};
  const std::vector<std::string> args{CORLA_FIXTURE_BIN, "import-git", "--git", g.string(), "--repo", repo.string(),
                                      "--passphrase-file", pass.string()};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int fd_salida = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fd_nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd_salida, 0);
  ASSERT_GE(fd_nulo, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::dup2(fd_salida, 1) < 0 || ::dup2(fd_nulo, 2) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), entorno.data());
    ::_exit(127);
  }
  ::close(fd_salida);
  ::close(fd_nulo);
  // Under way once its first versions were written out.
  int st = 0;
  bool termino = false;
  std::error_code ec;
  while (!termino && fs::file_size(salida, ec) == 0) {
    termino = ::waitpid(pid, &st, WNOHANG) == pid;
    ::usleep(1000);
  }
  if (!termino) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) GTEST_SKIP() << "la importación terminó antes de la señal";
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
  EXPECT_TRUE(fs::is_empty(tmp)) << (fs::is_empty(tmp) ? "" : fs::directory_iterator(tmp)->path().string());
  // The rest comes in on a second import.
  comprobar_cortada_y_completar(salida, g, kVersiones);
}

// An import whose repository stops taking writes (a full disk; here a file size limit)
// fails with the store's error, and every version it printed is one the repository holds: a version's line is
// printed once its batch is flushed, never for a version the failing flush lost. Importing
// again with room brings in the rest.
TEST_F(Herramienta, ImportGitSinEspacioSoloImprimeLoGuardado) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  const fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q -b principal"), 0);
  // Versions of 4 KB each that do not compress: the repository grows past the limit
  // about halfway through.
  constexpr int kVersiones = 300;
  {
    std::ofstream f(d.ruta() / "flujo", std::ios::binary);
    std::uint64_t x = 88172645463325252ull;
    for (int v = 0; v < kVersiones; ++v) {
      std::string c;
      for (int i = 0; i < 4000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c.push_back("0123456789abcdef"[x % 16]);
      }
      c.push_back('\n');
      const std::string m = "v" + std::to_string(v);
      f << "commit refs/heads/principal\ncommitter t <t@t> " << 1600000000 + v << " +0000\ndata " << m.size() << "\n"
        << m << "\nM 100644 inline d" << v % 7 << "/a.txt\ndata " << c.size() << "\n" << c << "\n";
    }
  }
  ASSERT_EQ(git("fast-import --quiet < '" + (d.ruta() / "flujo").string() + "'"), 0);
  // The limit met while the import writes versions (of their files' objects, trees or
  // records) or flushes a batch: each ends the same way.
  for (const rlim_t megas : {rlim_t{1}, rlim_t{2}, rlim_t{3}}) {
    SCOPED_TRACE(std::to_string(megas) + " MB");
    // A fresh repository each time; the session lets the last one go first.
    sesion = corla_fixture::Sesion();
    std::error_code ec;
    fs::remove_all(repo, ec);
    iniciar();
    sesion = corla_fixture::Sesion();  // the database is the child's alone
    const fs::path salida = d.ruta() / "salida";
    const fs::path errores = d.ruta() / "errores";
    const std::vector<std::string> args{CORLA_FIXTURE_BIN, "import-git", "--git", g.string(), "--repo", repo.string(),
                                        "--passphrase-file", pass.string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int fd_salida = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int fd_errores = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd_salida, 0);
    ASSERT_GE(fd_errores, 0);
    const rlimit limite{megas << 20, megas << 20};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A write past the limit fails with EFBIG, as one on a full disk fails with ENOSPC.
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limite) != 0) ::_exit(125);
      if (::dup2(fd_salida, 1) < 0 || ::dup2(fd_errores, 2) < 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fd_salida);
    ::close(fd_errores);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // Ends as a failure the tool reports (exit 3, saying why), never stopped by a write.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << st;
    EXPECT_NE(leer(errores).find("File too large"), std::string::npos) << leer(errores);
    comprobar_cortada_y_completar(salida, g, kVersiones);
  }
}

// An import stores its versions in batches: a later process finds every version of a
// history longer than a batch, each one the import printed, newest first.
TEST_F(Herramienta, ImportGitEnLotesGuardaCadaVersion) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  constexpr int kVersiones = 70;
  for (int v = 0; v < kVersiones; ++v) {
    escribir(g / ("d" + std::to_string(v % 5)) / "a.txt", std::to_string(v) + "\n");
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q -m v" + std::to_string(v)), 0);
  }
  const std::string bin = std::string("'") + CORLA_FIXTURE_BIN + "'";
  const std::string r = " --repo '" + repo.string() + "'";
  const std::string k = r + " --work '" + w.string() + "' --passphrase-file '" + pass.string() + "'";
  ASSERT_EQ(std::system((bin + " init --time 1700000000" + k + " >/dev/null").c_str()), 0);
  auto importados = lineas(salida_de(bin + " import-git --git '" + g.string() + "'" + k));
  ASSERT_EQ(importados.size(), static_cast<std::size_t>(kVersiones));
  auto log = lineas(salida_de(bin + " log" + r));
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kVersiones));
  for (int v = 0; v < kVersiones; ++v)
    EXPECT_EQ(campos(log[static_cast<std::size_t>(kVersiones - 1 - v)])[0], campos(importados[static_cast<std::size_t>(v)])[1])
        << v;
  EXPECT_EQ(salida_de(bin + " cat d4/a.txt" + r), "69\n");
}

// A TMPDIR that names no folder (missing, or relative to somewhere else) is an error said
// as such, the repository left without a version, never a crash.
TEST_F(Herramienta, ImportGitSinCarpetaTemporalEsUnError) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git.version("v0"), 0);
  ASSERT_EQ(git.version("v1"), 0);
  iniciar();
  sesion = corla_fixture::Sesion();  // the child process opens the database
  const std::string bin = std::string("'") + CORLA_FIXTURE_BIN + "'";
  const std::string r = " --repo '" + repo.string() + "'";
  for (const std::string& tmp : {(d.ruta() / "no-hay").string(), std::string("relativa-que-no-hay")}) {
    const fs::path err = d.ruta() / "err";
    const int st = std::system(("cd '" + d.ruta().string() + "' && TMPDIR='" + tmp + "' " + bin + " import-git --git '" +
                                g.string() + "'" + r + " --passphrase-file '" + pass.string() + "' >'" +
                                (d.ruta() / "out").string() + "' 2>'" + err.string() + "'")
                                   .c_str());
    ASSERT_TRUE(WIFEXITED(st)) << tmp << ": " << leer(err);
    EXPECT_EQ(WEXITSTATUS(st), 3) << tmp << ": " << leer(err);
    EXPECT_NE(leer(err).find("io: no hay carpeta temporal donde trabajar (TMPDIR): "), std::string::npos)
        << tmp << ": " << leer(err);
    EXPECT_EQ(leer(d.ruta() / "out"), "") << tmp;
    EXPECT_EQ(salida_de(bin + " log" + r + " 2>/dev/null"), "") << tmp;
  }
  EXPECT_FALSE(fs::exists(d.ruta() / "no-hay"));
  EXPECT_FALSE(fs::exists(d.ruta() / "relativa-que-no-hay"));
}

// A git failure in the middle of an import (a blob the object store lost) is an error
// naming the git command, never an import reported as done.
TEST_F(Herramienta, ImportGitFallaDeGitEsUnError) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  escribir(g / "a.txt", "uno\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c1"), 0);
  escribir(g / "b.txt", "un blob que se pierde\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m c2"), 0);
  std::string id = salida_de("git -C '" + g.string() + "' rev-parse HEAD:b.txt");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_EQ(id.size(), 40u);
  ASSERT_TRUE(fs::remove(g / ".git" / "objects" / id.substr(0, 2) / id.substr(2)));
  for (const bool entero : {false, true}) {
    SCOPED_TRACE(entero ? "entero" : "por diferencias");
    Banco b;
    b.preparar();
    b.iniciar();
    std::vector<std::string> args{"import-git", "--git", g.string()};
    if (entero) args.push_back("--full-sync");
    auto r = b.con_clave(args);
    EXPECT_EQ(r.rc, 3);
    EXPECT_NE(r.err.find("git cat-file"), std::string::npos) << r.err;
    // The version before the failing one is stored, and printed, as it was brought in.
    const auto impresas = lineas(r.out);
    ASSERT_EQ(impresas.size(), 1u) << r.out;
    const auto log = lineas(b.en_repo({"log"}).out);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(campos(log[0])[0], campos(impresas[0])[1]);
    EXPECT_TRUE(log[0].ends_with(" c1")) << log[0];
  }
}

// Each imported version is stored with the repository key's own seal of its id, on the
// version printed before it, in the order printed, as versioning in place seals it.
TEST_F(Herramienta, ImportGitSellaCadaVersionSobreLaAnterior) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  constexpr int kVersiones = 9;
  for (int v = 0; v < kVersiones; ++v) ASSERT_EQ(git.version("v" + std::to_string(v)), 0);
  auto r = con_clave({"import-git", "--git", g.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto impresas = lineas(r.out);
  ASSERT_EQ(impresas.size(), static_cast<std::size_t>(kVersiones));

  sesion = corla_fixture::Sesion();
  const std::string frase = "una frase larga";
  auto kp = corla_store::keypair_file::load(
      repo / "keypair", std::span(reinterpret_cast<const std::uint8_t*>(frase.data()), frase.size()));
  ASSERT_TRUE(kp);
  auto db = corla_store::repo::PersistentRepo::open(repo / "repo");
  ASSERT_TRUE(db);
  std::optional<format::cable::Hash> anterior;
  for (int v = 0; v < kVersiones; ++v) {
    SCOPED_TRACE(v);
    const auto cs = campos(impresas[static_cast<std::size_t>(v)]);
    ASSERT_EQ(cs.size(), 5u);
    auto id = hash_de(cs[1]);
    ASSERT_TRUE(id) << cs[1];
    auto c = db->commits.get(*id);
    ASSERT_TRUE(c && *c);
    const auto& k = (*c)->commit;
    EXPECT_EQ(k.id(), *id);
    EXPECT_EQ(k.mensaje.view(), "v" + std::to_string(v));
    EXPECT_EQ(k.padres, anterior ? std::vector<format::cable::Hash>{*anterior} : std::vector<format::cable::Hash>{});
    EXPECT_EQ(**c, corla_commit::commit::CommitFirmado::sellar(k, *kp));
    EXPECT_TRUE((*c)->verificar_sello());
    anterior = *id;
  }
  auto tip = corla_vista::base::tip_actual(*db);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->second, anterior);
}

// The repository database as rows (tree, key, value), every tree in full. A snapshot-cache
// value starts with the working file's modification time, a time of the run rather than
// of the history: it is written as 0, the rest of the value as stored.
using Fila = std::tuple<std::string, std::string, std::string>;
std::vector<Fila> volcado(const fs::path& repo_dir) {
  auto r = corla_store::repo::PersistentRepo::open(repo_dir);
  if (!r) {
    ADD_FAILURE() << r.error().texto();
    return {};
  }
  auto texto = [](const kardo::IVec& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size()); };
  std::vector<Fila> out;
  for (const auto& n : r->db().tree_names()) {
    auto t = r->db().open_tree(n.bytes());
    if (!t) {
      ADD_FAILURE() << "no abre el árbol " << texto(n);
      return out;
    }
    auto it = t->iter();
    while (auto x = it.next()) {
      if (!*x) {
        ADD_FAILURE() << "no se lee el árbol " << texto(n);
        return out;
      }
      std::string valor = texto((*x)->second);
      if (texto(n) == "snapshot_cache") {
        auto e = codec::decodificar<corla_store::snapshot_cache_store::EntradaCache>((*x)->second.bytes());
        if (!e) {
          ADD_FAILURE() << "entrada de caché ilegible: " << texto((*x)->first);
          continue;
        }
        // Times, device and inode are those of each import's own folder.
        e->modificado_ns = 0;
        e->dispositivo = 0;
        e->inodo = 0;
        e->cambiado_ns = 0;
        const auto b = codec::codificar(*e);
        valor.assign(b.begin(), b.end());
      }
      out.emplace_back(texto(n), texto((*x)->first), std::move(valor));
    }
  }
  return out;
}

// Parsing ahead while importing changes no byte: one repository, copied before any import,
// imported with definitions parsed ahead on several threads and left to the reading
// afterwards, gives the same output, the same database row for row and the same reading
// cache. The history changes source files of several languages (born, changed, one
// changed only long after it was born, moved, dead) and files of no language.
TEST_F(Herramienta, ImportGitConParseoAdelantadoEscribeLoMismo) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  auto version = [&](const std::string& m) {
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q -m '" + m + "'"), 0);
  };
  escribir(g / "src" / "a.rs", "fn a() { 1 }\nfn b() { 2 }\n");
  escribir(g / "src" / "quieto.rs", "fn q() { 0 }\n");
  escribir(g / "c.py", "def c():\n    return 1\n");
  escribir(g / "d" / "d.go", "package d\n\nfunc D() int { return 1 }\n");
  escribir(g / "e.c", "int e(void) { return 1; }\n");
  escribir(g / "LEEME", "hola\n");
  version("v1");
  escribir(g / "src" / "a.rs", "fn a() { 1 }\nfn b() { 3 }\n");
  escribir(g / "f.ts", "export function f(): number { return 1 }\n");
  escribir(g / "LEEME", "adiós\n");
  version("v2");
  fs::remove(g / "c.py");
  escribir(g / "src" / "quieto.rs", "fn q() { 1 }\nfn r() {}\n");
  version("v3");
  fs::rename(g / "d" / "d.go", g / "d" / "movido.go");
  escribir(g / "e.c", "int e(void) { return 2; }\nstruct s { int t; };\n");
  version("v4");

  {
    corla_fixture::Sesion s;
    std::ostringstream out, err;
    const std::vector<std::string> init{"init", "--repo", repo.string(), "--passphrase-file", pass.string(),
                                        "--time", "1700000000"};
    ASSERT_EQ(corla_fixture::ejecutar(s, init, out, err), 0) << err.str();
  }
  struct Importada {
    std::string out;
    std::vector<Fila> filas;
    std::string lectura;
  };
  auto importar = [&](const std::string& hilos) {
    const fs::path w2 = d.ruta() / ("hilos-" + hilos);
    fs::create_directories(w2);
    fs::copy(repo, w2 / ".corla", fs::copy_options::recursive);
    Importada i;
    {
      corla_fixture::Sesion s;
      std::ostringstream out, err;
      const std::vector<std::string> imp{"import-git", "--repo", (w2 / ".corla").string(), "--work", w2.string(),
                                         "--git", g.string(), "--passphrase-file", pass.string(),
                                         "--parse-threads", hilos};
      EXPECT_EQ(corla_fixture::ejecutar(s, imp, out, err), 0) << err.str();
      EXPECT_EQ(err.str(), "");
      i.out = out.str();
    }
    i.filas = volcado(w2 / ".corla" / "repo");
    i.lectura = leer(ovido_corla::ruta_cache(w2 / ".corla"));
    return i;
  };
  const Importada sin = importar("0");
  ASSERT_EQ(lineas(sin.out).size(), 4u);
  EXPECT_GT(std::count_if(sin.filas.begin(), sin.filas.end(), [](const Fila& f) { return std::get<0>(f) == "def_cache"; }), 0);
  EXPECT_FALSE(sin.lectura.empty());
  for (const std::string hilos : {"1", "4"}) {
    SCOPED_TRACE(hilos);
    const Importada con = importar(hilos);
    EXPECT_EQ(con.out, sin.out);
    EXPECT_TRUE(con.filas == sin.filas) << con.filas.size() << " filas, sin adelanto " << sin.filas.size();
    EXPECT_TRUE(con.lectura == sin.lectura);
  }
}

// Every regular file below `dir` with its bytes, by path relative to it; `sin` is left out.
std::map<std::string, std::string> archivos_bajo(const fs::path& dir, const fs::path& sin = {}) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (!sin.empty() && it->path() == sin) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[it->path().lexically_relative(dir).string()] = leer(it->path());
  }
  return out;
}

// A first version of many files, in many folders, is written into the working folder whole
// (by several threads when the machine has the CPUs) and stored as git holds it, with its
// link; the next version applies its difference on top.
TEST_F(Herramienta, ImportGitPrimeraVersionGrandeComoGitLaGuarda) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  // Bytes of its own per file, of several sizes.
  auto contenido = [](std::size_t i, const std::string& v) {
    std::string t;
    for (std::size_t k = 0; k <= i % 13; ++k) t += "archivo " + std::to_string(i) + " " + v + " linea " + std::to_string(k) + "\n";
    return t;
  };
  auto ruta = [](std::size_t i) {
    return "c" + std::to_string(i % 9) + (i % 4 ? "/s" + std::to_string(i % 5) : std::string()) + "/f" +
           std::to_string(i) + ".txt";
  };
  constexpr std::size_t kArchivos = 1100;
  for (std::size_t i = 0; i < kArchivos; ++i) escribir(g / ruta(i), contenido(i, "uno"));
  escribir(g / "raiz.txt", "en la raíz\n");
  fs::create_symlink(ruta(7), g / "enlace");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m v1"), 0);
  const auto primera = archivos_bajo(g, g / ".git");
  ASSERT_EQ(primera.size(), kArchivos + 2);  // the link counts as its target, a regular file
  for (std::size_t i : {3u, 500u, 1099u}) escribir(g / ruta(i), contenido(i, "dos"));
  fs::remove(g / ruta(10));
  escribir(g / "c1" / "nuevo.txt", "nuevo\n");
  ASSERT_EQ(git("add -A"), 0);
  ASSERT_EQ(git("commit -q -m v2"), 0);

  iniciar();
  auto r = con_clave({"import-git", "--git", g.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(archivos_bajo(w, repo), archivos_bajo(g, g / ".git"));
  ASSERT_TRUE(fs::is_symlink(w / "enlace"));
  EXPECT_EQ(fs::read_symlink(w / "enlace"), fs::path(ruta(7)));
  auto log = lineas(en_repo({"log"}).out);
  ASSERT_EQ(log.size(), 2u);
  const std::string v1 = campos(log[1])[0];
  std::size_t vistos = 0;
  for (const auto& l : lineas(en_repo({"ls-tree", "--rev", v1}).out)) {
    const auto c = campos(l);
    const std::string& p = c[2];
    if (p == "enlace") {
      EXPECT_EQ(c[0], "3");
      EXPECT_EQ(en_repo({"cat", "--rev", v1, p}).out, ruta(7));
      continue;
    }
    if (c[0] != "0") continue;
    ASSERT_TRUE(primera.contains(p)) << p;
    EXPECT_EQ(en_repo({"cat", "--rev", v1, p}).out, primera.at(p)) << p;
    ++vistos;
  }
  EXPECT_EQ(vistos, kArchivos + 1);
}

// The key pair opens beside the reading of git's history, yet nothing is written before
// it has: a wrong passphrase leaves the working folder, its record and the database as
// they were, and is what the import reports, also when git fails as well; both for a
// first import and for one that continues the history.
TEST_F(Herramienta, ImportGitConPassphraseIncorrectaNoEscribeNada) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q"), 0);
  ASSERT_EQ(git.version("v1"), 0);
  const fs::path mala = d.ruta() / "mala";
  secreto(mala, "otra frase\n");
  // Each run in a session of its own, so the database is closed between runs.
  auto importar = [&](const fs::path& git_dir, const fs::path& clave) {
    corla_fixture::Sesion s;
    std::ostringstream out, err;
    const std::vector<std::string> imp{"import-git", "--repo", repo.string(), "--work", w.string(),
                                       "--git", git_dir.string(), "--passphrase-file", clave.string()};
    const int rc = corla_fixture::ejecutar(s, imp, out, err);
    return Salida{rc, out.str(), err.str()};
  };
  {
    corla_fixture::Sesion s;
    std::ostringstream out, err;
    const std::vector<std::string> init{"init", "--repo", repo.string(), "--passphrase-file", pass.string(),
                                        "--time", "1700000000"};
    ASSERT_EQ(corla_fixture::ejecutar(s, init, out, err), 0) << err.str();
  }
  auto rechazada = [&]() {
    const auto trabajo = archivos_bajo(w, repo);
    const auto registro = archivos_bajo(repo / "import-git");
    const auto filas = volcado(repo / "repo");
    for (const fs::path& git_dir : {g, d.ruta() / "no-es-git"}) {
      SCOPED_TRACE(git_dir.string());
      const auto r = importar(git_dir, mala);
      EXPECT_EQ(r.rc, 3);
      EXPECT_EQ(r.err, "keypair file: crypto: passphrase incorrecta o cifrado manipulado\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(archivos_bajo(w, repo), trabajo);
      EXPECT_EQ(archivos_bajo(repo / "import-git"), registro);
      EXPECT_TRUE(volcado(repo / "repo") == filas);
    }
  };
  {
    SCOPED_TRACE("primera");
    rechazada();
    EXPECT_TRUE(archivos_bajo(w, repo).empty());
  }
  const auto primera = importar(g, pass);
  ASSERT_EQ(primera.rc, 0) << primera.err;
  ASSERT_EQ(leer(w / "a.txt"), "v1\n");
  ASSERT_EQ(archivos_bajo(repo / "import-git").size(), 2u);  // the git commits noted, the folder's record
  ASSERT_EQ(git.version("v2"), 0);
  {
    SCOPED_TRACE("continuación");
    rechazada();
  }
  const auto segunda = importar(g, pass);
  EXPECT_EQ(segunda.rc, 0) << segunda.err;
  EXPECT_EQ(lineas(segunda.out).size(), 1u);
  EXPECT_EQ(leer(w / "a.txt"), "v2\n");
  // Nothing new to store: still refused with a wrong passphrase, and with the right one
  // the reading is left in its cache again.
  const fs::path lectura = ovido_corla::ruta_cache(repo);
  ASSERT_TRUE(fs::remove(lectura));
  {
    SCOPED_TRACE("nada nuevo");
    rechazada();
    EXPECT_FALSE(fs::exists(lectura));
  }
  const auto tercera = importar(g, pass);
  EXPECT_EQ(tercera.rc, 0) << tercera.err;
  EXPECT_EQ(tercera.out, "");
  EXPECT_TRUE(fs::exists(lectura));
}

// The same commands as separate processes, as scripts run them: every command reopens
// the repository database and finds what the previous one wrote.
TEST_F(Herramienta, GuionEntreProcesos) {
  const std::string bin = std::string("'") + CORLA_FIXTURE_BIN + "'";
  const std::string r = " --repo '" + repo.string() + "'";
  const std::string k = r + " --work '" + w.string() + "' --passphrase-file '" + pass.string() + "'";
  ASSERT_EQ(std::system((bin + " init --time 1700000000" + k + " >/dev/null").c_str()), 0);
  std::string op = salida_de(bin + " oplog" + r);
  ASSERT_FALSE(op.empty()) << "a reopened database lost the init";
  EXPECT_TRUE(op.ends_with(" 1700000000 init\n")) << op;
  escribir(w / "a.txt", "a\n");
  std::string c = salida_de(bin + " commit -m uno --time 5" + k);
  ASSERT_EQ(campos(c).size(), 5u) << c;
  EXPECT_EQ(salida_de(bin + " log" + r), campos(c)[1] + " 5 uno\n");
  EXPECT_EQ(salida_de(bin + " cat a.txt" + r), "a\n");
  EXPECT_EQ(salida_de(bin + " gc" + r), "objetos 2 2 0\n");
  EXPECT_EQ(lineas(salida_de(bin + " oplog" + r)).size(), 2u);
}

TEST_F(Herramienta, ForjaIssuesComentariosHiloReleasesYConfianza) {
  iniciar();
  escribir(w / "a.rs", "fn a() {}\n");
  ASSERT_EQ(con_clave({"commit", "-m", "uno", "--time", "200"}).rc, 0);
  auto i = con_clave({"issue", "open", "-m", "falla al abrir", "--time", "300"});
  ASSERT_EQ(i.rc, 0) << i.err;
  std::string id = campos(i.out)[1];
  ASSERT_EQ(id.size(), 64u);
  ASSERT_EQ(con_clave({"issue", "open", "-m", "otra", "--time", "310"}).rc, 0);

  // Four comments: A (1), B (5, answers A), C (3, answers A), D (2).
  auto com = [&](const char* cuerpo, const char* t, std::optional<std::string> padre) {
    std::vector<std::string> a{"comment", "--on", id.substr(0, 8), "-m", cuerpo, "--time", t};
    if (padre) a.insert(a.end(), {"--reply", padre->substr(0, 8)});
    auto r = con_clave(a);
    EXPECT_EQ(r.rc, 0) << r.err;
    return campos(r.out)[1];
  };
  auto A = com("A", "1", std::nullopt);
  com("B", "5", A);
  com("C", "3", A);
  auto D = com("D", "2", std::nullopt);
  auto hilo = lineas(en_repo({"thread", id.substr(0, 6)}).out);
  ASSERT_EQ(hilo.size(), 4u);
  EXPECT_TRUE(hilo[0].ends_with(" A"));
  EXPECT_TRUE(hilo[1].starts_with("  ") && hilo[1].ends_with(" C"));
  EXPECT_TRUE(hilo[2].starts_with("  ") && hilo[2].ends_with(" B"));
  EXPECT_TRUE(hilo[3].starts_with(D.substr(0, 12)) && hilo[3].ends_with(" D"));
  auto mala = con_clave({"comment", "--on", id, "-m", "x", "--reply", "zzzz"});
  EXPECT_EQ(mala.rc, corla_fixture::kError);
  EXPECT_NE(mala.err.find("ningún comentario del hilo empieza con «zzzz»"), std::string::npos);

  ASSERT_EQ(con_clave({"issue", "close", id.substr(0, 10)}).rc, 0);
  auto abiertas = lineas(en_repo({"issue", "list"}).out);
  ASSERT_EQ(abiertas.size(), 1u);
  EXPECT_TRUE(abiertas[0].ends_with(" otra"));
  auto todas = lineas(en_repo({"issue", "list", "--all"}).out);
  ASSERT_EQ(todas.size(), 2u);
  EXPECT_EQ(campos(todas[1])[1], "cerrado");
  EXPECT_EQ(campos(todas[1])[3], "4");  // its comments

  ASSERT_EQ(con_clave({"release", "--name", "v1", "-m", "notas\nmás", "--time", "400"}).rc, 0);
  auto rel = lineas(en_repo({"releases"}).out);
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_TRUE(rel[0].starts_with("v1 400 ") && rel[0].ends_with(" notas"));

  // The summary counts what was written.
  auto st = lineas(en_repo({"status"}).out);
  EXPECT_NE(std::find(st.begin(), st.end(), "issues 2 1"), st.end());
  EXPECT_NE(std::find(st.begin(), st.end(), "releases 1"), st.end());
  EXPECT_NE(std::find(st.begin(), st.end(), "comentarios 4"), st.end());
}

TEST_F(Herramienta, ConfianzaAtestarRetirarRevocarYNombres) {
  auto init = con_clave({"init", "--time", "1"});
  ASSERT_EQ(init.rc, 0) << init.err;
  std::string clave = campos(init.out)[1];  // the public key
  auto b = con_clave({"trust", "attest", "--subject", std::string(64, 'b'), "--kind", "k", "--value", "v", "--time", "11"});
  ASSERT_EQ(b.rc, 0) << b.err;
  auto check = [&] {
    return con_clave({"trust", "check", std::string(64, 'b'), "--kind", "k", "--value", "v", "--at", "20"}).out;
  };
  EXPECT_EQ(check(), "corroboradores 1 - aceptada\n");
  ASSERT_EQ(con_clave({"trust", "retract", campos(b.out)[1].substr(0, 10), "--time", "12"}).rc, 0);
  EXPECT_EQ(check(), "corroboradores 0 - no aceptada\n");

  // Revoking someone else's key needs that key or one of its guardians: refused.
  auto ajena = con_clave({"trust", "revoke", "--key", std::string(64, 'c'), "--from", "5"});
  EXPECT_EQ(ajena.rc, corla_fixture::kError);
  EXPECT_NE(ajena.err.find("multifirma insuficiente"), std::string::npos);
  // One's own key: accepted; from 30 on it stands for nobody.
  ASSERT_TRUE(con_clave({"trust", "key", "self", "--at", "40"}).out.starts_with("clave ") );
  EXPECT_NE(con_clave({"trust", "key", "self", "--at", "40"}).out, "clave ninguna\n");
  auto propia = con_clave({"trust", "revoke", "--key", clave, "--from", "30"});
  ASSERT_EQ(propia.rc, 0) << propia.err;
  EXPECT_EQ(con_clave({"trust", "key", "self", "--at", "40"}).out, "clave ninguna\n");
  EXPECT_NE(con_clave({"trust", "key", "self", "--at", "29"}).out, "clave ninguna\n");
  auto lista = lineas(en_repo({"trust", "list"}).out);
  ASSERT_EQ(lista.size(), 4u);  // attestation, revocation, retraction, the count
  EXPECT_TRUE(lista[0].starts_with("atestacion ") && lista[0].find(" retirada ") != std::string::npos);
  EXPECT_EQ(lista.back(), "rechazados 0");

  ASSERT_EQ(en_repo({"petname", "set", clave, "ana"}).rc, 0);
  EXPECT_EQ(en_repo({"petname", "list"}).out, clave + " ana\n");
  ASSERT_EQ(con_clave({"issue", "open", "-m", "t", "--time", "5"}).rc, 0);
  EXPECT_TRUE(en_repo({"issue", "list"}).out.ends_with(" ana t\n"));
}

// Titles, names and values holding line breaks (someone else's records may hold anything)
// are one escaped field each: every record of a listing is one line.
TEST_F(Herramienta, ForjaConSaltosEsUnRegistroPorLinea) {
  auto init = con_clave({"init", "--time", "1"});
  ASSERT_EQ(init.rc, 0) << init.err;
  const std::string clave = campos(init.out)[1];
  escribir(w / "a.rs", "fn a() {}\n");
  ASSERT_EQ(con_clave({"commit", "-m", "uno", "--time", "2"}).rc, 0);
  ASSERT_EQ(en_repo({"petname", "set", clave, "ana\nbeto"}).rc, 0);
  auto issue = con_clave({"issue", "open", "-m", "falla\nabierto 1 0 x otra", "--time", "3"});
  ASSERT_EQ(issue.rc, 0) << issue.err;
  const std::string id = campos(issue.out)[1];
  ASSERT_EQ(con_clave({"comment", "--on", id.substr(0, 8), "-m", "a\rb", "--time", "4"}).rc, 0);
  auto release = con_clave({"release", "--name", "v1\nv2", "-m", "notas", "--time", "5"});
  ASSERT_EQ(release.rc, 0) << release.err;
  ASSERT_EQ(con_clave({"trust", "attest", "--subject", "self", "--kind", "k\tk", "--value", "v\nv", "--time", "6"}).rc,
            0);

  EXPECT_EQ(issue.out, "issue " + id + " falla\\nabierto 1 0 x otra\n");
  EXPECT_TRUE(release.out.starts_with("release v1\\nv2 ")) << release.out;
  EXPECT_EQ(lineas(release.out).size(), 1u) << release.out;
  struct Caso {
    std::vector<std::string> orden;
    std::size_t filas;
    std::string fila0_contiene;
  };
  const std::vector<Caso> casos = {
      {{"issue", "list"}, 1, " ana\\nbeto falla\\nabierto 1 0 x otra"},
      {{"thread", id.substr(0, 8)}, 1, " ana\\nbeto a\\rb"},
      {{"releases"}, 1, "v1\\nv2 5 "},
      {{"petname", "list"}, 1, clave + " ana\\nbeto"},
      {{"trust", "list"}, 2, " k\\tk 6 vigente v\\nv"},  // the attestation, then the count
  };
  for (const auto& caso : casos) {
    auto r = en_repo(caso.orden);
    ASSERT_EQ(r.rc, 0) << caso.orden[0] << ": " << r.err;
    auto l = lineas(r.out);
    ASSERT_EQ(l.size(), caso.filas) << caso.orden[0] << ":\n" << r.out;
    EXPECT_NE(l[0].find(caso.fila0_contiene), std::string::npos) << caso.orden[0] << ": " << l[0];
  }
}

// Records another program wrote into the database, each naming the repository's key but
// signed by another: the summary counts what the forge views show, not what is stored.
TEST_F(Herramienta, StatusNoCuentaRegistrosForjados) {
  iniciar();
  escribir(w / "a.rs", "fn a() {}\n");
  ASSERT_EQ(con_clave({"commit", "-m", "uno", "--time", "200"}).rc, 0);
  auto i = con_clave({"issue", "open", "-m", "de verdad", "--time", "300"});
  ASSERT_EQ(i.rc, 0) << i.err;
  const std::string id = campos(i.out)[1];
  ASSERT_EQ(con_clave({"comment", "--on", id, "-m", "si", "--time", "301"}).rc, 0);
  ASSERT_EQ(con_clave({"release", "--name", "v1", "--time", "400"}).rc, 0);
  const auto antes = en_repo({"status"}).out;

  sesion = corla_fixture::Sesion();
  const std::string frase = "una frase larga";
  auto kp = corla_store::keypair_file::load(
      repo / "keypair", std::span(reinterpret_cast<const std::uint8_t*>(frase.data()), frase.size()));
  ASSERT_TRUE(kp);
  corla_core::identity::Seed semilla{};
  semilla.fill(0x77);
  const auto otra = corla_core::identity::Keypair::from_seed(semilla);
  const auto yo = kp->did().bytes;
  const auto objetivo = *hash_de(id);
  {
    auto db = corla_store::repo::PersistentRepo::open(repo / "repo");
    ASSERT_TRUE(db);
    auto escribir_en = [&](std::string_view arbol, codec::ByteView k, codec::ByteView v) {
      auto t = db->db().open_tree(codec::Bytes(arbol.begin(), arbol.end()));
      ASSERT_TRUE(t);
      corla_store::arbol_kardo::ArbolKardo a(std::move(*t));
      ASSERT_TRUE(a.insert(k, v));
    };
    auto T = [](const char* s) { return format::Texto::de_confianza(s); };
    corla_review::issue::IssueFirmado is{{1, yo, T("forjada"), 310}, {}};
    is.firma = otra.sign(is.contenido.bytes_canonicos());
    codec::Writer wi;
    encode(wi, is);
    encode(wi, corla_review::issue::EstadoIssue::Abierto);
    escribir_en("issues", is.id(), wi.buffer());
    corla_review::propuesta::PropuestaFirmada pr{{1, yo, objetivo, T("forjada"), T("d"), 311}, {}};
    pr.firma = otra.sign(pr.contenido.bytes_canonicos());
    codec::Writer wp;
    encode(wp, pr);
    encode(wp, corla_review::propuesta::EstadoPropuesta{corla_review::propuesta::Abierta{}});
    escribir_en("propuestas", pr.id(), wp.buffer());
    corla_review::release::ReleaseFirmado rel{{1, yo, objetivo, T("v2"), T(""), 410}, {}};
    rel.firma = otra.sign(rel.contenido.bytes_canonicos());
    escribir_en("releases", codec::Bytes{'v', '2'}, rel.serializar());
    auto c = corla_review::comentario::ComentarioFirmado::sellar({1, yo, objetivo, std::nullopt, T("no"), 302}, otra);
    codec::Bytes kc(objetivo.begin(), objetivo.end());
    const auto cid = c.id();
    kc.insert(kc.end(), cid.begin(), cid.end());
    escribir_en("comentarios", kc, c.serializar());
    corla_review::firma::RevisionFirmada rv{
        corla_review::firma::ContenidoRevision::nueva(yo, objetivo, corla_review::Veredicto::Aprueba, 1.0f, 320), {}};
    rv.firma = otra.sign(rv.contenido.bytes_canonicos());
    codec::Bytes kr(objetivo.begin(), objetivo.end());
    kr.insert(kr.end(), yo.begin(), yo.end());
    escribir_en("reviews", kr, rv.serializar());
    ASSERT_TRUE(db->flush());
  }
  const auto despues = en_repo({"status"});
  ASSERT_EQ(despues.rc, 0) << despues.err;
  EXPECT_EQ(despues.out, antes);
  const auto st = lineas(despues.out);
  for (const char* l : {"issues 1 1", "propuestas_abiertas 0", "releases 1", "comentarios 1", "revisiones 0"})
    EXPECT_NE(std::find(st.begin(), st.end(), l), st.end()) << l << "\n" << despues.out;
}

// A key pair whose seed is 32 bytes of `b`: the same key in every run.
fiduro_core::identity::Keypair par(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  return fiduro_core::identity::Keypair::from_seed(s);
}

// A trust graph another program wrote holds a revocation of each of four keys, each with a
// valid signature. Only the key itself or a guardian it named may revoke it, as the revoke
// command asks: the others are listed as rejected and revoke nothing.
TEST_F(Herramienta, TrustNoAceptaRevocacionesDeQuienNoPuede) {
  iniciar();
  auto hex = [](const fiduro_core::identity::IdentityId& i) { return corla_vista::base::hex32(i.bytes); };
  auto T = [](const std::string& s) { return format::Texto::de_confianza(s); };
  const auto ajeno = par(1), guardia = par(2), t1 = par(11), t2 = par(12), t3 = par(13), t4 = par(14);
  struct Caso {
    const char* nombre;
    const fiduro_core::identity::Keypair* objetivo;
    const fiduro_core::identity::Keypair* firma;
    const fiduro_core::identity::Keypair* nombra_guardian;  // who named `guardia` guardian of the target
    bool revocada;
  };
  const std::vector<Caso> casos = {
      {"firmada por un ajeno", &t1, &ajeno, nullptr, false},
      {"firmada por la propia clave", &t2, &t2, nullptr, true},
      {"firmada por su guardian", &t3, &guardia, &t3, true},
      {"firmada por quien otro nombro guardian", &t4, &guardia, &ajeno, false},
  };
  sesion = corla_fixture::Sesion();
  {
    auto db = corla_store::repo::PersistentRepo::open(repo / "repo");
    ASSERT_TRUE(db);
    fiduro_graph::TrustGraph g;
    for (const auto& c : casos) {
      const auto id = c.objetivo->identity_id();
      if (c.nombra_guardian) {
        ASSERT_TRUE(g.add_attestation(fiduro_core::attest::Attestation::create(
            *c.nombra_guardian, {id, T("guardian"), T(hex(guardia.identity_id())), 1})));
      }
      const fiduro_core::identity::Keypair* f[] = {c.firma};
      // What a writer that checks only the signatures lets in.
      ASSERT_TRUE(g.ingest_revocation(fiduro_core::lifecycle::Revocation::create(
          c.objetivo->public_key(), fiduro_core::lifecycle::RevReason::Comprometida, 10, std::nullopt, f)));
    }
    ASSERT_TRUE(db->trust.save(g));
    ASSERT_TRUE(db->flush());
  }
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto id = hex(c.objetivo->identity_id());
    EXPECT_EQ(con_clave({"trust", "key", id, "--at", "20"}).out, "clave " + (c.revocada ? "ninguna" : id) + "\n");
    EXPECT_EQ(con_clave({"trust", "key", id, "--at", "9"}).out, "clave " + id + "\n");
  }
  auto lista = lineas(en_repo({"trust", "list"}).out);
  ASSERT_FALSE(lista.empty());
  EXPECT_EQ(std::count_if(lista.begin(), lista.end(), [](const std::string& l) { return l.starts_with("revocacion "); }),
            4);  // all still stored
  EXPECT_EQ(lista.back(), "rechazados 2");
}

// A trust graph another program wrote holds attestations whose signature fails: the graph
// leaves them out of every answer, and the listing, which still shows them, must not call
// them standing.
TEST_F(Herramienta, TrustListNoDaPorVigenteUnaAtestacionQueNoVerifica) {
  iniciar();
  auto T = [](const std::string& s) { return format::Texto::de_confianza(s); };
  const auto a = par(21), b = par(22);
  const auto sujeto = par(23).identity_id();
  using fiduro_core::attest::Attestation;
  struct Caso {
    const char* nombre;
    std::function<void(Attestation&)> cambiar;
    const char* estado;
  };
  const std::vector<Caso> casos = {
      {"intacta", [](Attestation&) {}, " vigente "},
      {"un byte de la firma cambiado", [](Attestation& x) { x.signature[17] ^= 0x01; }, " rechazada "},
      {"el valor cambiado tras firmar", [&](Attestation& x) { x.claim.value = T("otro"); }, " rechazada "},
      {"firmada por otra clave que la nombrada",
       [&](Attestation& x) { x.signature = b.sign(x.claim.canonical_bytes()); }, " rechazada "},
  };
  sesion = corla_fixture::Sesion();
  {
    auto db = corla_store::repo::PersistentRepo::open(repo / "repo");
    ASSERT_TRUE(db);
    codec::Writer wr;
    wr.varint(0);
    wr.varint(casos.size());
    for (std::size_t i = 0; i < casos.size(); ++i) {
      auto x = Attestation::create(a, {sujeto, T("k" + std::to_string(i)), T("v"), 1});
      casos[i].cambiar(x);
      fiduro_core::attest::encode(wr, x);
    }
    for (int i = 0; i < 3; ++i) wr.varint(0);
    auto g = codec::decodificar<fiduro_graph::TrustGraph>(wr.take());
    ASSERT_TRUE(g);
    ASSERT_EQ(g->rechazados().attestations, casos.size() - 1);
    ASSERT_TRUE(db->trust.save(*g));
    ASSERT_TRUE(db->flush());
  }
  auto lista = lineas(en_repo({"trust", "list"}).out);
  ASSERT_EQ(lista.size(), casos.size() + 1);
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].nombre);
    EXPECT_NE(lista[i].find(" k" + std::to_string(i) + " 1" + casos[i].estado), std::string::npos) << lista[i];
  }
  EXPECT_EQ(lista.back(), "rechazados " + std::to_string(casos.size() - 1));
}

// The repository's key is a guardian of another key, then revokes its own key from 50 on:
// from then on it may no longer revoke the other key, before then it still may.
TEST_F(Herramienta, TrustGuardianRevocadoNoRevoca) {
  iniciar();
  const std::string frase = "una frase larga";
  auto kp = corla_store::keypair_file::load(
      repo / "keypair", std::span(reinterpret_cast<const std::uint8_t*>(frase.data()), frase.size()));
  ASSERT_TRUE(kp);
  std::array<std::uint8_t, 32> semilla{};
  semilla.fill(0x31);
  const auto otra = fiduro_core::identity::Keypair::from_seed(semilla);
  auto hex = [](const std::array<std::uint8_t, 32>& b) { return corla_vista::base::hex32(b); };
  const auto yo = fiduro_core::identity::IdentityId::from_public_key(kp->did().bytes);
  const auto ella = otra.identity_id();
  sesion = corla_fixture::Sesion();
  {
    auto db = corla_store::repo::PersistentRepo::open(repo / "repo");
    ASSERT_TRUE(db);
    fiduro_graph::TrustGraph g;
    ASSERT_TRUE(g.add_attestation(fiduro_core::attest::Attestation::create(
        otra, {ella, format::Texto::de_confianza("guardian"), format::Texto::de_confianza(hex(yo.bytes)), 1})));
    ASSERT_TRUE(db->trust.save(g));
    ASSERT_TRUE(db->flush());
  }
  const std::string suya = hex(otra.public_key());
  ASSERT_EQ(con_clave({"trust", "revoke", "--key", hex(kp->did().bytes), "--from", "50"}).rc, 0);
  struct Caso {
    const char* nombre;
    const char* desde;
    bool admitida;
  };
  const std::vector<Caso> casos = {
      {"desde que su clave esta revocada", "60", false},
      {"desde el mismo momento", "50", false},
      {"desde antes", "40", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = con_clave({"trust", "revoke", "--key", suya, "--from", c.desde});
    EXPECT_EQ(r.rc, c.admitida ? 0 : corla_fixture::kError) << r.err;
    if (!c.admitida) {
      EXPECT_NE(r.err.find("multifirma insuficiente"), std::string::npos);
    }
  }
  EXPECT_EQ(con_clave({"trust", "key", hex(ella.bytes), "--at", "45"}).out, "clave ninguna\n");
  EXPECT_EQ(con_clave({"trust", "key", hex(ella.bytes), "--at", "39"}).out, "clave " + hex(ella.bytes) + "\n");
  auto lista = lineas(en_repo({"trust", "list"}).out);
  ASSERT_FALSE(lista.empty());
  EXPECT_EQ(lista.back(), "rechazados 0");
}

// A release older than the one the name holds is not stored: the command fails saying so
// instead of printing the release, and the listing keeps the newer one.
TEST_F(Herramienta, ReleaseAnteriorNoSeDaPorHecha) {
  iniciar();
  escribir(w / "a.rs", "fn a() {}\n");
  ASSERT_EQ(con_clave({"commit", "-m", "uno", "--time", "200"}).rc, 0);
  ASSERT_EQ(con_clave({"release", "--name", "v1", "--time", "400"}).rc, 0);
  struct Caso {
    const char* nombre;
    const char* tiempo;
    bool hecha;
  };
  const std::vector<Caso> casos = {
      {"anterior", "300", false},
      {"la misma marca", "400", true},
      {"posterior", "500", true},
      {"anterior a la nueva", "450", false},
  };
  std::string marca = "400";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = con_clave({"release", "--name", "v1", "--time", c.tiempo, "-m", c.nombre});
    EXPECT_EQ(r.rc, c.hecha ? 0 : corla_fixture::kError) << r.err;
    EXPECT_EQ(r.out.starts_with("release v1 "), c.hecha);
    if (!c.hecha) {
      EXPECT_NE(r.err.find("una release posterior ya lleva el nombre «v1» (" + marca + ")"), std::string::npos) << r.err;
    }
    if (c.hecha) marca = c.tiempo;
    auto l = lineas(en_repo({"releases"}).out);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0].starts_with("v1 " + marca + " ")) << l[0];
  }
}

// A retraction cannot be undone, so its prefix must name exactly one of one's own
// attestations: a prefix two of them share is refused and withdraws neither.
TEST_F(Herramienta, TrustRetirarPrefijoAmbiguo) {
  iniciar();
  std::vector<std::string> hashes;
  for (const char* v : {"uno", "dos"}) {
    auto r = con_clave({"trust", "attest", "--subject", "self", "--kind", "k", "--value", v, "--time", "5"});
    ASSERT_EQ(r.rc, 0) << r.err;
    hashes.push_back(campos(r.out)[1]);
  }
  std::size_t comun = 0;
  while (hashes[0][comun] == hashes[1][comun]) ++comun;
  auto retiradas = [&] {
    const auto l = lineas(en_repo({"trust", "list"}).out);
    return std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.starts_with("retractacion "); });
  };
  struct Caso {
    const char* nombre;
    std::string prefijo;
    bool hecha;
  };
  const std::vector<Caso> casos = {
      {"el prefijo comun", hashes[0].substr(0, comun), false},
      {"uno entero", hashes[1], true},
      {"el otro por su primer digito propio", hashes[0].substr(0, comun + 1), true},
  };
  long esperadas = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = con_clave({"trust", "retract", c.prefijo, "--time", "6"});
    EXPECT_EQ(r.rc, c.hecha ? 0 : corla_fixture::kError) << r.err;
    if (!c.hecha) {
      EXPECT_NE(r.err.find("es ambiguo: 2 atestaciones propias"), std::string::npos) << r.err;
    }
    esperadas += c.hecha ? 1 : 0;
    EXPECT_EQ(retiradas(), esperadas);
  }
}

// An amended commit keeps its author time and message: a repository whose tip was imported
// from the commit before the amendment is not continued as if it held git's newest version.
TEST_F(Herramienta, ImportGitNoContinuaUnaHistoriaReescrita) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q -b principal"), 0);
  for (const char* v : {"uno", "dos"}) {
    escribir(g / "a.txt", std::string(v) + "\n");
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git(std::string("commit -q -m ") + v), 0);
  }
  const std::vector<std::string> args{"import-git", "--git", g.string(), "--repo", repo.string(), "--passphrase-file",
                                      pass.string()};
  auto r1 = correr(args);
  ASSERT_EQ(r1.rc, 0) << r1.err;
  ASSERT_EQ(lineas(r1.out).size(), 2u);
  // The same history again: nothing new.
  auto r2 = correr(args);
  ASSERT_EQ(r2.rc, 0) << r2.err;
  EXPECT_EQ(r2.out, "");
  const std::string log = en_repo({"log"}).out;
  escribir(g / "a.txt", "dos, corregido\n");
  ASSERT_EQ(std::system(("cd '" + g.string() +
                         "' && GIT_COMMITTER_DATE='@1700000000 +0000' git -c user.name=t -c user.email=t@t -c "
                         "commit.gpgsign=false commit -q -a --amend --no-edit >/dev/null 2>&1")
                            .c_str()),
            0);
  auto r3 = correr(args);
  EXPECT_EQ(r3.rc, 3) << r3.out;
  EXPECT_TRUE(r3.err.ends_with(" de git, que la historia de " + g.string() +
                               " ya no alcanza desde HEAD (reescrita): import-git no la continúa\n"))
      << r3.err;
  EXPECT_EQ(en_repo({"log"}).out, log);
  EXPECT_EQ(en_repo({"cat", "a.txt"}).out, "dos\n");
}

// A tip noted as a git commit that the git repository does not hold at all is not taken
// for a history to stack on: an amended history cloned afresh (the old commit is not in
// the clone) and another project alike are refused, with nothing stored.
TEST_F(Herramienta, ImportGitNoContinuaUnaPuntaQueGitNoTiene) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  fs::path g = d.ruta() / "g";
  fs::create_directories(g);
  GitFechado git{g};
  ASSERT_EQ(git("init -q -b principal"), 0);
  for (const char* v : {"uno", "dos"}) {
    escribir(g / "a.txt", std::string(v) + "\n");
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git(std::string("commit -q -m ") + v), 0);
  }
  auto importar = [&](const fs::path& desde) {
    return correr({"import-git", "--git", desde.string(), "--repo", repo.string(), "--passphrase-file",
                   pass.string()});
  };
  auto r1 = importar(g);
  ASSERT_EQ(r1.rc, 0) << r1.err;
  ASSERT_EQ(lineas(r1.out).size(), 2u);
  const std::string punta = salida_de("git -C '" + g.string() + "' rev-parse HEAD").substr(0, 40);
  const std::string log = en_repo({"log"}).out;
  escribir(g / "a.txt", "dos, corregido\n");
  ASSERT_EQ(git("commit -q -a --amend --no-edit"), 0);
  const fs::path clon = d.ruta() / "clon";
  ASSERT_EQ(std::system(("git clone -q --no-local '" + g.string() + "' '" + clon.string() + "' >/dev/null 2>&1").c_str()),
            0);
  const fs::path otra = d.ruta() / "otra";
  fs::create_directories(otra);
  GitFechado git_otra{otra};
  ASSERT_EQ(git_otra("init -q -b principal"), 0);
  escribir(otra / "b.txt", "b\n");
  ASSERT_EQ(git_otra("add -A"), 0);
  ASSERT_EQ(git_otra("commit -q -m otra"), 0);
  for (const fs::path& desde : {clon, otra}) {
    SCOPED_TRACE(desde.string());
    auto r = importar(desde);
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "io: la punta del repositorio es el commit " + punta + " de git, que " + desde.string() +
                         " no tiene (historia reescrita, u otra historia): import-git no la continúa\n");
    EXPECT_EQ(en_repo({"log"}).out, log);
    EXPECT_EQ(en_repo({"cat", "a.txt"}).out, "dos\n");
  }
}

// A version of the user's own committed on top of an import is not buried under git's
// versions stored again (whose trees would drop the user's changes at the tip): a later
// import, of the same history or of a newer one, with or without a window, is refused and
// the repository is left as it was.
TEST_F(Herramienta, ImportGitNoApilaGitSobreUnaVersionPropia) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  auto [g, git, importar] = git_propio();
  auto commit_git = [&](const std::string& v) { ASSERT_EQ(git.version(v), 0); };
  commit_git("uno");
  commit_git("dos");
  auto r1 = correr(importar);
  ASSERT_EQ(r1.rc, 0) << r1.err;
  ASSERT_EQ(lineas(r1.out).size(), 2u);
  escribir(w / "a.txt", "dos\n");
  escribir(w / "propio.txt", "mío\n");
  ASSERT_EQ(con_clave({"commit", "-m", "propia", "--time", "1800000000"}).rc, 0);
  const std::string log = en_repo({"log"}).out;
  ASSERT_EQ(lineas(log).size(), 3u);
  const std::string git_dos = salida_de("git -C '" + g.string() + "' rev-parse HEAD");
  struct Caso {
    std::string nombre;
    std::string nuevo;  // a git commit made before the import ("" for none)
    std::vector<std::string> mas;
  };
  const std::vector<Caso> casos = {
      {"la misma historia", "", {}},
      {"la misma con ventana", "", {"--limit", "1"}},
      {"una historia más larga", "tres", {}},
      {"una más larga con ventana", "", {"--limit", "2"}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    if (!k.nuevo.empty()) commit_git(k.nuevo);
    std::vector<std::string> args = importar;
    args.insert(args.end(), k.mas.begin(), k.mas.end());
    auto r = correr(args);
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "io: la punta del repositorio es una versión propia sobre la versión importada del commit " +
                         git_dos.substr(0, 40) + " de git: import-git no guarda versiones de git encima de ella\n");
    EXPECT_EQ(en_repo({"log"}).out, log);
    EXPECT_EQ(en_repo({"cat", "propio.txt"}).out, "mío\n");
  }
}

// A tip an import stored without noting its git commit (the import was killed before it
// noted what it stored) is still git's own version, known by its time and message, even
// when the window of a later import does not reach it: that import goes on top of it.
TEST_F(Herramienta, ImportGitSinNotaDeLaPuntaLaReconocePorHoraYMensaje) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  auto [g, git, importar] = git_propio();
  auto commit_git = [&](const std::string& v) { ASSERT_EQ(git.version(v), 0); };
  commit_git("uno");
  ASSERT_EQ(correr(importar).rc, 0);
  commit_git("dos");
  ASSERT_EQ(correr(importar).rc, 0);
  // The note of "dos" goes, as when the import that stored it was killed before noting.
  const fs::path notas = repo / "import-git" / "commits";
  auto ls = lineas(leer(notas));
  ASSERT_EQ(ls.size(), 2u);
  escribir(notas, ls[0] + "\n");
  commit_git("tres");
  commit_git("cuatro");
  std::vector<std::string> ventana = importar;
  ventana.insert(ventana.end(), {"--limit", "1"});
  auto r = correr(ventana);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lineas(r.out).size(), 1u) << r.out;
  std::vector<std::string> mensajes;
  for (const auto& l : lineas(en_repo({"log"}).out)) mensajes.push_back(campos(l).back());
  EXPECT_EQ(mensajes, (std::vector<std::string>{"cuatro", "dos", "uno"}));
}

// The notes of the versions below the tip damaged (a git id changed by one digit, as a bad
// sector or an edit would leave it): the next import still continues from the tip, whose
// note names one of git's commits, instead of storing the whole history again on top.
TEST_F(Herramienta, ImportGitConNotasDanadasBajoLaPuntaContinuaDesdeLaPunta) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git no está instalado";
  iniciar();
  auto [g, git, importar] = git_propio();
  auto commit_git = [&](const std::string& v) { ASSERT_EQ(git.version(v), 0); };
  commit_git("uno");
  commit_git("dos");
  commit_git("tres");
  ASSERT_EQ(correr(importar).rc, 0);
  const fs::path notas = repo / "import-git" / "commits";
  auto ls = lineas(leer(notas));
  ASSERT_EQ(ls.size(), 3u);
  std::string danadas;
  for (std::size_t i = 0; i + 1 < ls.size(); ++i) {
    std::string l = ls[i];
    l.back() = l.back() == '0' ? '1' : '0';
    danadas += l + "\n";
  }
  escribir(notas, danadas + ls.back() + "\n");
  commit_git("cuatro");
  auto r = correr(importar);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(lineas(r.out).size(), 1u) << r.out;
  std::vector<std::string> mensajes;
  for (const auto& l : lineas(en_repo({"log"}).out)) mensajes.push_back(campos(l).back());
  EXPECT_EQ(mensajes, (std::vector<std::string>{"cuatro", "tres", "dos", "uno"}));
}

// A tree the store holds damaged bytes for reads as absent through the store's error-less
// interface: the tree commands then fail instead of answering as if the files were gone.
TEST_F(Herramienta, ArbolDanadoHaceFallarLasOrdenesDeArbol) {
  iniciar();
  escribir(w / "src" / "a.rs", "fn a() { 1 }\n");
  escribir(w / "b.txt", "bee\n");
  auto c1 = con_clave({"commit", "-m", "uno", "--time", "100"});
  ASSERT_EQ(c1.rc, 0) << c1.err;
  escribir(w / "b.txt", "bee 2\n");
  auto c2 = con_clave({"commit", "-m", "dos", "--time", "200"});
  ASSERT_EQ(c2.rc, 0) << c2.err;
  const std::string id1 = campos(c1.out)[1], id2 = campos(c2.out)[1];
  // Intact, the file has one row and the versions differ in b.txt only.
  ASSERT_EQ(lineas(en_repo({"history", "--path", "src/a.rs"}).out).size(), 1u);
  ASSERT_EQ(en_repo({"diff", id1, id2}).out, "modificado b.txt\n");
  std::string src;
  for (const auto& l : lineas(en_repo({"ls-tree"}).out))
    if (l.ends_with(" src")) src = campos(l)[1];
  ASSERT_EQ(src.size(), 64u);
  format::cable::Hash h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(std::stoul(src.substr(2 * i, 2), nullptr, 16));
  auto r = sesion.abrir(repo / "repo");
  ASSERT_TRUE(r);
  const std::uint8_t basura[] = {0xFF, 0xFF, 0xFF};
  ASSERT_TRUE((*r)->objetos.arbol_estructura().insert(codec::ByteView(h.data(), h.size()),
                                                      codec::ByteView(basura, sizeof basura)));
  const std::string danado = "store: datos dañados: hubo objetos que no se pudieron leer; la salida no es la del repositorio\n";
  const std::vector<std::vector<std::string>> ordenes = {
      {"history", "--path", "src/a.rs"},
      {"checkout", "--commit", id2, "--into", (d.ruta() / "co").string()},
      {"defs", "--name", "a"},
      {"refs", "--name", "a"},
  };
  for (const auto& o : ordenes) {
    SCOPED_TRACE(o.front());
    auto s = en_repo(o);
    EXPECT_EQ(s.rc, 3) << s.out;
    EXPECT_TRUE(s.err.ends_with(danado)) << s.err;
  }
}

}  // namespace
