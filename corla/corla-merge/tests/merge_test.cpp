// The tree merge on hand-built trees: one-sided changes, conflicts and their paths,
// insertions, deletions, moves, and the order-insensitive top level of "source_file".
#include <gtest/gtest.h>

#include "arboles.hpp"
#include "corla_merge/merge.hpp"

namespace {

using namespace prueba_merge;
using corla_merge::Conflicto;
using corla_merge::merge3;

SemanticNode s(const std::string& t) { return hoja("stmt", t); }
SemanticNode lista(std::vector<SemanticNode> h) { return nodo("block", std::move(h)); }
SemanticNode archivo(std::vector<SemanticNode> h) { return nodo("source_file", std::move(h)); }

using Ruta = std::vector<std::size_t>;

TEST(Merge, EqualAndOneSided) {
  SemanticNode b = lista({s("a"), s("b")}), l = lista({s("a"), s("B")});
  auto r = merge3(b, b, b);
  EXPECT_EQ(r.arbol, b);
  EXPECT_TRUE(r.conflictos.empty());
  r = merge3(b, l, b);
  EXPECT_EQ(r.arbol, l);
  r = merge3(b, b, l);
  EXPECT_EQ(r.arbol, l);
  r = merge3(b, l, l);
  EXPECT_EQ(r.arbol, l);
}

TEST(Merge, LeafChangedDifferentlyIsAWholeNodeConflict) {
  SemanticNode b = lista({s("a"), nodo("call", {hoja("id", "f"), hoja("arg", "1")})});
  SemanticNode l = lista({s("a"), nodo("call", {hoja("id", "f"), hoja("arg", "2")})});
  SemanticNode d = lista({s("a"), nodo("call", {hoja("id", "f"), hoja("arg", "3")})});
  auto r = merge3(b, l, d);
  ASSERT_EQ(r.conflictos.size(), 1u);
  const Conflicto& c = r.conflictos[0];
  EXPECT_EQ(c.ruta, (Ruta{1, 1}));
  EXPECT_EQ(c.ruta_resultado, (Ruta{1, 1}));
  EXPECT_EQ(c.ancho, 1u);
  EXPECT_EQ(c.base, (std::vector<SemanticNode>{hoja("arg", "1")}));
  EXPECT_EQ(r.arbol.children[1].children[1], hoja("arg", "2"));
}

TEST(Merge, RootsOfDifferentKinds) {
  auto r = merge3(lista({s("a")}), nodo("other", {s("a")}), nodo("third", {}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_TRUE(r.conflictos[0].ruta.empty());
  EXPECT_TRUE(r.conflictos[0].ruta_resultado.empty());
  EXPECT_EQ(r.arbol, nodo("other", {s("a")}));
}

TEST(Merge, InsertionsAtTheEnd) {
  SemanticNode b = lista({s("a")});
  auto r = merge3(b, lista({s("a"), s("x"), s("y")}), lista({s("a"), s("z")}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  const Conflicto& c = r.conflictos[0];
  EXPECT_TRUE(c.ruta.empty());
  EXPECT_TRUE(c.base.empty());
  EXPECT_EQ(c.ancho, 2u);
  EXPECT_EQ(c.ruta_resultado, (Ruta{1}));
  EXPECT_EQ(r.arbol, lista({s("a"), s("x"), s("y")}));
  // The same child on both sides: once, no conflict.
  r = merge3(b, lista({s("a"), s("x")}), lista({s("a"), s("x")}));
  EXPECT_TRUE(r.conflictos.empty());
  // Different places: both kept.
  r = merge3(lista({s("a"), s("b")}), lista({s("x"), s("a"), s("b")}), lista({s("a"), s("b"), s("y")}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, lista({s("x"), s("a"), s("b"), s("y")}));
}

TEST(Merge, EmptyBaseListGoesThroughGapZero) {
  auto r = merge3(lista({}), lista({s("x")}), lista({s("y")}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_EQ(r.conflictos[0].ruta_resultado, (Ruta{0}));
  EXPECT_EQ(r.arbol, lista({s("x")}));
}

TEST(Merge, DeleteAgainstUntouchedAndAgainstChanged) {
  SemanticNode f = funcion("f", {s("1")}), g = funcion("g", {s("2")});
  SemanticNode b = lista({f, g});
  auto r = merge3(b, b, lista({f}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, lista({f}));
  SemanticNode g2 = funcion("g", {s("2"), s("3")});
  r = merge3(b, lista({f, g2}), lista({f}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_TRUE(r.conflictos[0].derecha.empty());
  EXPECT_EQ(r.conflictos[0].ruta, (Ruta{1}));
  EXPECT_EQ(r.arbol, lista({f, g2}));
  auto v = r.conflictos[0].a_valor();
  EXPECT_EQ(v.sumas, (std::vector<std::vector<SemanticNode>>{{g2}, {}}));
  EXPECT_EQ(v.restas, (std::vector<std::vector<SemanticNode>>{{g}}));
}

TEST(Merge, MoveOnOneSideEditOnTheOther) {
  SemanticNode f = funcion("f", {s("1")}), g = funcion("g", {s("2")}), h = funcion("h", {s("3")});
  SemanticNode f2 = funcion("f", {s("1"), s("extra")});
  auto r = merge3(lista({f, g, h}), lista({g, h, f}), lista({f2, g, h}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, lista({g, h, f2}));
}

TEST(Merge, BothMoveTheSameChildToDifferentGaps) {
  SemanticNode a = s("a"), b = s("b"), c = s("c"), d = s("d");
  // Left moves a after c, right moves a after d: neither move may be undone silently, so
  // a conflict, with the left's placement in the tree.
  auto r = merge3(lista({a, b, c, d}), lista({b, c, a, d}), lista({b, c, d, a}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_EQ(r.conflictos[0].ruta, (Ruta{0}));
  EXPECT_EQ(r.conflictos[0].ruta_resultado, (Ruta{2}));
  EXPECT_EQ(r.arbol, lista({b, c, a, d}));
  // Both move it to the same place: one move.
  r = merge3(lista({a, b, c, d}), lista({b, c, a, d}), lista({b, c, a, d}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, lista({b, c, a, d}));
}

TEST(Merge, SourceFileKeepsMovesAndPlacesAdditionsAfterTheirNeighbour) {
  SemanticNode f = funcion("f", {s("1"), s("2"), s("3")}), g = funcion("g", {s("4"), s("5"), s("6")});
  SemanticNode h = funcion("h", {s("7"), s("8"), s("9")});
  SemanticNode g2 = funcion("g", {s("4"), s("5"), s("7")});
  SemanticNode f2 = funcion("f", {s("1"), s("2"), s("0")});
  // The left moves g before f, the right edits g: the move stays, with the edit.
  auto r = merge3(archivo({f, g}), archivo({g, f}), archivo({f, g2}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, archivo({g2, f}));
  // The left moves f to the end, the right edits it and adds n after g.
  SemanticNode n = funcion("n", {s("9")});
  r = merge3(archivo({f, g, h}), archivo({g, h, f}), archivo({f2, g, n, h}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, archivo({g, n, h, f2}));
  // Both add the same definition at different places: once, where the left put it.
  r = merge3(archivo({f}), archivo({n, f}), archivo({f, n}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, archivo({n, f}));
  // Same key, different bodies: one conflict, the left's definition kept.
  SemanticNode n2 = funcion("n", {s("8")});
  r = merge3(archivo({f}), archivo({f, n}), archivo({f, n2}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_TRUE(r.conflictos[0].base.empty());
  EXPECT_EQ(r.conflictos[0].ruta_resultado, (Ruta{1}));
  EXPECT_EQ(r.arbol, archivo({f, n}));
  // Different additions at one place: both, the left's first; elsewhere: each after its
  // neighbour.
  SemanticNode a = funcion("a", {s("x")}), b = funcion("b", {s("y")});
  r = merge3(archivo({f}), archivo({f, a}), archivo({f, b}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, archivo({f, a, b}));
  r = merge3(archivo({f}), archivo({a, f}), archivo({f, b}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, archivo({a, f, b}));
  // Deleted on the left, changed on the right.
  r = merge3(archivo({f, g}), archivo({f}), archivo({f, g2}));
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_TRUE(r.conflictos[0].izquierda.empty());
  EXPECT_EQ(r.arbol, archivo({f, g2}));
}

TEST(Merge, RenamedDefinitionPairsBySimilarityAtTheTopLevel) {
  SemanticNode f = funcion("f", {s("1"), s("2"), s("3"), s("4")});
  SemanticNode f_renombrada = funcion("renamed", {s("1"), s("2"), s("3"), s("4")});
  SemanticNode f_editada = funcion("f", {s("1"), s("2"), s("3"), s("5")});
  auto r = merge3(archivo({f}), archivo({f_renombrada}), archivo({f_editada}));
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.arbol, archivo({funcion("renamed", {s("1"), s("2"), s("3"), s("5")})}));
}

TEST(Merge, MergedNodesTakeTheBaseSpanInChangedState) {
  SemanticNode b = lista({s("a"), s("b")});
  b.tramo = corla_core::ast::TramoFuente{0, 0, 3, 3, 0, false};
  auto r = merge3(b, lista({s("A"), s("b")}), lista({s("a"), s("B")}));
  ASSERT_TRUE(r.arbol.tramo);
  EXPECT_TRUE(r.arbol.tramo->modificado);
  EXPECT_EQ(r.arbol, lista({s("A"), s("B")}));
  SemanticNode sin = lista({s("a"), s("b")});
  r = merge3(sin, lista({s("A"), s("b")}), lista({s("a"), s("B")}));
  EXPECT_FALSE(r.arbol.tramo);
}

TEST(Merge, DeepChainMergesWithoutExhaustingTheStack) {
  // Both sides change the innermost leaf of a chain far deeper than the merge recurses:
  // the chain is settled as one conflict where the depth limit is reached.
  auto cadena = [](const std::string& fondo) {
    SemanticNode n = hoja("id", fondo);
    for (int i = 0; i < 200'000; ++i) {
      SemanticNode p;
      p.kind = "paren";
      p.children.push_back(std::move(n));
      p.children.push_back(hoja("x", "x"));
      n = std::move(p);
    }
    return n;
  };
  SemanticNode b = cadena("b"), l = cadena("l"), d = cadena("d");
  auto r = merge3(b, l, d);
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_EQ(r.conflictos[0].ruta.size(), corla_merge::kMaxProfundidad);
  EXPECT_EQ(r.arbol, l);
}

}  // namespace
