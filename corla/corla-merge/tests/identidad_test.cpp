// Structure hashes, similarity, signature keys and the ordered pairing.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "arboles.hpp"
#include "corla_core/parse.hpp"
#include "corla_merge/identidad.hpp"

namespace {

using namespace prueba_merge;
using corla_merge::Pares;

std::string hex64(std::uint64_t x) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(x));
  return b;
}

TEST(Identidad, StructureHashExamples) {
  SemanticNode x = hoja("identifier", "x");
  EXPECT_EQ(hex64(corla_merge::hash_estructura(x)), "04039b506dae07c2");
  EXPECT_EQ(hex64(corla_merge::hash_estructura(nodo("parameters", {x}))), "202eac2e8f3b59f1");
  // An absent field or text hashes like an empty one.
  SemanticNode vacio = x;
  vacio.field = "";
  EXPECT_EQ(corla_merge::hash_estructura(vacio), corla_merge::hash_estructura(x));
}

TEST(Identidad, BagIsDepthFirstInChildOrder) {
  SemanticNode a = hoja("identifier", "a"), b = hoja("identifier", "b");
  SemanticNode p = nodo("parameters", {a, b});
  std::vector<std::uint64_t> bolsa;
  corla_merge::bolsa(p, bolsa);
  EXPECT_EQ(bolsa, (std::vector<std::uint64_t>{corla_merge::hash_estructura(p), corla_merge::hash_estructura(a),
                                               corla_merge::hash_estructura(b)}));
}

TEST(Identidad, Similarity) {
  EXPECT_EQ(corla_merge::similitud(hoja("identifier", "a"), hoja("identifier", "b")), 0.5);
  EXPECT_EQ(corla_merge::similitud(hoja("identifier", "a"), hoja("number", "a")), 0.0);
  EXPECT_EQ(corla_merge::similitud(con_campo(hoja("identifier", "a"), "name"), hoja("identifier", "a")), 0.0);
  SemanticNode f = funcion("f", {hoja("stmt", "1"), nodo("call", {hoja("identifier", "g"), hoja("args", "()")})});
  EXPECT_EQ(corla_merge::similitud(f, f), 1.0);
  SemanticNode f2 = funcion("f", {hoja("stmt", "1"), nodo("call", {hoja("identifier", "h"), hoja("args", "()")})});
  // Bags of 8 nodes each; unchanged: fn, name, stmt, args (4 of 8); changed: the leaf,
  // the call, the block and the function itself.
  EXPECT_DOUBLE_EQ(corla_merge::similitud(f, f2), 2.0 * 4 / 16);
}

TEST(Identidad, SignatureKeys) {
  EXPECT_EQ(corla_merge::clave_firma(funcion("f", {})), std::string("function_item\0f", 15));
  SemanticNode dos = nodo("function_item",
                          {con_campo(nodo("scoped", {hoja("identifier", "a"), hoja("identifier", "b")}), "name")});
  EXPECT_EQ(corla_merge::clave_firma(dos), std::string("function_item\0a b", 17));
  SemanticNode impl = nodo("impl_item", {con_campo(hoja("type_identifier", "T"), "type")});
  EXPECT_EQ(corla_merge::clave_firma(impl), std::string("impl_item\0\0T", 12));
  EXPECT_FALSE(corla_merge::clave_firma(nodo("block", {hoja("x", "1")})));
}

TEST(Identidad, CDefinitionsAreKeyedByTheNameTheirDeclaratorsEndIn) {
  // Not by the return or declared type, which unrelated definitions share.
  struct Caso {
    const char* fuente;
    std::optional<std::string> clave;
  };
  const Caso casos[] = {
      {"static block one(void) { return gen(1); }\n", std::string("function_definition\0one", 23)},
      {"char **names(int n) { return 0; }\n", std::string("function_definition\0names", 25)},
      {"int count(void);\n", std::string("declaration\0count", 17)},
      {"static int total = 0;\n", std::string("declaration\0total", 17)},
      {"int (*pick)(int);\n", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fuente);
    auto t = corla_core::parse::parse(corla_core::parse::Dialect::C, c.fuente);
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->children.empty());
    EXPECT_EQ(corla_merge::clave_firma(t->children[0]), c.clave);
  }
}

TEST(Identidad, ShapeAndUniqueKinds) {
  EXPECT_TRUE(corla_merge::misma_forma(nodo("call", {hoja("a", "1")}), nodo("call", {})));
  EXPECT_FALSE(corla_merge::misma_forma(hoja("a", "1"), hoja("a", "2")));
  std::vector<SemanticNode> l = {hoja("a", "1"), hoja("b", "1"), hoja("a", "2")};
  EXPECT_EQ(corla_merge::clases_unicas(l), (std::set<std::string>{"b"}));
}

TEST(Identidad, PairingTable) {
  SemanticNode A = nodo("stmt", {hoja("identifier", "alpha"), hoja("op", "+")});
  SemanticNode B = nodo("stmt", {hoja("number", "1"), hoja("number", "2")});
  SemanticNode g = funcion("g", {hoja("stmt", "x")});
  SemanticNode f1 = funcion("f", {hoja("stmt", "1")}), f2 = funcion("f", {hoja("stmt", "2"), hoja("stmt", "3")});
  struct Caso {
    const char* nombre;
    std::vector<SemanticNode> base, otro;
    Pares esperado;
  };
  const Caso casos[] = {
      {"empty lists", {}, {}, {}},
      {"one empty side", {A}, {}, {}},
      {"one empty base", {}, {A}, {}},
      // L[1][0] = L[0][1] = 1: the tie skips the base child, so B pairs with B.
      {"swap keeps one exact pair", {A, B}, {B, A}, {{1, 0}}},
      {"changed body pairs by key", {f1, g}, {f2, g}, {{0, 0}, {1, 1}}},
      {"unique kind pairs in a gap", {hoja("a", "1"), hoja("u", "x")}, {hoja("a", "1"), hoja("u", "y")}, {{0, 0}, {1, 1}}},
  };
  for (const auto& c : casos) EXPECT_EQ(corla_merge::emparejar(c.base, c.otro), c.esperado) << c.nombre;
}

TEST(Identidad, ABaseChildPairsWithTheSideChildMostLikeIt) {
  // Of the side children a base child may pair with at no loss of pairs, it takes the most
  // alike, not the first alike enough; a side child alike to two base children still goes
  // to the first of them.
  auto stmt = [](std::initializer_list<const char*> hojas) {
    std::vector<SemanticNode> h;
    for (const char* x : hojas) h.push_back(hoja("identifier", x));
    return nodo("stmt", std::move(h));
  };
  SemanticNode X = stmt({"a", "b", "c", "d", "e", "f", "g", "h"});
  SemanticNode Y1 = stmt({"a", "b", "c", "d", "e", "f", "x", "y"});  // 12/18 alike X
  SemanticNode Y2 = stmt({"a", "b", "c", "d", "e", "f", "g", "z"});  // 14/18 alike X
  SemanticNode W = stmt({"c", "d", "e", "f", "g", "z", "p", "q"});   // 12/18 alike Y2, 8/18 Y1
  ASSERT_GE(corla_merge::similitud(X, Y1), 0.5);
  ASSERT_GT(corla_merge::similitud(X, Y2), corla_merge::similitud(X, Y1));
  ASSERT_GE(corla_merge::similitud(W, Y2), 0.5);
  ASSERT_LT(corla_merge::similitud(W, Y1), 0.5);
  struct Caso {
    const char* nombre;
    std::vector<SemanticNode> base, otro;
    Pares esperado;
  };
  const Caso casos[] = {
      {"a look-alike added before the edited child", {X}, {Y1, Y2}, {{0, 1}}},
      {"a look-alike added after the edited child", {X}, {Y2, Y1}, {{0, 0}}},
      {"two equally alike: the first", {X}, {Y1, Y1}, {{0, 0}}},
      {"no pair given up for a closer one", {X, W}, {Y1, Y2}, {{0, 0}, {1, 1}}},
      {"a side child alike to two base children goes to the first", {Y1, X}, {Y2}, {{0, 0}}},
  };
  for (const auto& c : casos) EXPECT_EQ(corla_merge::emparejar(c.base, c.otro), c.esperado) << c.nombre;
}

TEST(Identidad, WideListsPairWithoutAQuadraticTable) {
  // 200,000 x 200,000 cells would not fit; the ends and unique elements still pair.
  std::vector<SemanticNode> base, otro;
  for (int i = 0; i < 200'000; ++i) base.push_back(hoja("number", std::to_string(i)));
  otro = base;
  otro[100'000] = hoja("number", "cambiado");
  otro.erase(otro.begin() + 150'000);
  Pares p = corla_merge::emparejar(base, otro);
  ASSERT_EQ(p.size(), base.size() - 1);
  EXPECT_EQ(p[100'000], (corla_merge::Par{100'000, 100'000}));  // the gap pairs 1 x 1 by similarity
  EXPECT_EQ(p[150'000], (corla_merge::Par{150'001, 150'000}));
}

}  // namespace
