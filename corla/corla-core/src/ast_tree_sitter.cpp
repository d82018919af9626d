#include "corla_core/ast_tree_sitter.hpp"

#include <algorithm>
#include <vector>

#include "campo_cursor.h"

namespace corla_core::ast {
namespace {

void empezar(SemanticNode& n, TSNode ts, const char* field, std::uint32_t inicio_trivia) {
  n.kind = ts_node_type(ts);
  if (field) n.field.emplace(field);
  TramoFuente t;
  t.inicio_trivia = inicio_trivia;
  t.inicio = ts_node_start_byte(ts);
  t.fin = ts_node_end_byte(ts);
  n.tramo = t;
}

// A node whose every child was an extra (or that had none) is a leaf: its text is its
// whole range. Otherwise its tail starts where its last child ends.
void cerrar(SemanticNode& n, std::span<const std::uint8_t> source) {
  if (n.children.empty()) {
    std::uint32_t a = n.tramo->inicio, b = n.tramo->fin;
    if (b > source.size()) b = static_cast<std::uint32_t>(source.size());
    if (a > b) a = b;
    n.text.emplace(reinterpret_cast<const char*>(source.data()) + a, b - a);
    n.tramo->inicio_cola = n.tramo->fin;
  } else {
    n.tramo->inicio_cola = n.children.back().tramo->fin;
  }
}

}  // namespace

SemanticNode build(TSNode node, std::span<const std::uint8_t> source, const char* field,
                   std::uint32_t inicio_trivia) {
  SemanticNode raiz;
  empezar(raiz, node, field, inicio_trivia);
  TSTreeCursor cur = ts_tree_cursor_new(node);
  const TSLanguage* lengua = ts_node_language(node);
  // The runtime's field lookup costs the depth of the hidden chain above each child.
  std::vector<CorlaNivelCampo> campos;
  auto campo_actual = [&]() -> const char* {
    std::uint32_t niveles = corla_cursor_niveles(&cur);
    if (campos.size() < niveles) campos.resize(std::max<std::size_t>(niveles, 2 * campos.size()));
    TSFieldId id = corla_cursor_campo(&cur, campos.data());
    return id ? ts_language_field_name_for_id(lengua, id) : nullptr;
  };
  struct Marco {
    SemanticNode* n;
    std::uint32_t fin_previo;
  };
  // Pointers stay valid: a node's vector of children only grows while the node is the
  // innermost open frame, and frames below it are never inside that vector.
  std::vector<Marco> pila{{&raiz, raiz.tramo->inicio}};
  if (ts_tree_cursor_goto_first_child(&cur)) {
    raiz.children.reserve(ts_node_child_count(node));
    for (;;) {
      TSNode actual = ts_tree_cursor_current_node(&cur);
      bool bajo = false;
      if (!ts_node_is_extra(actual)) {
        Marco& m = pila.back();
        SemanticNode& hijo = m.n->children.emplace_back();
        empezar(hijo, actual, campo_actual(), m.fin_previo);
        m.fin_previo = hijo.tramo->fin;
        // The count (extras included) says whether the cursor has a child to go to.
        if (std::uint32_t hijos = ts_node_child_count(actual); hijos && ts_tree_cursor_goto_first_child(&cur)) {
          hijo.children.reserve(hijos);
          pila.push_back({&hijo, hijo.tramo->inicio});
          bajo = true;
        } else {
          cerrar(hijo, source);
        }
      }
      if (bajo) continue;
      bool fin = false;
      while (!ts_tree_cursor_goto_next_sibling(&cur)) {
        ts_tree_cursor_goto_parent(&cur);
        cerrar(*pila.back().n, source);
        pila.pop_back();
        if (pila.empty()) {
          fin = true;
          break;
        }
      }
      if (fin) break;
    }
  } else {
    cerrar(raiz, source);
  }
  ts_tree_cursor_delete(&cur);
  return raiz;
}

SemanticNode from_tree_sitter(TSNode root, std::span<const std::uint8_t> source) {
  SemanticNode n = build(root, source, nullptr, ts_node_start_byte(root));
  auto len = static_cast<std::uint32_t>(source.size());
  n.tramo->inicio_trivia = 0;
  n.tramo->inicio = 0;
  n.tramo->fin = len;
  if (n.children.empty()) {
    n.tramo->inicio_cola = len;
  } else {
    n.children.front().tramo->inicio_trivia = 0;
  }
  return n;
}

}  // namespace corla_core::ast
