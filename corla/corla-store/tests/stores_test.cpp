// The typed stores over the database: nodes, objects, commits, mutations and the small
// content stores.
#include <gtest/gtest.h>

#include "corla_store/repo.hpp"
#include "format/grafo.hpp"
#include "prueba.hpp"

namespace {

using corla_core::ast::SemanticNode;
using corla_core::cas::ContentHash;
using corla_store::error::StoreError;
using corla_store::repo::PersistentRepo;
using format::Texto;
using Hash = format::cable::Hash;

// Gives each test its own directory and database, so counts start from zero. `dir` must stay
// declared before `repo`: members are built in order and destroyed in reverse, so the repository
// is opened inside an existing directory and goes away before it.
struct Stores : ::testing::Test {
  prueba::DirTemporal dir;
  PersistentRepo repo = *PersistentRepo::open(dir.ruta() / "repo");
};

SemanticNode hoja(std::string kind, std::optional<std::string> texto, std::optional<std::string> campo = {}) {
  SemanticNode n;
  n.kind = std::move(kind);
  n.text = std::move(texto);
  n.field = std::move(campo);
  return n;
}

// Builds four nodes: the function, its identifier, the block and the literal. `nombre` reaches
// just the identifier, so trees with different names have identical blocks and literals, which the
// sharing counts depend on.
SemanticNode arbol_de_prueba(std::string nombre) {
  SemanticNode f = hoja("function_item", std::nullopt);
  f.children.push_back(hoja("identifier", nombre, "name"));
  SemanticNode cuerpo = hoja("block", std::nullopt, "body");
  cuerpo.children.push_back(hoja("integer_literal", "42"));
  f.children.push_back(std::move(cuerpo));
  return f;
}

// ---- nodes ----

// A tree far deeper than the call stack could hold one frame per level.
TEST_F(Stores, NodoMuyHondoSeGuardaSinRecursion) {
  SemanticNode raiz = hoja("block", std::nullopt);
  SemanticNode* n = &raiz;
  // `emplace_back` returns the new child, so `n` moves one level down on each turn. The pointer
  // stays valid because each level receives a single child, and no vector that holds a node on the
  // path grows again.
  for (int i = 0; i < 100000; ++i) n = &n->children.emplace_back(hoja("block", std::nullopt));
  n->children.push_back(hoja("integer_literal", "1"));
  auto h = repo.nodes.put_nodo(raiz);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, corla_core::cas::hash_node(raiz));
  // The root, 100000 nested blocks and the literal. The blocks look alike but each has a different
  // subtree below it, so no two share a hash and none is stored just once for several.
  EXPECT_EQ(repo.nodes.len().value(), 100002u);
}

TEST_F(Stores, NodosSeGuardanUnaVezYSeReconstruyen) {
  auto a = *repo.nodes.put_nodo(arbol_de_prueba("f"));
  EXPECT_EQ(a, corla_core::cas::hash_node(arbol_de_prueba("f")));
  EXPECT_EQ(repo.nodes.len().value(), 4u);
  // Storing an equal tree again returns the same hash and leaves the count at four.
  EXPECT_EQ(*repo.nodes.put_nodo(arbol_de_prueba("f")), a);
  EXPECT_EQ(repo.nodes.len().value(), 4u);
  ASSERT_TRUE(repo.nodes.put_nodo(arbol_de_prueba("g")));
  // Four nodes from the first tree plus a new identifier and a new function, whose hash changes
  // with its child's.
  EXPECT_EQ(repo.nodes.len().value(), 6u);  // the block and the literal are shared
  auto r = *repo.nodes.reconstruir(a);
  // The outer result tells whether reading worked; the optional inside tells whether the whole
  // tree was found.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, arbol_de_prueba("f"));
  EXPECT_FALSE(r->tramo.has_value());
  // Through the interface.
  corla_core::store::NodeStore& ns = repo.nodes;
  EXPECT_EQ(ns.reconstruct(a), arbol_de_prueba("f"));
  EXPECT_TRUE(ns.contains(a));
  std::size_t n = 0;
  for (auto it = ns.iter(); it->next();) ++n;
  EXPECT_EQ(n, 6u);
}

TEST_F(Stores, HojaSinCampoNiTexto) {
  auto h = *repo.nodes.put_nodo(hoja("x", std::nullopt));
  auto s = *repo.nodes.leer(h);
  ASSERT_TRUE(s);
  // An absent field or text must come back as absent, not as an empty string.
  EXPECT_FALSE(s->field);
  EXPECT_FALSE(s->text);
}

TEST_F(Stores, ReconstruirConDescendienteBorradoEsNinguno) {
  auto a = *repo.nodes.put_nodo(arbol_de_prueba("f"));
  // A node's key depends on its own content and descendants, so hashing the literal alone gives
  // the key it was stored under as part of the tree.
  auto lit = corla_core::cas::hash_node(hoja("integer_literal", "42"));
  EXPECT_TRUE(*repo.nodes.remove(lit));
  // `remove` reports whether the node was there, so the second call succeeds with false.
  EXPECT_FALSE(*repo.nodes.remove(lit));
  auto r = repo.nodes.reconstruir(a);
  // A missing descendant is not a failure: the result is good but holds no tree, and no partial
  // tree is returned.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(Stores, PutChunkedConHashAjenoFallaYNoEscribe) {
  corla_core::store::StoredNode n{"k", std::nullopt, std::nullopt, {}};
  ContentHash otro{};
  otro.bytes.fill(1);
  auto r = repo.nodes.put_chunked_nodo(otro, n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::HashMismatch);
  EXPECT_TRUE(repo.nodes.is_empty());
  ::testing::internal::CaptureStderr();
  // The interface method returns nothing, so the mismatch that `put_chunked_nodo` reports as an
  // error can only show up on standard error here. The node is dropped in both cases.
  static_cast<corla_core::store::NodeStore&>(repo.nodes).put_chunked(otro, n);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "corla: put_chunked descartado (" + otro.debug() + "): hash inconsistente con el contenido del nodo\n");
  // The same node is accepted under the hash computed from its stored form, which shows that the
  // earlier refusals came from the key and not from the content.
  EXPECT_TRUE(repo.nodes.put_chunked_nodo(corla_core::store::hash_stored(n), n));
  EXPECT_EQ(repo.nodes.len().value(), 1u);
}

TEST_F(Stores, IterDeNodosConClaveMalaYValorIlegible) {
  auto a = *repo.nodes.put_nodo(hoja("x", "1"));
  // A second handle on the same tree lets the test plant entries that the typed store would not
  // write: a five-byte key, and a full-length key whose value does not decode.
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes("nodes")));
  ASSERT_TRUE(t->insert(prueba::bytes("corta"), prueba::hex("00")));
  Hash malo{};
  malo.fill(0xEE);
  ASSERT_TRUE(t->insert(malo, prueba::hex("05 61")));
  std::vector<StoreError::Tipo> errores;
  std::size_t buenos = 0;
  repo.nodes.iter_nodos([&](auto item) {
    if (item) {
      ++buenos;
    } else {
      errores.push_back(item.error().tipo());
    }
    // Returning true keeps the walk going, so an error item does not stop the entries after it
    // from being visited.
    return true;
  });
  EXPECT_EQ(buenos, 1u);
  EXPECT_EQ(errores.size(), 2u);
  // The position of each damaged entry depends on key order, so the kinds are looked up without
  // assuming which comes first.
  EXPECT_NE(std::find(errores.begin(), errores.end(), StoreError::Tipo::HashMismatch), errores.end());
  EXPECT_NE(std::find(errores.begin(), errores.end(), StoreError::Tipo::Codec), errores.end());
  std::size_t n = 0;
  // The interface's iterator has no way to hand over an error, so it skips both damaged entries
  // and yields the one good node, where `iter_nodos` delivered three items.
  for (auto it = static_cast<corla_core::store::NodeStore&>(repo.nodes).iter(); it->next();) ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(repo.nodes.get(a));
}

// ---- objects ----

TEST_F(Stores, ArchivosSeTrocean) {
  struct Caso {
    std::size_t tam;
    std::size_t objetos;
  };
  // An empty file still takes one object, and a file of exactly one chunk is a single object
  // without an index. One byte more gives two chunks plus the index that links them, hence three.
  for (auto c : {Caso{0, 1}, Caso{corla_object::kTamTrozo, 1}, Caso{corla_object::kTamTrozo + 1, 3}}) {
    // A repository of its own for each case, because objects left by a previous size would spoil
    // the count.
    prueba::DirTemporal d;
    auto r = *PersistentRepo::open(d.ruta() / "repo");
    codec::Bytes b(c.tam);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    auto h = *r.objetos.insertar_archivo(b);
    EXPECT_EQ(r.objetos.len().value(), c.objetos) << c.tam;
    EXPECT_EQ(*corla_object::leer_archivo(r.objetos, h), b);
    // Inserting the same bytes again yields the same hash and adds no objects.
    EXPECT_EQ(*r.objetos.insertar_archivo(b), h);
    EXPECT_EQ(r.objetos.len().value(), c.objetos);
  }
  codec::Bytes tres(3 * corla_object::kTamTrozo, 5);
  auto h = *repo.objetos.insertar_archivo(tres);
  auto idx = **repo.objetos.leer(h);
  ASSERT_EQ(idx.enlaces.size(), 3u);
  // The three chunks are identical, so the index links the same hash three times while the store
  // holds one chunk and the index: two objects.
  EXPECT_EQ(idx.enlaces[0], idx.enlaces[2]);
  EXPECT_EQ(repo.objetos.len().value(), 2u);
}

TEST_F(Stores, ObjetoConHashAjenoYValorIlegible) {
  format::tipos::Objeto o{prueba::bytes("abc"), {}};
  Hash otro{};
  auto r = repo.objetos.put_con_hash_objeto(otro, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::HashMismatch);
  ::testing::internal::CaptureStderr();
  // As with nodes, the interface method has no result to return, so the refusal goes to standard
  // error and nothing is stored.
  static_cast<corla_object::ObjetoStore&>(repo.objetos).put_con_hash(otro, o);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "corla: objeto put_con_hash descartado: hash inconsistente con el contenido del nodo\n");
  EXPECT_TRUE(repo.objetos.is_empty());
  auto h = corla_object::hash_objeto(o);
  // Unreadable bytes are planted under the object's real hash, so the lookup finds an entry and
  // fails on decoding it. `leer` reports that as an error; `get` flattens it to no object.
  ASSERT_TRUE(repo.objetos.arbol().insert(h, prueba::hex("09 01")));
  EXPECT_EQ(repo.objetos.leer(h).error().texto(), "objeto/árbol: objeto :: deserializacion fallida");
  EXPECT_FALSE(repo.objetos.get(h));
}

// ---- commits and mutations ----

corla_commit::commit::CommitFirmado commit_de(std::uint8_t semilla, const Hash& arbol, std::vector<Hash> padres = {}) {
  corla_core::identity::Seed s{};
  s.fill(semilla);
  auto kp = corla_core::identity::Keypair::from_seed(s);
  auto c = corla_commit::commit::Commit::nuevo(arbol, std::move(padres), kp.did().bytes, Texto::de_confianza("m"), 1);
  return corla_commit::commit::CommitFirmado::sellar(std::move(c), kp);
}

TEST_F(Stores, CommitsInsertarUnaVezYCargarGrafo) {
  Hash t{};
  auto c1 = commit_de(1, t);
  auto id1 = *repo.commits.put(c1);
  auto otro_sello = c1;
  otro_sello.sello = format::firma::SelloAutor{};
  // The id covers the commit and not its seal, so the copy with a blank seal maps to the same id.
  // The first record stays: the read below still returns the original seal.
  EXPECT_EQ(*repo.commits.put(otro_sello), id1);
  EXPECT_EQ(**repo.commits.get(id1), c1);
  auto c2 = commit_de(1, t, {id1});
  ASSERT_TRUE(repo.commits.put(c2));
  Hash falta{};
  falta.fill(4);
  ASSERT_TRUE(repo.commits.put(commit_de(1, t, {falta})));  // parent never stored
  // `put` accepts a commit whose parent is unknown, but loading the graph leaves it out: three
  // commits are stored and two are in the graph.
  auto g = *repo.commits.cargar_grafo();
  EXPECT_EQ(g.size(), 2u);

  corla_commit::grafo::GrafoCommits nuevo;
  ASSERT_TRUE(nuevo.agregar(c1));
  ASSERT_TRUE(nuevo.agregar(c2));
  // The return value counts newly written commits. Both are stored already, so it is zero, just as
  // for an empty graph.
  EXPECT_EQ(*repo.commits.guardar_grafo(nuevo), 0u);
  EXPECT_EQ(*repo.commits.guardar_grafo(corla_commit::grafo::GrafoCommits{}), 0u);

  Hash malo{};
  malo.fill(0x55);
  ASSERT_TRUE(repo.commits.arbol().insert(malo, prueba::hex("07")));
  EXPECT_EQ(repo.commits.get(malo).error().texto(), "objeto/árbol: commit corrupto");
  // Unlike a commit without its parent, which is left out quietly, one undecodable record makes
  // the whole load fail.
  EXPECT_EQ(repo.commits.cargar_grafo().error().texto(), "objeto/árbol: commit corrupto");
  // An id that was never stored is a successful read with no value, which callers can tell apart
  // from a corrupt record.
  EXPECT_EQ(*repo.commits.get(falta), std::nullopt);
}

TEST_F(Stores, GuardarGrafoCuentaSoloLosNuevos) {
  Hash t{};
  corla_commit::grafo::GrafoCommits g;
  std::vector<Hash> ids;
  for (std::uint8_t i = 0; i < 5; ++i) {
    // Builds a chain: the first commit has no parent and each later one names the commit before
    // it, so `agregar` finds the parent already in the graph.
    auto c = commit_de(i, t, ids.empty() ? std::vector<Hash>{} : std::vector<Hash>{ids.back()});
    ids.push_back(*g.agregar(c));
    if (i < 2) {
      ASSERT_TRUE(repo.commits.put(c));
    }
  }
  // Five commits in the graph less the two stored during the loop leaves three new ones.
  EXPECT_EQ(*repo.commits.guardar_grafo(g), 3u);
  EXPECT_EQ(repo.commits.len().value(), 5u);
}

TEST_F(Stores, MutacionesVaciasYCorruptas) {
  // An untouched store gives an empty list and a loadable graph, not an error.
  EXPECT_TRUE(repo.mutaciones.all()->empty());
  EXPECT_TRUE(repo.mutaciones.cargar_grafo());
  corla_commit::mutacion::MutacionFirmada m;
  m.mutacion.marca_tiempo = 3;
  auto id = *repo.mutaciones.put(m);
  EXPECT_EQ(**repo.mutaciones.get(id), m);
  EXPECT_EQ(repo.mutaciones.all()->size(), 1u);
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes("mutaciones")));
  Hash k{};
  ASSERT_TRUE(t->insert(k, prueba::hex("01")));
  // One undecodable record makes both bulk reads fail as a whole, although a good mutation sits
  // beside it. The lazy walk is the way to get past such a record.
  EXPECT_EQ(repo.mutaciones.all().error().texto(), "objeto/árbol: mutación corrupta");
  EXPECT_EQ(repo.mutaciones.cargar_grafo().error().texto(), "objeto/árbol: mutación corrupta");
}

// The lazy walk: ascending ids, one result per entry, an undecodable one in its place
// without ending the walk.
TEST_F(Stores, MutacionesUnaAUnaEnOrden) {
  std::vector<corla_store::mutacion_store::Id> ids;
  for (std::uint64_t t : {5, 1, 9}) {
    corla_commit::mutacion::MutacionFirmada m;
    m.mutacion.marca_tiempo = t;
    ids.push_back(*repo.mutaciones.put(m));
  }
  // Ids follow from the content, so insertion order and times say nothing about their order;
  // sorting gives the key order the walk must follow.
  std::sort(ids.begin(), ids.end());
  auto it = repo.mutaciones.iter();
  std::vector<corla_store::mutacion_store::Id> vistos;
  // `next` wraps a result in an optional: an empty optional ends the walk, while a failed result
  // inside a full one is a bad entry at that position.
  while (auto m = it.next()) {
    ASSERT_TRUE(*m) << m->error().texto();
    vistos.push_back((*m)->id());
  }
  EXPECT_EQ(vistos, ids);
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes("mutaciones")));
  Hash k{};
  ASSERT_TRUE(t->insert(k, prueba::hex("01")));  // sorts first
  auto otra = repo.mutaciones.iter();
  auto primero = otra.next();
  ASSERT_TRUE(primero);
  ASSERT_FALSE(*primero);
  EXPECT_EQ(primero->error().texto(), "objeto/árbol: mutación corrupta");
  std::size_t resto = 0;
  while (auto m = otra.next()) resto += *m ? 1 : 0;
  // The three good mutations still arrive after the corrupt one.
  EXPECT_EQ(resto, 3u);
}

// ---- small stores ----

TEST_F(Stores, RootsGuardaElDialectoMasUno) {
  Hash k{}, h{};
  h.fill(3);
  ASSERT_TRUE(repo.roots.put(k, h, corla_core::parse::Dialect::C));
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes("roots")));
  // The first byte is the dialect's number plus one, so 6 here stands for a dialect numbered 5.
  // The offset leaves 0 free to mean that no dialect is known.
  EXPECT_EQ((**t->get(k))[0], 6);
  auto g = **repo.roots.get(k);
  EXPECT_EQ(g.first, h);
  EXPECT_EQ(g.second, corla_core::parse::Dialect::C);
  // Neither 0 nor 9 maps to a dialect, yet the entry stays readable and just the dialect is
  // missing.
  for (std::uint8_t b : {0, 9}) {
    codec::Bytes v(33, 3);
    v[0] = b;
    ASSERT_TRUE(t->insert(k, v));
    EXPECT_EQ((**repo.roots.get(k)).second, std::nullopt);
  }
  // One marker byte and 32 hash bytes make 33; a value of 34 is refused outright, not cut down.
  ASSERT_TRUE(t->insert(k, codec::Bytes(34, 1)));
  EXPECT_EQ(repo.roots.get(k).error().tipo(), StoreError::Tipo::HashMismatch);
}

TEST_F(Stores, MstInsertaUnaVez) {
  Hash k{};
  EXPECT_TRUE(repo.mst.to_in_memory()->len() == 0);
  // `insert` returns true when the key was new and false when it was already there.
  EXPECT_TRUE(*repo.mst.insert(k));
  EXPECT_FALSE(*repo.mst.insert(k));
  EXPECT_EQ(repo.mst.to_in_memory()->len(), 1u);
}

TEST_F(Stores, AlphaPathsElMasRecienteYElMenorEnEmpate) {
  Hash a{};
  a.fill(1);
  ASSERT_TRUE(repo.alpha_paths.record(a, "b.rs", 5));
  ASSERT_TRUE(repo.alpha_paths.record(a, "a.rs", 5));
  // Both paths have time 5, so the smaller path wins even though the other was recorded first.
  EXPECT_EQ(**repo.alpha_paths.most_recent_path(a), "a.rs");
  ASSERT_TRUE(repo.alpha_paths.record(a, "b.rs", 6));
  ASSERT_TRUE(repo.alpha_paths.record(a, "b.rs", 2));  // older: ignored
  EXPECT_EQ(**repo.alpha_paths.most_recent_path(a), "b.rs");
  auto l = *repo.alpha_paths.paths_for(a);
  ASSERT_EQ(l.size(), 2u);
  // The list comes in path order, not by time: "a.rs" is first and "b.rs" second, carrying its
  // newest time, 6.
  EXPECT_EQ(l[1], (std::pair<std::string, std::uint64_t>{"b.rs", 6}));
  Hash vacio{};
  EXPECT_TRUE(repo.alpha_paths.paths_for(vacio)->empty());
  EXPECT_EQ(*repo.alpha_paths.most_recent_path(vacio), std::nullopt);
  // A 7-byte value is replaced even by a small time.
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes("alpha_paths")));
  // The key is the 32 hash bytes followed directly by the path's bytes, which lets all paths of
  // one hash be found by prefix.
  codec::Bytes k(a.begin(), a.end());
  k.push_back('c');
  ASSERT_TRUE(t->insert(k, codec::Bytes(7, 0xFF)));
  ASSERT_TRUE(repo.alpha_paths.record(a, "c", 1));
  // Times are stored as eight bytes, most significant first. The seven 0xFF bytes were not read as
  // a time, or 1 would have lost to them as older.
  EXPECT_EQ(**t->get(k), prueba::hex("00 00 00 00 00 00 00 01"));
  // 0xFF cannot occur in UTF-8, so the path part of this key is unreadable. Its value is a proper
  // eight-byte time, so the failure comes from the key alone, and it fails the listing for the
  // whole hash.
  k.back() = 0xFF;
  ASSERT_TRUE(t->insert(k, codec::Bytes(8, 0)));
  EXPECT_EQ(repo.alpha_paths.paths_for(a).error().tipo(), StoreError::Tipo::HashMismatch);
}

TEST_F(Stores, PathHistoryNoRepiteElUltimo) {
  ContentHash h1{}, h2{};
  h2.bytes.fill(2);
  ASSERT_TRUE(repo.path_history.append("p", h1, 10));
  // The hash equals the last recorded one, so nothing is added and the entry keeps its first time,
  // 10, not 20.
  ASSERT_TRUE(repo.path_history.append("p", h1, 20));
  ASSERT_TRUE(repo.path_history.append("p", h2, 30));
  EXPECT_EQ(*repo.path_history.history("p"), (corla_store::path_history_store::Historia{{h1, 10}, {h2, 30}}));
  EXPECT_TRUE(repo.path_history.history("q")->empty());
}

TEST_F(Stores, CacheDeDefinicionesPorDialecto) {
  ContentHash blob{};
  blob.bytes.fill(8);
  std::string fuente = "fn uno() {}\nfn dos() {}\n";
  auto a = repo.def_cache.defs_de_blob(blob, corla_core::parse::Dialect::Rust, fuente);
  EXPECT_EQ(a.size(), 2u);
  // The dialect is part of the cache key, so the same blob hash does not return the Rust list but
  // gets an entry of its own.
  auto b = repo.def_cache.defs_de_blob(blob, corla_core::parse::Dialect::Go, "package x\nfunc tres() {}\n");
  EXPECT_EQ(b.size(), 1u);
  auto t = std::make_shared<corla_store::arbol_kardo::ArbolKardo>(*repo.db().open_tree(prueba::bytes("def_cache")));
  EXPECT_EQ(t->len(), 2u);
  // The cached list answers even for another source text.
  EXPECT_EQ(repo.def_cache.defs_de_blob(blob, corla_core::parse::Dialect::Rust, ""), a);
}

// Empty lists cached by builds that gave up on deep files are dropped at the next
// opening, once; lists with definitions stay, and so do empty lists cached afterwards.
TEST(DefCacheVacias, SeBorranUnaVezAlAbrir) {
  prueba::DirTemporal dir;
  ContentHash lleno{}, vacio{}, despues{};
  lleno.bytes.fill(1);
  vacio.bytes.fill(2);
  despues.bytes.fill(3);
  const auto rust = corla_core::parse::Dialect::Rust;
  auto clave = [&](const ContentHash& h) { return corla_index::clave_def_cache(h, rust); };
  const codec::Bytes lista_vacia = codec::codificar(std::vector<corla_index::DefIndexada>{});
  {
    auto repo = *PersistentRepo::open(dir.ruta() / "repo");
    ASSERT_EQ(repo.def_cache.defs_de_blob(lleno, rust, "fn f() {}\n").size(), 1u);
    // `escribir` stores the encoded list directly, without extracting anything from a source.
    ASSERT_TRUE(repo.def_cache.escribir(clave(vacio), lista_vacia));  // as an older build left it
    ASSERT_TRUE(repo.flush());
  }
  {
    auto repo = *PersistentRepo::open(dir.ruta() / "repo");
    // The second opening has run the cleanup: the empty list is gone and the one with a definition
    // remains.
    EXPECT_FALSE(repo.def_cache.leer(clave(vacio)));
    EXPECT_TRUE(repo.def_cache.leer(clave(lleno)));
    EXPECT_EQ(repo.def_cache.listas().value(), 1u);
    // Extracted again from the source on the next look-up.
    EXPECT_EQ(repo.def_cache.defs_de_blob(vacio, rust, "fn g() {}\n").size(), 1u);
    // An empty list written after the cleanup must survive the next opening; otherwise files
    // without definitions would be extracted again each time.
    ASSERT_TRUE(repo.def_cache.escribir(clave(despues), lista_vacia));
    ASSERT_TRUE(repo.flush());
  }
  auto repo = *PersistentRepo::open(dir.ruta() / "repo");
  EXPECT_EQ(repo.def_cache.leer(clave(despues)), lista_vacia);
  // The three are the original list, the one extracted again for `vacio`, and the empty one
  // written after the cleanup.
  EXPECT_EQ(repo.def_cache.listas().value(), 3u);
}

// The names kept beside a list: read back as written, refused when cut short or
// followed by more bytes, forgotten whenever the list under their key is written again,
// and kept across openings.
TEST(DefNombres, SeLeenComoSeEscribieronYSeOlvidanAlReescribirLaLista) {
  prueba::DirTemporal dir;
  ContentHash blob{}, h1{}, h2{};
  blob.bytes.fill(1);
  h1.bytes.fill(0xa1);
  h2.bytes.fill(0xb2);
  const auto clave = corla_index::clave_def_cache(blob, corla_core::parse::Dialect::Rust);
  // The name "f" appears twice with different hashes, so order and duplicates must survive;
  // "ñandú" has five letters but seven bytes in UTF-8, which checks that lengths count bytes.
  const corla_store::def_cache_store::KardoDefCacheStore::Nombres nombres{{"f", h1}, {"ñandú", h2}, {"f", h2}};
  codec::Bytes guardados;
  {
    auto repo = *PersistentRepo::open(dir.ruta() / "repo");
    EXPECT_FALSE(repo.def_cache.leer_nombres(clave));
    ASSERT_EQ(repo.def_cache.defs_de_blob(blob, corla_core::parse::Dialect::Rust, "fn f() {}\n").size(), 1u);
    ASSERT_TRUE(repo.def_cache.escribir_nombres(clave, nombres));
    EXPECT_EQ(repo.def_cache.leer_nombres(clave), nombres);
    // The raw tree shows the stored bytes and later takes damaged ones, which `escribir_nombres`
    // would not produce.
    auto crudo = *repo.db().open_tree(prueba::bytes("def_nombres"));
    const auto v = **crudo.get(clave);
    guardados = codec::Bytes(v.data(), v.data() + v.size());
    // Count, then per name its text and 32 hash bytes, then the list's mark.
    EXPECT_EQ(guardados.size(), 1u + (1 + 1 + 32) + (1 + 7 + 32) + (1 + 1 + 32) + 1);
    // The mark comes back as written; any other last byte is refused.
    for (const bool incompleta : {true, false}) {
      ASSERT_TRUE(repo.def_cache.escribir_nombres(clave, nombres, incompleta));
      // Starts as the opposite of the expected mark, so the check passes only if `leer_nombres`
      // really writes to it.
      bool leida = !incompleta;
      EXPECT_EQ(repo.def_cache.leer_nombres(clave, &leida), nombres);
      EXPECT_EQ(leida, incompleta);
    }
    codec::Bytes marca_mala = guardados;
    marca_mala.back() = 2;
    ASSERT_TRUE(crudo.insert(clave, kardo::IVec(marca_mala)));
    EXPECT_FALSE(repo.def_cache.leer_nombres(clave));
    std::vector<std::pair<std::string, codec::Bytes>> danados{
        {"vacío", {}}, {"sin el último byte", codec::Bytes(guardados.begin(), guardados.end() - 1)}};
    danados.emplace_back("con un byte de más", guardados);
    danados.back().second.push_back(0);
    for (const auto& [que, valor] : danados) {
      SCOPED_TRACE(que);
      ASSERT_TRUE(crudo.insert(clave, kardo::IVec(valor)));
      EXPECT_FALSE(repo.def_cache.leer_nombres(clave));
    }
    // Putting the original bytes back makes the names readable again, so the refusals came from
    // the damaged values and changed nothing else.
    ASSERT_TRUE(crudo.insert(clave, kardo::IVec(guardados)));
    EXPECT_EQ(repo.def_cache.leer_nombres(clave), nombres);
    // Another list under the key: the names were those of the one before.
    const auto lista = *repo.def_cache.leer(clave);
    // Writing a list drops the names under the same key, since they would describe definitions the
    // list no longer has. Names must therefore be written after their list, as the next lines do.
    ASSERT_TRUE(repo.def_cache.escribir(clave, codec::codificar(std::vector<corla_index::DefIndexada>{})));
    EXPECT_FALSE(repo.def_cache.leer_nombres(clave));
    ASSERT_TRUE(repo.def_cache.escribir(clave, lista));
    ASSERT_TRUE(repo.def_cache.escribir_nombres(clave, {{"f", h1}}));
    ASSERT_TRUE(repo.flush());
  }
  auto repo = *PersistentRepo::open(dir.ruta() / "repo");
  EXPECT_EQ(repo.def_cache.leer_nombres(clave), (corla_store::def_cache_store::KardoDefCacheStore::Nombres{{"f", h1}}));
}

}  // namespace
