// The definitions inside the error regions a tree drops (parse.hpp, parse_rescatando).
#include <cstring>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "corla_core/parse.hpp"

namespace corla_core::parse {

namespace {

bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool sufijo(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The kinds a definition's extraction starts from; the names are the extraction's
// business, this only has to keep every named kind. A C type specifier defines only
// with its body ("struct s x;" merely names one).
bool es_rescatable(TSNode n) {
  std::string_view k = ts_node_type(n);
  if (k == "struct_specifier" || k == "enum_specifier" || k == "union_specifier")
    return !ts_node_is_null(ts_node_child_by_field_name(n, "body", 4));
  return sufijo(k, "_item") || sufijo(k, "_definition") || sufijo(k, "_declaration") || k == "type_spec" ||
         k == "preproc_function_def";
}

// True when what stands before byte `inicio` ends a construct: only white space,
// comments and directive lines ("#..." in C, attributes in Rust) back to a ";", "{",
// "}" or the start of the file. A definition the recovery started mid-way (its leading
// specifiers swallowed by the error) fails this.
bool empieza_en_limite(std::string_view s, std::size_t inicio) {
  std::size_t i = inicio;
  for (;;) {
    while (i > 0 && es_blanco(s[i - 1])) --i;
    if (i == 0) return true;
    char c = s[i - 1];
    if (c == ';' || c == '{' || c == '}') return true;
    if (c == '/' && i >= 2 && s[i - 2] == '*') {
      std::size_t a = s.rfind("/*", i - 2 >= 1 ? i - 3 : 0);
      if (a == std::string_view::npos) return false;
      i = a;
      continue;
    }
    // A line of its own that is a directive or a line comment.
    std::size_t linea = s.rfind('\n', i - 1);
    linea = linea == std::string_view::npos ? 0 : linea + 1;
    std::size_t j = linea;
    while (j < i && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j < i && (s[j] == '#' || s.substr(j, 2) == "//")) {
      i = linea;
      continue;
    }
    return false;
  }
}

// Pre-order over `raiz` and every node below it (extras included).
template <class F>
void recorrer(TSNode raiz, F&& visitar) {
  TSTreeCursor cur = ts_tree_cursor_new(raiz);
  for (;;) {
    // visitar: true to go into the node's children.
    if (visitar(ts_tree_cursor_current_node(&cur)) && ts_tree_cursor_goto_first_child(&cur)) continue;
    bool sigue = false;
    while (!(sigue = ts_tree_cursor_goto_next_sibling(&cur)))
      if (!ts_tree_cursor_goto_parent(&cur)) break;
    if (!sigue) break;
  }
  ts_tree_cursor_delete(&cur);
}

}  // namespace

void recolectar_rescatables(TSNode raiz, std::string_view source, std::vector<TSNode>& out,
                            std::uint32_t& regiones, std::uint32_t& sin_rescate) {
  if (!ts_node_has_error(raiz)) return;
  // The outermost dropped regions; regions inside them are dropped with them.
  std::vector<TSNode> caidas;
  recorrer(raiz, [&](TSNode n) {
    if (!ts_node_has_error(n)) return false;
    if (ts_node_is_extra(n) && ts_node_is_error(n)) {
      caidas.push_back(n);
      return false;
    }
    return true;
  });
  for (TSNode region : caidas) {
    ++regiones;
    std::size_t antes = out.size();
    recorrer(region, [&](TSNode n) {
      if (ts_node_is_missing(n)) return false;
      if (!ts_node_has_error(n) && !ts_node_is_extra(n) && es_rescatable(n) &&
          empieza_en_limite(source, ts_node_start_byte(n))) {
        out.push_back(n);
        return false;
      }
      return true;  // a directive block or a declaration may hold definitions
    });
    if (out.size() == antes) ++sin_rescate;
  }
}

}  // namespace corla_core::parse
