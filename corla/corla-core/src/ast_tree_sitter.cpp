/*
 * Turns a tree-sitter tree into SemanticNode trees in two steps. First the tree is flattened into
 * a preorder list in which each entry carries its byte range, symbol, field and number of
 * children; then desplegar consumes that list from the front and rebuilds the nesting with its own
 * stack. Extras such as comments get no node: their bytes end up in the trivia before the next
 * sibling or in the parent's tail. Names come from a table per language that is shared by the
 * whole process. A whole source goes through raiz_desde_plano, which stretches the root over all
 * bytes, while build keeps the range of the given node.
 */
#include "corla_core/ast_tree_sitter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "campo_cursor.h"
#include "plano_directo.h"

namespace corla_core::ast {

namespace {

// Called from C: nothing may be thrown through the walk.
std::uint32_t emitir_plano(void* ctx, std::uint32_t inicio, std::uint32_t fin, TSSymbol simbolo, TSFieldId campo,
                           std::uint32_t padre) noexcept {
  auto& plano = *static_cast<Plano*>(ctx);
  try {
    plano.push_back({inicio, fin, 0, simbolo, campo});
  } catch (const std::bad_alloc&) {
    // The failure travels back as a return value; aplanar raises bad_alloc again once the C walk
    // has ended.
    return CORLA_SIN_MEMORIA;
  }
  // Counted only after the entry is in the list, so `hijos` matches the entries present. The value
  // returned is the new entry's index, the same kind of index that `padre` is.
  ++plano[padre].hijos;
  return static_cast<std::uint32_t>(plano.size() - 1);
}

}  // namespace

Plano aplanar(TSNode node) {
  Plano plano;
  // The starting node must be entry 0 before the walk begins, because its children are counted
  // there.
  plano.push_back({ts_node_start_byte(node), ts_node_end_byte(node), 0, ts_node_symbol(node), 0});
  if (!corla_recorrer_debajo(node, emitir_plano, &plano)) throw std::bad_alloc();
  return plano;
}

// Builds the flat list with a tree cursor in preorder. `pila` follows the cursor: its last element
// is the entry whose children are being visited.
Plano aplanar_por_cursor(TSNode node) {
  Plano plano;
  plano.push_back({ts_node_start_byte(node), ts_node_end_byte(node), 0, ts_node_symbol(node), 0});
  TSTreeCursor cur = ts_tree_cursor_new(node);
  // The runtime's field lookup costs the depth of the hidden chain above each child.
  std::vector<CorlaNivelCampo> campos;
  // Index of each open node in `plano`, innermost last.
  std::vector<std::size_t> pila{0};
  if (ts_tree_cursor_goto_first_child(&cur)) {
    for (;;) {
      TSNode actual = ts_tree_cursor_current_node(&cur);
      bool bajo = false;
      // An extra is neither recorded nor entered, and it does not count in its parent's `hijos`.
      if (!ts_node_is_extra(actual)) {
        std::uint32_t niveles = corla_cursor_niveles(&cur);
        // Doubling keeps repeated growth cheap in deep trees, and resize zero-fills the new
        // entries, which is how the cache marks them empty.
        if (campos.size() < niveles) campos.resize(std::max<std::size_t>(niveles, 2 * campos.size()));
        TSFieldId campo = corla_cursor_campo(&cur, campos.data());
        ++plano[pila.back()].hijos;
        plano.push_back({ts_node_start_byte(actual), ts_node_end_byte(actual), 0, ts_node_symbol(actual), campo});
        // The count (extras included) says whether the cursor has a child to go to.
        if (ts_node_child_count(actual) && ts_tree_cursor_goto_first_child(&cur)) {
          pila.push_back(plano.size() - 1);
          bajo = true;
        }
      }
      if (bajo) continue;
      bool fin = false;
      // Climbs until some level has a next sibling. Leaving the children of the starting node pops
      // index 0, so an empty stack means that the walk is over.
      while (!ts_tree_cursor_goto_next_sibling(&cur)) {
        ts_tree_cursor_goto_parent(&cur);
        pila.pop_back();
        if (pila.empty()) {
          fin = true;
          break;
        }
      }
      if (fin) break;
    }
  }
  ts_tree_cursor_delete(&cur);
  return plano;
}

// Finds or builds the name table under the lock, so two threads cannot add the same language
// twice. Each table has its own allocation, so the returned reference stays valid when the vector
// grows.
const NombresDeLengua& nombres_de(const TSLanguage* lengua) {
  static std::mutex m;
  static auto* tablas = new std::vector<std::unique_ptr<NombresDeLengua>>;  // never freed
  std::lock_guard l(m);
  for (const auto& t : *tablas)
    if (t->lengua == lengua) return *t;
  auto t = std::make_unique<NombresDeLengua>();
  t->lengua = lengua;
  std::uint32_t simbolos = ts_language_symbol_count(lengua);
  t->simbolos.reserve(simbolos);
  for (std::uint32_t s = 0; s < simbolos; ++s)
    t->simbolos.emplace_back(ts_language_symbol_name(lengua, static_cast<TSSymbol>(s)));
  std::uint32_t campos = ts_language_field_count(lengua);
  // Field id 0 means no field, so ids index directly from 1 and slot 0 stays empty.
  t->campos.resize(campos + 1);
  for (std::uint32_t f = 1; f <= campos; ++f)
    if (const char* nombre = ts_language_field_name_for_id(lengua, static_cast<TSFieldId>(f)))
      t->campos[f] = Nombre(nombre);
  tablas->push_back(std::move(t));
  return *tablas->back();
}

namespace {

// Leaves `inicio_cola` for later: it is known only when the node turns out to be a leaf or its
// last child is finished.
void empezar(SemanticNode& n, const NodoPlano& p, Nombre kind, NombreOpcional field, std::uint32_t inicio_trivia) {
  n.kind = kind;
  n.field = field;
  TramoFuente t;
  t.inicio_trivia = inicio_trivia;
  t.inicio = p.inicio;
  t.fin = p.fin;
  n.tramo = t;
}

// A node whose every child was an extra (or that had none) is a leaf: its text is its
// whole range.
void cerrar_hoja(SemanticNode& n, std::span<const std::uint8_t> source) {
  std::uint32_t a = n.tramo->inicio, b = n.tramo->fin;
  // Only the text is clamped to the source, not the span: with 10 bytes of source, a node at 8..12
  // gets the two bytes 8..10.
  if (b > source.size()) b = static_cast<std::uint32_t>(source.size());
  if (a > b) a = b;
  n.text.emplace(reinterpret_cast<const char*>(source.data()) + a, b - a);
  n.tramo->inicio_cola = n.tramo->fin;
}

}  // namespace

SemanticNode desplegar(Plano plano, const TSLanguage* lengua, std::span<const std::uint8_t> source,
                       NombreOpcional field, std::uint32_t inicio_trivia) {
  if (plano.empty()) {
    std::fputs("ast::desplegar: empty flat tree\n", stderr);
    std::abort();
  }
  SemanticNode raiz;
  // Taken by value, since pop_front destroys the entry.
  const NodoPlano cima = plano.front();
  plano.pop_front();
  const NombresDeLengua& nombres = nombres_de(lengua);
  empezar(raiz, cima, nombres.kind(cima.simbolo), field, inicio_trivia);
  struct Marco {
    SemanticNode* n;
    std::uint32_t faltan;      // children still to come
    std::uint32_t fin_previo;  // where the next child's trivia starts
  };
  // Pointers stay valid: every vector of children is reserved to its exact size first.
  std::vector<Marco> pila;
  if (cima.hijos) {
    raiz.children.reserve(cima.hijos);
    pila.push_back({&raiz, cima.hijos, cima.inicio});
  } else {
    cerrar_hoja(raiz, source);
  }
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.faltan == 0) {
      // A frame is pushed only for a node with children, so back() exists here.
      m.n->tramo->inicio_cola = m.n->children.back().tramo->fin;  // its tail
      pila.pop_back();
      continue;
    }
    if (plano.empty()) {
      std::fputs("ast::desplegar: truncated flat tree\n", stderr);
      std::abort();
    }
    --m.faltan;
    const NodoPlano p = plano.front();
    plano.pop_front();
    SemanticNode& hijo = m.n->children.emplace_back();
    empezar(hijo, p, nombres.kind(p.simbolo), nombres.field(p.campo), m.fin_previo);
    m.fin_previo = p.fin;
    if (p.hijos) {
      hijo.children.reserve(p.hijos);
      pila.push_back({&hijo, p.hijos, p.inicio});  // may invalidate m
    } else {
      cerrar_hoja(hijo, source);
    }
  }
  return raiz;
}

SemanticNode build(TSNode node, std::span<const std::uint8_t> source, NombreOpcional field,
                   std::uint32_t inicio_trivia) {
  return desplegar(aplanar(node), ts_node_language(node), source, field, inicio_trivia);
}

SemanticNode raiz_desde_plano(Plano plano, const TSLanguage* lengua,
                              std::span<const std::uint8_t> source) {
  // Read before the list is moved away; the guard leaves an empty list to the abort in desplegar.
  std::uint32_t inicio = plano.empty() ? 0 : plano.front().inicio;
  SemanticNode n = desplegar(std::move(plano), lengua, source, std::nullopt, inicio);
  auto len = static_cast<std::uint32_t>(source.size());
  // The parser's root may start after leading blanks and end before trailing ones. With 12 bytes
  // of source and a root and only child at 2..9, the root becomes 0..12, the child's trivia 0..2
  // and the tail 9..12, so no byte is lost when rendering.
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

SemanticNode from_tree_sitter(TSNode root, std::span<const std::uint8_t> source) {
  return raiz_desde_plano(aplanar(root), ts_node_language(root), source);
}

}  // namespace corla_core::ast
