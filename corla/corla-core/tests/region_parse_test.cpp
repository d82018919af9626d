// The parse's own memory for tree-sitter: parse_rescatando gives the tree a parse on the
// plain allocator gives, on several threads at once, for the sample corpus and for texts
// large enough to run past the region's cap (part of a parse from the region, the rest
// from malloc, and arrays moved from one to the other as they grow).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <tree_sitter/api.h>

#include "corla_core/ast_tree_sitter.hpp"
#include "corla_core/parse.hpp"
#include "corpus.hpp"

namespace {

namespace parse = corla_core::parse;
namespace ast = corla_core::ast;

struct Texto {
  parse::Dialect d;
  std::string fuente;
};

// The tree from a parser made here, outside any parse's region.
ast::SemanticNode arbol_aparte(const Texto& t) {
  TSParser* p = ts_parser_new();
  ts_parser_set_language(p, parse::gramatica(t.d));
  TSTree* arbol = ts_parser_parse_string(p, nullptr, t.fuente.data(), static_cast<std::uint32_t>(t.fuente.size()));
  ast::Plano plano = ast::aplanar(ts_tree_root_node(arbol));
  ts_tree_delete(arbol);
  ts_parser_delete(p);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(t.fuente.data()), t.fuente.size());
  return ast::raiz_desde_plano(std::move(plano), parse::gramatica(t.d), bytes);
}

void tramos(const ast::SemanticNode& n, std::vector<std::optional<ast::TramoFuente>>& out) {
  out.push_back(n.tramo);
  for (const auto& c : n.children) tramos(c, out);
}

bool igual(const ast::SemanticNode& a, const ast::SemanticNode& b) {
  std::vector<std::optional<ast::TramoFuente>> ta, tb;
  tramos(a, ta);
  tramos(b, tb);
  return a == b && ta == tb;
}

std::vector<Texto> textos() {
  std::vector<Texto> out;
  for (const auto& a : corpus::estandar()) out.push_back({a.dialecto, a.texto});
  // Large ones: many functions.
  std::string rust, c;
  for (int i = 0; i < 20000; ++i) {
    rust += "pub fn f" + std::to_string(i) + "(x: &[u64]) -> u64 { x.iter().map(|v| v ^ " + std::to_string(i) +
            ").sum() }\n";
    c += "static int g" + std::to_string(i) + "(int *v, int n) { int s = 0; for (int k = 0; k < n; k++) s += v[k] * " +
         std::to_string(i) + "; return s; }\n";
  }
  out.push_back({parse::Dialect::Rust, rust});
  out.push_back({parse::Dialect::C, c});
  return out;
}

TEST(RegionParse, MismoArbolQueConElAsignadorComun) {
  const auto todos = textos();
  ASSERT_GT(todos.size(), 40u);
  const std::size_t grandes = todos.size() - 2;  // the two large texts come last
  std::vector<ast::SemanticNode> esperados;
  for (const auto& t : todos) esperados.push_back(arbol_aparte(t));
  std::atomic<int> distintos{0}, fallidos{0};
  auto comparar = [&](std::size_t i) {
    auto r = parse::parse_rescatando(todos[i].d, todos[i].fuente);
    if (!r) ++fallidos;
    else if (!igual(r->arbol, esperados[i])) ++distintos;
  };
  std::vector<std::thread> hilos;
  for (unsigned h = 0; h < 4; ++h)
    hilos.emplace_back([&, h] {
      // Each thread in its own order; one large text on each of two threads.
      for (std::size_t k = 0; k < grandes; ++k) comparar((k + h * 13) % grandes);
      if (h < 2) comparar(grandes + h);
      for (std::size_t k = 0; k < grandes; k += 5) comparar(k);
    });
  for (auto& t : hilos) t.join();
  EXPECT_EQ(fallidos.load(), 0);
  EXPECT_EQ(distintos.load(), 0);
  // A parser made after the parses above, outside a region, still works as before.
  EXPECT_TRUE(igual(arbol_aparte(todos.front()), esperados.front()));
}

}  // namespace
