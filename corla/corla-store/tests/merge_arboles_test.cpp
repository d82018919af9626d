// Three-way merge of stored trees: the rule table, text merges and conflict handling.
#include <gtest/gtest.h>

#include "corla_merge/texto.hpp"
#include "corla_store/merge_arbol.hpp"
#include "format/grafo.hpp"
#include "format/grafo_conflicto.hpp"
#include "prueba.hpp"

namespace merge_arboles_prueba {

using corla_object::Hash;
using corla_object::MemObjetoStore;
using corla_object::Objeto;
using corla_store::error::StoreError;
using corla_store::merge_arbol::ArchivoEnConflicto;
using corla_store::merge_arbol::merge_arboles;
using corla_store::merge_arbol::merge_arboles_con;
using corla_store::merge_arbol::MergeArbol;
using corla_store::merge_arbol::Regla;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using format::grafo::TerminoConflicto;
using Tipo = MergeArbol::Tipo;

// Each test builds its trees in an in-memory store, hands their hashes to the merge and compares
// the outcome with a tree built by hand. Comparing root hashes is enough because the store derives
// an object's key from its content, so equal entries give equal hashes. Arguments run base, left,
// right throughout, and a conflict leaves the left version in the result tree unless conflict
// objects are asked for. The cases go from the rule chosen for a single name, through text merges
// and nested directories, to damaged input, which must come back as an error value.
EntradaArbol entrada(std::string n, ModoEntrada m, Hash h) { return {format::Texto::de_confianza(std::move(n)), m, h}; }

// One store per test holds the inputs and receives what the merge writes, so results can be read
// back through the same helpers. Each builder stores its object at once and returns only the hash.
struct Almacen {
  MemObjetoStore s;
  Hash blob(std::string_view t) { return s.put(Objeto{prueba::bytes(t), {}}); }
  Hash arbol(std::vector<EntradaArbol> e) { return s.put(format::grafo::objeto_arbol(std::move(e))); }
  Hash uno(std::string n, std::string_view t) { return arbol({entrada(std::move(n), ModoEntrada::Archivo, blob(t))}); }
  // Both the read and the value inside it are dereferenced unchecked, so h must name a tree that
  // is present in the store.
  std::vector<EntradaArbol> entradas(const Hash& h) { return (*corla_object::leer_arbol(s, h))->entradas; }
  // Looks at one level only and compares whole names; to reach "d/b" a test calls it twice, the
  // second time with the hash found for "d". The entry is returned as a copy because the vector it
  // came from dies with the loop.
  std::optional<EntradaArbol> busca(const Hash& h, std::string_view n) {
    for (auto& e : entradas(h))
      if (e.nombre.view() == n) return e;
    return std::nullopt;
  }
  // A failed read becomes a visible marker, so a test fails with a readable text difference
  // instead of dereferencing an empty result.
  std::string texto(const Hash& blob_) {
    auto b = corla_object::leer_archivo(s, blob_);
    return b ? std::string(b->begin(), b->end()) : std::string("<ausente>");
  }
};

TEST(ReglaDe, TablaDeCasos) {
  // The byte fills the whole hash and stands for the content: e(F, 1) and e(F, 2) are the same
  // kind of entry with different content. Nothing is stored, since the rule is chosen from the
  // entries alone.
  auto e = [](ModoEntrada m, std::uint8_t b) {
    Hash h{};
    h.fill(b);
    return std::optional<EntradaArbol>{entrada("n", m, h)};
  };
  const std::optional<EntradaArbol> no;
  constexpr auto F = ModoEntrada::Archivo, X = ModoEntrada::Ejecutable, D = ModoEntrada::Directorio,
                 L = ModoEntrada::Enlace, C = ModoEntrada::Conflicto;
  struct Caso {
    std::optional<EntradaArbol> b, i, d;
    Regla regla;
  };
  // Precedence shows in the overlaps. Two equal present sides give IgualesLados with or without a
  // base, while two absent sides give AmbosBorran. A side equal to the base yields to the other,
  // even when the other deleted the entry. Only when both sides differ from the base and from each
  // other do the kinds matter: directories descend if the entries present are all directories,
  // files merge only if all three exist with the same file mode, and the rest conflicts.
  const Caso casos[] = {
      {e(F, 1), e(F, 2), e(F, 2), Regla::IgualesLados},
      {no, e(F, 2), e(F, 2), Regla::IgualesLados},
      {no, e(F, 2), no, Regla::SoloIzquierda},
      {no, no, e(F, 3), Regla::SoloDerecha},
      {e(F, 1), no, no, Regla::AmbosBorran},
      {no, no, no, Regla::AmbosBorran},
      {e(F, 1), e(F, 1), e(F, 3), Regla::CambiaDerecha},
      {e(F, 1), e(F, 1), no, Regla::CambiaDerecha},
      {e(F, 1), e(F, 2), e(F, 1), Regla::CambiaIzquierda},
      {e(F, 1), no, e(F, 1), Regla::CambiaIzquierda},
      {e(D, 1), e(D, 2), e(D, 3), Regla::Subarboles},
      {no, e(D, 2), e(D, 3), Regla::Subarboles},       // both added a directory of one name
      {e(D, 1), no, e(D, 3), Regla::Subarboles},       // deleted against changed, below
      {e(D, 1), e(D, 2), no, Regla::Subarboles},
      {e(D, 1), e(F, 2), e(D, 3), Regla::Conflicto},   // a file against a changed directory
      {no, e(F, 2), e(D, 3), Regla::Conflicto},        // a file added where the other adds a folder
      {e(F, 1), e(F, 2), e(F, 3), Regla::Archivos},
      {e(X, 1), e(X, 2), e(X, 3), Regla::Archivos},
      {e(F, 1), e(X, 2), e(F, 3), Regla::Conflicto},  // kinds differ
      {no, e(F, 2), e(F, 3), Regla::Conflicto},       // both added, differently
      {e(F, 1), no, e(F, 3), Regla::Conflicto},       // deleted against changed
      {e(F, 1), e(D, 2), e(D, 3), Regla::Conflicto},  // subtrees on two of three
      {e(L, 1), e(L, 2), e(L, 3), Regla::Conflicto},  // links are not merged as text
      {e(C, 1), e(C, 2), e(C, 3), Regla::Conflicto},
  };
  int k = 0;
  for (const auto& c : casos) EXPECT_EQ(corla_store::merge_arbol::regla_de(c.b, c.i, c.d), c.regla) << "caso " << k++;
}

TEST(MergeArboles, ConsigoMismoYAgregadosDisjuntos) {
  Almacen a;
  Hash t = a.arbol({entrada("a.rs", ModoEntrada::Archivo, a.blob("fn a() {}\n"))});
  // Equal sides must win whatever the base is. With the second base, both sides dropped "z" and
  // added the same "a.rs", so the result is still exactly t.
  for (std::optional<Hash> base : {std::optional<Hash>{}, std::optional<Hash>{a.uno("z", "z")}}) {
    auto r = merge_arboles(a.s, base, t, t);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(*r, (MergeArbol{Tipo::Limpio, t, {}}));
  }
  // An empty tree that is stored is a real base, unlike std::nullopt. Each file is then absent
  // from the base and present on one side, so both are taken.
  Hash vacio = a.arbol({});
  auto r = merge_arboles(a.s, vacio, a.uno("a.rs", "a"), a.uno("b.rs", "b"));
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->tipo, Tipo::Limpio);
  EXPECT_EQ(r->arbol, a.arbol({entrada("a.rs", ModoEntrada::Archivo, a.blob("a")),
                               entrada("b.rs", ModoEntrada::Archivo, a.blob("b"))}));
}

TEST(MergeArboles, AmbosAgreganDistintoSinBase) {
  Almacen a;
  Hash i = a.uno("n.txt", "izq"), d = a.uno("n.txt", "der");
  auto r = merge_arboles(a.s, std::nullopt, i, d);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->tipo, Tipo::ConConflictos);
  EXPECT_EQ(r->arbol, i);  // the left file stays
  // The hash in the record is that of the left blob, the version that stays in the tree. There is
  // no marked text, because without a base there is no three-way text merge to show.
  EXPECT_EQ(r->conflictos, (std::vector<ArchivoEnConflicto>{{"n.txt", std::nullopt, a.blob("izq")}}));
  EXPECT_EQ(r->rutas_en_conflicto(), (std::vector<std::string>{"n.txt"}));
}

TEST(MergeArboles, BorrarContraSinCambioYContraCambio) {
  Almacen a;
  Hash base =
      a.arbol({entrada("x", ModoEntrada::Archivo, a.blob("v1")), entrada("y", ModoEntrada::Archivo, a.blob("y"))});
  Hash sin_x = a.uno("y", "y");
  Hash x_cambiado =
      a.arbol({entrada("x", ModoEntrada::Archivo, a.blob("v2")), entrada("y", ModoEntrada::Archivo, a.blob("y"))});

  // The right side still has x exactly as in the base, so the deletion on the left is the only
  // change and wins without a conflict.
  auto limpio = merge_arboles(a.s, base, sin_x, base);
  ASSERT_TRUE(limpio);
  EXPECT_EQ(*limpio, (MergeArbol{Tipo::Limpio, sin_x, {}}));

  auto r = merge_arboles(a.s, base, sin_x, x_cambiado);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->tipo, Tipo::ConConflictos);
  // Keeping the left version here means keeping its deletion: x is missing from the tree, and the
  // record below carries no hash for it. The conflict list is the only trace of v2 in this result.
  EXPECT_EQ(r->arbol, sin_x);
  EXPECT_EQ(r->conflictos, (std::vector<ArchivoEnConflicto>{{"x", std::nullopt, std::nullopt}}));

  // The final true asks for conflicts to be written into the tree. The same inputs then give an
  // entry for x whose mode is Conflicto and whose hash names a stored object holding every side.
  auto w = merge_arboles_con(a.s, base, sin_x, x_cambiado, corla_merge::Rotulos{}, true);
  ASSERT_TRUE(w) << w.error().texto();
  EXPECT_EQ(w->tipo, Tipo::ConObjetosDeConflicto);
  auto x = a.busca(w->arbol, "x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->modo, ModoEntrada::Conflicto);
  auto v = format::grafo::ValorConflictuado::deserializar(a.s.get(x->hash)->datos);
  ASSERT_TRUE(v);
  // The sums are left then right and the subtraction is the base. The deleted left side keeps its
  // place as an empty term, so there are two sums and one subtraction, three terms in total;
  // dropping the empty one would break the odd count that the merge checks when it reads a
  // conflict.
  EXPECT_EQ(v->sumas, (std::vector<std::optional<TerminoConflicto>>{
                          std::nullopt, TerminoConflicto{ModoEntrada::Archivo, a.blob("v2")}}));
  EXPECT_EQ(v->restas,
            (std::vector<std::optional<TerminoConflicto>>{TerminoConflicto{ModoEntrada::Archivo, a.blob("v1")}}));
  // The stored conflict lists itself to versioning.
  EXPECT_EQ(*corla_store::merge_arbol::rutas_en_conflicto(a.s, w->arbol), (std::vector<std::string>{"x"}));
}

// Each number sits alone on its line with four spaces before it, so "    1" and "    2" each match
// one function body. The tests replace those five characters to edit one function and leave the
// other untouched.
constexpr std::string_view kBaseRs = "fn a() -> i32 {\n    1\n}\n\nfn b() -> i32 {\n    2\n}\n";

TEST(MergeArboles, FuenteCambiadaEnFuncionesDistintasSeFusiona) {
  Almacen a;
  std::string izq(kBaseRs), der(kBaseRs);
  // The left side turns 1 into 10 inside a, the right turns 2 into 20 inside b. The edits do not
  // overlap, so the merged file must hold both.
  izq.replace(izq.find("    1"), 5, "    10");
  der.replace(der.find("    2"), 5, "    20");
  auto r = merge_arboles(a.s, a.uno("m.rs", kBaseRs), a.uno("m.rs", izq), a.uno("m.rs", der));
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->tipo, Tipo::Limpio);
  auto m = a.busca(r->arbol, "m.rs");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->modo, ModoEntrada::Archivo);
  EXPECT_EQ(a.texto(m->hash), "fn a() -> i32 {\n    10\n}\n\nfn b() -> i32 {\n    20\n}\n");
}

TEST(MergeArboles, MismaLineaDaBloquesRotulados) {
  Almacen a;
  std::string izq(kBaseRs), der(kBaseRs);
  izq.replace(izq.find("    1"), 5, "    11");
  der.replace(der.find("    1"), 5, "    12");
  Hash i = a.uno("m.rs", izq);
  auto r = merge_arboles(a.s, a.uno("m.rs", kBaseRs), i, a.uno("m.rs", der));
  ASSERT_TRUE(r) << r.error().texto();
  ASSERT_EQ(r->conflictos.size(), 1u);
  // The tree is the left one unchanged: the text with marks lives only in the conflict record and
  // is never what the tree's entry points to.
  EXPECT_EQ(r->arbol, i);
  const auto& t = r->conflictos[0].texto_con_marcas;
  ASSERT_TRUE(t);
  // These are the labels used when the caller gives none. The base section is checked too, so the
  // marked text must show all three versions.
  EXPECT_NE(t->find("<<<<<<< izquierda\n"), std::string::npos) << *t;
  EXPECT_NE(t->find("||||||| base\n"), std::string::npos) << *t;
  EXPECT_NE(t->find("=======\n"), std::string::npos) << *t;
  EXPECT_NE(t->find(">>>>>>> derecha"), std::string::npos) << *t;
  EXPECT_TRUE(corla_store::merge_arbol::tiene_marcas_de_conflicto(*t));

  // Labels are given in the order left, base, right. They change only the marker lines, so the
  // same inputs still give one conflict.
  auto rot = corla_store::merge_arbol::merge_arboles_con_rotulos(a.s, a.uno("m.rs", kBaseRs), i, a.uno("m.rs", der),
                                                                 corla_merge::Rotulos{"mia", "origen", "suya"});
  ASSERT_TRUE(rot);
  ASSERT_EQ(rot->conflictos.size(), 1u);
  EXPECT_NE(rot->conflictos[0].texto_con_marcas->find("<<<<<<< mia\n"), std::string::npos);
  EXPECT_NE(rot->conflictos[0].texto_con_marcas->find(">>>>>>> suya"), std::string::npos);
}

TEST(MergeArboles, SinTextoCuandoNoHayFusionPosible) {
  Almacen a;
  std::string izq(kBaseRs), der(kBaseRs);
  izq.replace(izq.find("    1"), 5, "    11");
  der.replace(der.find("    1"), 5, "    12 +");  // does not parse cleanly
  struct Caso {
    const char* nombre;
    std::string b, i, d;
  };
  // In the first three rows both sides change the same line in different ways, so a merge by lines
  // cannot settle them either. A conflict must still be listed for each row, with its marked text
  // empty, and callers have to expect that before dereferencing it.
  const Caso casos[] = {
      {"m.rs", std::string(kBaseRs), izq, der},                  // malformed right side
      {"notas.txt", "a\n", "b\n", "c\n"},                        // no dialect
      {"sin_punto", "a\n", "b\n", "c\n"},                        // no extension
      {"m.rs", std::string(kBaseRs), izq, std::string("\xFF")},  // not UTF-8
  };
  for (const auto& c : casos) {
    auto r = merge_arboles(a.s, a.uno(c.nombre, c.b), a.uno(c.nombre, c.i), a.uno(c.nombre, c.d));
    ASSERT_TRUE(r) << r.error().texto();
    ASSERT_EQ(r->conflictos.size(), 1u) << c.nombre;
    EXPECT_FALSE(r->conflictos[0].texto_con_marcas) << c.nombre;
  }
}

TEST(MergeArboles, RutasEnOrdenDeRutaCompleta) {
  Almacen a;
  // Gives both files new content in each version: version("1") holds "1" in a.txt and "1!" in a/b.
  // With 0, 1 and 2 as base, left and right, both paths conflict.
  auto version = [&](std::string_view t) {
    return a.arbol({entrada("a.txt", ModoEntrada::Archivo, a.blob(t)),
                    entrada("a", ModoEntrada::Directorio, a.uno("b", std::string(t) + "!"))});
  };
  auto r = merge_arboles(a.s, version("0"), version("1"), version("2"));
  ASSERT_TRUE(r) << r.error().texto();
  // Paths are ordered as whole strings, where '.' (0x2E) comes before '/' (0x2F). A walk by entry
  // name would visit "a" before "a.txt" and report a/b first.
  EXPECT_EQ(r->rutas_en_conflicto(), (std::vector<std::string>{"a.txt", "a/b"}));
}

TEST(MergeArboles, BaseConConflictoQueUnLadoResuelve) {
  Almacen a;
  Hash v1 = a.blob("uno"), v2 = a.blob("dos"), v0 = a.blob("cero");
  auto valor = format::grafo::ValorConflictuado::de_tres(TerminoConflicto{ModoEntrada::Archivo, v0},
                                                         TerminoConflicto{ModoEntrada::Archivo, v1},
                                                         TerminoConflicto{ModoEntrada::Archivo, v2});
  Hash obj = a.s.put(*format::grafo::objeto_conflicto(valor));
  Hash base = a.arbol({entrada("f", ModoEntrada::Conflicto, obj)});
  Hash elegido = a.arbol({entrada("f", ModoEntrada::Archivo, v2)});
  // The right side still carries the base's conflict entry, so only the left changed it. The entry
  // is compared like any other and the chosen file replaces it, leaving a clean result; the
  // mirrored call below checks the other side.
  auto r = merge_arboles(a.s, base, elegido, base);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, (MergeArbol{Tipo::Limpio, elegido, {}}));
  auto r2 = merge_arboles(a.s, base, base, elegido);
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, (MergeArbol{Tipo::Limpio, elegido, {}}));
}

TEST(MergeArboles, DirectorioQueLosDosLadosVacianQuedaSinEntradas) {
  Almacen a;
  Hash base = a.arbol({entrada(
      "d", ModoEntrada::Directorio,
      a.arbol({entrada("a", ModoEntrada::Archivo, a.blob("a")), entrada("b", ModoEntrada::Archivo, a.blob("b"))}))});
  // The left side deleted a and the right deleted b. Each deletion meets an unchanged file, so
  // both apply and nothing remains inside d.
  Hash izq = a.arbol({entrada("d", ModoEntrada::Directorio, a.uno("b", "b"))});
  Hash der = a.arbol({entrada("d", ModoEntrada::Directorio, a.uno("a", "a"))});
  auto r = merge_arboles(a.s, base, izq, der);
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(r->tipo, Tipo::Limpio);
  // Rule 7 keeps the directory, now without entries.
  EXPECT_EQ(r->arbol, a.arbol({entrada("d", ModoEntrada::Directorio, a.arbol({}))}));
}

TEST(MergeArboles, DirectorioAgregadoEnLosDosLadosSeFusionaPorEntradas) {
  Almacen a;
  auto docs = [&](std::vector<EntradaArbol> e) {
    return a.arbol({entrada("docs", ModoEntrada::Directorio, a.arbol(std::move(e))),
                    entrada("k.txt", ModoEntrada::Archivo, a.blob("k"))});
  };
  Hash base = a.uno("k.txt", "k");
  // The base has no docs, so both sides added it. The merge descends with nothing on the base
  // side, and each file counts as added by one side.
  auto r = merge_arboles(a.s, base, docs({entrada("a.md", ModoEntrada::Archivo, a.blob("A"))}),
                         docs({entrada("b.md", ModoEntrada::Archivo, a.blob("B"))}));
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, (MergeArbol{Tipo::Limpio,
                            docs({entrada("a.md", ModoEntrada::Archivo, a.blob("A")),
                                  entrada("b.md", ModoEntrada::Archivo, a.blob("B"))}),
                            {}}));
  // One name added with two texts conflicts at that file, not over the whole folder.
  Hash i = docs({entrada("a.md", ModoEntrada::Archivo, a.blob("A")), entrada("n.md", ModoEntrada::Archivo, a.blob("1"))});
  Hash d = docs({entrada("b.md", ModoEntrada::Archivo, a.blob("B")), entrada("n.md", ModoEntrada::Archivo, a.blob("2"))});
  auto c = merge_arboles(a.s, base, i, d);
  ASSERT_TRUE(c) << c.error().texto();
  EXPECT_EQ(c->rutas_en_conflicto(), (std::vector<std::string>{"docs/n.md"}));
  // Only n.md is disputed and keeps the left text "1"; the additions a.md and b.md from either
  // side still reach the merged folder.
  EXPECT_EQ(c->arbol, docs({entrada("a.md", ModoEntrada::Archivo, a.blob("A")),
                            entrada("b.md", ModoEntrada::Archivo, a.blob("B")),
                            entrada("n.md", ModoEntrada::Archivo, a.blob("1"))}));
}

TEST(MergeArboles, DirectorioBorradoContraCambiadoSeDecideArchivoPorArchivo) {
  Almacen a;
  auto f = [&](std::string n, std::string_view t) { return entrada(std::move(n), ModoEntrada::Archivo, a.blob(t)); };
  // Wraps the given entries in d next to a constant k, so the versions differ only below d.
  auto con_d = [&](std::vector<EntradaArbol> e) {
    return a.arbol({entrada("d", ModoEntrada::Directorio, a.arbol(std::move(e))), f("k", "k")});
  };
  Hash base = con_d({f("a", "a"), f("b", "b")});
  Hash sin_d = a.uno("k", "k");
  struct Caso {
    const char* que;
    Hash otro;                           // the side that kept the folder
    Hash esperado;                       // merged tree, the deleting side on the left
    std::vector<std::string> conflictos;
  };
  // In the last row a is unchanged on the keeping side, so its deletion applies; b changed to b2
  // against a deletion, so it conflicts and the left deletion stays; c is new and survives. So d
  // remains with c alone. In the second row nothing survives and d itself disappears, unlike a
  // directory that both sides kept and emptied.
  const Caso casos[] = {
      {"only an added file", con_d({f("a", "a"), f("b", "b"), f("c", "c")}), con_d({f("c", "c")}), {}},
      {"a changed file", con_d({f("a", "a"), f("b", "b2")}), sin_d, {"d/b"}},
      {"both", con_d({f("a", "a"), f("b", "b2"), f("c", "c")}), con_d({f("c", "c")}), {"d/b"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    auto r = merge_arboles(a.s, base, sin_d, c.otro);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(r->arbol, c.esperado);
    EXPECT_EQ(r->rutas_en_conflicto(), c.conflictos);
    // Mirrored sides decide the same paths.
    auto espejo = merge_arboles(a.s, base, c.otro, sin_d);
    ASSERT_TRUE(espejo) << espejo.error().texto();
    // Only the paths are compared here. Swapping the sides changes which version stays for a
    // conflict, so the mirrored tree may differ from the expected one.
    EXPECT_EQ(espejo->rutas_en_conflicto(), c.conflictos);
  }
  // The changed file's conflict keeps both sides: deleted, and the new text.
  auto w = merge_arboles_con(a.s, base, sin_d, casos[1].otro, corla_merge::Rotulos{}, true);
  ASSERT_TRUE(w) << w.error().texto();
  // The plain merge of this case dropped d altogether. Here the stored conflict for b is an entry
  // of its own, so the folder must exist to hold it.
  auto d = a.busca(w->arbol, "d");
  ASSERT_TRUE(d);
  auto b = a.busca(d->hash, "b");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->modo, ModoEntrada::Conflicto);
  auto v = format::grafo::ValorConflictuado::deserializar(a.s.get(b->hash)->datos);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->sumas, (std::vector<std::optional<TerminoConflicto>>{
                          std::nullopt, TerminoConflicto{ModoEntrada::Archivo, a.blob("b2")}}));
}

TEST(MergeArboles, TextosSinDialectoSeFusionanPorLineasCuandoNoChocan) {
  Almacen a;
  // Five separate lines leave unchanged ones between the edits: changing the first on one side and
  // the last on the other does not clash.
  const std::string base = "uno\ndos\ntres\ncuatro\ncinco\n";
  std::string rs_roto(kBaseRs);
  rs_roto += "fn {\n";  // does not parse cleanly: the .rs falls back to lines
  struct Caso {
    const char* nombre;
    std::string b, i, d;
    std::optional<std::string> fusion;  // none: a conflict
  };
  // The two conflicts have different causes. In the second NOTAS.md row both sides rewrite line
  // one, as UNO and Uno. In datos.bin the edits are on lines one and four and would not clash, but
  // the NUL byte keeps the file from being merged as text. The explicit length 9 is needed because
  // a std::string built from the literal alone would end at that NUL.
  const Caso casos[] = {
      {"NOTAS.md", base, "UNO\ndos\ntres\ncuatro\ncinco\n", "uno\ndos\ntres\ncuatro\nCINCO\n",
       "UNO\ndos\ntres\ncuatro\nCINCO\n"},
      {"Makefile", base, "uno\ndos\ntres\ncuatro\ncinco\nseis\n", "cero\nuno\ndos\ntres\ncuatro\ncinco\n",
       "cero\nuno\ndos\ntres\ncuatro\ncinco\nseis\n"},
      {"m.rs", rs_roto, "// a\n" + rs_roto, rs_roto + "// z\n", "// a\n" + rs_roto + "// z\n"},
      {"NOTAS.md", base, "UNO\ndos\ntres\ncuatro\ncinco\n", "Uno\ndos\ntres\ncuatro\ncinco\n", std::nullopt},
      {"datos.bin", std::string("a\0\nb\nc\nd\n", 9), std::string("A\0\nb\nc\nd\n", 9),
       std::string("a\0\nb\nc\nD\n", 9), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = merge_arboles(a.s, a.uno(c.nombre, c.b), a.uno(c.nombre, c.i), a.uno(c.nombre, c.d));
    ASSERT_TRUE(r) << r.error().texto();
    // An unmerged file must leave the left tree untouched, with no partly merged text in it. The
    // continue also keeps the checks below from dereferencing an empty fusion.
    if (!c.fusion) {
      ASSERT_EQ(r->conflictos.size(), 1u);
      EXPECT_EQ(r->arbol, a.uno(c.nombre, c.i));
      continue;
    }
    EXPECT_EQ(r->tipo, Tipo::Limpio);
    auto e = a.busca(r->arbol, c.nombre);
    ASSERT_TRUE(e);
    EXPECT_EQ(a.texto(e->hash), *c.fusion);
  }
}

TEST(MergeArboles, Errores) {
  Almacen a;
  Hash fantasma{};
  fantasma.fill(9);
  Hash t = a.uno("f", "f");
  // The sides differ, so the base is needed to decide. A base hash that is not in the store must
  // be an error and not count as an empty base, which would turn deletions into additions.
  auto r = merge_arboles(a.s, fantasma, t, a.uno("g", "g"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::objeto("árbol ausente en merge"));

  // A conflict entry whose object is missing, or breaks the odd invariant.
  Hash sin_obj = a.arbol({entrada("f", ModoEntrada::Conflicto, fantasma)});
  auto r2 = merge_arboles(a.s, std::nullopt, sin_obj, t);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), StoreError::objeto("objeto de conflicto ausente"));
  format::grafo::ValorConflictuado par;
  // Two sums and no subtraction make an even number of terms. A well-formed conflict has one sum
  // more than it has subtractions, as in the two and one of the deletion test above.
  par.sumas = {std::nullopt, std::nullopt};
  // Serialized and wrapped by hand instead of through objeto_conflicto, so that the malformed
  // value gets into the store and the merge is what has to reject it.
  Hash impar = a.s.put(Objeto{par.serializar(), {}});
  auto r3 = merge_arboles(a.s, std::nullopt, a.arbol({entrada("f", ModoEntrada::Conflicto, impar)}), t);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), StoreError::objeto("conflicto :: invariante impar violado"));

  // Self-referencing trees (a key that is not its object's hash) end with an error.
  Hash ciclo_i{}, ciclo_d{}, ciclo_b{};
  // Three different keys make base, left and right differ from one another at every level, so no
  // shortcut for equal hashes can end the descent.
  ciclo_i.fill(0xA1);
  ciclo_d.fill(0xA2);
  ciclo_b.fill(0xA3);
  for (const Hash& h : {ciclo_i, ciclo_d, ciclo_b})
    a.s.put_con_hash(h, format::grafo::objeto_arbol({entrada("d", ModoEntrada::Directorio, h)}));
  // Each tree holds one directory d that points back to its own key, so descending into d would
  // meet the same three hashes again without end. The mismatch between key and content is what
  // stops it.
  auto r4 = merge_arboles(a.s, ciclo_b, ciclo_i, ciclo_d);
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error(), StoreError::hash_mismatch());
}

TEST(MergeArboles, NombreDe) {
  // The name is what follows the last slash, or the whole path when it has none.
  EXPECT_EQ(corla_store::merge_arbol::nombre_de("a/b/c.rs"), "c.rs");
  EXPECT_EQ(corla_store::merge_arbol::nombre_de("c.rs"), "c.rs");
}

}  // namespace merge_arboles_prueba
