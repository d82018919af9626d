// The cached field lookup agrees with the runtime's own on every step of a full cursor
// walk, over the sample corpus and over long repetitions (deep hidden chains).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "../src/campo_cursor.h"
#include "corla_core/parse.hpp"
#include "corpus.hpp"

namespace {

namespace parse = corla_core::parse;

// Steps through every node under the root (hidden ones skipped, as the cursor does) and
// counts the steps whose fields disagree.
std::size_t desacuerdos_de_campo(parse::Dialect d, const std::string& fuente, std::size_t& pasos) {
  TSParser* p = ts_parser_new();
  ts_parser_set_language(p, parse::gramatica(d));
  TSTree* arbol = ts_parser_parse_string(p, nullptr, fuente.data(), static_cast<std::uint32_t>(fuente.size()));
  TSTreeCursor cur = ts_tree_cursor_new(ts_tree_root_node(arbol));
  std::vector<CorlaNivelCampo> cache;
  std::size_t malos = 0;
  for (;;) {
    cache.resize(std::max<std::size_t>(cache.size(), corla_cursor_niveles(&cur)));
    if (corla_cursor_campo(&cur, cache.data()) != ts_tree_cursor_current_field_id(&cur)) ++malos;
    ++pasos;
    if (ts_tree_cursor_goto_first_child(&cur)) continue;
    bool fin = false;
    while (!ts_tree_cursor_goto_next_sibling(&cur))
      if (!ts_tree_cursor_goto_parent(&cur)) {
        fin = true;
        break;
      }
    if (fin) break;
  }
  ts_tree_cursor_delete(&cur);
  ts_tree_delete(arbol);
  ts_parser_delete(p);
  return malos;
}

TEST(CampoCursor, MatchesTheRuntimeOnTheCorpus) {
  auto archivos = corpus::estandar();
  ASSERT_GT(archivos.size(), 40u);
  std::size_t pasos = 0;
  for (const auto& a : archivos) EXPECT_EQ(desacuerdos_de_campo(a.dialecto, a.texto, pasos), 0u) << a.ruta;
  EXPECT_GT(pasos, 10000u);
}

TEST(CampoCursor, MatchesTheRuntimeUnderLongRepetitions) {
  std::string lista = "x = [", args = "f(", cuerpo = "fn f() {";
  for (int i = 0; i < 3000; ++i) {
    lista += "a" + std::to_string(i) + ", ";
    args += "k=" + std::to_string(i) + ", ";
    cuerpo += "let v" + std::to_string(i) + ": u8 = " + std::to_string(i % 7) + ";\n";
  }
  std::size_t pasos = 0;
  EXPECT_EQ(desacuerdos_de_campo(parse::Dialect::Python, lista + "]\n" + args + ")\n", pasos), 0u);
  EXPECT_EQ(desacuerdos_de_campo(parse::Dialect::Rust, cuerpo + "}\n", pasos), 0u);
  EXPECT_GT(pasos, 30000u);
}

}  // namespace
