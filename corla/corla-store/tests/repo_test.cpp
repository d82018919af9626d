// The repository database: its trees, the references' writes and merges (with the
// Lamport receive rule), and object collection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "corla_store/repo.hpp"
#include "kardo/fs.hpp"
#include "format/grafo.hpp"
#include "prueba.hpp"

namespace {

using corla_store::error::StoreError;
using corla_store::repo::ConteoGc;
using corla_store::repo::PersistentRepo;
using format::Texto;
using Hash = format::cable::Hash;

Hash hash_de(std::uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

codec::ByteView clave(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }


struct Repo : ::testing::Test {
  prueba::DirTemporal dir;
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");

  codec::Bytes refs_valor(std::string_view k) {
    auto t = repo.db().open_tree(clave("refs"));
    auto v = t->get(clave(k));
    EXPECT_TRUE(v && *v);
    return (v && *v) ? codec::Bytes((*v)->data(), (*v)->data() + (*v)->size()) : codec::Bytes{};
  }
  corla_store::repo::ArbolCrudo arbol(std::string_view n) {
    return std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(clave(n)));
  }
};

TEST_F(Repo, AbrirCreaLosArbolesVacios) {
  std::vector<std::string> nombres;
  for (const auto& n : repo.db().tree_names()) nombres.emplace_back(reinterpret_cast<const char*>(n.data()), n.size());
  for (const char* n : {"nodes", "attestations", "mst", "roots", "attestation_timestamps", "retractions",
                        "path_history", "alpha_paths", "objetos", "commits", "mutaciones", "refs", "oplog",
                        "snapshot_cache", "reviews", "trust", "petnames", "propuestas", "atestaciones_build",
                        "comentarios", "comentarios_orden", "releases", "issues", "def_cache"}) {
    EXPECT_NE(std::find(nombres.begin(), nombres.end(), n), nombres.end()) << n;
    EXPECT_TRUE(arbol(n)->is_empty()) << n;
  }
  // The structure tree holds only the record that a new store is split from the start.
  EXPECT_NE(std::find(nombres.begin(), nombres.end(), "objetos_estructura"), nombres.end());
  EXPECT_TRUE(repo.objetos.separado());
  EXPECT_TRUE(repo.objetos.is_empty());
  EXPECT_EQ(repo.objetos.len().value(), 0u);
}

// ---- references ----

TEST_F(Repo, RefsVaciasYPrimerLamport) {
  EXPECT_EQ(*repo.refs.replica(), 0u);
  EXPECT_TRUE(repo.refs.listar_ramas()->empty());
  EXPECT_EQ(*repo.refs.snapshot(), prueba::hex("00 00"));
  EXPECT_EQ(*repo.refs.lamport_next(), 1u);
  EXPECT_EQ(refs_valor("lamport"), prueba::hex("01 00 00 00 00 00 00 00"));
  EXPECT_EQ(*repo.refs.cabeza_o_defecto(), Texto::de_confianza("principal"));
}

TEST_F(Repo, FijarRamaConReplicaSieteEscribeEstosBytes) {
  ASSERT_TRUE(repo.refs.asegurar_replica(7));
  const Hash x = hash_de(0xAB);
  ASSERT_TRUE(repo.refs.fijar_rama(Texto::de_confianza("principal"), x));
  EXPECT_EQ(refs_valor("lamport"), prueba::hex("01 00 00 00 00 00 00 00"));
  EXPECT_EQ(refs_valor("replica"), prueba::hex("07 00 00 00 00 00 00 00"));
  codec::Bytes esperado = prueba::hex("01 09");
  for (char c : std::string("principal")) esperado.push_back(static_cast<std::uint8_t>(c));
  esperado.push_back(0x01);
  esperado.insert(esperado.end(), x.begin(), x.end());
  esperado.push_back(0x01);
  esperado.push_back(0x07);
  EXPECT_EQ(refs_valor("ramas"), esperado);
  EXPECT_EQ(*repo.refs.rama(Texto::de_confianza("principal")), x);
}

TEST_F(Repo, AsegurarReplicaNoCambiaLaExistente) {
  auto refs = arbol("refs");
  ASSERT_TRUE(refs->insert(clave("replica"), prueba::hex("01 02 03")));  // wrong length
  ASSERT_TRUE(repo.refs.asegurar_replica(9));
  EXPECT_EQ(refs_valor("replica"), prueba::hex("01 02 03"));
  EXPECT_EQ(*repo.refs.replica(), 0u);
}

TEST_F(Repo, BorrarRamaDesconocidaDejaLapidaYConsumeUnValor) {
  ASSERT_TRUE(repo.refs.borrar_rama(Texto::de_confianza("x")));
  EXPECT_EQ(*repo.refs.lamport(), 1u);
  auto m = *repo.refs.ramas_map();
  ASSERT_EQ(m.slots().size(), 1u);
  EXPECT_FALSE(m.slots().begin()->second.valor.has_value());
  EXPECT_TRUE(repo.refs.listar_ramas()->empty());
  EXPECT_EQ(*repo.refs.rama(Texto::de_confianza("x")), std::nullopt);
}

// A peer's newer stamp arrives by merge; the next local write must still win.
TEST_F(Repo, FusionarElevaElContadorYLaEscrituraSiguienteMueveLaRama) {
  ASSERT_TRUE(repo.refs.asegurar_replica(3));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(repo.refs.lamport_next());
  corla_store::refs_store::RefsSnapshot par;
  par.ramas.set(Texto::de_confianza("principal"), hash_de(1), 100, 9);
  par.head = corla_store::refs_store::Cabeza{Texto::de_confianza("otra"), 40, 9};
  ASSERT_TRUE(repo.refs.fusionar_snapshot(codec::codificar(par)));
  EXPECT_EQ(*repo.refs.lamport(), 100u);
  EXPECT_EQ(*repo.refs.cabeza(), Texto::de_confianza("otra"));

  ASSERT_TRUE(repo.refs.fijar_rama(Texto::de_confianza("principal"), hash_de(2)));
  EXPECT_EQ(*repo.refs.rama(Texto::de_confianza("principal")), hash_de(2));
  auto slot = repo.refs.ramas_map()->slots().at(Texto::de_confianza("principal"));
  EXPECT_EQ(slot.lamport, 101u);
  EXPECT_EQ(slot.replica, 3u);
}

// A stored slot newer than the counter (written before the receive rule existed).
TEST_F(Repo, EscribirSobreUnaRanuraMasNuevaQueElContador) {
  corla_store::refs_store::Ramas m;
  m.set(Texto::de_confianza("principal"), hash_de(1), 100, 9);
  ASSERT_TRUE(repo.refs.guardar_ramas(m));
  ASSERT_TRUE(repo.refs.borrar_rama(Texto::de_confianza("principal")));
  EXPECT_EQ(*repo.refs.rama(Texto::de_confianza("principal")), std::nullopt);
  EXPECT_EQ(*repo.refs.lamport(), 101u);
  corla_store::refs_store::Cabeza h{Texto::de_confianza("a"), 500, 1};
  ASSERT_TRUE(arbol("refs")->insert(clave("head"), codec::codificar(h)));
  ASSERT_TRUE(repo.refs.fijar_cabeza(Texto::de_confianza("b")));
  EXPECT_EQ(repo.refs.head_reg()->value().lamport, 501u);
}

TEST_F(Repo, FusionarLoPropioNoCambiaNada) {
  ASSERT_TRUE(repo.refs.asegurar_replica(2));
  ASSERT_TRUE(repo.refs.fijar_rama(Texto::de_confianza("a"), hash_de(1)));
  ASSERT_TRUE(repo.refs.fijar_cabeza(Texto::de_confianza("a")));
  auto antes = *repo.refs.snapshot();
  auto lamport = *repo.refs.lamport();
  ASSERT_TRUE(repo.refs.fusionar_desde(repo.refs));
  EXPECT_EQ(*repo.refs.snapshot(), antes);
  EXPECT_EQ(*repo.refs.lamport(), lamport);
}

TEST_F(Repo, SnapshotSinRegistroYEmpateDejanLaCabezaLocal) {
  ASSERT_TRUE(repo.refs.fijar_cabeza(Texto::de_confianza("mia")));
  corla_store::refs_store::RefsSnapshot sin;
  ASSERT_TRUE(repo.refs.fusionar_snapshot(codec::codificar(sin)));
  EXPECT_EQ(*repo.refs.cabeza(), Texto::de_confianza("mia"));
  auto local = repo.refs.head_reg()->value();
  corla_store::refs_store::RefsSnapshot empate;
  empate.head = corla_store::refs_store::Cabeza{Texto::de_confianza("suya"), local.lamport, local.replica};
  ASSERT_TRUE(repo.refs.fusionar_snapshot(codec::codificar(empate)));
  EXPECT_EQ(*repo.refs.cabeza(), Texto::de_confianza("mia"));
}

TEST_F(Repo, SnapshotCorruptoNoEscribeNada) {
  for (auto malo : {prueba::hex("01"), prueba::hex("00 02"), prueba::hex("00 01 05")}) {
    auto r = repo.refs.fusionar_snapshot(malo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "objeto/árbol: refs snapshot corrupto");
  }
  EXPECT_TRUE(arbol("refs")->is_empty());
}

TEST_F(Repo, RegistrosIlegiblesDanSusTextos) {
  auto refs = arbol("refs");
  ASSERT_TRUE(refs->insert(clave("head"), prueba::hex("c3 28 01")));
  ASSERT_TRUE(refs->insert(clave("ramas"), prueba::hex("01 01 61 07")));
  EXPECT_EQ(repo.refs.cabeza_o_defecto().error().texto(), "objeto/árbol: HEAD corrupto");
  EXPECT_EQ(repo.refs.fijar_rama(Texto::de_confianza("a"), hash_de(1)).error().texto(),
            "objeto/árbol: ramas corruptas");
  EXPECT_EQ(repo.refs.fijar_cabeza(Texto::de_confianza("a")).error().texto(), "objeto/árbol: HEAD corrupto");
}

// ---- object collection ----

corla_commit::commit::CommitFirmado commit_de(const Hash& arbol, std::vector<Hash> padres = {}) {
  auto kp = corla_core::identity::Keypair::from_seed(corla_core::identity::Seed{});
  auto c = corla_commit::commit::Commit::nuevo(arbol, std::move(padres), kp.did().bytes, Texto::de_confianza("m"), 1);
  return corla_commit::commit::CommitFirmado::sellar(std::move(c), kp);
}

// A tree with one small file and one chunked file, plus loose objects.
struct Mundo {
  Hash arbol, grande, pequeno;
};
Mundo sembrar(PersistentRepo& r) {
  codec::Bytes big(corla_object::kTamTrozo + 10, 7);
  Mundo m;
  m.grande = *r.objetos.insertar_archivo(big);
  m.pequeno = *r.objetos.insertar_archivo(prueba::bytes("hola"));
  auto obj = format::grafo::objeto_arbol({{Texto::de_confianza("g"), format::grafo::ModoEntrada::Archivo, m.grande},
                                          {Texto::de_confianza("p"), format::grafo::ModoEntrada::Archivo, m.pequeno}});
  m.arbol = *r.objetos.put_objeto(obj);
  return m;
}

TEST_F(Repo, GcSinCommitsBorraTodo) {
  sembrar(repo);
  ASSERT_TRUE(repo.objetos.insertar_archivo(prueba::bytes("suelto")));
  std::uint64_t n = repo.objetos.len().value();
  EXPECT_EQ(n, 6u);  // chunk x2, index, small, tree, loose
  EXPECT_EQ(*repo.gc_objetos(), (ConteoGc{n, 0, n}));
  EXPECT_TRUE(repo.objetos.is_empty());
  EXPECT_EQ(*repo.gc_objetos(), (ConteoGc{0, 0, 0}));
}

TEST_F(Repo, GcConservaLoAlcanzableYBorraLoSuelto) {
  auto m = sembrar(repo);
  ASSERT_TRUE(repo.commits.put(commit_de(m.arbol)));
  ASSERT_TRUE(repo.commits.put(commit_de(m.arbol, {hash_de(9)})));  // same tree twice
  EXPECT_EQ(*repo.gc_objetos(), (ConteoGc{5, 5, 0}));
  auto suelto = *repo.objetos.insertar_archivo(prueba::bytes("suelto"));
  // Chunks left by a half-stored large file are loose too.
  codec::Bytes trozo(corla_object::kTamTrozo, 1);
  auto huerfano = *repo.objetos.put_objeto({trozo, {}});
  EXPECT_EQ(*repo.gc_objetos(), (ConteoGc{7, 5, 2}));
  EXPECT_FALSE(*repo.objetos.contiene(suelto));
  EXPECT_FALSE(*repo.objetos.contiene(huerfano));
  EXPECT_EQ(corla_object::leer_archivo(repo.objetos, m.grande)->size(), corla_object::kTamTrozo + 10);
}

TEST_F(Repo, GcConCommitCorruptoNoBorraNada) {
  sembrar(repo);
  ASSERT_TRUE(repo.commits.arbol().insert(hash_de(3), prueba::hex("01 02")));
  auto r = repo.gc_objetos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "objeto/árbol: commit corrupto");
  EXPECT_EQ(repo.objetos.len().value(), 5u);
}

// An unreadable object on the reachable walk stops the collection: what it links is
// unknown, so nothing may be removed.
TEST_F(Repo, GcConObjetoIlegibleEnElCaminoSeDetieneSinBorrar) {
  auto m = sembrar(repo);
  auto obj = format::grafo::objeto_arbol({{Texto::de_confianza("d"), format::grafo::ModoEntrada::Directorio, m.arbol}});
  auto raiz = *repo.objetos.put_objeto(obj);
  ASSERT_TRUE(repo.commits.put(commit_de(raiz)));
  ASSERT_TRUE(repo.objetos.insertar_archivo(prueba::bytes("suelto")));
  // A directory tree is kept in the structure tree: its value there is replaced.
  ASSERT_TRUE(repo.objetos.arbol_estructura().insert(m.arbol, prueba::hex("ff ff ff ff ff ff ff ff ff ff")));
  auto antes = repo.objetos.len().value();
  auto r = repo.gc_objetos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "objeto/árbol: objeto :: deserializacion fallida");
  EXPECT_EQ(repo.objetos.len().value(), antes);
}

// A reachable object that is absent stops the collection too: the objects only it links
// (here a file behind a missing subtree) must not be taken for loose ones.
TEST_F(Repo, GcConObjetoAusenteEnElCaminoSeDetieneSinBorrar) {
  auto m = sembrar(repo);
  auto falta = format::grafo::objeto_arbol({{Texto::de_confianza("p"), format::grafo::ModoEntrada::Archivo, m.pequeno}});
  const Hash ausente = corla_object::hash_objeto(falta);  // never stored
  auto obj = format::grafo::objeto_arbol({{Texto::de_confianza("d"), format::grafo::ModoEntrada::Directorio, ausente}});
  ASSERT_TRUE(repo.commits.put(commit_de(*repo.objetos.put_objeto(obj))));
  auto antes = repo.objetos.len().value();
  auto r = repo.gc_objetos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto(), "objeto/árbol: objeto alcanzable ausente");
  EXPECT_EQ(repo.objetos.len().value(), antes);
  EXPECT_TRUE(*repo.objetos.contiene(m.pequeno));
}

TEST_F(Repo, GcConClaveMalformadaNoBorraNada) {
  sembrar(repo);
  ASSERT_TRUE(repo.objetos.arbol().insert(prueba::bytes("corta"), prueba::hex("00 00")));
  auto r = repo.gc_objetos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::HashMismatch);
  EXPECT_EQ(repo.objetos.len().value(), 6u);
}

TEST_F(Repo, FlushSinEscriturasPendientes) { EXPECT_TRUE(repo.flush()); }

}  // namespace

namespace {

TEST_F(Repo, RellenoDeAlphaPathsDesdeElHistorial) {
  corla_core::cas::ContentHash h1{}, h2{};
  h1.bytes.fill(1);
  h2.bytes.fill(2);
  ASSERT_TRUE(repo.path_history.append("a.rs", h1, 10));
  ASSERT_TRUE(repo.path_history.append("a.rs", h2, 20));
  ASSERT_TRUE(repo.path_history.append("a.rs", h1, 30));  // h1 again, later
  ASSERT_TRUE(repo.path_history.append("b.rs", h1, 5));
  ASSERT_TRUE(repo.rellenar_alpha_paths());
  auto a1 = *repo.alpha_paths.paths_for(h1.bytes);
  EXPECT_EQ(a1, (std::vector<std::pair<std::string, std::uint64_t>>{{"a.rs", 30}, {"b.rs", 5}}));
  EXPECT_EQ(*repo.alpha_paths.paths_for(h2.bytes), (std::vector<std::pair<std::string, std::uint64_t>>{{"a.rs", 20}}));
  // Once filled, a second run writes nothing.
  ASSERT_TRUE(repo.path_history.append("c.rs", h1, 99));
  ASSERT_TRUE(repo.rellenar_alpha_paths());
  EXPECT_EQ(repo.alpha_paths.paths_for(h1.bytes)->size(), 2u);
}

TEST_F(Repo, RellenoConRutaQueNoEsUtf8Falla) {
  corla_core::cas::ContentHash h{};
  ASSERT_TRUE(repo.path_history.append("\xff.rs", h, 1));
  auto r = repo.rellenar_alpha_paths();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::HashMismatch);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Every entry below `dir` with its bytes (folders with none), to compare a folder before
// and after, byte for byte.
std::map<std::string, std::string> contenido(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string bytes;
    if (e.is_regular_file()) {
      std::ifstream f(e.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    out[fs::relative(e.path(), dir).string()] = bytes;
  }
  return out;
}

void quitar_escritura(const fs::path& dir, bool quitar) {
  const auto d = quitar ? fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec
                        : fs::perms::owner_all;
  const auto a = quitar ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                        : fs::perms::owner_read | fs::perms::owner_write;
  for (const auto& e : fs::recursive_directory_iterator(dir)) fs::permissions(e.path(), e.is_directory() ? d : a);
  fs::permissions(dir, d);
}

// While alive, this process acts as the unprivileged user "nobody" when it runs as root
// (who may write anything), so that a folder without write permission is one it cannot
// write; back to root when it goes.
struct ComoOtroUsuario {
  bool cambio = false;
  ComoOtroUsuario() {
    if (::geteuid() != 0) return;
    cambio = ::setresgid(static_cast<gid_t>(-1), 65534, static_cast<gid_t>(-1)) == 0 &&
             ::setresuid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1)) == 0;
  }
  ~ComoOtroUsuario() {
    if (!cambio) return;
    EXPECT_EQ(::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)), 0);
    EXPECT_EQ(::setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)), 0);
  }
};

// A reading never creates a database: a folder without its log file (a partial copy, a
// user's cleanup) is refused as having none, and left byte for byte as it was (a missing
// folder stays missing). Opening for writing still creates one.
TEST(RepoSinBase, LaLecturaNoCreaNada) {
  struct Caso {
    const char* que;
    std::function<void(const fs::path& dir)> preparar;
  } casos[] = {
      {"sin db", [](const fs::path& dir) { fs::remove(dir / "db"); }},
      {"carpeta vacía",
       [](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directory(dir);
       }},
      {"db enlace a nada",
       [](const fs::path& dir) {
         fs::remove(dir / "db");
         fs::create_symlink("ausente/db", dir / "db");
       }},
      {"sin carpeta", [](const fs::path& dir) { fs::remove_all(dir); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    prueba::DirTemporal d;
    const fs::path corla = d.ruta() / ".corla";
    const fs::path dir = corla / "repo";
    {
      auto r = PersistentRepo::open(dir);
      ASSERT_TRUE(r) << r.error().debug();
      ASSERT_TRUE(r->alpha_paths.record(hash_de(3), "src/a.rs", 1));
      ASSERT_TRUE(r->flush());
    }
    c.preparar(dir);
    const auto antes = contenido(corla);
    auto r = PersistentRepo::open_lectura(dir);
    ASSERT_FALSE(r) << "a database was opened";
    ASSERT_EQ(r.error().tipo(), StoreError::Tipo::Io) << r.error().debug();
    EXPECT_EQ(r.error().io_error().kind(), kardo::io::ErrorKind::NotFound);
    EXPECT_EQ(r.error().texto(), "io: no hay base de datos en " + dir.string());
    EXPECT_EQ(contenido(corla), antes);
  }
}

// A repository in a folder the reader may not write (someone else's project) opens for
// reading and shows what it holds; the folder stays byte for byte as it was, and the
// private copy read meanwhile is gone once the handle is.
TEST(RepoSoloLectura, SeLeeSinEscribirEnLaCarpeta) {
  prueba::DirTemporal d;
  const fs::path dir = d.ruta() / "proyecto" / ".corla" / "repo";
  const fs::path tmp = d.ruta() / "tmp";
  Hash h = hash_de(7);
  {
    auto r = PersistentRepo::open(dir);
    ASSERT_TRUE(r) << r.error().debug();
    ASSERT_TRUE(r->alpha_paths.record(h, "src/a.rs", 42));
    ASSERT_TRUE(r->flush());
  }
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms::all);
  fs::permissions(d.ruta(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  quitar_escritura(d.ruta() / "proyecto", true);
  const auto antes = contenido(d.ruta() / "proyecto");
  // Put back whatever way the test ends: the variable, and the permissions (after the
  // user, declared below, is root again).
  struct Restaurar {
    fs::path proyecto;
    std::optional<std::string> tmpdir;
    ~Restaurar() {
      if (tmpdir) ::setenv("TMPDIR", tmpdir->c_str(), 1);
      else ::unsetenv("TMPDIR");
      quitar_escritura(proyecto, false);
    }
  } restaurar{d.ruta() / "proyecto", std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR"))
                                                             : std::nullopt};
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::string salto;
  {
    ComoOtroUsuario otro;
    if (::faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
      salto = "la carpeta de prueba no se alcanza sin privilegios";
    } else if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0) {
      salto = "no se puede quitar el permiso de escritura aquí";
    } else {
      auto r = PersistentRepo::open_lectura(dir, corla_store::repo::Espera(std::chrono::milliseconds(2000)));
      ASSERT_TRUE(r) << r.error().debug();
      auto rutas = r->alpha_paths.paths_for(h);
      ASSERT_TRUE(rutas);
      EXPECT_EQ(*rutas, (std::vector<std::pair<std::string, std::uint64_t>>{{"src/a.rs", 42}}));
    }
  }
  EXPECT_EQ(contenido(d.ruta() / "proyecto"), antes);
  EXPECT_TRUE(fs::is_empty(tmp));
  if (!salto.empty()) GTEST_SKIP() << salto;
}

// A file system whose files below one folder take no byte more than they hold (a full
// disk): a write, or a length past the end, fails with ENOSPC. Elsewhere, the real one.
class DiscoLleno final : public kardo::fs::Vfs {
 public:
  explicit DiscoLleno(fs::path lleno) : lleno_(std::move(lleno)) {}
  kardo::fs::IoResult<std::unique_ptr<kardo::fs::File>> open(const kardo::fs::Path& p,
                                                             const kardo::fs::OpenOptions& o) override {
    auto f = real().open(p, o);
    if (!f || !dentro(p)) return f;
    return std::unique_ptr<kardo::fs::File>(std::make_unique<Archivo>(std::move(*f)));
  }
  kardo::fs::IoResult<void> rename(const kardo::fs::Path& a, const kardo::fs::Path& b) override {
    return real().rename(a, b);
  }
  kardo::fs::IoResult<void> remove_file(const kardo::fs::Path& p) override { return real().remove_file(p); }
  kardo::fs::IoResult<void> remove_dir_all(const kardo::fs::Path& p) override { return real().remove_dir_all(p); }
  kardo::fs::IoResult<void> create_dir_all(const kardo::fs::Path& p) override { return real().create_dir_all(p); }
  kardo::fs::IoResult<bool> exists(const kardo::fs::Path& p) override { return real().exists(p); }
  kardo::fs::IoResult<std::vector<std::string>> read_dir(const kardo::fs::Path& p) override {
    return real().read_dir(p);
  }
  kardo::fs::IoResult<void> sync_dir(const kardo::fs::Path& p) override { return real().sync_dir(p); }

 private:
  static kardo::fs::Vfs& real() { return kardo::fs::posix_vfs(); }
  bool dentro(const kardo::fs::Path& p) const {
    const auto r = p.lexically_relative(lleno_);
    return !r.empty() && *r.begin() != "..";
  }
  class Archivo final : public kardo::fs::File {
   public:
    explicit Archivo(std::unique_ptr<kardo::fs::File> f) : f_(std::move(f)) {}
    kardo::fs::IoResult<std::size_t> pread(std::span<std::uint8_t> b, std::uint64_t o) override {
      return f_->pread(b, o);
    }
    kardo::fs::IoResult<std::size_t> pwrite(std::span<const std::uint8_t>, std::uint64_t) override {
      return std::unexpected(kardo::io::IoError::from_errno(ENOSPC));
    }
    kardo::fs::IoResult<void> sync_data() override { return f_->sync_data(); }
    kardo::fs::IoResult<void> sync_all() override { return f_->sync_all(); }
    kardo::fs::IoResult<std::uint64_t> len() override { return f_->len(); }
    kardo::fs::IoResult<void> set_len(std::uint64_t l) override {
      auto n = f_->len();
      if (n && l > *n) return std::unexpected(kardo::io::IoError::from_errno(ENOSPC));
      return f_->set_len(l);
    }
    kardo::fs::IoResult<void> try_lock_exclusive() override { return f_->try_lock_exclusive(); }
    const kardo::fs::Path& path() const override { return f_->path(); }

   private:
    std::unique_ptr<kardo::fs::File> f_;
  };
  fs::path lleno_;
};

// The child side of the test below: runs only when re-executed by it with the variable set.
// Writes one entry, makes it durable and ends without closing the database.
TEST(RepoDiscoLlenoHijo, EscribeYSaleSinCerrar) {
  const char* dir = std::getenv("CORLA_HIJO_REPO");
  if (dir == nullptr) GTEST_SKIP() << "only run as a child";
  auto r = PersistentRepo::open(dir);
  const bool ok = r && r->alpha_paths.record(hash_de(9), "src/b.rs", 77) && r->flush();
  ::_exit(ok ? 0 : 1);
}

// A repository a crash left (a writer gone without closing it, as an import stopped by a
// full disk) on a disk now full: its opening must recover, and writes the snapshot of what
// it recovered, which the disk refuses. It is read through a private copy, as a read-only
// one is; the copy is gone with the handle, and the database's files are as they were.
TEST(RepoDiscoLleno, UnaBaseQueDejoUnCorteSeLeeSinEspacio) {
  prueba::DirTemporal d;
  const fs::path dir = d.ruta() / "proyecto" / ".corla" / "repo";
  const fs::path tmp = d.ruta() / "tmp";
  fs::create_directories(tmp);
  const Hash h = hash_de(9);
  // The writer, in a child process that ends without closing the database. It is this
  // program run again, so that it starts with none of the engine's threads: a forked copy
  // of a process whose earlier tests started the engine's IO pool would wait forever on
  // that pool, which the fork does not copy.
  std::fflush(nullptr);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    ::setenv("CORLA_HIJO_REPO", dir.c_str(), 1);
    ::execl("/proc/self/exe", "corla_store_tests", "--gtest_filter=RepoDiscoLlenoHijo.EscribeYSaleSinCerrar",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  const auto leer = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string db_antes = leer(dir / "db");
  struct Restaurar {
    std::optional<std::string> tmpdir;
    ~Restaurar() {
      if (tmpdir) ::setenv("TMPDIR", tmpdir->c_str(), 1);
      else ::unsetenv("TMPDIR");
    }
  } restaurar{std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt};
  ::setenv("TMPDIR", tmp.c_str(), 1);
  {
    DiscoLleno lleno(d.ruta() / "proyecto");
    kardo::fs::ScopedVfs instalado(lleno);
    {
      auto r = PersistentRepo::open_lectura(dir);
      ASSERT_TRUE(r) << r.error().debug();
      auto rutas = r->alpha_paths.paths_for(h);
      ASSERT_TRUE(rutas);
      EXPECT_EQ(*rutas, (std::vector<std::pair<std::string, std::uint64_t>>{{"src/b.rs", 77}}));
      EXPECT_FALSE(fs::is_empty(tmp)) << "read through a copy";
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(leer(dir / "db") == db_antes);
  // With room again, the database opens in place and holds the same.
  auto r = PersistentRepo::open_lectura(dir);
  ASSERT_TRUE(r) << r.error().debug();
  auto rutas = r->alpha_paths.paths_for(h);
  ASSERT_TRUE(rutas);
  EXPECT_EQ(rutas->size(), 1u);
}

}  // namespace
