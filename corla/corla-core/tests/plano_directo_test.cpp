// The direct flat walk gives the same copy as the runtime cursor's walk: over the sample
// corpus (whole trees and the subtrees under the root), over broken sources (error and
// missing nodes, extras in odd places) and over deep and long trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "corla_core/ast_tree_sitter.hpp"
#include "corla_core/parse.hpp"
#include "corpus.hpp"

namespace {

namespace parse = corla_core::parse;
using corla_core::ast::Plano;

std::vector<std::string> como_texto(const Plano& p) {
  std::vector<std::string> out;
  for (const auto& n : p)
    out.push_back(std::to_string(n.inicio) + "-" + std::to_string(n.fin) + " s" + std::to_string(n.simbolo) + " f" +
                  std::to_string(n.campo) + " h" + std::to_string(n.hijos));
  return out;
}

// Compares both walks at the root and at each child of the root; returns the nodes seen.
std::size_t comparar(parse::Dialect d, const std::string& fuente, const std::string& que) {
  TSParser* p = ts_parser_new();
  ts_parser_set_language(p, parse::gramatica(d));
  TSTree* arbol = ts_parser_parse_string(p, nullptr, fuente.data(), static_cast<std::uint32_t>(fuente.size()));
  const TSNode raiz = ts_tree_root_node(arbol);
  std::size_t nodos = 0;
  std::vector<TSNode> desde{raiz};
  for (std::uint32_t i = 0; i < ts_node_child_count(raiz); ++i) desde.push_back(ts_node_child(raiz, i));
  for (const TSNode n : desde) {
    const Plano directo = corla_core::ast::aplanar(n);
    EXPECT_EQ(como_texto(directo), como_texto(corla_core::ast::aplanar_por_cursor(n))) << que;
    nodos += directo.size();
  }
  ts_tree_delete(arbol);
  ts_parser_delete(p);
  return nodos;
}

TEST(PlanoDirecto, SameAsTheCursorOnTheCorpus) {
  const auto archivos = corpus::estandar();
  ASSERT_GT(archivos.size(), 40u);
  std::size_t nodos = 0;
  for (const auto& a : archivos) nodos += comparar(a.dialecto, a.texto, a.ruta.string());
  EXPECT_GT(nodos, 100000u);
}

TEST(PlanoDirecto, SameAsTheCursorOnBrokenSources) {
  struct Caso {
    parse::Dialect d;
    const char* fuente;
  };
  const Caso casos[] = {
      {parse::Dialect::Rust, "fn f( { let x = ; }\nstruct S { a: }\n/* c */ fn g() {}"},
      {parse::Dialect::Rust, "fn f() { a /* x */ . /* y */ b ( /* z */ ) ; }"},
      {parse::Dialect::C, "int f(void { return 1 }\n#define M(x) (x\nstruct { int a"},
      {parse::Dialect::C, "int /* a */ f /* b */ ( /* c */ void) // d\n{ return /* e */ 1; }"},
      {parse::Dialect::Python, "def f(:\n  return [1, 2\nclass C(\n  pass\n"},
      {parse::Dialect::Python, "x = (1 +  # c\n  2)\nif x:\n    pass\n  else:\n"},
      {parse::Dialect::JavaScript, "function f( { return <div>{x</div> }\nconst a = `${b`;"},
      {parse::Dialect::TypeScript, "interface I { a: ; b(: number }\ntype T = <;"},
      {parse::Dialect::Go, "package p\nfunc f( { return }\ntype T struct { a }"},
      {parse::Dialect::Rust, ""},
  };
  for (const auto& c : casos) comparar(c.d, c.fuente, c.fuente);
}

TEST(PlanoDirecto, SameAsTheCursorOnDeepAndLongTrees) {
  std::string bloques = "void f(void) " + std::string(3000, '{') + std::string(3000, '}') + "\n";
  std::string lista = "x = [", cuerpo = "fn f() {";
  for (int i = 0; i < 3000; ++i) {
    // Appended piece by piece: a temporary built by operator+ trips a false overflow
    // warning of the compiler.
    const std::string n = std::to_string(i);
    lista.append("a").append(n).append(", ");
    cuerpo.append("let v").append(n).append(": u8 = ").append(std::to_string(i % 7)).append(";\n");
  }
  EXPECT_GT(comparar(parse::Dialect::C, bloques, "bloques"), 6000u);
  EXPECT_GT(comparar(parse::Dialect::Python, lista + "]\n", "lista"), 6000u);
  EXPECT_GT(comparar(parse::Dialect::Rust, cuerpo + "}\n", "cuerpo"), 6000u);
}

}  // namespace
