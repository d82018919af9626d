#pragma once
// Building a SemanticNode from a tree-sitter tree. Separate from ast.hpp so that only
// the code that parses sees the parser's headers.
// Threads: pure functions of their inputs; the tree must not change meanwhile.

#include <deque>
#include <span>
#include <vector>

#include <tree_sitter/api.h>

#include "corla_core/ast.hpp"

namespace corla_core::ast {

// One non-extra node of a parser tree, in pre-order; its children follow it. Small on
// purpose: a whole tree of these lives beside the parser's tree, which can then be
// released before the syntax tree is built, so the two big trees never coexist.
struct NodoPlano {
  std::uint32_t inicio;     // first byte
  std::uint32_t fin;        // just past the node
  std::uint32_t hijos;      // non-extra children
  TSSymbol simbolo;         // the node's kind: its public symbol, named as the node's type
  TSFieldId campo;          // 0: none
};

// A language's node kinds and field names, interned once for the process. The result
// lives as long as the process. Threads: safe from any thread.
struct NombresDeLengua {
  std::vector<Nombre> simbolos;        // by symbol number
  std::vector<NombreOpcional> campos;  // by field id; 0 is none
  const TSLanguage* lengua = nullptr;
  Nombre kind(TSSymbol s) const {
    return s < simbolos.size() ? simbolos[s] : Nombre(ts_language_symbol_name(lengua, s));
  }
  NombreOpcional field(TSFieldId f) const { return f < campos.size() ? campos[f] : NombreOpcional(); }
};
const NombresDeLengua& nombres_de(const TSLanguage* lengua);

// A deque, so that it grows without copies and is released block by block as it is used.
using Plano = std::deque<NodoPlano>;

// The subtree at `node`, extras left out; its fields are named by `node`'s language.
// Throws std::bad_alloc when memory runs out.
Plano aplanar(TSNode node);
// The same copy made through the runtime's tree cursor: slower (each sibling step climbs
// and re-reads the parent's children), kept as the reference aplanar is checked against.
Plano aplanar_por_cursor(TSNode node);

// The syntax tree of a flat copy made by aplanar, which it consumes from the front (the
// copy and the new tree never coexist whole); `lengua` names the kinds and fields,
// `field` (may be none) is the top node's, whose trivia starts at `inicio_trivia`.
// `source` must be the parsed bytes (fewer than 2^32). Aborts on a copy that does not
// hold a whole tree.
SemanticNode desplegar(Plano plano, const TSLanguage* lengua, std::span<const std::uint8_t> source,
                       NombreOpcional field, std::uint32_t inicio_trivia);

// A whole parse from its flat copy: as desplegar, the root's span widened to the source.
SemanticNode raiz_desde_plano(Plano plano, const TSLanguage* lengua,
                              std::span<const std::uint8_t> source);

// The whole tree below `root`, extras left out (they become trivia); the root's span is
// widened to the whole source. `source` must be the parsed bytes (fewer than 2^32).
SemanticNode from_tree_sitter(TSNode root, std::span<const std::uint8_t> source);

// Worker: the subtree at `node`, hanging in `field` (may be none), whose trivia starts
// at `inicio_trivia`. Walks a tree cursor, not the call stack.
SemanticNode build(TSNode node, std::span<const std::uint8_t> source, NombreOpcional field,
                   std::uint32_t inicio_trivia);

}  // namespace corla_core::ast
