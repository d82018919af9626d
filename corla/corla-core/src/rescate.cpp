// The definitions inside the error regions a tree drops (parse.hpp, parse_rescatando).
#include <algorithm>
#include <cctype>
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
                            std::uint32_t& regiones, std::uint32_t& sin_rescate, std::vector<Tramo>* caidas_out) {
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
    if (caidas_out) caidas_out->emplace_back(ts_node_start_byte(region), ts_node_end_byte(region));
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

// The directive word of a conditional line ("if", "ifdef", "ifndef", "elif", "else",
// "endif") and what follows it; empty for any other line.
std::pair<std::string_view, std::string_view> condicional(std::string_view linea) {
  std::size_t i = 0;
  while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
  if (i == linea.size() || linea[i] != '#') return {};
  ++i;
  while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < linea.size() && linea[j] >= 'a' && linea[j] <= 'z') ++j;
  std::string_view palabra = linea.substr(i, j - i);
  if (palabra == "if" || palabra == "ifdef" || palabra == "ifndef" || palabra == "elif" || palabra == "else" ||
      palabra == "endif")
    return {palabra, linea.substr(j)};
  return {};
}

bool es_condicional(std::string_view linea) { return !condicional(linea).first.empty(); }


std::string_view sin_blancos(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && es_blanco(t.back())) t.remove_suffix(1);
  return t;
}

bool es_de_nombre(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A directive's condition as far as the one-branch text reads it: a constant, or whether
// one macro is defined ("X" after #ifdef, "defined(X)", "defined X", negated with "!").
// Anything else is unknown. A trailing comment is ignored.
struct Condicion {
  enum class Tipo : std::uint8_t { Desconocida, Constante, Definida } tipo = Tipo::Desconocida;
  bool valor = false;     // Constante: its value; Definida: true unless negated
  std::string_view macro;  // Definida
};

Condicion leer_condicion(std::string_view palabra, std::string_view resto) {
  if (auto c = resto.find("/*"); c != std::string_view::npos) resto = resto.substr(0, c);
  if (auto c = resto.find("//"); c != std::string_view::npos) resto = resto.substr(0, c);
  std::string_view t = sin_blancos(resto);
  Condicion c;
  bool negada = palabra == "ifndef";
  if (palabra == "if" || palabra == "elif") {
    if (t == "0" || t == "1") return {Condicion::Tipo::Constante, t == "1", {}};
    if (!t.empty() && t.front() == '!') {
      negada = true;
      t = sin_blancos(t.substr(1));
    }
    if (!t.starts_with("defined")) return c;
    t = sin_blancos(t.substr(7));
    if (!t.empty() && t.front() == '(') {
      if (t.back() != ')') return c;
      t = sin_blancos(t.substr(1, t.size() - 2));
    }
  }
  if (t.empty() || !std::ranges::all_of(t, es_de_nombre)) return c;
  return {Condicion::Tipo::Definida, !negada, t};
}

bool termina_en_barra(std::string_view linea) {
  if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  return !linea.empty() && linea.back() == '\\';
}

bool solapa(std::uint32_t a, std::uint32_t b, const std::vector<Tramo>& tramos) {
  for (const auto& [x, y] : tramos)
    if (x < b && a < y) return true;
  return false;
}

// Blanks lines [i, fin) of `out` to spaces and records them.
void tapar(std::string& out, std::size_t i, std::size_t fin, std::vector<Tramo>& tapadas) {
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(fin), ' ');
  if (!tapadas.empty() && tapadas.back().second + 1 == i)
    tapadas.back().second = static_cast<std::uint32_t>(fin);  // one range for a run of lines
  else
    tapadas.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(fin));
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
      sigue = termina_en_barra(linea);
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(fin), ' ');
      tapadas.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(fin));
    }
    i = fin + 1;
  }
  return out;
}

std::string con_una_rama(std::string_view source, std::vector<Tramo>& tapadas) {
  std::string out(source);
  // Per open conditional: whether a branch was taken, and whether the current one is.
  struct Abierto {
    bool tomada = false;
    bool activa = false;
  };
  std::vector<Abierto> pila;
  // Macros whose being defined a kept branch assumed: later conditionals on them follow
  // that choice, so "#ifdef X" and a later "#ifndef X" never both keep their first branch.
  // A C file is compiled as C: "__cplusplus" is not defined.
  std::vector<std::pair<std::string, bool>> supuestas = {{"__cplusplus", false}};
  auto decidir = [&](const Condicion& c) {
    if (c.tipo == Condicion::Tipo::Constante) return c.valor;
    if (c.tipo == Condicion::Tipo::Desconocida) return true;
    for (const auto& [m, definida] : supuestas)
      if (m == c.macro) return definida == c.valor;
    supuestas.emplace_back(std::string(c.macro), c.valor);  // the branch is kept
    return true;
  };
  // A kept "#define X" or "#undef X" settles X for the conditionals after it.
  auto definir = [&](std::string_view linea) {
    std::string_view t = sin_blancos(linea);
    if (t.empty() || t.front() != '#') return;
    t = sin_blancos(t.substr(1));
    const bool define = t.starts_with("define");
    if (!define && !t.starts_with("undef")) return;
    t = t.substr(define ? 6 : 5);
    if (t.empty() || (t.front() != ' ' && t.front() != '\t')) return;
    t = sin_blancos(t);
    std::size_t n = 0;
    while (n < t.size() && es_de_nombre(t[n])) ++n;
    if (n == 0) return;
    const std::string_view macro = t.substr(0, n);
    for (auto& [m, definida] : supuestas)
      if (m == macro) {
        definida = define;
        return;
      }
    supuestas.emplace_back(std::string(macro), define);
  };
  std::size_t inactivas = 0;  // open conditionals whose current branch is not kept
  bool sigue = false;         // the previous directive line ended in a backslash
  for (std::size_t i = 0; i < out.size();) {
    std::size_t fin = out.find('\n', i);
    if (fin == std::string::npos) fin = out.size();
    std::string_view linea(out.data() + i, fin - i);
    bool blanca = false;
    if (sigue) {
      blanca = true;
      sigue = termina_en_barra(linea);
    } else if (auto [palabra, resto] = condicional(linea); !palabra.empty()) {
      blanca = true;
      sigue = termina_en_barra(linea);
      // A condition continued on the next line is unknown.
      const Condicion cond = sigue ? Condicion{} : leer_condicion(palabra, resto);
      if (palabra == "if" || palabra == "ifdef" || palabra == "ifndef") {
        // Inside a branch not kept nothing is decided, and no branch is kept.
        const bool activa = inactivas == 0 && decidir(cond);
        pila.push_back({activa || inactivas > 0, activa});
        if (!activa) ++inactivas;
      } else if (palabra == "endif") {
        if (!pila.empty()) {
          if (!pila.back().activa) --inactivas;
          pila.pop_back();
        }
      } else if (!pila.empty()) {  // elif, else
        Abierto& a = pila.back();
        if (!a.activa) --inactivas;  // counted again below when the next branch is not kept
        a.activa = !a.tomada && (palabra == "else" || decidir(cond));
        a.tomada = a.tomada || a.activa;
        if (!a.activa) ++inactivas;
      }
    } else {
      blanca = inactivas > 0;
      if (!blanca) definir(linea);
    }
    if (blanca) tapar(out, i, fin, tapadas);
    i = fin + 1;
  }
  return out;
}

void recolectar_de_otra_lectura(TSNode raiz, const std::vector<TSNode>& rescatadas, TSNode raiz_otra,
                                std::string_view otro, const std::vector<Tramo>& tapadas, bool con_tapadas,
                                const std::vector<Tramo>& ya_tomadas, std::vector<TSNode>& out) {
  // What the plain parse already holds as a whole definition, or rescued; and the broken
  // definitions, whose range is the recovery's guess: a definition may lie inside one of
  // those, past its start (the one it swallowed), but never overlap it otherwise. A broken
  // declaration names nothing (only what it holds whole does): it is no obstacle, and
  // neither are the parameters the recovery read into one.
  std::vector<Tramo> ocupados = ya_tomadas, rotas;
  recorrer(raiz, [&](TSNode n) {
    if (ts_node_is_extra(n)) return false;
    if (!es_rescatable(n) || std::string_view(ts_node_type(n)) == "parameter_declaration") return true;
    const Tramo t{ts_node_start_byte(n), ts_node_end_byte(n)};
    if (!ts_node_has_error(n)) {
      ocupados.push_back(t);
      return false;  // what it holds lies inside it
    }
    if (!sufijo(ts_node_type(n), "declaration")) rotas.push_back(t);
    return true;
  });
  for (TSNode n : rescatadas) ocupados.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
  auto cabe = [&](std::uint32_t a, std::uint32_t b) {
    if (solapa(a, b, ocupados)) return false;
    for (const auto& [x, y] : rotas)
      if (x < b && a < y && !(x < a && b <= y)) return false;
    return true;
  };
  recorrer(raiz_otra, [&](TSNode n) {
    if (ts_node_is_missing(n)) return false;
    std::uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
    if (!ts_node_has_error(n) && !ts_node_is_extra(n) && es_rescatable(n) &&
        (con_tapadas || !solapa(a, b, tapadas)) && cabe(a, b) && empieza_en_limite(otro, a)) {
      out.push_back(n);
      return false;
    }
    return true;
  });
}

void anotar_tapadas(ast::SemanticNode& def, std::string_view source, const std::vector<Tramo>& tapadas) {
  if (!def.tramo) return;
  ast::SemanticNode* cuerpo = nullptr;
  for (auto& h : def.children)
    if (h.field && *h.field == "body" && h.tramo) cuerpo = &h;
  std::string en_cuerpo, fuera;
  for (const auto& [x, y] : tapadas) {
    if (y <= def.tramo->inicio || x >= def.tramo->fin) continue;
    const std::uint32_t a = std::max(x, def.tramo->inicio), b = std::min(y, def.tramo->fin);
    const bool dentro = cuerpo && a >= cuerpo->tramo->inicio && b <= cuerpo->tramo->fin;
    std::string& t = dentro ? en_cuerpo : fuera;
    t.append(source.substr(a, b - a));
    t.push_back('\n');
  }
  auto hoja = [](std::string texto) {
    ast::SemanticNode n;
    n.kind = kTextoCondicional;
    n.text = texto;
    return n;
  };
  if (!en_cuerpo.empty()) cuerpo->children.push_back(hoja(std::move(en_cuerpo)));
  if (!fuera.empty()) def.children.push_back(hoja(std::move(fuera)));
}

void recolectar_sin_condicionales(TSNode raiz, const std::vector<TSNode>& rescatadas, TSNode raiz_tapada,
                                  std::string_view tapado, const std::vector<Tramo>& tapadas,
                                  std::vector<TSNode>& out) {
  recolectar_de_otra_lectura(raiz, rescatadas, raiz_tapada, tapado, tapadas, false, {}, out);
}

}  // namespace corla_core::parse
