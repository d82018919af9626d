// Locating a repository, its summary, the first-parent chain and a tree's definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "prueba/dir_temporal.hpp"
#include "corla_index/cache.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/defs.hpp"
#include "corla_vista/estado.hpp"
#include "format/grafo.hpp"

namespace {

namespace fs = std::filesystem;
using corla_vista::base::Hash;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

// A temporary directory for one test.
class Dir : public prueba::DirTemporal {
 public:
  Dir() : prueba::DirTemporal("corla-vista") {}
};

corla_core::identity::Keypair clave() {
  corla_core::identity::Seed s{};
  s.fill(0x42);
  return corla_core::identity::Keypair::from_seed(s);
}

// The search climbs from the starting path until a .corla that contains repo turns up. It may
// start at a directory, a file or a path that does not exist, and the starting directory itself
// counts.
TEST(RepoDe, BuscaHaciaArribaUnCorlaConRepo) {
  Dir d;
  fs::create_directories(d.ruta() / "p/.corla/repo");
  fs::create_directories(d.ruta() / "p/q/.corla");  // no "repo": keeps searching
  fs::create_directories(d.ruta() / "p/q/r");
  std::ofstream(d.ruta() / "p/q/r/f.txt") << "x";
  const fs::path esperado = d.ruta() / "p/.corla";
  EXPECT_EQ(corla_vista::estado::repo_de(d.ruta() / "p/q/r"), esperado);
  EXPECT_EQ(corla_vista::estado::repo_de(d.ruta() / "p/q/r/f.txt"), esperado);
  EXPECT_EQ(corla_vista::estado::repo_de(d.ruta() / "p/q/r/no-existe"), esperado);
  EXPECT_EQ(corla_vista::estado::repo_de(d.ruta() / "p"), esperado);
  // Starting above p finds nothing, since the search goes upwards and does not look into
  // subdirectories.
  EXPECT_EQ(corla_vista::estado::repo_de(d.ruta()), std::nullopt);
}

// Fixture with an initialised but empty repository, plus helpers that store blobs, trees and
// commits directly, without going through a working copy.
struct Repo : ::testing::Test {
  Dir d;
  fs::path corla = d.ruta() / "w/.corla";
  corla_core::identity::Keypair kp = clave();
  std::uint64_t ahora = 1'700'000'000;
  // Advances on each reading, and commit() advances the same counter, so no two stamps in a test
  // are equal.
  corla_vista::base::Reloj reloj = [this] { return ++ahora; };
  std::optional<corla_store::repo::PersistentRepo> repo;

  void SetUp() override {
    ASSERT_TRUE(corla_vista::commit::preparar_directorio(corla));
    repo.emplace(*corla_store::repo::PersistentRepo::open(corla / "repo"));
    ASSERT_TRUE(corla_vista::commit::iniciar_repo(*repo, kp.did(), reloj));
  }
  Hash blob(std::string_view s) {
    return *repo->objetos.insertar_archivo(codec::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // Entries are stored in the order given; the helper does not sort them.
  Hash arbol(std::vector<EntradaArbol> es) {
    format::grafo::Arbol a;
    a.entradas = std::move(es);
    return repo->objetos.put(format::tipos::Objeto{a.serializar(), {}});
  }
  static EntradaArbol e(std::string n, ModoEntrada m, const Hash& h) {
    return {format::Texto::de_confianza(std::move(n)), m, h};
  }
  // Stores a signed commit but moves no branch, so a test that needs it as the tip must call
  // fijar_rama afterwards.
  Hash commit(const Hash& t, std::vector<Hash> padres) {
    auto c = corla_commit::commit::Commit::nuevo(t, std::move(padres), kp.did().bytes, {}, ++ahora);
    return *repo->commits.put(corla_commit::commit::CommitFirmado::sellar(std::move(c), kp));
  }
};

// A branch without commits is a normal state for resumen, which leaves tip empty, but an error for
// tip_actual, which has to return a commit.
TEST_F(Repo, ResumenSinTipYTipActualSinCommits) {
  auto r = corla_vista::estado::resumen(*repo);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->rama, "principal");
  EXPECT_EQ(r->tip, std::nullopt);
  EXPECT_EQ(r->commits, 0u);
  auto t = corla_vista::base::tip_actual(*repo);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().texto(), "la rama actual «principal» no tiene commits todavía — haz `corla commit` primero");

  Hash c = commit(arbol({}), {});
  ASSERT_TRUE(repo->refs.fijar_rama(format::Texto::de_confianza("principal"), c));
  r = corla_vista::estado::resumen(*repo);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->commits, 1u);
  EXPECT_EQ(r->tip, c);
}

TEST_F(Repo, CadenaPrimerPadre) {
  Hash t = arbol({});
  Hash a = commit(t, {});
  Hash b = commit(arbol({e("x", ModoEntrada::Archivo, blob("x"))}), {a});
  Hash c = commit(t, {b});
  auto g = *repo->commits.cargar_grafo();
  // The chain runs from the given commit back to the root, both included.
  EXPECT_EQ(corla_vista::defs::cadena_primer_padre(g, c), (std::vector<Hash>{c, b, a}));
  EXPECT_EQ(corla_vista::defs::cadena_primer_padre(g, a), (std::vector<Hash>{a}));
  // A commit that the graph does not know yields a chain of itself alone, not an error or an empty
  // list.
  Hash fuera{};
  fuera.fill(9);
  EXPECT_EQ(corla_vista::defs::cadena_primer_padre(g, fuera), (std::vector<Hash>{fuera}));
}

TEST_F(Repo, DefinicionesDeUnArbol) {
  Hash rs = blob("fn uno() {}\nfn dos() {}\n");
  // The same Rust source sits under five names, and just M.RS should count: the extension is
  // matched without regard to case and executables are read. A bare .rs, a name without extension,
  // a link and a conflict entry are passed over.
  Hash sub = arbol({e("M.RS", ModoEntrada::Ejecutable, rs), e(".rs", ModoEntrada::Archivo, rs),
                    e("sin", ModoEntrada::Archivo, rs), e("l.rs", ModoEntrada::Enlace, rs),
                    e("c.rs", ModoEntrada::Conflicto, rs)});
  // No tree is stored under this hash. The walk must skip it and still reach x.py, which comes
  // after it.
  Hash ausente{};
  ausente.fill(3);
  Hash raiz = arbol({e("s", ModoEntrada::Directorio, sub), e("z", ModoEntrada::Directorio, ausente),
                     e("x.py", ModoEntrada::Archivo, blob("def p():\n    pass\n"))});
  std::vector<corla_index::DefIndexada> out;
  corla_vista::defs::recolectar_defs_de_arbol(*repo, raiz, "", out);
  std::vector<std::pair<std::string, std::string>> vistos;
  for (const auto& x : out) vistos.emplace_back(x.ruta, x.nombre);
  // Results follow the order of the tree's entries, and within a file the order of the source.
  EXPECT_EQ(vistos, (std::vector<std::pair<std::string, std::string>>{{"s/M.RS", "uno"}, {"s/M.RS", "dos"}, {"x.py", "p"}}));
  // The prefix is prepended; the cache now holds the Rust file's list.
  out.clear();
  corla_vista::defs::recolectar_defs_de_arbol(*repo, sub, "pre", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ruta, "pre/M.RS");
  // The key is made from the blob's hash and the dialect, with no path in it, so the same content
  // under another name or prefix shares one cached list.
  EXPECT_TRUE(repo->def_cache.leer(corla_index::clave_def_cache(corla_core::cas::ContentHash{rs},
                                                                corla_core::parse::Dialect::Rust)));
}

// The tree lists itself as the subdirectory yo, so a walk that does not track where it has been
// would descend forever.
TEST_F(Repo, UnArbolQueSeNombraASiMismoNoRecurreSinFin) {
  Hash ciclo{};
  ciclo.fill(0xC1);
  format::grafo::Arbol a;
  a.entradas = {e("k.rs", ModoEntrada::Archivo, blob("fn k() {}\n")), e("yo", ModoEntrada::Directorio, ciclo)};
  // Written straight into the tree: the store refuses a key that is not the hash.
  ASSERT_TRUE(repo->objetos.arbol().insert(ciclo, format::tipos::Objeto{a.serializar(), {}}.serializar()));
  std::vector<corla_index::DefIndexada> out;
  corla_vista::defs::recolectar_defs_de_arbol(*repo, ciclo, "", out);
  // One result means the cycle is cut before the second visit; entering it once more would also
  // report yo/k.rs.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ruta, "k.rs");
}

}  // namespace
