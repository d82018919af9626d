// File queries (changes between commits, a file's content and history) and definition
// queries (index, lookup, public surface, texts and references) over a stored tree.
#include <gtest/gtest.h>

#include <functional>

#include "corla_vista/archivo.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/defs.hpp"
#include "format/grafo.hpp"
#include "prueba/dir_temporal.hpp"

namespace archivo_defs_prueba {

namespace fs = std::filesystem;
using corla_vista::archivo::CambioEntreVersiones;
using corla_vista::base::Hash;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

// Shorthand for one tree entry. Nothing here ties the mode to what the hash holds, which lets the
// tests give the same blob to files, links and conflicts.
EntradaArbol e(std::string n, ModoEntrada m, const Hash& h) {
  return {format::Texto::de_confianza(std::move(n)), m, h};
}

// A fresh repository per test under a temporary directory. It sits in "w/.corla", so "w" plays the
// working directory and the rest of `d` lies outside it. `d` must stay declared before `corla`,
// whose initialiser reads it.
struct Consultas : ::testing::Test {
  prueba::DirTemporal d{"corla-vista-archivo"};
  fs::path corla = d.ruta() / "w/.corla";
  // A fixed seed gives the same author key in every run and for every commit of a test.
  corla_core::identity::Keypair kp = [] {
    corla_core::identity::Seed s{};
    s.fill(0x24);
    return corla_core::identity::Keypair::from_seed(s);
  }();
  // Raised by one before each commit, so timestamps grow strictly and, after a commit, this equals
  // that commit's timestamp (1'700'000'001 for the first).
  std::uint64_t ahora = 1'700'000'000;
  // Optional because it can only be opened once SetUp has prepared the directory, and so that a
  // test can close it with reset().
  std::optional<corla_store::repo::PersistentRepo> repo;

  void SetUp() override {
    // The directory has to be prepared before open(), whose result is dereferenced unchecked; a
    // failed ASSERT here ends SetUp and keeps the test body from running.
    ASSERT_TRUE(corla_vista::commit::preparar_directorio(corla));
    repo.emplace(*corla_store::repo::PersistentRepo::open(corla / "repo"));
  }
  // Stores the text and returns its hash. Equal text gives an equal hash, so the tests call it
  // again with the same text to obtain the value they expect.
  Hash blob(std::string_view s) {
    return *repo->objetos.insertar_archivo(codec::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // Stores a tree and returns its hash. A subtree's hash is part of its parent's entry, so nested
  // trees are built from the inside out.
  Hash arbol(std::vector<EntradaArbol> es) { return repo->objetos.put(format::grafo::objeto_arbol(std::move(es))); }
  // A commit with message `m` on top of `padre`, made the tip of the current branch.
  Hash commit(const Hash& t, std::optional<Hash> padre, std::string m = "cambio\nresto") {
    // Without `padre` the list stays empty and the result is a root commit.
    std::vector<Hash> padres;
    if (padre) padres.push_back(*padre);
    auto c = corla_commit::commit::Commit::nuevo(t, std::move(padres), kp.did().bytes, format::Texto::de_confianza(m),
                                                 ++ahora);
    // Sealed with the same key whose bytes were set as author, so these commits carry a seal that
    // matches their author.
    Hash id = *repo->commits.put(corla_commit::commit::CommitFirmado::sellar(std::move(c), kp));
    // The history queries take no commit and start from the branch, so it has to move with each
    // commit. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(repo->refs.fijar_rama(format::Texto::de_confianza("principal"), id));
    return id;
  }
};

TEST(RutaCanonica, Casos) {
  // Leading "./" is removed repeatedly, while an inner "./" stays. Stripping looks at the path
  // before backslashes become slashes: ".\a" has no leading "./" to remove and ends up as "./a".
  const std::pair<const char*, const char*> casos[] = {
      {"././src/a.rs", "src/a.rs"},
      {"src\\x\\y.c", "src/x/y.c"},
      {".\\a", "./a"},
      {"a/./b", "a/./b"},
      {"./", ""},
      {"x", "x"},
  };
  for (const auto& [entra, sale] : casos) EXPECT_EQ(corla_vista::archivo::ruta_canonica(entra), sale) << entra;
  // The byte FF is not valid UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(corla_vista::archivo::ruta_canonica(fs::path(std::string("a\xFF", 2))), "a\xEF\xBF\xBD");
}

TEST_F(Consultas, BlobEnArbolYContenido) {
  Hash f = blob("contenido");
  // One blob under four modes, so a different answer for each name can only come from the mode.
  Hash sub = arbol({e("f.rs", ModoEntrada::Archivo, f), e("x", ModoEntrada::Ejecutable, f),
                    e("l", ModoEntrada::Enlace, f), e("c", ModoEntrada::Conflicto, f)});
  Hash raiz = arbol({e("src", ModoEntrada::Directorio, sub), e("top", ModoEntrada::Archivo, f)});
  // Only plain and executable files yield a blob; directories, links and conflicts do not. Empty
  // components are not skipped, so a leading, doubled or trailing slash finds nothing, and neither
  // does a path that goes on through a file, such as "top/x".
  const std::pair<const char*, std::optional<Hash>> casos[] = {
      {"src/f.rs", f},
      {"src/x", f},
      {"top", f},
      {"src", std::nullopt},
      {"src/l", std::nullopt},
      {"src/c", std::nullopt},
      {"", std::nullopt},
      {"/top", std::nullopt},
      {"src//f.rs", std::nullopt},
      {"src/f.rs/", std::nullopt},
      {"top/x", std::nullopt},
      {"nada", std::nullopt},
  };
  for (const auto& [ruta, esperado] : casos)
    EXPECT_EQ(corla_vista::archivo::blob_en_arbol(repo->objetos, raiz, ruta), esperado) << ruta;
  auto c = corla_vista::archivo::contenido_en(*repo, raiz, "src/f.rs");
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c->begin(), c->end()), "contenido");
  // A directory has no content to return, so the query fails instead of giving empty bytes.
  EXPECT_FALSE(corla_vista::archivo::contenido_en(*repo, raiz, "src"));
}

TEST_F(Consultas, DiffEntreCommits) {
  Hash a =
      commit(arbol({e("a", ModoEntrada::Archivo, blob("1")), e("l", ModoEntrada::Enlace, blob("t"))}), std::nullopt);
  // "l" keeps its blob but turns from link to regular file, so the mode alone makes the change.
  Hash b = commit(arbol({e("a", ModoEntrada::Archivo, blob("2")), e("n", ModoEntrada::Archivo, blob("n")),
                         e("l", ModoEntrada::Archivo, blob("t"))}),
                  a);
  auto cambios = corla_vista::archivo::diff_entre_en(*repo, a, b);
  ASSERT_TRUE(cambios) << cambios.error().texto();
  // The link side of "l" is reported without a blob, yet the entry existed before, so it counts as
  // "modificado" and not "agregado". Rows come out by name although `b` was built with "n" before
  // "l".
  EXPECT_EQ(*cambios, (std::vector<CambioEntreVersiones>{{"a", "modificado", blob("1"), blob("2")},
                                                   {"l", "modificado", std::nullopt, blob("t")},
                                                   {"n", "agregado", std::nullopt, blob("n")}}));
  EXPECT_TRUE(corla_vista::archivo::diff_entre_en(*repo, a, a)->empty());

  // Hashes that no commit has. The message shows twelve hex digits, six bytes, so a fill of AB
  // reads "abababababab".
  Hash falta1{}, falta2{};
  falta1.fill(0xAB);
  falta2.fill(0xCD);
  // The first missing commit is named, even when the second is missing too.
  for (auto [x, y, corto] : {std::tuple{falta1, falta2, "abababababab"}, std::tuple{a, falta2, "cdcdcdcdcdcd"}}) {
    auto r = corla_vista::archivo::diff_entre_en(*repo, x, y);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), std::string("io: no hay un commit ") + corto);
  }
  // The same through the repository directory, which the query opens itself.
  repo.reset();
  // `repo` is empty from here on, so the fixture's blob(), arbol() and commit() can no longer be
  // called in this test.
  auto r = corla_vista::archivo::diff_entre(corla, a, b);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->size(), 3u);
}

TEST_F(Consultas, HistoriaDeUnArchivo) {
  // A branch without commits is a success with no rows, not an error.
  auto h0 = corla_vista::archivo::historia_archivo_en(*repo, "f", 0);
  ASSERT_TRUE(h0) << h0.error().texto();
  EXPECT_TRUE(h0->empty());  // no commits yet

  Hash otro = blob("otro");
  // `contenido` goes to "d/f" and `otro_txt` to "g". Varying the second gives every commit a
  // different root tree even where "d/f" stays the same.
  auto con = [&](std::string_view contenido, std::string_view otro_txt) {
    return arbol({e("d", ModoEntrada::Directorio, arbol({e("f", ModoEntrada::Archivo, blob(contenido))})),
                  e("g", ModoEntrada::Archivo, blob(otro_txt))});
  };
  // Drops the whole directory "d", so the file is deleted along with its parent.
  Hash sin_f = arbol({e("g", ModoEntrada::Archivo, otro)});
  Hash c1 = commit(con("A", "1"), std::nullopt);
  Hash c2 = commit(con("A", "2"), c1, "  segundo  \nmás");
  Hash c3 = commit(con("B", "3"), c2);
  Hash c4 = commit(con("B", "4"), c3);
  Hash c5 = commit(sin_f, c4);
  Hash c6 = commit(con("A", "6"), c5);
  Hash c7 = commit(con("A", "7"), c6);
  auto h = corla_vista::archivo::historia_archivo_en(*repo, "./d/f", 0);
  ASSERT_TRUE(h) << h.error().texto();
  std::vector<Hash> filas;
  for (const auto& t : *h) filas.push_back(t.commit);
  // One row per unbroken run of the same blob, carrying the newest commit of the run. From the
  // tip: c7 and c6 hold A, c5 has no file and gives no row, c4 and c3 hold B, c2 and c1 hold A.
  // The two runs of A stay apart because B lies between them.
  EXPECT_EQ(filas, (std::vector<Hash>{c7, c4, c2}));
  // The summary is the first line of the message with its surrounding spaces removed.
  EXPECT_EQ((*h)[2].resumen, "segundo");
  EXPECT_EQ((*h)[0].blob, blob("A"));
  EXPECT_EQ((*h)[1].blob, blob("B"));
  EXPECT_EQ((*h)[0].autor, kp.did().bytes);
  // No name was saved for this key, so only its bytes are reported.
  EXPECT_EQ((*h)[0].autor_nombre, std::nullopt);
  // c7 was the last commit made, so the counter still holds its timestamp.
  EXPECT_EQ((*h)[0].marca_tiempo, ahora);

  // The last argument limits the rows, newest first; the 0 used above means no limit.
  auto uno = corla_vista::archivo::historia_archivo_en(*repo, "d/f", 1);
  ASSERT_TRUE(uno);
  ASSERT_EQ(uno->size(), 1u);
  EXPECT_EQ(uno->front().commit, c7);
  // g holds another blob in each of the seven commits: one row each.
  auto g = corla_vista::archivo::historia_archivo_en(*repo, "g", 0);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 7u);
  // Rows run c7, c6, c5, so index 2 is the commit that deleted "d/f" but still holds "g".
  EXPECT_EQ((*g)[2].commit, c5);
}

// A commit whose seal is not its author key's signature of its id was not made by that key:
// it must not borrow the name the book gives the key. A valid seal shows it.
TEST_F(Consultas, HistoriaNombraSoloAlAutorQueSello) {
  auto libro = repo->petnames.load();
  ASSERT_TRUE(libro);
  ASSERT_TRUE(libro->nombrar(kp.did().bytes, format::Texto::de_confianza("ana")));
  // The name has to be saved in the repository, since the history query is handed only `repo` and
  // not this book.
  ASSERT_TRUE(repo->petnames.save(*libro));
  // A second key that the book does not name.
  corla_core::identity::Seed s{};
  s.fill(0x42);
  const auto ajeno = corla_core::identity::Keypair::from_seed(s);
  using corla_commit::commit::CommitFirmado;
  using format::firma::CoFirma;
  using format::firma::SelloGarvel;
  using format::firma::SelloSimple;
  struct Caso {
    const char* nombre;
    // Changes the seal of a commit already sealed by its author; an empty body leaves the valid
    // seal in place.
    std::function<void(CommitFirmado&)> sellar;
    std::optional<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"sello propio", [](CommitFirmado&) {}, "ana"},
      {"firmado por otra clave",
       [&](CommitFirmado& c) { c.sello = SelloSimple{ajeno.sign(c.id())}; }, std::nullopt},
      {"un byte de la firma cambiado",
       [](CommitFirmado& c) { std::get<SelloSimple>(c.sello).firma[7] ^= 0x01; }, std::nullopt},
      {"firma de otro commit",
       [&](CommitFirmado& c) {
         // The signature is genuinely the author's, but over an id that differs in one bit, so it
         // does not vouch for this commit.
         auto otro = c.id();
         otro[0] ^= 0x01;
         c.sello = SelloSimple{kp.sign(otro)};
       },
       std::nullopt},
      {"sello conjunto sin la firma del autor",
       [&](CommitFirmado& c) { c.sello = SelloGarvel{1, {CoFirma{ajeno.did().bytes, ajeno.sign(c.id())}}}; },
       std::nullopt},
      {"sello conjunto con la firma del autor",
       [&](CommitFirmado& c) { c.sello = SelloGarvel{1, {CoFirma{kp.did().bytes, kp.sign(c.id())}}}; }, "ana"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The case name is the file's content and the commit has no parent, so each case has its own
    // tree and a history of exactly one row.
    const Hash t = arbol({e("f", ModoEntrada::Archivo, blob(caso.nombre))});
    auto c = corla_commit::commit::Commit::nuevo(t, {}, kp.did().bytes, format::Texto::de_confianza("m"), ++ahora);
    auto firmado = CommitFirmado::sellar(std::move(c), kp);
    // Runs after the proper sealing because the replacement seals sign c.id(), and before put() so
    // that the altered seal is what gets stored.
    caso.sellar(firmado);
    const Hash id = *repo->commits.put(firmado);
    ASSERT_TRUE(repo->refs.fijar_rama(format::Texto::de_confianza("principal"), id));
    auto h = corla_vista::archivo::historia_archivo_en(*repo, "f", 0);
    ASSERT_TRUE(h) << h.error().texto();
    ASSERT_EQ(h->size(), 1u);
    EXPECT_EQ(h->front().commit, id);
    // A seal that fails does not hide the row or the author's key; it only withholds the name.
    EXPECT_EQ(h->front().autor, kp.did().bytes);
    EXPECT_EQ(h->front().autor_nombre, caso.esperado);
  }
}

TEST_F(Consultas, ArchivoQueNuncaCambia) {
  Hash t1 = arbol({e("fijo", ModoEntrada::Archivo, blob("igual")), e("v", ModoEntrada::Archivo, blob("1"))});
  Hash c1 = commit(t1, std::nullopt);
  Hash c2 =
      commit(arbol({e("fijo", ModoEntrada::Archivo, blob("igual")), e("v", ModoEntrada::Archivo, blob("2"))}), c1);
  Hash c3 =
      commit(arbol({e("fijo", ModoEntrada::Archivo, blob("igual")), e("v", ModoEntrada::Archivo, blob("3"))}), c2);
  auto h = corla_vista::archivo::historia_archivo_en(*repo, "fijo", 0);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  // All three commits hold the same blob and form one run, represented by its newest commit and
  // not by the one that introduced the file.
  EXPECT_EQ(h->front().commit, c3);
  EXPECT_EQ(corla_vista::archivo::hex_corto(c3), corla_vista::base::hex32(c3).substr(0, 12));
}

TEST_F(Consultas, IndiceYBusquedaDeDefiniciones) {
  // Two files with alpha-equal functions of different names.
  Hash raiz = arbol({e("a.rs", ModoEntrada::Archivo, blob("fn uno(x: i32) -> i32 { x + 1 }\n")),
                     e("b.rs", ModoEntrada::Archivo, blob("fn dos(y: i32) -> i32 { y + 1 }\npub fn p() {}\n"))});
  std::vector<corla_index::DefIndexada> defs;
  corla_vista::defs::recolectar_defs_de_arbol(*repo, raiz, "", defs);
  // Must be fatal, because defs[0] is read below.
  ASSERT_GE(defs.size(), 2u);
  auto indice = corla_vista::defs::indexar_defs_de_arbol(*repo, raiz);
  // `uno` and `dos` differ only in their own name and the parameter's, so both have this hash and
  // it does not matter which of them comes first.
  const auto alpha = defs[0].hash_alpha;
  ASSERT_TRUE(indice.contains(alpha));
  const auto& lista = indice.at(alpha);
  ASSERT_EQ(lista.size(), 2u) << "alpha-equal definitions share one list";
  // The list follows the order of the files in the tree, and the fallback of buscar_def below
  // depends on it.
  EXPECT_EQ(lista[0].first, "uno");
  EXPECT_EQ(lista[1].first, "dos");

  auto por_nombre = corla_vista::defs::buscar_def(indice, alpha, "dos");
  ASSERT_TRUE(por_nombre);
  EXPECT_EQ(por_nombre->first, "dos");
  EXPECT_EQ(por_nombre->second, lista[1].second);
  // When the hash is known but the name is not, the first entry of the list is returned.
  auto respaldo = corla_vista::defs::buscar_def(indice, alpha, "ninguna");
  ASSERT_TRUE(respaldo);
  EXPECT_EQ(respaldo->first, "uno");
  corla_core::cas::ContentHash otro{};
  otro.bytes.fill(0x77);
  // An unknown hash finds nothing, even with a name that exists under another hash.
  EXPECT_FALSE(corla_vista::defs::buscar_def(indice, otro, "uno"));
  EXPECT_FALSE(corla_vista::defs::buscar_def({}, alpha, "uno"));

  auto sup = corla_vista::defs::superficie_publica(*repo, raiz);
  // Entries are pairs of path and name; of the three functions only `p` is declared pub.
  EXPECT_EQ(sup.size(), 1u);
  EXPECT_TRUE(sup.contains({"b.rs", "p"}));
  EXPECT_FALSE(sup.contains({"a.rs", "uno"}));
}

TEST_F(Consultas, TextosYReferencias) {
  Hash lib = blob("fn f() -> i32 { 1 }\nfn g() -> i32 { f() }\nmod m { fn f() -> i32 { 2 } }\n");
  // The same source is stored again as "sin_ext" and "x.txt", so their absence from the results is
  // down to the extension. "malo.rs" has the right extension but ends in an invalid UTF-8 byte,
  // and is left out too.
  Hash raiz = arbol({e("src", ModoEntrada::Directorio, arbol({e("lib.rs", ModoEntrada::Archivo, lib)})),
                     e("top.py", ModoEntrada::Archivo, blob("def f():\n    return 3\n")),
                     e("sin_ext", ModoEntrada::Archivo, lib), e("x.txt", ModoEntrada::Archivo, lib),
                     e("malo.rs", ModoEntrada::Archivo, blob("fn f() {}\xFF"))});
  std::vector<std::pair<std::string, std::string>> out;
  corla_vista::defs::recolectar_def_texto_de_arbol(repo->objetos, raiz, "", "f", out);
  // Both definitions of `f` in the Rust file count, including the one inside module `m`. Each text
  // is the definition alone, without the newline after it.
  EXPECT_EQ(out, (std::vector<std::pair<std::string, std::string>>{{"src/lib.rs", "fn f() -> i32 { 1 }"},
                                                                   {"src/lib.rs", "fn f() -> i32 { 2 }"},
                                                                   {"top.py", "def f():\n    return 3"}}));
  out.clear();
  corla_vista::defs::recolectar_referencias_de_arbol(repo->objetos, raiz, "", "f", out);
  // The result names the definition that contains the call: `g` calls `f`. The definitions of `f`
  // are not references to themselves.
  EXPECT_EQ(out, (std::vector<std::pair<std::string, std::string>>{{"src/lib.rs", "g"}}));
  out.clear();
  corla_vista::defs::recolectar_referencias_de_arbol(repo->objetos, raiz, "", "nadie", out);
  EXPECT_TRUE(out.empty());
}

TEST_F(Consultas, ConflictosSinResolverIgnoraRutasInutilizables) {
  // Working directory w, with a file beside it that a crafted path "../fuera.rs" names.
  const fs::path trabajo = d.ruta() / "w";
  const std::string marcado = "<<<<<<< izquierda\na\n=======\nb\n>>>>>>> derecha\n";
  // Holds real conflict markers, so it would show up in the result if the crafted path were
  // followed.
  prueba::escribir(d.ruta() / "fuera.rs", marcado);
  prueba::escribir(trabajo / "s/dentro.rs", marcado);
  // The stored blob has no markers, so the conflict reported below comes from the file in the
  // working directory.
  Hash obj = blob("no importa");
  // Two unusable names: a ".." directory, which leads out of `trabajo`, and "a\b", whose backslash
  // could be read as a separator. Both are skipped without making the query fail.
  Hash t = arbol({e("..", ModoEntrada::Directorio, arbol({e("fuera.rs", ModoEntrada::Conflicto, obj)})),
                  e("s", ModoEntrada::Directorio,
                    arbol({e("dentro.rs", ModoEntrada::Conflicto, obj), e("a\\b", ModoEntrada::Conflicto, obj)}))});
  Hash c = commit(t, std::nullopt);
  auto r = corla_vista::commit::conflictos_sin_resolver(*repo, c, trabajo);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, (std::vector<std::string>{"s/dentro.rs"}));
}

TEST(VistaErrorNoExiste, TextoExacto) {
  EXPECT_EQ(corla_vista::error::VistaError::no_existe("falta «x»").texto(), "io: falta «x»");
}

}  // namespace archivo_defs_prueba
