#pragma once
// Hand-built syntax nodes for the merge tests: hoja("identifier", "x"),
// nodo("call", {hijos...}), con_campo(n, "name").
#include <string>
#include <utility>
#include <vector>

#include "corla_core/ast.hpp"

namespace prueba_merge {

using corla_core::ast::SemanticNode;

inline SemanticNode hoja(std::string kind, std::string texto) {
  SemanticNode n;
  n.kind = std::move(kind);
  n.text = std::move(texto);
  return n;
}

inline SemanticNode nodo(std::string kind, std::vector<SemanticNode> hijos) {
  SemanticNode n;
  n.kind = std::move(kind);
  n.children = std::move(hijos);
  return n;
}

inline SemanticNode con_campo(SemanticNode n, std::string campo) {
  n.field = std::move(campo);
  return n;
}

// A definition "function_item" with a name and a body of statements.
inline SemanticNode funcion(const std::string& nombre, std::vector<SemanticNode> cuerpo) {
  return nodo("function_item", {hoja("fn", "fn"), con_campo(hoja("identifier", nombre), "name"),
                                con_campo(nodo("block", std::move(cuerpo)), "body")});
}

}  // namespace prueba_merge
