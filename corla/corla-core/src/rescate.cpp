// The definitions inside the error regions a tree drops (parse.hpp, parse_rescatando).
#include <algorithm>
#include <cstring>
#include <string>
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
    // A comment closing a line ("} // name"): "//" with an even count of quotes before
    // it, so not inside a string.
    std::size_t comentario = s.substr(linea, i - linea).find("//");
    if (comentario != std::string_view::npos &&
        std::count(s.begin() + static_cast<std::ptrdiff_t>(linea),
                   s.begin() + static_cast<std::ptrdiff_t>(linea + comentario), '"') % 2 == 0) {
      i = linea + comentario;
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

namespace {

bool es_condicional(std::string_view linea) {
  std::size_t i = 0;
  while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
  if (i == linea.size() || linea[i] != '#') return false;
  ++i;
  while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < linea.size() && linea[j] >= 'a' && linea[j] <= 'z') ++j;
  std::string_view palabra = linea.substr(i, j - i);
  return palabra == "if" || palabra == "ifdef" || palabra == "ifndef" || palabra == "elif" || palabra == "else" ||
         palabra == "endif";
}

bool solapa(std::uint32_t a, std::uint32_t b, const std::vector<Tramo>& tramos) {
  for (const auto& [x, y] : tramos)
    if (x < b && a < y) return true;
  return false;
}

}  // namespace

std::string sin_condicionales(std::string_view source, std::vector<Tramo>& tapadas) {
  std::string out(source);
  bool sigue = false;  // the previous directive line ended in a backslash
  for (std::size_t i = 0; i < out.size();) {
    std::size_t fin = out.find('\n', i);
    if (fin == std::string::npos) fin = out.size();
    std::string_view linea(out.data() + i, fin - i);
    if (sigue || es_condicional(linea)) {
      sigue = !linea.empty() && (linea.back() == '\\' || (linea.size() > 1 && linea.back() == '\r' &&
                                                             linea[linea.size() - 2] == '\\'));
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(fin), ' ');
      tapadas.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(fin));
    }
    i = fin + 1;
  }
  return out;
}

void recolectar_sin_condicionales(TSNode raiz, const std::vector<TSNode>& rescatadas, TSNode raiz_tapada,
                                  std::string_view tapado, const std::vector<Tramo>& tapadas,
                                  std::vector<TSNode>& out) {
  // What the plain parse already holds as a definition (broken ones too) or rescued.
  std::vector<Tramo> ocupados;
  recorrer(raiz, [&](TSNode n) {
    if (ts_node_is_extra(n)) return false;
    if (es_rescatable(n)) ocupados.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
    return true;
  });
  for (TSNode n : rescatadas) ocupados.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
  recorrer(raiz_tapada, [&](TSNode n) {
    if (ts_node_is_missing(n)) return false;
    std::uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
    if (!ts_node_has_error(n) && !ts_node_is_extra(n) && es_rescatable(n) && !solapa(a, b, tapadas) &&
        !solapa(a, b, ocupados) && empieza_en_limite(tapado, a)) {
      out.push_back(n);
      return false;
    }
    return true;
  });
}

}  // namespace corla_core::parse
