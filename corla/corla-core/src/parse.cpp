// Section index: dialect names and grammars; detection by extension, shebang and
// content; parsing; well-formedness; definition spans; node counting.
#include "corla_core/parse.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <tree_sitter/api.h>

#include "corla_core/ast_tree_sitter.hpp"
#include "format/codec.hpp"
#include "texto_unicode.hpp"

namespace corla_core::parse {
namespace {

// Moves a pre-order walk past the current node's subtree: to its next sibling, else to
// the next sibling of the nearest ancestor that has one. False when the walk is over.
bool siguiente_sin_bajar(TSTreeCursor& cur) {
  while (!ts_tree_cursor_goto_next_sibling(&cur)) {
    if (!ts_tree_cursor_goto_parent(&cur)) return false;
  }
  return true;
}

std::string minusculas_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool empieza(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool termina(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// ---- memory for a parse ----

// Tree-sitter allocates and frees many small nodes per parse. Inside parse_rescatando
// and parse_with, where every tree-sitter object is made and dropped on the calling
// thread, they come from a region of that thread, dropped whole at the end (a free
// there does nothing).
// Past kTopeRegion bytes in one parse the rest comes from malloc, so a huge text does
// not grow a huge region; at most kBloquesGuardados blocks stay for the next parse.
// Outside a region, and for memory not from one, malloc and free serve as usual.
struct Region {
  struct Bloque {
    std::unique_ptr<std::byte[]> datos;
    std::size_t tam = 0;
  };
  std::vector<Bloque> bloques;
  std::size_t actual = 0;  // the block being filled
  std::size_t usado = 0;   // bytes used in it
  std::size_t total = 0;   // bytes handed out in this parse
  bool activa = false;
};
thread_local Region region;
constexpr std::size_t kBloque = std::size_t{1} << 20, kTopeRegion = std::size_t{64} << 20;
constexpr std::size_t kBloquesGuardados = 4, kCabecera = 16;  // the header keeps the size

bool de_region(const void* p) {
  const auto* b = static_cast<const std::byte*>(p);
  for (const auto& x : region.bloques)
    if (b >= x.datos.get() && b < x.datos.get() + x.tam) return true;
  return false;
}

void* sin_memoria(std::size_t n) {
  std::fprintf(stderr, "tree-sitter: sin memoria para %zu bytes\n", n);
  std::abort();
}

void* ts_reservar(std::size_t n) {
  const std::size_t largo = (n + kCabecera + 15) & ~std::size_t{15};
  if (!region.activa || largo < n || region.total + largo > kTopeRegion) {
    void* p = std::malloc(n);
    return p || n == 0 ? p : sin_memoria(n);
  }
  while (region.actual < region.bloques.size() &&
         region.usado + largo > region.bloques[region.actual].tam) {
    ++region.actual;
    region.usado = 0;
  }
  if (region.actual == region.bloques.size()) {
    const std::size_t tam = std::max(kBloque, largo);
    region.bloques.push_back({std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[tam]), tam});
    if (!region.bloques.back().datos) {
      region.bloques.pop_back();
      return sin_memoria(n);
    }
    region.usado = 0;
  }
  std::byte* p = region.bloques[region.actual].datos.get() + region.usado;
  region.usado += largo;
  region.total += largo;
  std::memcpy(p, &n, sizeof n);
  return p + kCabecera;
}

void* ts_reservar_ceros(std::size_t c, std::size_t t) {
  if (t != 0 && c > std::numeric_limits<std::size_t>::max() / t) return sin_memoria(c);
  void* p = ts_reservar(c * t);
  if (p) std::memset(p, 0, c * t);
  return p;
}

void* ts_rehacer(void* p, std::size_t n) {
  if (!p) return ts_reservar(n);
  if (!de_region(p)) {
    void* q = std::realloc(p, n);
    return q || n == 0 ? q : sin_memoria(n);
  }
  std::size_t antes;
  std::memcpy(&antes, static_cast<std::byte*>(p) - kCabecera, sizeof antes);
  void* q = ts_reservar(n);
  if (q) std::memcpy(q, p, std::min(antes, n));
  return q;
}

void ts_soltar(void* p) {
  if (p && !de_region(p)) std::free(p);
}

// Set before main, while one thread runs.
[[maybe_unused]] const bool kAsignador = (ts_set_allocator(ts_reservar, ts_reservar_ceros, ts_rehacer, ts_soltar), true);

// While alive, this thread's tree-sitter memory comes from its region; declared before
// any tree-sitter object of the parse, so it ends after all of them.
struct EnRegion {
  const bool dentro = region.activa;  // nested: the outer one ends the region
  EnRegion() { region.activa = true; }
  EnRegion(const EnRegion&) = delete;
  EnRegion& operator=(const EnRegion&) = delete;
  ~EnRegion() {
    if (dentro) return;
    region.activa = false;
    region.actual = region.usado = region.total = 0;
    if (region.bloques.size() > kBloquesGuardados) region.bloques.resize(kBloquesGuardados);
  }
};

struct Parser {
  TSParser* p = ts_parser_new();
  ~Parser() { ts_parser_delete(p); }
};
struct Arbol {
  TSTree* t;
  ~Arbol() {
    if (t) ts_tree_delete(t);
  }
};

// Parses into a tree-sitter tree; none when the grammar is refused or no tree comes.
std::expected<TSTree*, ParseError> arbol_ts(TSParser* p, const TSLanguage* g,
                                            std::string_view src) {
  if (!g || !ts_parser_set_language(p, g)) return std::unexpected(ParseError::Lenguaje);
  if (src.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ParseError::SinArbol);
  TSTree* t = ts_parser_parse_string(p, nullptr, src.data(), static_cast<std::uint32_t>(src.size()));
  if (!t) return std::unexpected(ParseError::SinArbol);
  return t;
}

}  // namespace

// ---- dialects ----

std::string_view nombre(Dialect d) {
  switch (d) {
    case Dialect::Rust: return "Rust";
    case Dialect::Python: return "Python";
    case Dialect::TypeScript: return "TypeScript";
    case Dialect::JavaScript: return "JavaScript";
    case Dialect::Go: return "Go";
    case Dialect::C: return "C";
  }
  return "?";
}

const TSLanguage* gramatica(Dialect d) {
  switch (d) {
    case Dialect::Rust: return tree_sitter_rust();
    case Dialect::Python: return tree_sitter_python();
    case Dialect::TypeScript: return tree_sitter_typescript();
    case Dialect::JavaScript: return tree_sitter_javascript();
    case Dialect::Go: return tree_sitter_go();
    case Dialect::C: return tree_sitter_c();
  }
  return nullptr;
}

std::string_view texto(ParseError e) {
  switch (e) {
    case ParseError::Lenguaje: return "tree-sitter no pudo configurar el lenguaje";
    case ParseError::SinArbol: return "tree-sitter no produjo árbol para la entrada";
  }
  return "?";
}

// ---- detection ----

std::optional<Dialect> detect_by_extension(std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  std::string e = minusculas_ascii(extension);
  if (e == "rs") return Dialect::Rust;
  if (e == "py" || e == "pyi") return Dialect::Python;
  if (e == "ts") return Dialect::TypeScript;
  if (e == "js" || e == "mjs" || e == "cjs") return Dialect::JavaScript;
  if (e == "go") return Dialect::Go;
  if (e == "c" || e == "h") return Dialect::C;
  return std::nullopt;
}

namespace {

// Splits at runs of Unicode white space.
std::vector<std::string_view> palabras(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, inicio = 0;
  bool dentro = false;
  while (i < s.size()) {
    char32_t c;
    std::size_t len;
    bool espacio = detail::decodificar(s, i, c, len) && detail::es_espacio(c);
    if (!len) len = 1;
    if (espacio) {
      if (dentro) out.push_back(s.substr(inicio, i - inicio));
      dentro = false;
    } else if (!dentro) {
      dentro = true;
      inicio = i;
    }
    i += len;
  }
  if (dentro) out.push_back(s.substr(inicio));
  return out;
}

// Lines split at line feeds, a carriage return before the feed dropped.
template <class F>
void por_linea(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    std::string_view linea;
    if (nl == std::string_view::npos) {
      linea = text.substr(i);
      i = text.size();
    } else {
      linea = text.substr(i, nl - i);
      if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
      i = nl + 1;
    }
    f(linea);
  }
}

}  // namespace

std::optional<Dialect> detect_by_shebang(std::string_view text) {
  std::string_view linea = text.substr(0, text.find('\n'));
  if (linea.size() < text.size() && !linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  if (linea.size() < 2 || !empieza(linea, "#!")) return std::nullopt;
  std::string_view resto = detail::recortar(linea.substr(2));

  std::optional<Dialect> r;
  std::vector<std::string_view> ws;
  for (auto w : palabras(resto))
    if (!empieza(w, "-")) ws.push_back(w);
  if (!ws.empty()) {
    std::string_view interp = ws[0];
    if ((interp == "env" || (interp.size() >= 4 && termina(interp, "/env"))) && ws.size() > 1)
      interp = ws[1];
    std::string n = minusculas_ascii(interp);
    if (auto barra = n.rfind('/'); barra != std::string::npos) n = n.substr(barra + 1);
    if (empieza(n, "python")) r = Dialect::Python;
    else if (n == "bun") r = Dialect::JavaScript;
    else if (n == "tsx" || n == "ts-node") r = Dialect::TypeScript;
    else if (n == "node" || n == "deno") r = Dialect::JavaScript;
    else if (n == "go") r = Dialect::Go;
    else if (n.size() >= 5 && termina(n, "rustc")) r = Dialect::Rust;
  }
  if (resto.find("--ext=ts") != std::string_view::npos || resto.find("--ext ts") != std::string_view::npos)
    r = Dialect::TypeScript;
  return r;
}

std::optional<Dialect> detect_by_content(std::string_view text) {
  if (detail::recortar(text).empty()) return std::nullopt;
  static constexpr Dialect kCandidatos[5] = {Dialect::Rust, Dialect::Python, Dialect::TypeScript,
                                             Dialect::JavaScript, Dialect::Go};
  static const std::vector<std::string_view> kMarcas[5] = {
      {"fn ", "pub fn ", "pub(crate) fn ", "impl ", "use ", "mod ", "let ", "struct ", "enum ", "trait "},
      {"def ", "class ", "import ", "from ", "elif ", "async def "},
      {"interface ", "type ", "enum "},
      {"function ", "const ", "let ", "var ", "export ", "import {"},
      {"func ", "package ", "import ("},
  };
  std::array<std::uint64_t, 5> cuenta{};
  por_linea(text, [&](std::string_view linea) {
    linea = detail::recortar_inicio(linea);
    if (linea.size() < 3) return;
    for (int k = 0; k < 5; ++k) {
      bool si = false;
      for (auto m : kMarcas[k]) si = si || empieza(linea, m);
      if (k == 4 && empieza(linea, "type ") && linea.find(" struct ") != std::string_view::npos)
        si = true;
      if (si) ++cuenta[k];
    }
  });
  std::uint64_t max = 0;
  for (auto c : cuenta) max = c > max ? c : max;
  if (max == 0) return std::nullopt;
  std::vector<Dialect> empatados;
  for (int k = 0; k < 5; ++k)
    if (cuenta[k] == max) empatados.push_back(kCandidatos[k]);
  if (empatados.size() == 1) return empatados[0];

  std::optional<Dialect> mejor;
  float mejor_ratio = 0;
  for (Dialect d : empatados) {
    Parser p;
    auto t = arbol_ts(p.p, gramatica(d), text);
    if (!t) continue;
    Arbol a{*t};
    std::uint64_t errores = 0, total = 0;
    walk_count(ts_tree_root_node(a.t), errores, total);
    if (total == 0) continue;
    float ratio = static_cast<float>(errores) / static_cast<float>(total);
    if (!mejor || ratio < mejor_ratio) {
      mejor = d;
      mejor_ratio = ratio;
    }
  }
  if (mejor && mejor_ratio <= 0.05f) return mejor;
  return std::nullopt;
}

void walk_count(TSNode node, std::uint64_t& errores, std::uint64_t& total) {
  TSTreeCursor cur = ts_tree_cursor_new(node);
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&cur);
    ++total;
    if (std::strcmp(ts_node_type(n), "ERROR") == 0) ++errores;
    if (ts_tree_cursor_goto_first_child(&cur)) continue;
    if (!siguiente_sin_bajar(cur)) break;
  }
  ts_tree_cursor_delete(&cur);
}

// ---- parsing ----

Resultado parse_with(const TSLanguage* grammar, std::string_view source) {
  EnRegion en_region;
  std::expected<TSTree*, ParseError> t;
  {
    // The parser's stacks and pools are released before the syntax tree is built.
    Parser p;
    t = arbol_ts(p.p, grammar, source);
  }
  if (!t) return std::unexpected(t.error());
  // A flat copy first, then the parser's tree goes: the syntax tree is built without it.
  ast::Plano plano;
  {
    Arbol a{*t};
    plano = ast::aplanar(ts_tree_root_node(a.t));
  }
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
  return ast::raiz_desde_plano(std::move(plano), grammar, bytes);
}

std::expected<ParseRescatado, ParseError> parse_rescatando(Dialect d, std::string_view source) {
  EnRegion en_region;
  const TSLanguage* grammar = gramatica(d);
  std::expected<TSTree*, ParseError> t;
  {
    Parser p;
    t = arbol_ts(p.p, grammar, source);
  }
  if (!t) return std::unexpected(t.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
  ParseRescatado out;
  ast::Plano plano;
  {
    Arbol a{*t};
    TSNode raiz = ts_tree_root_node(a.t);
    std::vector<TSNode> nodos;
    std::vector<Tramo> caidas;
    recolectar_rescatables(raiz, source, nodos, out.regiones, out.sin_rescate, &caidas);
    // C: the parse of the text with one branch of each conditional kept, then the one with
    // every conditional line blanked, and the nodes taken from each.
    std::vector<Tramo> podadas, tapadas;
    std::string podado, tapado;
    Arbol b{nullptr}, c{nullptr};
    std::vector<TSNode> de_podado, de_tapado;
    if (d == Dialect::C && ts_node_has_error(raiz)) {
      podado = con_una_rama(source, podadas);
      if (!podadas.empty()) {
        Parser p;
        if (auto t2 = arbol_ts(p.p, grammar, podado)) {
          b.t = *t2;
          recolectar_de_otra_lectura(raiz, nodos, ts_tree_root_node(b.t), podado, podadas, true, {}, de_podado);
        }
        tapado = sin_condicionales(source, tapadas);
        std::vector<Tramo> tomadas;
        for (TSNode n : de_podado) tomadas.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
        Parser q;
        if (auto t3 = arbol_ts(q.p, grammar, tapado)) {
          c.t = *t3;
          recolectar_de_otra_lectura(raiz, nodos, ts_tree_root_node(c.t), tapado, tapadas, false, tomadas,
                                     de_tapado);
        }
      }
    }
    auto como_bytes = [](const std::string& texto) {
      return std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size());
    };
    enum class De : std::uint8_t { Plano, Podado, Tapado };
    std::vector<std::pair<TSNode, De>> todos;
    for (TSNode n : nodos) todos.emplace_back(n, De::Plano);
    for (TSNode n : de_podado) todos.emplace_back(n, De::Podado);
    for (TSNode n : de_tapado) todos.emplace_back(n, De::Tapado);
    std::ranges::sort(todos, {}, [](const auto& x) { return ts_node_start_byte(x.first); });
    out.rescatadas.reserve(todos.size());
    for (const auto& [n, de] : todos) {
      const auto fuente = de == De::Plano ? bytes : como_bytes(de == De::Podado ? podado : tapado);
      out.rescatadas.push_back(ast::build(n, fuente, std::nullopt, ts_node_start_byte(n)));
      if (de == De::Podado) anotar_tapadas(out.rescatadas.back(), source, podadas);
    }
    // A dropped region is covered when what the rescued definitions leave of it holds no
    // "(" or "{": a stray brace, a lone keyword or type names no definition.
    out.sin_rescate = 0;
    for (const auto& [x, y] : caidas) {
      bool cubierta = true;
      std::uint32_t i = x;
      for (const auto& [n, de] : todos) {  // in document order, disjoint
        const std::uint32_t desde = ts_node_start_byte(n), hasta = ts_node_end_byte(n);
        if (hasta <= i || desde >= y) continue;
        if (desde > i && source.substr(i, desde - i).find_first_of("({") != std::string_view::npos) cubierta = false;
        i = std::max(i, hasta);
      }
      if (i < y && source.substr(i, y - i).find_first_of("({") != std::string_view::npos) cubierta = false;
      if (!cubierta) ++out.sin_rescate;
    }
    plano = ast::aplanar(raiz);
  }
  out.arbol = ast::raiz_desde_plano(std::move(plano), grammar, bytes);
  return out;
}

Resultado parse_with(const TSLanguage* grammar, std::span<const std::uint8_t> source) {
  return parse_with(grammar, std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
}

Resultado rust(std::string_view s) { return parse_with(tree_sitter_rust(), s); }
Resultado python(std::string_view s) { return parse_with(tree_sitter_python(), s); }
Resultado typescript(std::string_view s) { return parse_with(tree_sitter_typescript(), s); }
Resultado javascript(std::string_view s) { return parse_with(tree_sitter_javascript(), s); }
Resultado go(std::string_view s) { return parse_with(tree_sitter_go(), s); }
Resultado c(std::string_view s) { return parse_with(tree_sitter_c(), s); }

Resultado parse(Dialect d, std::string_view source) { return parse_with(gramatica(d), source); }

bool bien_formado(Dialect d, std::string_view source) {
  Parser p;
  auto t = arbol_ts(p.p, gramatica(d), source);
  if (!t) return false;
  Arbol a{*t};
  return !ts_node_has_error(ts_tree_root_node(a.t));
}

// ---- definition spans ----

namespace {

bool es_definicion(std::string_view k) {
  return termina(k, "_item") || termina(k, "_definition") || termina(k, "_declaration") ||
         k == "type_spec";
}

std::optional<TSNode> nodo_nombre(TSNode n) {
  TSNode nombre = ts_node_child_by_field_name(n, "name", 4);
  if (!ts_node_is_null(nombre)) return nombre;
  TSNode d = ts_node_child_by_field_name(n, "declarator", 10);
  for (int examinados = 1; !ts_node_is_null(d); ++examinados) {
    std::string_view k = ts_node_type(d);
    if (k == "identifier" || k == "type_identifier") return d;
    if (examinados == 10) break;
    d = ts_node_child_by_field_name(d, "declarator", 10);
  }
  return std::nullopt;
}

}  // namespace

// Depth first, parents before children; every child visited whether or not its parent
// was a definition.
void recolectar_spans(TSNode raiz, std::string_view src, std::vector<DefinitionSpan>& out) {
  TSTreeCursor cur = ts_tree_cursor_new(raiz);
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&cur);
    if (es_definicion(ts_node_type(n))) {
      if (auto nom = nodo_nombre(n)) {
        std::uint32_t a = ts_node_start_byte(*nom), b = ts_node_end_byte(*nom);
        if (b <= src.size() && a <= b) {
          std::string_view texto_nombre = src.substr(a, b - a);
          if (codec::utf8_valido(texto_nombre))
            out.push_back({std::string(texto_nombre), ts_node_start_byte(n), ts_node_end_byte(n)});
        }
      }
    }
    if (ts_tree_cursor_goto_first_child(&cur)) continue;
    if (!siguiente_sin_bajar(cur)) break;
  }
  ts_tree_cursor_delete(&cur);
}

std::vector<DefinitionSpan> spans_definiciones(Dialect d, std::string_view source) {
  std::vector<DefinitionSpan> out;
  Parser p;
  auto t = arbol_ts(p.p, gramatica(d), source);
  if (!t) return out;
  Arbol a{*t};
  recolectar_spans(ts_tree_root_node(a.t), source, out);
  return out;
}

}  // namespace corla_core::parse
