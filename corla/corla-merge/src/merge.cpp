// Sections: merged nodes and conflicts / moves and gaps / ordered merge of children /
// order-insensitive merge of a file's top level / fusionar and merge3 / public helpers.
#include "corla_merge/merge.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "corla_core/alpha.hpp"
#include "corla_merge/lineas.hpp"
#include "memo.hpp"

namespace corla_merge {

valor::ValorConflictuado<std::vector<SemanticNode>> Conflicto::a_valor() const {
  return valor::ValorConflictuado<std::vector<SemanticNode>>::conflicto3(base, izquierda, derecha);
}

std::vector<std::size_t> hijo_de(const std::vector<std::size_t>& ruta, std::size_t indice) {
  std::vector<std::size_t> r = ruta;
  r.push_back(indice);
  return r;
}

// Merge levels run on the caller's stack, and stack allowed per level past them (a level
// is a few frames of the merge; more under the sanitizers).
constexpr std::size_t kNivelesDirectos = 200;
constexpr std::size_t kPilaPorNivel = 16 * 1024;

Mapa mapa_de(std::size_t n, const Pares& pares) {
  Mapa m(n);
  for (auto [b, k] : pares) m[b] = k;
  return m;
}

namespace {

using detalle::Memo;
using Lista = std::span<const SemanticNode>;

// Which of a side's `n` children the map `m` pairs with a base child.
std::vector<bool> pareados(std::size_t n, const Mapa& m) {
  std::vector<bool> r(n, false);
  for (const auto& k : m)
    if (k) r[*k] = true;
  return r;
}

// A node rebuilt from a base node: its kind, field, text and span, the given children,
// changed state (no span when the base node had none).
SemanticNode nodo_fusionado(const SemanticNode& base, std::vector<SemanticNode> hijos) {
  SemanticNode n;
  n.kind = base.kind;
  n.field = base.field;
  n.text = base.text;
  n.tramo = base.tramo;
  if (n.tramo) n.tramo->modificado = true;
  n.children = std::move(hijos);
  return n;
}

// First untaken side index, ascending, whose bucket key matches and `igual` holds. The
// cursor of a bucket only skips taken entries, which stay taken.
struct Cubetas {
  struct Cubeta {
    std::vector<std::size_t> indices;
    std::size_t cursor = 0;
  };
  template <class K>
  std::optional<std::size_t> primero(std::unordered_map<K, Cubeta>& mapa, const K& k, std::vector<bool>& tomado,
                                     auto&& igual) {
    auto it = mapa.find(k);
    if (it == mapa.end()) return std::nullopt;
    Cubeta& c = it->second;
    while (c.cursor < c.indices.size() && tomado[c.indices[c.cursor]]) ++c.cursor;
    for (std::size_t p = c.cursor; p < c.indices.size(); ++p) {
      std::size_t j = c.indices[p];
      if (!tomado[j] && igual(j)) return j;
    }
    return std::nullopt;
  }
};

std::unordered_map<std::uint64_t, Cubetas::Cubeta> cubetas_hash(Lista lado, Memo& memo) {
  std::unordered_map<std::uint64_t, Cubetas::Cubeta> m;
  for (std::size_t j = 0; j < lado.size(); ++j) m[memo.hash(lado[j])].indices.push_back(j);
  return m;
}

std::unordered_map<std::string, Cubetas::Cubeta> cubetas_clave(Lista lado, Memo& memo) {
  std::unordered_map<std::string, Cubetas::Cubeta> m;
  for (std::size_t j = 0; j < lado.size(); ++j)
    if (const auto& k = memo.clave(lado[j])) m[*k].indices.push_back(j);
  return m;
}

// ---- moves and gaps ----

// With `notas` (one per child of each list, as the ordered pairing takes them), a copy
// whose line says something else is no move: it is another child renumbered onto this
// one's value.
Pares movimientos_con(Lista base, Lista lado, const Mapa& mapa, Memo& memo,
                      std::span<const std::string_view> notas_base = {},
                      std::span<const std::string_view> notas_lado = {}) {
  const bool con_notas = notas_base.size() == base.size() && notas_lado.size() == lado.size();
  std::vector<bool> tomado(lado.size(), false);
  std::vector<std::size_t> huerfanos;
  for (std::size_t b = 0; b < base.size(); ++b) {
    if (mapa[b]) tomado[*mapa[b]] = true;
    else huerfanos.push_back(b);
  }
  Pares movs;
  if (huerfanos.empty()) return movs;
  Cubetas cub;
  auto por_hash = cubetas_hash(lado, memo);
  std::vector<bool> movido(base.size(), false);
  for (std::size_t b : huerfanos) {
    auto j = cub.primero(por_hash, memo.hash(base[b]), tomado,
                         [&](std::size_t k) {
                           return (!con_notas || notas_base[b] == notas_lado[k]) && memo.iguales(base[b], lado[k]);
                         });
    if (j) {
      movs.emplace_back(b, *j);
      tomado[*j] = true;
      movido[b] = true;
    }
  }
  bool hace_falta = false;
  for (std::size_t b : huerfanos) hace_falta = hace_falta || (!movido[b] && memo.clave(base[b]));
  if (hace_falta) {
    auto por_clave = cubetas_clave(lado, memo);
    for (std::size_t b : huerfanos) {
      if (movido[b]) continue;
      const auto& k = memo.clave(base[b]);
      if (!k) continue;
      auto j = cub.primero(por_clave, *k, tomado, [](std::size_t) { return true; });
      if (j) {
        movs.emplace_back(b, *j);
        tomado[*j] = true;
      }
    }
  }
  return movs;
}

// Gap items as indices: a moved base child, or a side child only that side has.
struct Item {
  bool movido;
  std::size_t indice;  // base index when moved, side index otherwise
};

std::vector<std::vector<Item>> agregados_con(std::size_t n, std::size_t m, const Mapa& mapa, const Pares& movs) {
  std::vector<std::optional<std::size_t>> pareado(m), movido(m);
  for (std::size_t b = 0; b < n; ++b)
    if (mapa[b]) pareado[*mapa[b]] = b;
  for (auto [b, k] : movs) movido[k] = b;
  std::vector<std::vector<Item>> ag(n + 1);
  std::size_t g = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (pareado[k]) g = *pareado[k] + 1;
    else if (movido[k]) ag[g].push_back({true, *movido[k]});
    else ag[g].push_back({false, k});
  }
  return ag;
}

// ---- bytes of a node ----

// No "ERROR" node and no missing token (a leaf of no bytes) anywhere in the tree.
bool sin_errores(const SemanticNode& raiz) {
  std::vector<const SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->kind == "ERROR") return false;
    if (n->children.empty() && n->text && n->text->empty()) return false;
    for (const auto& c : n->children) pila.push_back(&c);
  }
  return true;
}

// Kinds that hold a list of statements or items: the merge descends through a node that
// changed on both sides only when one of these lies within it. Anything else (a simple
// statement, an expression) that both sides changed is merged as text, by lines.
bool es_contenedor(std::string_view k) {
  return k == "source_file" || k == "program" || k == "module" || k == "translation_unit" ||
         k.find("block") != std::string_view::npos || k.find("body") != std::string_view::npos ||
         k == "compound_statement" || k.ends_with("declaration_list") || k.starts_with("preproc_if") ||
         k == "preproc_else" || k == "preproc_elif";
}

bool contiene_contenedor(const SemanticNode& raiz) {
  std::vector<const SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (es_contenedor(n->kind)) return true;
    for (const auto& c : n->children) pila.push_back(&c);
  }
  return false;
}

// An "if" whose else branch is another "if" of its kind (directly, or in an else clause).
bool cadena_else_if(const SemanticNode& n) {
  const std::string_view k = n.kind;
  if (!k.ends_with("if_statement") && !k.ends_with("if_expression")) return false;
  for (const auto& c : n.children) {
    if (c.kind == n.kind) return true;
    if (c.kind == "else_clause")
      for (const auto& g : c.children)
        if (g.kind == n.kind) return true;
  }
  return false;
}

// Whitespace-only differences are incidental to edits nearby; anything else in the
// trivia (a comment) is content.
bool mismo_sin_espacios(std::string_view a, std::string_view b) {
  auto sig = [](std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  std::size_t i = 0, j = 0;
  for (;;) {
    sig(a, i);
    sig(b, j);
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
}

// Spacing before a node that differs only in the blank lines above it: the node's own
// line starts as it did (same indent, still on a line of its own).
bool solo_lineas_en_blanco(std::string_view antes, std::string_view ahora) {
  auto ultima_linea = [](std::string_view t) {
    const std::size_t p = t.rfind('\n');
    return p == std::string_view::npos ? t : t.substr(p + 1);
  };
  return mismo_sin_espacios(antes, ahora) && ultima_linea(antes) == ultima_linea(ahora) &&
         (antes.find('\n') == std::string_view::npos) == (ahora.find('\n') == std::string_view::npos);
}

// Calls `f` with every word that could be a name in a text: runs of letters, digits, '_'
// and '$' that do not start with a digit (wider than the identifiers: comments, strings
// and properties count); stops when `f` returns true.
template <class F>
bool por_palabra(std::string_view t, F&& f) {
  auto letra = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t i = 0; i < t.size();) {
    if (!letra(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && letra(t[j])) ++j;
    if ((t[i] < '0' || t[i] > '9') && f(t.substr(i, j - i))) return true;
    i = j;
  }
  return false;
}

// Calls `f` with the name of every plain identifier in a subtree; a node merged as text
// whose structure is not known (a leaf without text that renders from `extra`) gives
// every word of its text instead. Stops when `f` returns true.
template <class F>
bool por_identificador(const SemanticNode& raiz, std::string_view extra, F&& f) {
  std::vector<const SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->children.empty()) {
      if (n->text) {
        if (n->kind == "identifier" && f(std::string_view(*n->text))) return true;
      } else if (n->tramo && n->tramo->fuente == kFuenteExtra && n->tramo->fin <= extra.size() &&
                 n->tramo->inicio <= n->tramo->fin) {
        if (por_palabra(extra.substr(n->tramo->inicio, n->tramo->fin - n->tramo->inicio), f)) return true;
      }
      continue;
    }
    for (const auto& c : n->children) pila.push_back(&c);
  }
  return false;
}

// The merge by lines of one node's text both sides changed; nothing when the sides'
// changes overlap or touch and differ.
std::optional<std::string> fusionar_lineas(std::string_view base, std::string_view izquierda,
                                           std::string_view derecha) {
  auto m = merge_lineas(base, izquierda, derecha, Rotulos{});
  if (m.conflictos != 0) return std::nullopt;
  return std::move(m.texto);
}

// The three-way choice of one piece of text; by lines when both sides changed it.
std::optional<std::string> tres_vias(std::string_view b, std::string_view l, std::string_view r) {
  if (l == b) return std::string(r);
  if (r == b || l == r) return std::string(l);
  return fusionar_lineas(b, l, r);
}

// ---- the merge ----

// Names each side took out of a merged node altogether, and whether the merged node
// still mentions one of them.
struct Faltan {
  std::unordered_set<std::string_view> lado[2];  // left, right
  bool reintroducido = false;
};

class Fusion {
 public:
  // `fuentes`: the three texts the input trees' spans point into (base, left, right), or
  // empty for a merge of trees alone, which compares structure only.
  Fusion(std::vector<std::size_t>& ruta, std::vector<std::size_t>& rr, std::vector<Conflicto>& c,
         std::span<const std::string_view> fuentes = {})
      : ruta_(ruta), rr_(rr), conflictos_(c) {
    if (fuentes.size() == 3)
      for (std::size_t i = 0; i < 3; ++i) fuentes_[i] = fuentes[i];
    con_bytes_ = fuentes.size() == 3;
  }

  SemanticNode fusionar(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r) {
    faltan_ultimo_.reset();
    const bool forzado = std::exchange(forzar_conflicto_, false);
    const bool forzado_con_trivia = std::exchange(forzar_con_trivia_, false);
    // Spacing the list merged with a side's additions before this node (set for it alone).
    std::optional<std::string> impuesta = std::move(trivia_impuesta_);
    trivia_impuesta_.reset();
    if (!con_bytes_ || !b.tramo || !l.tramo || !r.tramo) return fusionar_arbol(b, l, r);
    auto pb = piezas(b), pl = piezas(l), pr = piezas(r);
    if (!pb || !pl || !pr) return fusionar_arbol(b, l, r);
    // A side changed the node's inner bytes when its structure or any byte differs:
    // structural equality alone would miss a comment or a re-indent.
    const bool el = memo_.iguales(b, l), er = memo_.iguales(b, r);
    const bool il = !(el && pl->interior == pb->interior);
    const bool ir = !(er && pr->interior == pb->interior);
    auto trivia = impuesta ? impuesta : tres_vias(pb->trivia, pl->trivia, pr->trivia);
    // A conflict the list around the node decided on is that list's, like one in a list.
    if (!trivia || forzado_con_trivia) {
      SemanticNode n = conflicto_nodo(b, l, r, true);
      conflictos_.back().con_trivia = true;
      return n;
    }
    if (forzado) return con_trivia(conflicto_nodo(b, l, r, true), *trivia);
    // New spacing before a node whose lines the other side changed may not fit them (a
    // re-indent of the first line only of what is now several): merged by lines whole.
    // Blank lines added or taken before the node with its own line's indent as it was
    // (a line emptied above it) re-indent nothing: the spacing is chosen on its own.
    auto ultima_linea = [](std::string_view t) {
      const std::size_t p = t.rfind('\n');
      return p == std::string_view::npos ? t : t.substr(p + 1);
    };
    auto reespaciado_sobre = [&](const Piezas& espacio, const Piezas& dueno) {
      return espacio.trivia != pb->trivia && mismo_sin_espacios(pb->trivia, espacio.trivia) &&
             (ultima_linea(espacio.trivia) != ultima_linea(pb->trivia) ||
              (espacio.trivia.find('\n') == std::string_view::npos) != (pb->trivia.find('\n') == std::string_view::npos)) &&
             (dueno.interior.find('\n') != std::string_view::npos ||
              pb->interior.find('\n') != std::string_view::npos);
    };
    if ((!ir && il && reespaciado_sobre(*pr, *pl)) || (!il && ir && reespaciado_sobre(*pl, *pr))) {
      auto texto = fusionar_lineas(std::string(pb->trivia) + std::string(pb->interior),
                                            std::string(pl->trivia) + std::string(pl->interior),
                                            std::string(pr->trivia) + std::string(pr->interior));
      if (!texto) return conflicto_nodo(b, l, r);
      return texto_fijo(il ? l : r, "", *texto);
    }
    if (!ir) return marcar_salto(con_trivia(l, *trivia), *trivia, b, l, r);
    if (!il) return marcar_salto(con_trivia(r, *trivia), *trivia, b, l, r);
    if (pl->interior == pr->interior && memo_.iguales(l, r)) return con_trivia(l, *trivia);
    // An else-if chain is a list of branches that the tree nests, each in the one before:
    // a branch inserted on one side shifts every later one a level, and pairing by level
    // would match each with the wrong branch. Its lines merge instead, when they do.
    if (cadena_else_if(b) && (cadena_else_if(l) || cadena_else_if(r))) {
      auto texto = fusionar_lineas(pb->interior, pl->interior, pr->interior);
      if (texto && !reintroduce_nombre(b, l, r, *texto)) {
        opacos_.push_back(rr_);
        SemanticNode forma;
        forma.kind = l.kind;
        forma.field = l.field;
        return texto_fijo(forma, *trivia, *texto);
      }
    }
    if (misma_forma(b, l) && misma_forma(b, r) && !b.children.empty() && !l.children.empty() &&
        !r.children.empty() && profundidad_ < kMaxProfundidad && contiene_contenedor(b)) {
      auto cola = tres_vias(pb->cola, pl->cola, pr->cola);
      if (cola) {
        const std::size_t antes = conflictos_.size();
        ++profundidad_;
        // Spacing changed before the node is the indentation of its first child where
        // blocks are set by indentation; a space added or taken within a line (before a
        // '{') indents nothing.
        auto reesp = [&](const Piezas& p) {
          return p.trivia != pb->trivia && mismo_sin_espacios(pb->trivia, p.trivia) &&
                 (p.trivia.find('\n') != std::string_view::npos || pb->trivia.find('\n') != std::string_view::npos);
        };
        Faltan faltan;
        const std::size_t opacos_antes = opacos_.size();
        SemanticNode n = hijos(b, l, r, b.kind == "source_file", reesp(*pl), reesp(*pr), &faltan);
        --profundidad_;
        // A list's conflicts stay the list's: the text around them is no finer a merge.
        if (es_contenedor(b.kind)) {
          if (conflictos_.size() > antes) en_lista_ = conflictos_.size();
        } else if (conflictos_.size() > antes && en_lista_ <= antes &&
                   por_lineas_en_vez(b, l, r, *pb, *pl, *pr, *trivia, antes, opacos_antes, n)) {
          return n;
        }
        if (conflictos_.size() == antes && faltan.reintroducido) return con_trivia(conflicto_nodo(b, l, r), *trivia);
        faltan_ultimo_ = std::move(faltan);
        return con_trivia_y_cola(std::move(n), *trivia, *cola);
      }
    }
    // Both changed a node that is not a list of statements: its text merges by lines, or
    // the node is a conflict.
    // The spacing and comments before it merged: they stand before the block, not lost
    // with the side's own that the merged tree holds in its place.
    auto texto = fusionar_lineas(pb->interior, pl->interior, pr->interior);
    if (!texto || reintroduce_nombre(b, l, r, *texto)) return con_trivia(conflicto_nodo(b, l, r), *trivia);
    // The structure is the one side's that changed it; when both did, it is known only by
    // reading the text back: the node keeps its kind and field alone and is left out of
    // that comparison.
    if (el || er) return texto_fijo(el ? r : l, *trivia, *texto);
    opacos_.push_back(rr_);
    SemanticNode forma;
    forma.kind = l.kind;
    forma.field = l.field;
    return texto_fijo(forma, *trivia, *texto);
  }

  std::string& extra() { return extra_; }
  std::vector<std::vector<std::size_t>>& opacos() { return opacos_; }

 private:
  // The structure-only merge (no source texts).
  SemanticNode fusionar_arbol(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r) {
    if (memo_.iguales(l, r)) return l;
    if (memo_.iguales(b, l)) return r;
    if (memo_.iguales(b, r)) return l;
    if (misma_forma(b, l) && misma_forma(b, r) && profundidad_ < kMaxProfundidad) {
      ++profundidad_;
      SemanticNode n = hijos(b, l, r, b.kind == "source_file");
      --profundidad_;
      return n;
    }
    return conflicto_nodo(b, l, r);
  }

  // `de_lista`: the list around the node decided on the conflict.
  SemanticNode conflicto_nodo(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r,
                              bool de_lista = false) {
    conflictos_.push_back(Conflicto{ruta_, {b}, {l}, {r}, rr_, 1, {}, {}});
    if (de_lista || es_contenedor(b.kind)) en_lista_ = conflictos_.size();
    return l;
  }

  // ---- bytes ----

  struct Piezas {
    std::string_view trivia;    // before the node
    std::string_view interior;  // the node's own range
    std::string_view cola;      // after its last child, within its range
  };

  // An expression both sides changed whose merge by parts conflicted where no list had a
  // say (a call turned into another around the same arguments: the parts no longer line
  // up) merges by lines instead, as one without a list in it does: when they merge and
  // bring back no name a side took out, `n` becomes that text, the conflicts and opaque
  // nodes its parts added (past `conflictos_antes`, `opacos_antes`) are dropped, and the
  // answer is true. Kept out of fusionar's frame, which every level of a deep tree holds.
  [[gnu::noinline]] bool por_lineas_en_vez(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r,
                                           const Piezas& pb, const Piezas& pl, const Piezas& pr,
                                           const std::string& trivia, std::size_t conflictos_antes,
                                           std::size_t opacos_antes, SemanticNode& n) {
    auto texto = fusionar_lineas(pb.interior, pl.interior, pr.interior);
    if (!texto || reintroduce_nombre(b, l, r, *texto)) return false;
    conflictos_.resize(conflictos_antes);
    opacos_.resize(opacos_antes);
    opacos_.push_back(rr_);
    SemanticNode forma;
    forma.kind = l.kind;
    forma.field = l.field;
    n = texto_fijo(forma, trivia, *texto);
    return true;
  }

  std::array<std::string_view, 4> todas() const { return {fuentes_[0], fuentes_[1], fuentes_[2], extra_}; }

  // The pieces of an input node (one that renders intact from its source).
  std::optional<Piezas> piezas(const SemanticNode& n) const {
    auto fs = todas();
    auto t = n.trivia_previa(fs);
    auto i = n.tramo_intacto(fs);
    auto c = n.cola(fs);
    if (!t || !i || !c) return std::nullopt;
    return Piezas{*t, *i, *c};
  }

  // The first line of node `n`'s own text, trailing spaces aside (a view into its source);
  // empty when the node has no text of its own there.
  std::string_view primera_linea_de(const SemanticNode& n) const {
    const auto p = piezas(n);
    if (!p) return {};
    std::string_view linea = p->interior.substr(0, p->interior.find('\n'));
    while (!linea.empty() && (linea.back() == ' ' || linea.back() == '\t' || linea.back() == '\r'))
      linea.remove_suffix(1);
    return linea;
  }

  // Same structure and, with texts, the same bytes (comments excepted in the trivia
  // before it, where only whitespace may differ).
  bool sin_cambios(const SemanticNode& b, const SemanticNode& v) {
    if (!memo_.iguales(b, v)) return false;
    if (!con_bytes_) return true;
    auto pb = piezas(b), pv = piezas(v);
    if (!pb || !pv) return true;
    return pb->interior == pv->interior && mismo_sin_espacios(pb->trivia, pv->trivia);
  }

  // Same structure and, with texts, the same bytes, trivia included.
  bool mismos_bytes(const SemanticNode& a, const SemanticNode& b) {
    if (!memo_.iguales(a, b)) return false;
    if (!con_bytes_) return true;
    auto pa = piezas(a), pb = piezas(b);
    if (!pa || !pb) return true;
    return pa->interior == pb->interior && pa->trivia == pb->trivia;
  }

  // A copy of `forma` that renders as `trivia` then `interior`, from the extra text.
  SemanticNode texto_fijo(const SemanticNode& forma, std::string_view trivia, std::string_view interior) {
    SemanticNode n = forma;
    corla_core::ast::TramoFuente t;
    t.fuente = kFuenteExtra;
    t.inicio_trivia = static_cast<std::uint32_t>(extra_.size());
    extra_.append(trivia);
    t.inicio = static_cast<std::uint32_t>(extra_.size());
    extra_.append(interior);
    t.inicio_cola = t.fin = static_cast<std::uint32_t>(extra_.size());
    n.tramo = t;
    return n;
  }

  // An input node with the given trivia before it.
  SemanticNode con_trivia(const SemanticNode& x, const std::string& trivia) {
    auto p = piezas(x);
    if (!p) return x;
    if (p->trivia == trivia) return x;
    std::string interior(p->interior);  // `extra_` may move while it grows
    return texto_fijo(x, trivia, interior);
  }

  // A node rebuilt from its children, with the given trivia before it and tail.
  SemanticNode con_trivia_y_cola(SemanticNode n, const std::string& trivia, const std::string& cola) {
    auto fs = todas();
    auto t = n.trivia_previa(fs);
    auto c = n.cola(fs);
    if (t && c && *t == trivia && *c == cola) return n;
    corla_core::ast::TramoFuente tr;
    tr.fuente = kFuenteExtra;
    tr.modificado = true;
    tr.inicio_trivia = static_cast<std::uint32_t>(extra_.size());
    extra_.append(trivia);
    tr.inicio = tr.inicio_cola = static_cast<std::uint32_t>(extra_.size());
    extra_.append(cola);
    tr.fin = static_cast<std::uint32_t>(extra_.size());
    n.tramo = tr;
    return n;
  }

  // A side took a name out of this node altogether (renamed or removed every use) while
  // the merged node still mentions it: the other side's new code uses a name that no
  // longer means what it meant. This form: the node merged as `texto`.
  bool reintroduce_nombre(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r,
                          std::string_view texto) {
    // Each base name with a mark per side that still mentions it.
    std::unordered_map<std::string_view, std::uint8_t> nb;
    por_identificador(b, {}, [&](std::string_view x) { return nb.try_emplace(x, 0), false; });
    por_identificador(l, {}, [&](std::string_view x) {
      if (auto it = nb.find(x); it != nb.end()) it->second |= 1;
      return false;
    });
    por_identificador(r, {}, [&](std::string_view x) {
      if (auto it = nb.find(x); it != nb.end()) it->second |= 2;
      return false;
    });
    std::unordered_set<std::string_view> quitados;
    for (const auto& [x, marca] : nb)
      if (marca != 3) quitados.insert(x);
    if (quitados.empty()) return false;
    return menciona_quitado(b, l, r, nb, quitados, texto);
  }

  // Whether a line of `texto` mentions a name of `quitados` (each marked in `nb` with the
  // sides that still mention it), other than a line the side that took the name out
  // deleted and the other side holds one more copy of than the base (a line moved, the
  // move split between the sides), where the merged text holds it no more often than the
  // base: that is the base's own use, not a new one.
  bool menciona_quitado(const SemanticNode& b, const SemanticNode& l, const SemanticNode& r,
                        const std::unordered_map<std::string_view, std::uint8_t>& nb,
                        const std::unordered_set<std::string_view>& quitados, std::string_view texto) {
    const auto pb = con_bytes_ ? piezas(b) : std::nullopt, pl = con_bytes_ ? piezas(l) : std::nullopt,
               pr = con_bytes_ ? piezas(r) : std::nullopt;
    auto cuenta = [](std::string_view t, std::string_view linea) { return lineas_iguales(t, linea); };
    std::string_view resto = texto;
    while (!resto.empty()) {
      const std::size_t fin = resto.find('\n');
      const std::string_view linea = resto.substr(0, fin);
      resto.remove_prefix(fin == std::string_view::npos ? resto.size() : fin + 1);
      std::uint8_t lados = 3;
      const bool menciona = por_palabra(linea, [&](std::string_view x) {
        if (!quitados.contains(x)) return false;
        lados &= nb.at(x);
        return lados == 0;
      });
      if (!menciona && lados == 3) continue;
      if (menciona || !pb || !pl || !pr) return true;
      // Every name taken out here kept by the left alone (1) or the right alone (2).
      const std::string_view copia = lados == 1 ? pl->interior : pr->interior;
      const std::string_view borra = lados == 1 ? pr->interior : pl->interior;
      const std::size_t en_base = cuenta(pb->interior, linea);
      if (en_base == 0 || cuenta(borra, linea) >= en_base || cuenta(copia, linea) <= en_base ||
          cuenta(texto, linea) > en_base)
        return true;
    }
    return false;
  }

  // The base children of a list that the side of `mapa` deleted while the other side
  // (`otra`, its list `O`) kept them in place and added one copy of each elsewhere, each
  // with the text of that copy, when the pairing could not have taken the copy for the
  // kept child instead (it would cross another pair): such a child moved, a move split
  // between the sides. Else which of the two the other side added is not known.
  std::vector<std::string_view> movidos_partidos(Lista B, const Mapa& mapa, Lista O, const Mapa& otra) {
    std::vector<std::string_view> out;
    std::vector<bool> tomado(O.size(), false);
    for (const auto& j : otra)
      if (j) tomado[*j] = true;
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (mapa[b] || !otra[b]) continue;
      auto pb = piezas(B[b]), po = piezas(O[*otra[b]]);
      if (!pb || !po || pb->interior != po->interior || B[b].kind != O[*otra[b]].kind) continue;
      std::optional<std::size_t> copia;
      bool otra_copia = false;
      for (std::size_t k = 0; k < O.size() && !otra_copia; ++k) {
        if (tomado[k] || O[k].kind != B[b].kind) continue;
        auto pk = piezas(O[k]);
        if (!pk || pk->interior != pb->interior) continue;
        otra_copia = copia.has_value();
        copia = k;
      }
      if (!copia || otra_copia) continue;
      bool cruza = false;
      for (std::size_t c = 0; c < B.size() && !cruza; ++c)
        if (c != b && otra[c]) cruza = c < b ? *otra[c] > *copia : *otra[c] < *copia;
      if (cruza) out.push_back(pb->interior);
    }
    return out;
  }

  // The names each side took out of a list merged here, less those of a child moved (see
  // movidos_partidos), and whether the merged children mention one of them. Kept out of
  // hijos's frame, which every level of a deep tree holds.
  [[gnu::noinline]] void nombres_quitados(Faltan& faltan, Lista B, Lista I, Lista D, const Mapa& mapa_i,
                                          const Mapa& mapa_d, const std::vector<std::optional<Faltan>>& de_hijo,
                                          const std::vector<SemanticNode>& hijos, bool sin_orden) {
    faltan.lado[0] = quitados_por(B, I, mapa_i, de_hijo, 0);
    faltan.lado[1] = quitados_por(B, D, mapa_d, de_hijo, 1);
    for (int lado = 0; lado < 2; ++lado) {
      auto& f = faltan.lado[lado];
      const Mapa& mapa = lado == 0 ? mapa_i : mapa_d;
      // A child this side deleted that the merge keeps elsewhere, word for word, was
      // moved: its names were not taken out. (In a list of no order the pairing says
      // nothing of which copy is the kept one.)
      const auto movidos = f.empty() || sin_orden
                               ? std::vector<std::string_view>{}
                               : movidos_partidos(B, mapa, lado == 0 ? D : I, lado == 0 ? mapa_d : mapa_i);
      for (const auto& m : hijos) {
        if (f.empty() || movidos.empty()) break;
        auto pm = piezas(m);
        if (pm && std::find(movidos.begin(), movidos.end(), pm->interior) != movidos.end())
          por_identificador(m, extra_, [&](std::string_view x) { return f.erase(x), f.empty(); });
      }
      for (const auto& m : hijos)
        if (!f.empty() && por_identificador(m, extra_, [&](std::string_view x) { return f.contains(x); }) &&
            !solo_en_lineas_movidas(m, f, lado))
          faltan.reintroducido = true;
    }
  }

  // Whether merged child `m` is text the merge made by lines and every line of it that
  // holds a word of `f` (names side `lado`, 0 left, took out) is a line that side deleted
  // and the other holds one more copy of than the base (a line moved inside the child, the
  // move split between the sides): the base's own use. (A whole child a side holds twice
  // is movidos_partidos's to judge.)
  bool solo_en_lineas_movidas(const SemanticNode& m, const std::unordered_set<std::string_view>& f, int lado) {
    if (!con_bytes_ || !m.tramo || m.tramo->fuente != kFuenteExtra) return false;
    const auto pm = piezas(m);
    if (!pm) return false;
    const std::string_view quita = fuentes_[lado + 1], otro = fuentes_[2 - lado];
    std::string_view resto = pm->interior;
    while (!resto.empty()) {
      const std::size_t fin = resto.find('\n');
      const std::string_view linea = resto.substr(0, fin);
      resto.remove_prefix(fin == std::string_view::npos ? resto.size() : fin + 1);
      if (!por_palabra(linea, [&](std::string_view x) { return f.contains(x); })) continue;
      const std::size_t en_base = lineas_iguales(fuentes_[0], linea);
      if (en_base == 0 || lineas_iguales(quita, linea) >= en_base || lineas_iguales(otro, linea) <= en_base)
        return false;
    }
    return true;
  }

  // How many lines of `t` are `linea`, byte for byte.
  static std::size_t lineas_iguales(std::string_view t, std::string_view linea) {
    std::size_t n = 0;
    while (!t.empty()) {
      const std::size_t fin = t.find('\n');
      if (t.substr(0, fin) == linea) ++n;
      t.remove_prefix(fin == std::string_view::npos ? t.size() : fin + 1);
    }
    return n;
  }

  // The names a side took out of a node whose children merged here: those in the base
  // children it changed or deleted (as reported by a child merged below, else by walking
  // it) that none of its children mention. Walks only what changed, and the side's
  // children only while some name is missing.
  std::unordered_set<std::string_view> quitados_por(Lista B, Lista S, const Mapa& mapa,
                                                    const std::vector<std::optional<Faltan>>& de_hijo, int lado) {
    std::unordered_set<std::string_view> faltan;
    auto anotar = [&](std::string_view x) { return faltan.insert(x), false; };
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (de_hijo[b]) faltan.insert(de_hijo[b]->lado[lado].begin(), de_hijo[b]->lado[lado].end());
      else if (!mapa[b] || memo_.hash(B[b]) != memo_.hash(S[*mapa[b]])) por_identificador(B[b], {}, anotar);
    }
    for (std::size_t k = 0; k < S.size() && !faltan.empty(); ++k)
      por_identificador(S[k], {}, [&](std::string_view x) { return faltan.erase(x), faltan.empty(); });
    return faltan;
  }

  // ---- children ----

  // Side child `k` placed in the merged list: the first child of its side, placed after
  // another, takes the spacing (not the comments) its side put before its next child: it
  // had none before it.
  SemanticNode colocado(Lista S, std::size_t k, bool primero) {
    if (primero || k != 0 || S.size() < 2 || !con_bytes_) return S[k];
    auto p = piezas(S[0]), q = piezas(S[1]);
    if (!p || !q || p->trivia.find('\n') != std::string_view::npos) return S[k];
    std::size_t fin = 0;
    while (fin < q->trivia.size() && (q->trivia[fin] == ' ' || q->trivia[fin] == '\t' || q->trivia[fin] == '\n' ||
                                      q->trivia[fin] == '\r'))
      ++fin;
    return con_trivia(S[0], std::string(q->trivia.substr(0, fin)));
  }

  // The child merge of base child `bi` placed at merged position `pos`.
  SemanticNode fusionar_en(std::size_t bi, std::size_t pos, const SemanticNode& b, const SemanticNode& l,
                           const SemanticNode& r) {
    ruta_.push_back(bi);
    rr_.push_back(pos);
    SemanticNode n = fusionar(b, l, r);
    ruta_.pop_back();
    rr_.pop_back();
    if (faltan_hijos_ && faltan_ultimo_) (*faltan_hijos_)[bi] = std::move(*faltan_ultimo_);
    faltan_ultimo_.reset();
    return n;
  }

  // The base list, and the list and map of the side that kept a child.
  struct Guarda {
    Lista base, lado;
    const Mapa* mapa = nullptr;
  };

  // No base child the deleting side took out into a child of its own (`S`, map `m_borra`)
  // that the keeping side changed in its spacing alone: such a child is dropped as
  // unchanged, and with the deleting side's copy taken as the merge that spacing would be
  // lost. (A child changed otherwise is a conflict of its own.)
  bool sin_otros_cambios(Lista S, const Mapa& m_borra, const Guarda& g) {
    std::vector<bool> pareado = pareados(S.size(), m_borra);
    for (std::size_t b = 0; b < g.base.size(); ++b) {
      if (m_borra[b] || !(*g.mapa)[b]) continue;
      const SemanticNode& k = g.lado[*(*g.mapa)[b]];
      if (!sin_cambios(g.base[b], k) || mismos_bytes(g.base[b], k)) continue;
      // Held by kind and bytes: the wrapper gives the copy a field the base child lacks.
      const auto pb = piezas(g.base[b]);
      if (!pb) return false;
      std::vector<const SemanticNode*> pila;
      for (std::size_t j = 0; j < S.size(); ++j)
        if (!pareado[j])
          for (const auto& c : S[j].children) pila.push_back(&c);
      while (!pila.empty()) {
        const SemanticNode* x = pila.back();
        pila.pop_back();
        if (x->kind == g.base[b].kind) {
          const auto px = piezas(*x);
          if (px && px->interior == pb->interior) return false;
        }
        for (const auto& c : x->children) pila.push_back(&c);
      }
    }
    return true;
  }

  // A child one side changed in its spacing alone (`v`, the left's when `es_izquierda`)
  // that the other took out of this list while its text still holds the child's first
  // line, one the base holds once (moved out of the list, as when a block round it was
  // unwrapped, maybe edited there): dropped as unchanged, the spacing change would be lost
  // with no sign of it.
  // Likewise where that spacing change re-indented the comments above it: an edit of them,
  // which dropping the child would lose.
  bool espaciado_de_un_movido(const SemanticNode& b, const SemanticNode& v, bool es_izquierda) {
    if (!con_bytes_) return false;
    const auto pb = piezas(b), pv = piezas(v);
    if (!pb || !pv || pb->trivia == pv->trivia) return false;
    const int otro = es_izquierda ? 2 : 1;
    return comentarios_reindentados(pb->trivia, pv->trivia) || primera_linea_sigue(b, fuentes_[otro]) ||
           linea_no_falta(b, otro);
  }

  // Whether the other side's text (source `otro`) still holds the base child's first line,
  // its indent aside, as many times as the base does: a statement it nested in a block it
  // wrapped round its neighbours is no longer in this list, yet it was not deleted, and a
  // re-indent of it (a short or a repeated line) is an edit that dropping it would lose.
  // A line the side deleted once leaves it fewer copies than the base has.
  bool linea_no_falta(const SemanticNode& b, int otro) {
    const std::string_view linea = primera_linea_de(b);
    if (linea.empty()) return false;
    const auto& cb = cuenta_lineas(0);
    const auto ib = cb.find(linea);
    if (ib == cb.end()) return false;  // the base child does not start its line
    const auto& co = cuenta_lineas(otro);
    const auto io = co.find(linea);
    return io != co.end() && io->second >= ib->second;
  }

  // How many lines of a source hold each text, indent and trailing spaces aside (built
  // when first needed).
  const std::unordered_map<std::string_view, std::size_t>& cuenta_lineas(int f) {
    auto& c = cuenta_lineas_[static_cast<std::size_t>(f)];
    if (c) return *c;
    c.emplace();
    std::string_view t = fuentes_[static_cast<std::size_t>(f)];
    while (!t.empty()) {
      const std::size_t fin = t.find('\n');
      std::string_view l = t.substr(0, fin);
      t.remove_prefix(fin == std::string_view::npos ? t.size() : fin + 1);
      const std::size_t i = l.find_first_not_of(" \t");
      if (i == std::string_view::npos) continue;
      l.remove_prefix(i);
      while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
      ++(*c)[l];
    }
    return *c;
  }

  // Whether the lines holding text (comments) of two runs of trivia differ, in their
  // spacing only when the runs are otherwise alike; the line the node starts on is not one
  // of them.
  static bool comentarios_reindentados(std::string_view a, std::string_view b) {
    auto con_texto = [](std::string_view t) {
      std::vector<std::string_view> out;
      while (true) {
        const std::size_t fin = t.find('\n');
        if (fin == std::string_view::npos) break;  // the node's own line
        const std::string_view l = t.substr(0, fin);
        if (l.find_first_not_of(" \t\r") != std::string_view::npos) out.push_back(l);
        t.remove_prefix(fin + 1);
      }
      return out;
    };
    return con_texto(a) != con_texto(b);
  }

  // Whether the text `fuente` of a side still holds the first line of the base child `b`,
  // a line of 12 bytes or more that the base holds once: a child the side took out of a
  // list but still has elsewhere (moved, perhaps edited there). Shorter or repeated lines
  // say nothing of where it went.
  bool primera_linea_sigue(const SemanticNode& b, std::string_view fuente) {
    const auto pb = piezas(b);
    if (!pb) return false;
    const std::size_t fin = pb->interior.find('\n');
    if (fin == std::string_view::npos || fin < 12) return false;
    const std::string_view linea = pb->interior.substr(0, fin + 1);
    const std::string_view base = fuentes_[0];
    const std::size_t primera = base.find(linea);
    if (primera == std::string_view::npos || base.find(linea, primera + 1) != std::string_view::npos) return false;
    return fuente.find(linea) != std::string_view::npos;
  }

  // One side kept a base child the other deleted: dropped when unchanged, or when the
  // deleting side holds it wrapped in a child of its own (merged there when changed),
  // else a modify/delete conflict that keeps the changed version.
  void uno_solo(std::size_t bi, const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                std::vector<SemanticNode>& hijos, Lista borrador = {}, const Mapa* mapa_borrador = nullptr,
                const Guarda* guarda = nullptr) {
    if (sin_cambios(b, v) && !espaciado_de_un_movido(b, v, es_izquierda)) return;
    if (mapa_borrador && guarda && sin_otros_cambios(borrador, *mapa_borrador, *guarda)) {
      if (envuelto_tal_cual(borrador, *mapa_borrador, b, v, es_izquierda, hijos)) return;
      if (fusionar_envuelto(bi, b, v, es_izquierda, hijos, borrador, *mapa_borrador)) return;
    }
    if (mapa_borrador && guarda && fusionar_copia(bi, b, v, es_izquierda, hijos, borrador, *mapa_borrador, *guarda))
      return;
    if (mapa_borrador && guarda &&
        comentario_de_envuelto(b, v, es_izquierda, hijos, borrador, *mapa_borrador, *guarda))
      return;
    Conflicto c{hijo_de(ruta_, bi), {b}, {}, {}, hijo_de(rr_, hijos.size()), 1, {}, {}};
    (es_izquierda ? c.izquierda : c.derecha).push_back(v);
    // The deleting side took the node's comment with it.
    c.con_trivia = true;
    if (mapa_borrador) (es_izquierda ? c.hueco_derecha : c.hueco_izquierda) = hueco_en(borrador, *mapa_borrador, bi, bi + 1);
    if (modifica_borra_) modifica_borra_->push_back(conflictos_.size());
    conflictos_.push_back(std::move(c));
    hijos.push_back(v);
  }

  // The comments above a definition `b` that one side changed (to `v`) and the other
  // wrapped (as in an export) in its child `k`, its copy there `x`: where `x` has none
  // before it, the wrapper took them, and the changing side's edit of them is an edit of
  // the wrapper's. An empty value when the changing side left them as they were; else the
  // wrapper's place in the merged list and its comments merged; nothing when those do not
  // merge, the copy has comments of its own, or the wrapper is not placed yet.
  struct Envoltorio {
    std::size_t lugar;
    std::string trivia;
  };
  std::optional<std::optional<Envoltorio>> comentario_envuelto(const SemanticNode& b, const SemanticNode& v,
                                                               const SemanticNode& x, std::size_t k, bool es_izquierda,
                                                               const std::vector<SemanticNode>& hijos) {
    const auto pb = piezas(b), pv = piezas(v), px = piezas(x);
    if (!pb || !pv || !px) return std::nullopt;
    if (mismo_sin_espacios(pb->trivia, pv->trivia)) return std::optional<Envoltorio>();
    const auto* lugar = lugar_[es_izquierda ? 1 : 0];
    if (!mismo_sin_espacios(px->trivia, "") || !lugar || k >= lugar->size() || !(*lugar)[k] ||
        *(*lugar)[k] >= hijos.size())
      return std::nullopt;
    const std::size_t p = *(*lugar)[k];
    const auto tw = hijos[p].trivia_previa(todas());
    if (!tw) return std::nullopt;
    auto t = es_izquierda ? tres_vias(pb->trivia, pv->trivia, *tw) : tres_vias(pb->trivia, *tw, pv->trivia);
    if (!t) return std::nullopt;
    return std::optional<Envoltorio>(Envoltorio{p, std::move(*t)});
  }

  // The placed wrapper with the comments merged for it.
  void poner_comentario(std::vector<SemanticNode>& hijos, const Envoltorio& e) {
    SemanticNode& w = hijos[e.lugar];
    if (piezas(w)) {
      w = con_trivia(w, e.trivia);
    } else if (const auto cola = w.cola(todas())) {
      const std::string c(*cola);
      w = con_trivia_y_cola(std::move(w), e.trivia, c);
    }
  }

  // A named definition `v` (the version of the side that kept it) that the other side's
  // list holds, byte for byte, inside a child of its own (a definition it wrapped, as in
  // an export): that side took the node out of the list with the same edit, not deleted it.
  // An edit of the comments above it goes to the wrapper's (comentario_envuelto).
  bool envuelto_tal_cual(Lista S, const Mapa& m, const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                         std::vector<SemanticNode>& hijos) {
    if (!con_bytes_ || !memo_.clave(v)) return false;
    const auto pv = piezas(v);
    if (!pv) return false;
    std::vector<bool> pareado = pareados(S.size(), m);
    // Same kind and bytes: the wrapper gives the copy a field the list's child lacks, so
    // structural equality would not hold.
    for (std::size_t k = 0; k < S.size(); ++k) {
      if (pareado[k]) continue;
      std::vector<const SemanticNode*> pila;
      for (const auto& c : S[k].children) pila.push_back(&c);
      while (!pila.empty()) {
        const SemanticNode* x = pila.back();
        pila.pop_back();
        if (x->kind == v.kind && x->children.size() == v.children.size()) {
          const auto px = piezas(*x);
          if (px && px->interior == pv->interior) {
            const auto e = comentario_envuelto(b, v, *x, k, es_izquierda, hijos);
            if (!e) return false;
            if (*e) poner_comentario(hijos, **e);
            return true;
          }
        }
        for (const auto& c : x->children) pila.push_back(&c);
      }
    }
    return false;
  }

  // The named definition `b` that one side changed (to `v`) and the other took out of the
  // list into a child of its own already placed (wrapped, as in an export), where one
  // definition alone has its kind and name: merged there, in place of its copy.
  bool fusionar_envuelto(std::size_t bi, const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                         std::vector<SemanticNode>& hijos, Lista S, const Mapa& m) {
    const auto* lugar = lugar_[es_izquierda ? 1 : 0];
    if (!con_bytes_ || !lugar || !memo_.clave(b)) return false;
    const std::string clave = *memo_.clave(b);
    std::vector<bool> pareado = pareados(S.size(), m);
    std::optional<std::pair<std::size_t, std::vector<std::size_t>>> sitio;
    std::size_t hallados = 0;
    for (std::size_t k = 0; k < S.size() && hallados < 2; ++k) {
      if (pareado[k]) continue;
      struct Paso {
        const SemanticNode* x;
        std::vector<std::size_t> ruta;
      };
      std::vector<Paso> pila;
      for (std::size_t j = 0; j < S[k].children.size(); ++j) pila.push_back({&S[k].children[j], {j}});
      while (!pila.empty() && hallados < 2) {
        Paso p = std::move(pila.back());
        pila.pop_back();
        if (p.x->kind == b.kind && memo_.clave(*p.x) && *memo_.clave(*p.x) == clave) {
          if (++hallados == 1) sitio.emplace(k, p.ruta);
          continue;
        }
        for (std::size_t j = 0; j < p.x->children.size(); ++j) {
          std::vector<std::size_t> r = p.ruta;
          r.push_back(j);
          pila.push_back({&p.x->children[j], std::move(r)});
        }
      }
    }
    if (hallados != 1) return false;
    return fusionar_en_sitio(bi, b, v, es_izquierda, hijos, S, *sitio);
  }

  // Base child `b`, changed by one side (to `v`), merged in place of its copy inside the
  // other side's child S[sitio.first] (down the path sitio.second), that child already
  // placed in the merged list; false when it is not, or the path leaves its text.
  // With `trivia`, the merged node takes that spacing and the comments above it stay where
  // they are.
  bool fusionar_en_sitio(std::size_t bi, const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                         std::vector<SemanticNode>& hijos, Lista S,
                         const std::pair<std::size_t, std::vector<std::size_t>>& sitio,
                         std::optional<std::string> trivia = std::nullopt) {
    const auto* lugar = lugar_[es_izquierda ? 1 : 0];
    if (!lugar || sitio.first >= lugar->size() || !(*lugar)[sitio.first]) return false;
    const std::uint8_t fuente = es_izquierda ? 2 : 1;
    const SemanticNode* x = &S[sitio.first];
    SemanticNode* w = &hijos[*(*lugar)[sitio.first]];
    std::vector<SemanticNode*> camino{w};
    for (std::size_t j : sitio.second) {
      if (!camino.back()->tramo || camino.back()->tramo->fuente != fuente ||
          j >= camino.back()->children.size() || j >= x->children.size())
        return false;
      x = &x->children[j];
      camino.push_back(&camino.back()->children[j]);
    }
    // Comments above it edited by the changing side go to the wrapper; the copy inside
    // keeps its own spacing there.
    const auto e = trivia ? std::optional<std::optional<Envoltorio>>(std::optional<Envoltorio>())
                          : comentario_envuelto(b, v, *x, sitio.first, es_izquierda, hijos);
    if (!e) return false;
    if (*e) trivia_impuesta_ = std::string(piezas(*x)->trivia);
    if (trivia) trivia_impuesta_ = std::move(trivia);
    ruta_.push_back(bi);
    rr_.push_back(*(*lugar)[sitio.first]);
    rr_.insert(rr_.end(), sitio.second.begin(), sitio.second.end());
    SemanticNode n = es_izquierda ? fusionar(b, v, *x) : fusionar(b, *x, v);
    faltan_ultimo_.reset();
    rr_.resize(rr_.size() - sitio.second.size() - 1);
    ruta_.pop_back();
    n.field = x->field;
    for (std::size_t k = 0; k + 1 < camino.size(); ++k) camino[k]->tramo->modificado = true;
    *camino.back() = std::move(n);
    if (*e) poner_comentario(hijos, **e);
    return true;
  }

  // The one node of `b`'s kind inside the side's children that `m` leaves unpaired (S)
  // whose own text is byte for byte `interior`: that child and the path down to it;
  // nothing when there is none, more than one, or the child holding it has a parse error.
  std::optional<std::pair<std::size_t, std::vector<std::size_t>>> copia_exacta(Lista S, const Mapa& m,
                                                                               const SemanticNode& b,
                                                                               std::string_view interior) {
    std::vector<bool> pareado = pareados(S.size(), m);
    std::optional<std::pair<std::size_t, std::vector<std::size_t>>> sitio;
    std::size_t hallados = 0;
    for (std::size_t k = 0; k < S.size() && hallados < 2; ++k) {
      if (pareado[k]) continue;
      std::vector<std::pair<const SemanticNode*, std::vector<std::size_t>>> pila;
      for (std::size_t j = 0; j < S[k].children.size(); ++j) pila.push_back({&S[k].children[j], {j}});
      while (!pila.empty() && hallados < 2) {
        auto [x, ruta] = std::move(pila.back());
        pila.pop_back();
        if (x->kind == b.kind) {
          const auto px = piezas(*x);
          if (px && px->interior == interior) {
            if (++hallados == 1) sitio.emplace(k, ruta);
            continue;
          }
        }
        for (std::size_t j = 0; j < x->children.size(); ++j) {
          std::vector<std::size_t> r = ruta;
          r.push_back(j);
          pila.push_back({&x->children[j], std::move(r)});
        }
      }
    }
    // A child that holds a parse error may hold the copy only because the text around it
    // no longer closes where it did.
    if (hallados != 1 || !sin_errores(S[sitio->first])) return std::nullopt;
    return sitio;
  }

  // Base child `b`'s text when it spans lines and each of the base's text and the side's
  // (source `otro`) holds it exactly once: a copy the side holds of it elsewhere is it.
  std::optional<std::string_view> texto_unico(const SemanticNode& b, int otro) {
    const auto pb = piezas(b);
    if (!pb || pb->interior.find('\n') == std::string_view::npos) return std::nullopt;
    for (int f : {0, otro}) {
      const std::string_view t = fuentes_[f];
      const std::size_t p = t.find(pb->interior);
      if (p == std::string_view::npos || t.find(pb->interior, p + 1) != std::string_view::npos) return std::nullopt;
    }
    return pb->interior;
  }

  // Whether the side that took base children out of this list (S, map `m`, the left when
  // `borra_izquierda`) holds every one the other side changed (g) byte for byte as it was,
  // once, inside a child of its own (a run of statements wrapped in a new block, the edited
  // one left as it was there), and none of those the other side took out itself is in its
  // text still (its first line, indent aside): a copy of one in the wrapper would outlive
  // that deletion. A child changed in its spacing alone that the merge drops as unchanged
  // fails too. Then each merges in place of its copy; else none does.
  bool copias_completas(Lista S, const Mapa& m, const Guarda& g, bool borra_izquierda) {
    const auto clave = std::tuple{g.base.data(), S.data(), borra_izquierda};
    const auto it = copias_completas_.find(clave);
    if (it != copias_completas_.end() && it->second.first == m && it->second.second.first == *g.mapa)
      return it->second.second.second;
    const bool r = copias_completas_en(S, m, g, borra_izquierda);
    copias_completas_[clave] = {m, {*g.mapa, r}};
    return r;
  }
  bool copias_completas_en(Lista S, const Mapa& m, const Guarda& g, bool borra_izquierda) {
    const int otro = borra_izquierda ? 1 : 2;
    for (std::size_t c = 0; c < g.base.size(); ++c) {
      if (m[c]) continue;
      const SemanticNode& bc = g.base[c];
      if (!(*g.mapa)[c]) {
        if (!borrado_fuera_de(bc, otro)) return false;
        continue;
      }
      const SemanticNode& k = g.lado[*(*g.mapa)[c]];
      if (mismos_bytes(bc, k)) continue;
      if (sin_cambios(bc, k) && !espaciado_de_un_movido(bc, k, !borra_izquierda)) return false;
      const auto t = texto_unico(bc, otro);
      if (!t || !copia_exacta(S, m, bc, *t)) return false;
    }
    return true;
  }

  // Whether base child `bc`, which both sides took out of a list, is gone from the text of
  // source `otro`: its first line (trailing spaces aside) is nowhere in it.
  bool borrado_fuera_de(const SemanticNode& bc, int otro) {
    const std::string_view linea = primera_linea_de(bc);
    return !linea.empty() && fuentes_[otro].find(linea) == std::string_view::npos;
  }

  // Whether `copia` is `texto` re-indented: the same first line, then the same lines each
  // with its indent changed alone.
  static bool reindentado(std::string_view texto, std::string_view copia) {
    auto sin_sangria = [](std::string_view l) {
      const std::size_t i = l.find_first_not_of(" \t");
      return i == std::string_view::npos ? std::string_view() : l.substr(i);
    };
    bool primera = true;
    while (true) {
      const std::size_t ft = texto.find('\n'), fc = copia.find('\n');
      const std::string_view lt = texto.substr(0, ft), lc = copia.substr(0, fc);
      if (primera ? lt != lc : sin_sangria(lt) != sin_sangria(lc)) return false;
      primera = false;
      if (ft == std::string_view::npos || fc == std::string_view::npos) return ft == fc;
      texto.remove_prefix(ft + 1);
      copia.remove_prefix(fc + 1);
    }
  }

  // Whether child `j` of `padre` comes first in it but for punctuation (an opening brace).
  static bool primero_de_lista(const SemanticNode& padre, std::size_t j) {
    for (std::size_t q = 0; q < j; ++q) {
      const SemanticNode& h = padre.children[q];
      if (!h.children.empty()) return false;
      const auto clase = h.kind.str();
      for (char ch : std::string_view(clase))
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') return false;
    }
    return true;
  }

  // A base child one side changed in the comments above it alone (to `v`), that the other
  // took out of this list into a child of its own already placed, where it is that child's
  // first statement somewhere inside, re-indented, with no comments of its own (a run of
  // statements wrapped in a new block, which took the comments above the first): the
  // comments merge with the wrapper's, and the copy inside stands. Only where the base
  // holds the child's first line once and that side's children one such copy, and no child
  // both sides took out is still in that side's text.
  bool comentario_de_envuelto(const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                              std::vector<SemanticNode>& hijos, Lista S, const Mapa& m, const Guarda& g) {
    if (!con_bytes_) return false;
    const auto pb = piezas(b), pv = piezas(v);
    if (!pb || !pv || pv->interior != pb->interior || mismo_sin_espacios(pb->trivia, pv->trivia)) return false;
    const int otro = es_izquierda ? 2 : 1;
    if (!primera_linea_sigue(b, fuentes_[otro])) return false;
    std::vector<bool> pareado = pareados(S.size(), m);
    std::optional<std::pair<std::size_t, const SemanticNode*>> sitio;
    std::size_t hallados = 0;
    for (std::size_t k = 0; k < S.size() && hallados < 2; ++k) {
      if (pareado[k]) continue;
      std::vector<const SemanticNode*> pila{&S[k]};
      while (!pila.empty() && hallados < 2) {
        const SemanticNode* x = pila.back();
        pila.pop_back();
        for (std::size_t j = 0; j < x->children.size(); ++j) {
          const SemanticNode& c = x->children[j];
          const auto pc = c.kind == b.kind ? piezas(c) : std::nullopt;
          if (pc && reindentado(pb->interior, pc->interior)) {
            if (++hallados == 1 && primero_de_lista(*x, j)) sitio.emplace(k, &c);
            continue;
          }
          pila.push_back(&c);
        }
      }
    }
    if (hallados != 1 || !sitio || !sin_errores(S[sitio->first])) return false;
    for (std::size_t c = 0; c < g.base.size(); ++c)
      if (!m[c] && !(*g.mapa)[c] && !borrado_fuera_de(g.base[c], otro)) return false;
    const auto e = comentario_envuelto(b, v, *sitio->second, sitio->first, es_izquierda, hijos);
    if (!e || !*e) return false;
    poner_comentario(hijos, **e);
    return true;
  }

  // A base child one side changed (to `v`) that the other took out of this list, holding
  // its text byte for byte, once, inside a child of its own already placed (statements
  // wrapped in a new block, this one not re-indented there): merged there, in place of its
  // copy, where copias_completas holds for the list.
  bool fusionar_copia(std::size_t bi, const SemanticNode& b, const SemanticNode& v, bool es_izquierda,
                      std::vector<SemanticNode>& hijos, Lista S, const Mapa& m, const Guarda& g) {
    auto c = copia_para(b, v, es_izquierda, S, m, g);
    return c && fusionar_en_sitio(bi, b, v, es_izquierda, hijos, S, c->first, std::move(c->second));
  }

  // Where fusionar_copia merges base child `b` (changed by one side to `v`): the copy's
  // place among the other side's children S and the spacing it takes.
  std::optional<std::pair<std::pair<std::size_t, std::vector<std::size_t>>, std::string>> copia_para(
      const SemanticNode& b, const SemanticNode& v, bool es_izquierda, Lista S, const Mapa& m, const Guarda& g) {
    if (!con_bytes_) return std::nullopt;
    const auto t = texto_unico(b, es_izquierda ? 2 : 1);
    if (!t) return std::nullopt;
    auto sitio = copia_exacta(S, m, b, *t);
    if (!sitio || !copias_completas(S, m, g, !es_izquierda)) return std::nullopt;
    const SemanticNode* x = &S[sitio->first];
    for (std::size_t j : sitio->second) x = &x->children[j];
    auto trivia = trivia_en_copia(b, v, *x);
    if (!trivia) return std::nullopt;
    return std::pair{std::move(*sitio), std::move(*trivia)};
  }

  // Whether base child `bi`, changed by one side (S, map `m`, the left when `es_izquierda`)
  // and taken out of the list by the other (O, map `m_otro`), merges in place of its copy
  // inside one of that side's additions `nuevos` (fusionar_copia): those additions hold it,
  // its spacing change goes with it, and it is no re-indent beside them.
  bool copia_en_nuevos(std::size_t bi, Lista B, Lista S, const Mapa& m, Lista O, const Mapa& m_otro,
                       const std::vector<std::size_t>& nuevos, bool es_izquierda) {
    if (m_otro[bi] || !m[bi]) return false;
    const Guarda g{B, S, &m};
    const auto c = copia_para(B[bi], S[*m[bi]], es_izquierda, O, m_otro, g);
    return c && std::find(nuevos.begin(), nuevos.end(), c->first.first) != nuevos.end();
  }

  // The spacing before the copy `x` (of base child `b`, a side changed to `v`) when it
  // merges in the copy's place: the copy's own where the side left it as it was, the
  // side's where the copy has the base's, and the copy's lines with the side's indent on
  // the node's line where the side changed that indent alone. Nothing otherwise (an edit of
  // the comments above a statement now elsewhere), nor where the copy's own line is
  // indented otherwise than in the base.
  static std::optional<std::string> trivia_en_copia(const Piezas& pb, const Piezas& pv, const Piezas& px) {
    auto partir = [](std::string_view t) {
      const std::size_t p = t.rfind('\n');
      return p == std::string_view::npos ? std::pair{std::string_view(), t} : std::pair{t.substr(0, p + 1), t.substr(p + 1)};
    };
    const auto [cb, sb] = partir(pb.trivia);
    const auto [cv, sv] = partir(pv.trivia);
    const auto [cx, sx] = partir(px.trivia);
    if (sx != sb || cb.empty() || cx.empty()) return std::nullopt;
    if (pv.trivia == pb.trivia) return std::string(px.trivia);
    if (px.trivia == pb.trivia) return std::string(pv.trivia);
    if (cv == cb && sv.find_first_not_of(" \t") == std::string_view::npos) return std::string(cx) + std::string(sv);
    return std::nullopt;
  }
  std::optional<std::string> trivia_en_copia(const SemanticNode& b, const SemanticNode& v, const SemanticNode& x) {
    const auto pb = piezas(b), pv = piezas(v), px = piezas(x);
    if (!pb || !pv || !px) return std::nullopt;
    return trivia_en_copia(*pb, *pv, *px);
  }

  // A side that deleted a child the other changed, and put its own children next to it,
  // replaced it: the conflict covers those children too, so that its sections are the
  // two sides' texts of that place, the base children the merge left out there (that
  // side deleted them too) included in the base's and the other side's. `alta` says which
  // side added each merged child; children another conflict of this list covers stay out.
  void abarcar_altas(const std::vector<std::size_t>& modifica_borra, std::size_t antes,
                     const std::vector<std::pair<int, std::size_t>>& alta, Lista I, Lista D, Lista B,
                     const Mapa& mapa_i, const Mapa& mapa_d,
                     const std::vector<std::pair<std::size_t, std::size_t>>& caidos) {
    if (modifica_borra.empty()) return;
    const std::size_t nivel = rr_.size();
    std::vector<bool> cubierto(alta.size(), false);
    for (std::size_t ci = antes; ci < conflictos_.size(); ++ci) {
      const Conflicto& c = conflictos_[ci];
      if (c.ruta_resultado.size() != nivel + 1) continue;
      for (std::size_t p = c.ruta_resultado.back(); p < c.ruta_resultado.back() + c.ancho && p < alta.size(); ++p)
        cubierto[p] = true;
    }
    for (std::size_t ci : modifica_borra) {
      Conflicto& c = conflictos_[ci];
      const int borra = c.izquierda.empty() ? 1 : 2;
      auto& lista = borra == 1 ? c.izquierda : c.derecha;
      const std::size_t pos = c.ruta_resultado.back();
      std::size_t ini = pos, fin = pos + 1;
      while (ini > 0 && !cubierto[ini - 1] && alta[ini - 1].first == borra) --ini;
      while (fin < alta.size() && !cubierto[fin] && alta[fin].first == borra) ++fin;
      if (ini == pos && fin == pos + 1) continue;
      Lista S = borra == 1 ? I : D;
      // A side read with syntax errors may have swallowed its neighbours into what looks
      // added here: the conflict stays on the child alone.
      bool leido = true;
      for (std::size_t p = ini; leido && p < fin; ++p) leido = p == pos || sin_errores(S[alta[p].second]);
      if (!leido) continue;
      for (std::size_t p = ini; p < fin; ++p)
        if (p != pos) {
          lista.push_back(S[alta[p].second]);
          cubierto[p] = true;
        }
      c.ruta_resultado.back() = ini;
      c.ancho = fin - ini;
      // The left-out base children from the block's start to its end, in place around the
      // kept node: the keeping side's own text of the place holds them.
      const Mapa& m_guarda = borra == 1 ? mapa_d : mapa_i;
      Lista G = borra == 1 ? D : I;
      auto& guarda = borra == 1 ? c.derecha : c.izquierda;
      std::vector<SemanticNode> base_antes, base_despues, guarda_antes, guarda_despues;
      // Only where they are, with the kept node, a run of neighbours in the base and in
      // the keeping side: else the sections would join texts that are not together.
      const std::size_t b_conf = c.ruta.back();
      std::vector<std::size_t> en_base, en_guarda;
      for (auto [p, bi] : caidos)
        if (p >= ini && p <= fin && p <= pos) {
          en_base.push_back(bi);
          if (m_guarda[bi]) en_guarda.push_back(*m_guarda[bi]);
        }
      en_base.push_back(b_conf);
      if (m_guarda[b_conf]) en_guarda.push_back(*m_guarda[b_conf]);
      for (auto [p, bi] : caidos)
        if (p >= ini && p <= fin && p > pos) {
          en_base.push_back(bi);
          if (m_guarda[bi]) en_guarda.push_back(*m_guarda[bi]);
        }
      auto seguidos = [](const std::vector<std::size_t>& v) {
        for (std::size_t k = 1; k < v.size(); ++k)
          if (v[k] != v[k - 1] + 1) return false;
        return true;
      };
      if (seguidos(en_base) && seguidos(en_guarda))
        for (auto [p, bi] : caidos) {
          if (p < ini || p > fin) continue;
          (p <= pos ? base_antes : base_despues).push_back(B[bi]);
          if (m_guarda[bi]) (p <= pos ? guarda_antes : guarda_despues).push_back(G[*m_guarda[bi]]);
        }
      auto rodear = [](std::vector<SemanticNode>& destino, std::vector<SemanticNode>& a, std::vector<SemanticNode>& z) {
        a.insert(a.end(), std::make_move_iterator(destino.begin()), std::make_move_iterator(destino.end()));
        a.insert(a.end(), std::make_move_iterator(z.begin()), std::make_move_iterator(z.end()));
        destino = std::move(a);
      };
      rodear(c.base, base_antes, base_despues);
      rodear(guarda, guarda_antes, guarda_despues);
    }
  }

  // A side that changed a child the other deleted, taking into it neighbours the other
  // left as they were (a block that now follows a case label with no directive between),
  // did not delete those neighbours: the modify/delete conflict covers them too, so the
  // deleting side's section holds its copies of them instead of losing them. A run of
  // such neighbours reaches to the last one carried; what lies between (a line directive
  // the changing side deleted) goes with it.
  void cubrir_llevados(const std::vector<std::size_t>& modifica_borra,
                       const std::vector<std::pair<std::size_t, std::size_t>>& caidos, Lista I, Lista D, Lista B,
                       const Mapa& mapa_i, const Mapa& mapa_d) {
    if (!con_bytes_ || caidos.empty()) return;
    std::vector<bool> caido(B.size(), false);
    for (auto [p, bi] : caidos)
      if (bi < B.size()) caido[bi] = true;
    for (std::size_t ci : modifica_borra) {
      Conflicto& c = conflictos_[ci];
      const bool guarda_izq = !c.izquierda.empty();
      auto& guarda = guarda_izq ? c.izquierda : c.derecha;
      auto& borra = guarda_izq ? c.derecha : c.izquierda;
      if (c.base.size() != 1 || guarda.size() != 1 || !borra.empty() || c.ruta.empty()) continue;
      const Mapa& m_guarda = guarda_izq ? mapa_i : mapa_d;
      const Mapa& m_borra = guarda_izq ? mapa_d : mapa_i;
      Lista S = guarda_izq ? D : I;
      const std::size_t bi = c.ruta.back();
      if (bi >= B.size()) continue;
      // Left as it was by the deleting side and deleted by the changing one.
      auto suelto = [&](std::size_t b) {
        return caido[b] && !m_guarda[b] && m_borra[b] && sin_cambios(B[b], S[*m_borra[b]]);
      };
      const auto en_v = hashes_bajo(guarda[0]);
      auto llevado = [&](std::size_t b) { return en_v.contains(memo_.hash(B[b])); };
      std::size_t b0 = bi, b1 = bi + 1;
      for (std::size_t b = bi; b > 0 && suelto(b - 1); --b)
        if (llevado(b - 1)) b0 = b - 1;
      for (std::size_t b = bi + 1; b < B.size() && suelto(b); ++b)
        if (llevado(b)) b1 = b + 1;
      if (b0 == bi && b1 == bi + 1) continue;
      c.ruta.back() = b0;
      c.base.assign(B.begin() + static_cast<std::ptrdiff_t>(b0), B.begin() + static_cast<std::ptrdiff_t>(b1));
      for (std::size_t b = b0; b < b1; ++b)
        if (b != bi) borra.push_back(S[*m_borra[b]]);
      (guarda_izq ? c.hueco_derecha : c.hueco_izquierda).reset();
    }
  }

  // A side that deleted a child the other left as it was, after taking what it held out
  // into its additions right beside it (a block unwrapped, its statements now in the list),
  // moved that text: where those additions conflict with the other side's, the conflict
  // covers the child too, so that the keeping side's section holds its copy of it instead
  // of losing it; the base's section, and the keeping side's, also hold the children the
  // merge left out between the gap and it, and the block takes in the children both sides
  // kept as they were between them (each section its version's copy). `huecos` pairs each
  // insertion conflict of this list with its gap, `guardados` the merged children both
  // sides kept (merged position, base index).
  void cubrir_vaciados(const std::vector<std::pair<std::size_t, std::size_t>>& huecos,
                       const std::vector<std::pair<std::size_t, std::size_t>>& caidos,
                       const std::vector<std::pair<std::size_t, std::size_t>>& guardados, Lista I, Lista D, Lista B,
                       const Mapa& mapa_i, const Mapa& mapa_d) {
    if (!con_bytes_ || caidos.empty()) return;
    std::vector<bool> caido(B.size(), false);
    for (auto [p, bi] : caidos)
      if (bi < B.size()) caido[bi] = true;
    for (auto [ci, g] : huecos) {
      Conflicto& c = conflictos_[ci];
      // Base child `b`, deleted by one side and left as it was by the other, held in the
      // deleting side's section (a statement or item of it, a node with parts, not a lone
      // token): 1 when the left carried it, 2 the right, else 0.
      auto llevado = [&](std::size_t b) {
        if (!mapa_i[b] == !mapa_d[b]) return 0;
        const bool borra_izq = !mapa_i[b];
        if (!sin_cambios(B[b], (borra_izq ? D : I)[*(borra_izq ? mapa_d : mapa_i)[b]])) return 0;
        const auto& lleva = borra_izq ? c.izquierda : c.derecha;
        std::unordered_set<std::uint64_t> en_lleva;
        for (const auto& x : lleva) en_lleva.merge(hashes_bajo(x));
        std::vector<const SemanticNode*> pila;
        for (const auto& h : B[b].children) pila.push_back(&h);
        while (!pila.empty()) {
          const SemanticNode* x = pila.back();
          pila.pop_back();
          if (!x->children.empty() && en_lleva.contains(memo_.hash(*x))) return borra_izq ? 1 : 2;
          for (const auto& h : x->children) pila.push_back(&h);
        }
        return 0;
      };
      for (const bool despues : {true, false}) {
        if (!c.base.empty()) continue;
        // Across the base children the merge left out beside the gap (with it, one place),
        // and those both sides kept as they were right beside the block, to the farthest
        // one carried.
        int lado = 0;
        std::optional<std::size_t> lejos;
        std::size_t pos = c.ruta_resultado.back() + (despues ? c.ancho : 0), tomados = 0, pasados = 0;
        for (std::size_t k = 0; k < 8; ++k) {
          if (despues ? g + k >= B.size() : k >= g) break;
          const std::size_t b = despues ? g + k : g - 1 - k;
          if (!caido[b]) {
            // Both kept it as it was, next in the merged list and under no conflict.
            if (!mapa_i[b] || !mapa_d[b] || !sin_cambios(B[b], I[*mapa_i[b]]) || !sin_cambios(B[b], D[*mapa_d[b]]))
              break;
            if (!despues && pos == 0) break;
            const std::size_t q = despues ? pos : pos - 1;
            bool en_sitio = false;
            for (auto [x, bj] : guardados) en_sitio = en_sitio || (x == q && bj == b);
            for (std::size_t cj = 0; en_sitio && cj < conflictos_.size(); ++cj)
              if (cj != ci && (bajo_hijo(conflictos_[cj].ruta_resultado, q) ||
                               (conflictos_[cj].ruta_resultado.size() == rr_.size() + 1 &&
                                std::equal(rr_.begin(), rr_.end(), conflictos_[cj].ruta_resultado.begin()) &&
                                conflictos_[cj].ruta_resultado.back() <= q &&
                                q < conflictos_[cj].ruta_resultado.back() + conflictos_[cj].ancho)))
                en_sitio = false;
            if (!en_sitio) break;
            pos = despues ? pos + 1 : pos - 1;
            ++pasados;
            continue;
          }
          const int l = llevado(b);
          if (l == 0 || (lado != 0 && l != lado)) continue;
          lado = l;
          lejos = b;
          tomados = pasados;
        }
        if (!lejos) continue;
        const std::size_t b0 = despues ? g : *lejos, b1 = despues ? *lejos + 1 : g;
        const Mapa& m_guarda = lado == 1 ? mapa_d : mapa_i;
        const Mapa& m_lleva = lado == 1 ? mapa_i : mapa_d;
        Lista G = lado == 1 ? D : I;
        Lista L = lado == 1 ? I : D;
        auto& guarda = lado == 1 ? c.derecha : c.izquierda;
        auto& lleva = lado == 1 ? c.izquierda : c.derecha;
        std::vector<SemanticNode> copias, suyas;
        for (std::size_t b = b0; b < b1; ++b) {
          if (m_guarda[b]) copias.push_back(G[*m_guarda[b]]);
          if (!caido[b]) suyas.push_back(L[*m_lleva[b]]);
        }
        guarda.insert(despues ? guarda.end() : guarda.begin(), copias.begin(), copias.end());
        lleva.insert(despues ? lleva.end() : lleva.begin(), suyas.begin(), suyas.end());
        // The children both kept are now inside the block.
        if (!despues) c.ruta_resultado.back() -= tomados;
        c.ancho += tomados;
        c.ruta = hijo_de(ruta_, b0);
        c.base.assign(B.begin() + static_cast<std::ptrdiff_t>(b0), B.begin() + static_cast<std::ptrdiff_t>(b1));
        c.hueco_base.reset();
        (lado == 1 ? c.hueco_derecha : c.hueco_izquierda).reset();
      }
    }
  }

  // A child one side moved into the block of its additions (shown in its section) that the
  // other side left in place before the gap: the other side's section holds its copy too,
  // so the block reaches back to that copy over the children between (both sides kept them
  // as they were, or the merge left them out); each section is then its version's text of
  // that stretch, the base's included. Without such a run between, nothing changes.
  struct Dentro {
    std::size_t conflicto, hueco;
    int lado;  // 0 left, 1 right: the side that moved it
    std::size_t base;
  };
  void cubrir_movidos(const std::vector<Dentro>& movidos, const std::vector<std::pair<std::size_t, std::size_t>>& caidos,
                      const std::vector<std::pair<std::size_t, std::size_t>>& guardados, Lista I, Lista D, Lista B,
                      const Mapa& mapa_i, const Mapa& mapa_d) {
    if (!con_bytes_ || movidos.empty()) return;
    std::vector<bool> caido(B.size(), false);
    for (auto [p, bi] : caidos)
      if (bi < B.size()) caido[bi] = true;
    std::vector<bool> hecho(conflictos_.size(), false);
    for (const Dentro& m : movidos) {
      Conflicto& c = conflictos_[m.conflicto];
      if (hecho[m.conflicto] || !c.base.empty() || m.base >= m.hueco || m.hueco > B.size()) continue;
      const Mapa& m_otro = m.lado == 0 ? mapa_d : mapa_i;
      const Mapa& m_lado = m.lado == 0 ? mapa_i : mapa_d;
      if (!m_otro[m.base]) continue;
      // The children between, from the gap back: kept by both as they were and right
      // before the block in the merged list, or left out.
      std::size_t pos = c.ruta_resultado.back(), tomados = 0;
      bool seguidos = true;
      for (std::size_t b = m.hueco; seguidos && b > m.base + 1; --b) {
        const std::size_t x = b - 1;
        if (caido[x]) continue;
        seguidos = mapa_i[x] && mapa_d[x] && sin_cambios(B[x], I[*mapa_i[x]]) && sin_cambios(B[x], D[*mapa_d[x]]) &&
                   pos > 0;
        bool en_sitio = false;
        for (auto [q, bj] : guardados) en_sitio = en_sitio || (seguidos && q == pos - 1 && bj == x);
        seguidos = seguidos && en_sitio;
        if (seguidos) {
          --pos;
          ++tomados;
        }
      }
      if (!seguidos) continue;
      for (std::size_t cj = 0; cj < conflictos_.size(); ++cj) {
        const auto& r = conflictos_[cj].ruta_resultado;
        if (cj != m.conflicto && r.size() == rr_.size() + 1 && std::equal(rr_.begin(), rr_.end(), r.begin()) &&
            r.back() < c.ruta_resultado.back() && r.back() + std::max<std::size_t>(conflictos_[cj].ancho, 1) > pos)
          seguidos = false;
        if (cj != m.conflicto && r.size() > rr_.size() + 1 && std::equal(rr_.begin(), rr_.end(), r.begin()) &&
            r[rr_.size()] >= pos && r[rr_.size()] < c.ruta_resultado.back())
          seguidos = false;
      }
      if (!seguidos) continue;
      Lista O = m.lado == 0 ? D : I, S = m.lado == 0 ? I : D;
      auto& del_otro = m.lado == 0 ? c.derecha : c.izquierda;
      auto& del_lado = m.lado == 0 ? c.izquierda : c.derecha;
      std::vector<SemanticNode> otro_antes{O[*m_otro[m.base]]}, lado_antes;
      for (std::size_t x = m.base + 1; x < m.hueco; ++x) {
        if (m_otro[x]) otro_antes.push_back(O[*m_otro[x]]);
        if (!caido[x] && m_lado[x]) lado_antes.push_back(S[*m_lado[x]]);
      }
      del_otro.insert(del_otro.begin(), otro_antes.begin(), otro_antes.end());
      del_lado.insert(del_lado.begin(), lado_antes.begin(), lado_antes.end());
      c.ruta_resultado.back() = pos;
      c.ancho += tomados;
      c.ruta = hijo_de(ruta_, m.base);
      c.base.assign(B.begin() + static_cast<std::ptrdiff_t>(m.base), B.begin() + static_cast<std::ptrdiff_t>(m.hueco));
      c.hueco_base.reset();
      (m.lado == 0 ? c.hueco_derecha : c.hueco_izquierda).reset();
      hecho[m.conflicto] = true;
    }
  }

  // A conflict over the comments before a child, where some version's comment there starts
  // on the line of the child before it (a trailing comment) and a side's copy of the merged
  // child before is not right before its copy of this one (either was moved): the block
  // starts on the merged child's line, which is no line of that side there, so its section
  // could not show that child and picking it lost it. The block covers instead the whole
  // stretch the two places span in every version: the merged children, from the first to
  // the last that the base's or either side's children of the stretch are merged into.
  // Each section is then its version's own text of the stretch, the copy at the other
  // place included. Nothing changes where the stretch holds a child the merge took from
  // one side alone, or another conflict.
  void abarcar_movido_previo(std::size_t antes, const std::vector<std::pair<int, std::size_t>>& alta,
                             const std::vector<std::pair<std::size_t, std::size_t>>& guardados,
                             const std::vector<std::pair<std::size_t, std::size_t>>& caidos, std::size_t total,
                             const std::vector<bool>& movido_i, const std::vector<bool>& movido_d, Lista I, Lista D,
                             Lista B, const Mapa& mapa_i, const Mapa& mapa_d) {
    if (!con_bytes_ || antes == conflictos_.size()) return;
    const std::size_t nivel = rr_.size();
    constexpr std::size_t kNada = std::numeric_limits<std::size_t>::max();
    // Each merged child's base, left and right indices (kNada where it has none).
    struct Origen {
      std::size_t b = kNada, i = kNada, d = kNada;
      bool conocido = false;
    };
    std::vector<Origen> de(total);
    std::vector<std::size_t> pos_b(B.size(), kNada), pos_i(I.size(), kNada), pos_d(D.size(), kNada);
    for (auto [q, bi] : guardados)
      if (q < total && bi < B.size() && mapa_i[bi] && mapa_d[bi]) {
        de[q] = {bi, *mapa_i[bi], *mapa_d[bi], true};
        pos_b[bi] = q;
      }
    for (std::size_t q = 0; q < total && q < alta.size(); ++q) {
      if (alta[q].first == 1 && alta[q].second < I.size()) {
        de[q] = {kNada, alta[q].second, kNada, true};
        pos_i[alta[q].second] = q;
      } else if (alta[q].first == 2 && alta[q].second < D.size()) {
        de[q] = {kNada, kNada, alta[q].second, true};
        pos_d[alta[q].second] = q;
      }
    }
    std::vector<bool> caido(B.size(), false);
    for (auto [p, bi] : caidos)
      if (bi < B.size()) caido[bi] = true;
    std::vector<std::size_t> base_de_i(I.size(), kNada), base_de_d(D.size(), kNada);
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (mapa_i[b] && *mapa_i[b] < I.size()) base_de_i[*mapa_i[b]] = b;
      if (mapa_d[b] && *mapa_d[b] < D.size()) base_de_d[*mapa_d[b]] = b;
    }
    auto desde_linea_previa = [&](const SemanticNode& x) {
      const auto px = piezas(x);
      if (!px || tras_salto(x)) return false;
      const std::string_view t = px->trivia;
      const std::size_t c = t.find_first_not_of(" \t\r\n\v\f");
      return c != std::string_view::npos && t.substr(0, c).find('\n') == std::string_view::npos;
    };
    for (std::size_t ci = antes; ci < conflictos_.size(); ++ci) {
      Conflicto& c = conflictos_[ci];
      const auto& r = c.ruta_resultado;
      if (!c.con_trivia || c.ancho != 1 || c.base.size() != 1 || c.izquierda.size() != 1 || c.derecha.size() != 1 ||
          r.size() != nivel + 1 || !std::equal(rr_.begin(), rr_.end(), r.begin()))
        continue;
      const std::size_t q = r[nivel];
      if (q == 0 || q >= total || !de[q].conocido || de[q].b == kNada || !de[q - 1].conocido ||
          de[q - 1].b == kNada)
        continue;
      const std::size_t bp = de[q - 1].b, bn = de[q].b;
      if (!movido_i[bp] && !movido_d[bp] && !movido_i[bn] && !movido_d[bn]) continue;
      if (!desde_linea_previa(c.base[0]) && !desde_linea_previa(c.izquierda[0]) && !desde_linea_previa(c.derecha[0]))
        continue;
      // A side's copy of the child before is not right before its copy of the node.
      if (de[q - 1].i + 1 == de[q].i && de[q - 1].d + 1 == de[q].d) continue;
      // The closure of the stretch over the four lists.
      struct Tramo {
        std::size_t lo = kNada, hi = 0;
        bool meter(std::size_t x) {
          if (x == kNada) return false;
          if (lo != kNada && lo <= x && x <= hi) return false;
          lo = lo == kNada ? x : std::min(lo, x);
          hi = std::max(hi, x);
          return true;
        }
      };
      Tramo tm, tb, ti, td;
      tm.meter(q - 1);
      tm.meter(q);
      bool cambia = true, valido = true;
      while (cambia && valido) {
        cambia = false;
        for (std::size_t p = tm.lo; p <= tm.hi && valido; ++p) {
          if (!de[p].conocido) {
            valido = false;
            break;
          }
          cambia |= tb.meter(de[p].b);
          cambia |= ti.meter(de[p].i);
          cambia |= td.meter(de[p].d);
        }
        if (tb.lo != kNada)
          for (std::size_t b = tb.lo; b <= tb.hi; ++b) {
            cambia |= ti.meter(mapa_i[b] ? *mapa_i[b] : kNada);
            cambia |= td.meter(mapa_d[b] ? *mapa_d[b] : kNada);
            cambia |= tm.meter(pos_b[b]);
          }
        if (ti.lo != kNada)
          for (std::size_t j = ti.lo; j <= ti.hi; ++j) {
            cambia |= tb.meter(base_de_i[j]);
            cambia |= tm.meter(pos_i[j]);
          }
        if (td.lo != kNada)
          for (std::size_t j = td.lo; j <= td.hi; ++j) {
            cambia |= tb.meter(base_de_d[j]);
            cambia |= tm.meter(pos_d[j]);
          }
      }
      if (!valido || tb.lo == kNada || ti.lo == kNada || td.lo == kNada) continue;
      // Every child of the stretch is merged into it or dropped by the merge: one kept by a
      // side alone and shown elsewhere, or an addition the merge holds as the other side's
      // copy, would be twice in the text a section is picked into.
      for (std::size_t b = tb.lo; b <= tb.hi && valido; ++b)
        valido = pos_b[b] != kNada || caido[b] || (!mapa_i[b] && !mapa_d[b]);
      for (std::size_t j = ti.lo; j <= ti.hi && valido; ++j) valido = base_de_i[j] != kNada || pos_i[j] != kNada;
      for (std::size_t j = td.lo; j <= td.hi && valido; ++j) valido = base_de_d[j] != kNada || pos_d[j] != kNada;
      // No other conflict within the stretch, nor below a child of it.
      for (std::size_t cj = antes; cj < conflictos_.size() && valido; ++cj) {
        const auto& rj = conflictos_[cj].ruta_resultado;
        if (cj == ci || rj.size() < nivel + 1 || !std::equal(rr_.begin(), rr_.end(), rj.begin())) continue;
        const std::size_t a = rj[nivel];
        const std::size_t z = a + (rj.size() == nivel + 1 ? std::max<std::size_t>(conflictos_[cj].ancho, 1) : 1);
        valido = z <= tm.lo || a > tm.hi;
      }
      if (!valido) continue;
      c.ruta = hijo_de(ruta_, tb.lo);
      c.base.assign(B.begin() + static_cast<std::ptrdiff_t>(tb.lo), B.begin() + static_cast<std::ptrdiff_t>(tb.hi + 1));
      c.izquierda.assign(I.begin() + static_cast<std::ptrdiff_t>(ti.lo),
                         I.begin() + static_cast<std::ptrdiff_t>(ti.hi + 1));
      c.derecha.assign(D.begin() + static_cast<std::ptrdiff_t>(td.lo), D.begin() + static_cast<std::ptrdiff_t>(td.hi + 1));
      c.ruta_resultado.back() = tm.lo;
      c.ancho = tm.hi - tm.lo + 1;
      c.hueco_base.reset();
      c.hueco_izquierda.reset();
      c.hueco_derecha.reset();
    }
  }

  // Whether `x` starts a line in its source only because the sibling before it there ended
  // with the line feed, or because it opens the file (its spacing holds none).
  bool tras_salto(const SemanticNode& x) const {
    if (!x.tramo || x.tramo->fuente >= kFuenteExtra) return false;
    if (x.tramo->inicio_trivia == 0) return true;
    const std::string_view f = fuentes_[x.tramo->fuente];
    return x.tramo->inicio_trivia <= f.size() && f[x.tramo->inicio_trivia - 1] == '\n';
  }

  // `n`, rendered from the merge's own text with spacing `trivia` taken from a version in
  // which it started a line that way, is remembered as such for separar_lineas.
  SemanticNode marcar_salto(SemanticNode n, std::string_view trivia, const SemanticNode& b, const SemanticNode& l,
                            const SemanticNode& r) {
    if (!n.tramo || n.tramo->fuente != kFuenteExtra || trivia.find('\n') != std::string_view::npos) return n;
    for (const SemanticNode* x : {&b, &l, &r}) {
      const auto px = piezas(*x);
      if (px && px->trivia == trivia && tras_salto(*x)) {
        inicia_linea_.insert(n.tramo->inicio_trivia);
        break;
      }
    }
    return n;
  }

  // A child that started a line in its source only because the sibling before it there
  // ended with the line feed (a preprocessor line), or because it opened the file, has no
  // line feed at the start of its own spacing: placed after a child that does not end one,
  // it (or the comment above it) would join that child's line. It takes a line feed before
  // its spacing then.
  void separar_lineas(std::vector<SemanticNode>& hijos) {
    if (!con_bytes_) return;
    for (std::size_t k = 1; k < hijos.size(); ++k) {
      const SemanticNode& x = hijos[k];
      if (!tras_salto(x) && !(x.tramo && x.tramo->fuente == kFuenteExtra && inicia_linea_.contains(x.tramo->inicio_trivia)))
        continue;
      const auto px = piezas(x), pa = piezas(hijos[k - 1]);
      if (!px || !pa || px->trivia.starts_with('\n')) continue;
      const std::string_view fin_previo = pa->cola.empty() ? pa->interior : pa->cola;
      if (fin_previo.empty() || fin_previo.back() == '\n') continue;
      hijos[k] = con_trivia(x, "\n" + std::string(px->trivia));
    }
  }

  // Base child `bn`, kept in place by both sides, where one side (the left when `s_izq`)
  // added S[j0, k) right before its copy S[k] and the spacing before the node conflicts (the
  // other side changed a comment the additions went below): the lines of the place, from
  // the child before to the node, merged. When they merge cleanly and hold those additions
  // whole, once, the spacing before the first addition and before the node in that merge.
  std::optional<std::pair<std::string, std::string>> espaciado_partido(const SemanticNode& bn,
                                                                       const SemanticNode& otro, Lista S,
                                                                       std::size_t j0, std::size_t k, bool s_izq) {
    if (!con_bytes_ || j0 >= k || k >= S.size()) return std::nullopt;
    const auto pb = piezas(bn), po = piezas(otro), pk = piezas(S[k]), p0 = piezas(S[j0]);
    if (!pb || !po || !pk || !p0) return std::nullopt;
    if (tres_vias(pb->trivia, s_izq ? pk->trivia : po->trivia, s_izq ? po->trivia : pk->trivia)) return std::nullopt;
    std::string lugar;
    for (std::size_t j = j0; j < k; ++j) {
      const auto pj = piezas(S[j]);
      if (!pj) return std::nullopt;
      lugar.append(pj->trivia);
      lugar.append(pj->interior);
    }
    const std::string altas = lugar.substr(p0->trivia.size());
    lugar.append(pk->trivia);
    const auto m = fusionar_lineas(pb->trivia, s_izq ? std::string_view(lugar) : po->trivia,
                                   s_izq ? po->trivia : std::string_view(lugar));
    if (!m) return std::nullopt;
    const std::size_t p = m->find(altas);
    if (p == std::string::npos || m->find(altas, p + 1) != std::string::npos) return std::nullopt;
    return std::pair{m->substr(0, p), m->substr(p + altas.size())};
  }

  // Base child `b`, kept in place by both sides, where one side (S, the left when `s_izq`)
  // added S[j0, k) right before its copy S[k], right after its unchanged copies of the base
  // children [a, b), and the other side (O) took those children out and changed the spacing
  // before its copy of `b`, which now follows the child before them directly: what O wrote
  // there stands in the place of the children it took out, before S's additions, or above
  // `b`, after them. The lines of the place (from the child before `a` to `b`) decide:
  // merged cleanly, holding the additions whole, once, and none of the children taken out,
  // the spacing before the first addition and before `b` in that merge; where they do not,
  // nothing decides (an empty inner value). Nothing when the case does not arise.
  std::optional<std::optional<std::pair<std::string, std::string>>> espaciado_en_borrado(
      std::size_t b, Lista B, Lista S, Lista O, const Mapa& m_s, const Mapa& m_o, const std::vector<bool>& mov_s,
      const std::vector<bool>& mov_o, std::size_t j0, std::size_t k, bool s_izq) {
    if (!con_bytes_ || b == 0 || j0 >= k || k >= S.size() || !m_o[b] || !m_s[b] || *m_s[b] != k) return std::nullopt;
    std::size_t a = b;
    while (a > 0 && !m_o[a - 1] && !mov_o[a - 1]) --a;
    if (a == b || j0 < b - a) return std::nullopt;
    // O's copy of `b` follows its copy of the child before them, or opens its list.
    if (a == 0 ? *m_o[b] != 0 : (!m_o[a - 1] || mov_o[a - 1] || *m_o[a - 1] + 1 != *m_o[b])) return std::nullopt;
    const auto pb = piezas(B[b]), po = piezas(O[*m_o[b]]), pk = piezas(S[k]), p0 = piezas(S[j0]);
    if (!pb || !po || !pk || !p0 || po->trivia == pb->trivia) return std::nullopt;
    std::string base_lugar, lugar;
    for (std::size_t c = a; c < b; ++c) {
      const std::size_t j = j0 - (b - c);
      if (!m_s[c] || mov_s[c] || *m_s[c] != j || !mismos_bytes(B[c], S[j])) return std::nullopt;
      const auto pc = piezas(B[c]);
      if (!pc) return std::nullopt;
      base_lugar.append(pc->trivia);
      base_lugar.append(pc->interior);
    }
    base_lugar.append(pb->trivia);
    lugar = base_lugar.substr(0, base_lugar.size() - pb->trivia.size());
    const std::size_t inicio_altas = lugar.size() + p0->trivia.size();
    for (std::size_t j = j0; j < k; ++j) {
      const auto pj = piezas(S[j]);
      if (!pj) return std::nullopt;
      lugar.append(pj->trivia);
      lugar.append(pj->interior);
    }
    const std::string altas = lugar.substr(inicio_altas);
    lugar.append(pk->trivia);
    using Partes = std::optional<std::pair<std::string, std::string>>;
    const auto m = fusionar_lineas(base_lugar, s_izq ? std::string_view(lugar) : po->trivia,
                                   s_izq ? po->trivia : std::string_view(lugar));
    if (!m) return Partes{};
    const std::size_t p = m->find(altas);
    if (p == std::string::npos || m->find(altas, p + 1) != std::string::npos) return Partes{};
    for (std::size_t c = a; c < b; ++c)
      if (m->find(piezas(B[c])->interior) != std::string::npos) return Partes{};
    return Partes{std::pair{m->substr(0, p), m->substr(p + altas.size())}};
  }

  // A conflict over the comments before a node both sides kept, at merged position `pos`,
  // right after the children S[j0, j1] one side (the left when `s_izq`) added or moved there,
  // placed from merged position `desde`: they lie inside that side's text of the disputed
  // place, so the conflict covers them, and no section shows the comments of another's. Not
  // where one of them is alike to a base child (a version of it the pairing left unpaired):
  // the other side's section would go without it.
  void abarcar_altas_previas(Conflicto& c, Lista B, Lista S, std::size_t j0, std::size_t j1, bool s_izq,
                             std::size_t desde, std::size_t pos) {
    if (!c.con_trivia || c.ancho != 1 || c.base.size() != 1 || c.izquierda.size() != 1 || c.derecha.size() != 1 ||
        c.ruta_resultado != hijo_de(rr_, pos) || desde + (j1 - j0 + 1) != pos)
      return;
    std::uint64_t presupuesto = detalle::kPresupuestoSimilitud;
    for (std::size_t j = j0; j <= j1; ++j)
      for (const auto& x : B)
        if (!memo_.iguales(x, S[j]) && memo_.similitud(x, S[j], presupuesto) >= 0.5) return;
    auto& lista = s_izq ? c.izquierda : c.derecha;
    lista.insert(lista.begin(), S.begin() + static_cast<std::ptrdiff_t>(j0), S.begin() + static_cast<std::ptrdiff_t>(j1 + 1));
    c.ruta_resultado.back() = desde;
    c.ancho = pos - desde + 1;
  }

  // The hashes of `raiz` and of every node below it.
  std::unordered_set<std::uint64_t> hashes_bajo(const SemanticNode& raiz) {
    std::unordered_set<std::uint64_t> out;
    std::vector<const SemanticNode*> pila{&raiz};
    while (!pila.empty()) {
      const SemanticNode* x = pila.back();
      pila.pop_back();
      out.insert(memo_.hash(*x));
      for (const auto& h : x->children) pila.push_back(&h);
    }
    return out;
  }

  // A result path at merged child q of the node being merged now (rr_) or below it.
  bool bajo_hijo(const std::vector<std::size_t>& ruta, std::size_t q) const {
    return ruta.size() > rr_.size() && std::equal(rr_.begin(), rr_.end(), ruta.begin()) && ruta[rr_.size()] == q;
  }

  // A side that changed a child both sides kept, after taking a block of it out into
  // children it added right beside it (a callback made a named function), made one edit
  // of that place: where the child's merge conflicts, one conflict covers the child and
  // those additions instead, so that the other side's section, which holds the block, is
  // not shown beside that side's copy of it. `alta` says which side added each merged
  // child, `guardados` the merged children both sides kept (merged position, base index).
  void abarcar_sacados(std::size_t antes, const std::vector<std::pair<int, std::size_t>>& alta,
                       const std::vector<std::pair<std::size_t, std::size_t>>& guardados,
                       std::vector<SemanticNode>& hijos, Lista I, Lista D, Lista B, const Mapa& mapa_i,
                       const Mapa& mapa_d) {
    if (guardados.empty() || antes == conflictos_.size()) return;
    const std::size_t nivel = rr_.size();
    for (auto [q, bi] : guardados) {
      if (q >= alta.size() || bi >= B.size() || !mapa_i[bi] || !mapa_d[bi]) continue;
      std::size_t primero = conflictos_.size(), ultimo = 0;
      bool cubierto = false;  // by a conflict of this list over more than the child
      for (std::size_t ci = antes; ci < conflictos_.size(); ++ci) {
        const auto& r = conflictos_[ci].ruta_resultado;
        if (r.size() == nivel + 1 && std::equal(rr_.begin(), rr_.end(), r.begin()) && r[nivel] <= q &&
            q < r[nivel] + conflictos_[ci].ancho && (r[nivel] != q || conflictos_[ci].ancho != 1))
          cubierto = true;
        if (bajo_hijo(r, q)) {
          primero = std::min(primero, ci);
          ultimo = ci + 1;
        }
      }
      if (cubierto || primero == conflictos_.size()) continue;
      for (const int lado : {1, 2}) {
        Lista S = lado == 1 ? I : D;
        const SemanticNode& v = S[*(lado == 1 ? mapa_i : mapa_d)[bi]];
        // The side's additions right beside the child, none under another conflict.
        auto libre = [&](std::size_t p) {
          if (p >= alta.size() || alta[p].first != lado) return false;
          for (std::size_t ci = antes; ci < conflictos_.size(); ++ci)
            if (ci < primero || ci >= ultimo) {
              const auto& r = conflictos_[ci].ruta_resultado;
              if (r.size() >= nivel + 1 && std::equal(rr_.begin(), rr_.end(), r.begin()) && r[nivel] <= p &&
                  p < r[nivel] + std::max<std::size_t>(conflictos_[ci].ancho, 1))
                return false;
            }
          return true;
        };
        std::size_t ini = q, fin = q + 1;
        while (ini > 0 && libre(ini - 1)) --ini;
        while (libre(fin)) ++fin;
        // Without such additions there is nothing to cover; the walks below read the
        // child's whole subtree, which at every level of a deep nesting both sides
        // changed would make the merge quadratic in the depth.
        if (ini == q && fin == q + 1) continue;
        const auto en_lado = hashes_bajo(v);
        // The blocks of the base child the side's version of it no longer holds.
        std::unordered_set<std::uint64_t> sacados;
        std::vector<const SemanticNode*> pila{&B[bi]};
        while (!pila.empty()) {
          const SemanticNode* x = pila.back();
          pila.pop_back();
          if (es_contenedor(x->kind) && !x->children.empty() && !en_lado.contains(memo_.hash(*x)))
            sacados.insert(memo_.hash(*x));
          for (const auto& h : x->children) pila.push_back(&h);
        }
        bool lleva = false;
        if (desalineados_)
          for (auto [x, l] : *desalineados_) lleva = lleva || (x == bi && l == lado);
        if (sacados.empty() && !lleva) continue;
        for (std::size_t p = ini; p < fin && !lleva; ++p)
          if (p != q)
            for (std::uint64_t h : hashes_bajo(S[alta[p].second]))
              if (sacados.contains(h)) {
                lleva = true;
                break;
              }
        if (!lleva) continue;
        Conflicto c{hijo_de(ruta_, bi), {B[bi]}, {I[*mapa_i[bi]]}, {D[*mapa_d[bi]]}, hijo_de(rr_, ini), fin - ini, {}, {}};
        auto& lista = lado == 1 ? c.izquierda : c.derecha;
        std::vector<SemanticNode> nueva;
        for (std::size_t p = ini; p < fin; ++p) nueva.push_back(p == q ? v : S[alta[p].second]);
        lista = std::move(nueva);
        // The child's conflicts were produced together while it merged: [primero, ultimo)
        // holds them alone.
        conflictos_.erase(conflictos_.begin() + static_cast<std::ptrdiff_t>(primero),
                          conflictos_.begin() + static_cast<std::ptrdiff_t>(ultimo));
        conflictos_.insert(conflictos_.begin() + static_cast<std::ptrdiff_t>(primero), std::move(c));
        std::erase_if(opacos_, [&](const std::vector<std::size_t>& r) { return bajo_hijo(r, q); });
        hijos[q] = I[*mapa_i[bi]];
        break;
      }
    }
  }

  // A side that deleted a child the other left as it was, after carrying definitions of
  // it into a neighbour both sides changed (two blocks joined into one), replaced both:
  // where that neighbour's merge conflicts, the conflicts inside it give way to one over
  // the neighbour and the deleted child, so that the keeping side's section holds its own
  // text of both instead of losing the deleted child's to the other section.
  void juntar_llevados(std::size_t antes, const std::vector<std::pair<std::size_t, std::size_t>>& caidos,
                       const std::vector<std::pair<std::size_t, std::size_t>>& guardados,
                       std::vector<SemanticNode>& hijos, Lista I, Lista D, Lista B, const Mapa& mapa_i,
                       const Mapa& mapa_d) {
    if (caidos.empty() || antes == conflictos_.size()) return;
    for (auto [p, bi] : caidos) {
      const bool borra_izq = !mapa_i[bi] && mapa_d[bi];
      if (!borra_izq && !(mapa_i[bi] && !mapa_d[bi])) continue;
      const Mapa& m_borra = borra_izq ? mapa_i : mapa_d;
      const Mapa& m_guarda = borra_izq ? mapa_d : mapa_i;
      Lista S = borra_izq ? I : D;
      Lista G = borra_izq ? D : I;
      if (!sin_cambios(B[bi], G[*m_guarda[bi]])) continue;
      for (const bool despues : {true, false}) {
        if (!despues && p == 0) continue;
        const std::size_t q = despues ? p : p - 1;
        if (q >= hijos.size()) continue;
        std::optional<std::size_t> bj;
        for (auto [x, b] : guardados)
          if (x == q) bj = b;
        if (!bj || (*bj + 1 != bi && bi + 1 != *bj)) continue;
        std::size_t primero = conflictos_.size(), ultimo = 0;
        for (std::size_t ci = antes; ci < conflictos_.size(); ++ci)
          if (bajo_hijo(conflictos_[ci].ruta_resultado, q)) {
            primero = std::min(primero, ci);
            ultimo = ci + 1;
          }
        if (primero == conflictos_.size()) continue;
        // A named definition of a block of the deleted child, as it was, now inside the
        // deleting side's neighbour and not in the base's (a name alone, as of a
        // parameter, is no block carried over).
        const auto en_s = hashes_bajo(S[*m_borra[*bj]]);
        const auto en_b = hashes_bajo(B[*bj]);
        bool llevado = false;
        std::vector<std::pair<const SemanticNode*, bool>> pila{{&B[bi], false}};
        while (!llevado && !pila.empty()) {
          const auto [x, en_bloque] = pila.back();
          pila.pop_back();
          const std::uint64_t h = memo_.hash(*x);
          llevado = en_bloque && memo_.clave(*x) && en_s.contains(h) && !en_b.contains(h);
          for (const auto& c : x->children) pila.emplace_back(&c, es_contenedor(x->kind));
        }
        if (!llevado) continue;
        const std::size_t b0 = std::min(bi, *bj), b1 = std::max(bi, *bj);
        Conflicto c{hijo_de(ruta_, b0), {B[b0], B[b1]}, {}, {}, hijo_de(rr_, q), 1, {}, {}};
        auto& guarda = borra_izq ? c.derecha : c.izquierda;
        guarda = {G[*m_guarda[b0]], G[*m_guarda[b1]]};
        (borra_izq ? c.izquierda : c.derecha) = {S[*m_borra[*bj]]};
        // The neighbour's conflicts were produced together while it merged: [primero,
        // ultimo) holds them alone.
        conflictos_.erase(conflictos_.begin() + static_cast<std::ptrdiff_t>(primero),
                          conflictos_.begin() + static_cast<std::ptrdiff_t>(ultimo));
        conflictos_.insert(conflictos_.begin() + static_cast<std::ptrdiff_t>(primero), std::move(c));
        std::erase_if(opacos_, [&](const std::vector<std::size_t>& r) { return bajo_hijo(r, q); });
        hijos[q] = I[*mapa_i[*bj]];
        break;
      }
    }
  }

  // The spacing before base child `bi`, both sides keeping it in place, where a side's
  // additions right before it are not placed there (kept once, from the other side's
  // copy): that side's spacing before them stands for its spacing before the child, which
  // followed them, so that what the additions took from the place (a blank line) is not
  // taken from the child. Nothing when no such addition, or when a side's spacing there
  // holds more than whitespace changes (a comment it wrote is its own edit).
  std::optional<std::string> espaciado_sin_omitidas(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i,
                                                    const Mapa& mapa_d, const std::vector<bool>& omitir_i,
                                                    const std::vector<bool>& omitir_d) {
    if (!con_bytes_ || !mapa_i[bi] || !mapa_d[bi]) return std::nullopt;
    const auto pb = piezas(B[bi]);
    if (!pb) return std::nullopt;
    bool alguna = false;
    std::string_view t[2];
    for (int s = 0; s < 2; ++s) {
      Lista S = s == 0 ? I : D;
      const Mapa& m = s == 0 ? mapa_i : mapa_d;
      const std::vector<bool>& omitir = s == 0 ? omitir_i : omitir_d;
      const std::size_t j = *m[bi];
      const auto pj = piezas(S[j]);
      if (!pj) return std::nullopt;
      t[s] = pj->trivia;
      std::size_t k = j;
      while (k > 0 && k - 1 < omitir.size() && omitir[k - 1]) --k;
      if (k == j) continue;
      // The run starts the list or follows the side's copy of the base child before.
      if (k > 0 && !(bi > 0 && m[bi - 1] && *m[bi - 1] == k - 1)) return std::nullopt;
      const auto pk = piezas(S[k]);
      if (!pk || !mismo_sin_espacios(pj->trivia, pb->trivia) || !mismo_sin_espacios(pk->trivia, pb->trivia))
        return std::nullopt;
      t[s] = pk->trivia;
      alguna = true;
    }
    if (!alguna) return std::nullopt;
    return tres_vias(pb->trivia, t[0], t[1]);
  }

  // The spacing before base child `bi`, both sides keeping it, where a side deleted the
  // children right before it and so handed it the spacing of the first of them, and the
  // other side, keeping that first child, changed only its spacing (an insertion of its own
  // before it took a blank line): the change applies to the spacing the child now has.
  // Nothing when no side did so, or both did.
  std::optional<std::string> espaciado_tras_borrado(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i,
                                                    const Mapa& mapa_d) {
    if (!con_bytes_ || !mapa_i[bi] || !mapa_d[bi]) return std::nullopt;
    const auto pb = piezas(B[bi]);
    if (!pb) return std::nullopt;
    std::optional<std::string> r;
    for (int s = 0; s < 2; ++s) {
      Lista S = s == 0 ? I : D, O = s == 0 ? D : I;
      const Mapa& m = s == 0 ? mapa_i : mapa_d;
      const Mapa& mo = s == 0 ? mapa_d : mapa_i;
      const std::size_t j = *m[bi];
      std::size_t k = bi;
      while (k > 0 && !m[k - 1]) --k;
      if (k == bi || !mo[k] || !(k == 0 ? j == 0 : m[k - 1] && j > 0 && *m[k - 1] == j - 1)) continue;
      const auto ps = piezas(S[j]), pk = piezas(B[k]), pok = piezas(O[*mo[k]]), pob = piezas(O[*mo[bi]]);
      if (!ps || !pk || !pok || !pob) continue;
      if (ps->trivia != pk->trivia || ps->trivia == pb->trivia || pob->trivia != pb->trivia ||
          pok->trivia == pk->trivia || !mismo_sin_espacios(pok->trivia, pk->trivia))
        continue;
      if (r) return std::nullopt;
      r = s == 0 ? tres_vias(pk->trivia, ps->trivia, pok->trivia) : tres_vias(pk->trivia, pok->trivia, ps->trivia);
      if (!r) return std::nullopt;
    }
    return r;
  }

  // A child both sides changed, where one side (S) added children right beside its copy
  // and the other (O) added none there: S may have split the child by its text (a new
  // function made of its tail), and an edit of O that the child's own merge applies to the
  // child may, by the lines, belong to S's new child. When the child's lines with S's
  // additions beside it merge cleanly but change those additions, or otherwise than the
  // child's lines merge alone, where O's edit went cannot be known: the side (1 left,
  // 2 right) whose additions the conflict covers; 0 when none.
  // A child both sides kept whose comments before it one side changed, where the other
  // side holds the base's comments byte for byte before a child of its own between its
  // copies of the neighbours (a member renamed in place, its old name given to the one
  // after it; or its copy now under other comments): the comments may have stayed in
  // place above a new or renamed child, and the edit of them belong there rather than to
  // this child. Which is not known.
  bool comentario_en_otro(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i, const Mapa& mapa_d) {
    if (!con_bytes_ || !mapa_i[bi] || !mapa_d[bi]) return false;
    const auto pb = piezas(B[bi]), pl = piezas(I[*mapa_i[bi]]), pr = piezas(D[*mapa_d[bi]]);
    if (!pb || !pl || !pr || mismo_sin_espacios(pb->trivia, "")) return false;
    for (int s = 0; s < 2; ++s) {
      if ((s == 0 ? pr : pl)->trivia == pb->trivia) continue;  // the other side's edit
      // Additions put between the comments and the child, which kept none of its own, sit
      // under those comments: the lines of the place settle that.
      if (mismo_sin_espacios((s == 0 ? pl : pr)->trivia, "")) continue;
      Lista S = s == 0 ? I : D;
      const Mapa& m = s == 0 ? mapa_i : mapa_d;
      std::size_t desde = 0, hasta = S.size();
      for (std::size_t b = bi; b-- > 0;)
        if (m[b] && *m[b] < *m[bi]) {
          desde = *m[b] + 1;
          break;
        }
      for (std::size_t b = bi + 1; b < B.size(); ++b)
        if (m[b] && *m[b] > *m[bi]) {
          hasta = *m[b];
          break;
        }
      std::vector<bool> tomado(hasta > desde ? hasta - desde : 0, false);
      for (const auto& k : m)
        if (k && *k >= desde && *k < hasta) tomado[*k - desde] = true;
      for (std::size_t k = desde; k < hasta; ++k) {
        if (tomado[k - desde]) continue;
        const auto pk = piezas(S[k]);
        if (pk && pk->trivia == pb->trivia) return true;
      }
    }
    return false;
  }

  // The base children of a list that one side (S) changed into a block holding, somewhere
  // inside and re-indented, a copy of a sibling that S took out of the list and the other
  // side deleted (its first line nowhere in that side's text): a run of statements S wrapped
  // in a new block paired with one of them. Both sides taking the sibling out of the list
  // is no agreement to delete it, and the block taken as S's change would bring it back.
  [[gnu::noinline]] std::vector<bool> llevados_a_borrados(Lista B, Lista I, Lista D, const Mapa& mapa_i,
                                                          const Mapa& mapa_d) {
    const std::size_t n = B.size();
    std::vector<bool> marcado(n, false);
    if (!con_bytes_) return marcado;
    for (std::size_t b = 0; b < n; ++b) {
      if (mapa_i[b] || mapa_d[b]) continue;
      const auto pb = piezas(B[b]);
      if (!pb || pb->interior.find('\n') == std::string_view::npos) continue;
      for (const bool s_izq : {true, false}) {
        const Mapa& m = s_izq ? mapa_i : mapa_d;
        Lista S = s_izq ? I : D;
        if (!borrado_fuera_de(B[b], s_izq ? 2 : 1)) continue;
        for (std::size_t p = 0; p < n; ++p) {
          if (!m[p] || marcado[p] || mismos_bytes(B[p], S[*m[p]])) continue;
          if (copia_reindentada_en(S[*m[p]], B[b], pb->interior)) marcado[p] = true;
        }
      }
    }
    return marcado;
  }

  // Whether a node strictly below `raiz` of the kind of `b` is `texto` (b's) re-indented.
  [[gnu::noinline]] bool copia_reindentada_en(const SemanticNode& raiz, const SemanticNode& b,
                                              std::string_view texto) {
    std::vector<const SemanticNode*> pila;
    for (const auto& c : raiz.children) pila.push_back(&c);
    while (!pila.empty()) {
      const SemanticNode* x = pila.back();
      pila.pop_back();
      if (x->kind == b.kind) {
        const auto px = piezas(*x);
        if (px && reindentado(texto, px->interior)) return true;
      }
      for (const auto& c : x->children) pila.push_back(&c);
    }
    return false;
  }

  int desalineado(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i, const Mapa& mapa_d) {
    if (!con_bytes_) return 0;
    for (const int lado : {1, 2}) {
      Lista S = lado == 1 ? I : D, O = lado == 1 ? D : I;
      const Mapa &m_s = lado == 1 ? mapa_i : mapa_d, &m_o = lado == 1 ? mapa_d : mapa_i;
      const std::size_t ks = *m_s[bi], ko = *m_o[bi];
      std::vector<bool> de_s(S.size(), false), de_o(O.size(), false);
      for (const auto& k : m_s)
        if (k) de_s[*k] = true;
      for (const auto& k : m_o)
        if (k) de_o[*k] = true;
      std::size_t desde = ks, hasta = ks + 1;
      while (desde > 0 && !de_s[desde - 1]) --desde;
      while (hasta < S.size() && !de_s[hasta]) ++hasta;
      if (desde == ks && hasta == ks + 1) continue;
      if ((ko > 0 && !de_o[ko - 1]) || (ko + 1 < O.size() && !de_o[ko + 1])) continue;
      const std::string_view fs = fuentes_[lado], fo = fuentes_[3 - lado], fb = fuentes_[0];
      auto propio = [](const SemanticNode& x, std::string_view f, int v) {
        return x.tramo && x.tramo->fuente == v && x.tramo->inicio <= x.tramo->fin && x.tramo->fin <= f.size();
      };
      const SemanticNode &xb = B[bi], &xs = S[ks], &xo = O[ko];
      if (!propio(xb, fb, 0) || !propio(xs, fs, lado) || !propio(xo, fo, 3 - lado) || !propio(S[desde], fs, lado) ||
          !propio(S[hasta - 1], fs, lado))
        return 0;
      auto trozo = [](std::string_view f, std::size_t a, std::size_t z) { return f.substr(a, z - a); };
      const std::string_view tb = trozo(fb, xb.tramo->inicio, xb.tramo->fin),
                             to = trozo(fo, xo.tramo->inicio, xo.tramo->fin),
                             ts = trozo(fs, xs.tramo->inicio, xs.tramo->fin);
      if (tb == to) return 0;
      // S left the child as it was but took out the base child before it (or after it),
      // which O left as it was, and added one of their kind on the other side of it: S may
      // as well have rewritten both in place, the child's copy being the old neighbour
      // rewritten as it, and O's edit of it belongs to S's addition beside it.
      if (tb == ts) {
        auto corrido = [&](std::size_t vecino, std::size_t nuevo) {
          return vecino < B.size() && !m_s[vecino] && m_o[vecino] && mismos_bytes(B[vecino], O[*m_o[vecino]]) &&
                 S[nuevo].kind == xb.kind && B[vecino].kind == xb.kind;
        };
        if ((hasta > ks + 1 && bi > 0 && corrido(bi - 1, ks + 1)) || (desde < ks && corrido(bi + 1, ks - 1)))
          return lado;
        return 0;
      }
      const std::size_t a = S[desde].tramo->inicio, z = S[hasta - 1].tramo->fin;
      if (a > xs.tramo->inicio || z < xs.tramo->fin) return 0;
      auto par = [&](std::string_view x) { return lado == 1 ? fusionar_lineas(tb, x, to) : fusionar_lineas(tb, to, x); };
      const auto junto = par(trozo(fs, a, z));
      if (!junto) continue;
      // O's edit landed, by the lines, in S's additions.
      const std::string_view antes = trozo(fs, a, xs.tramo->inicio), despues = trozo(fs, xs.tramo->fin, z);
      if (!junto->starts_with(antes) || !junto->ends_with(despues) || junto->size() < antes.size() + despues.size())
        return lado;
      const auto solo = par(ts);
      if (solo && *junto != std::string(antes) + *solo + std::string(despues)) return lado;
    }
    return 0;
  }
  // A base child by its two map entries: merged when both sides kept it, decided as a
  // deletion against a kept version when one did, dropped when neither did.
  void decidir(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i, const Mapa& mapa_d,
               std::vector<SemanticNode>& hijos) {
    const std::size_t antes = hijos.size();
    decidir_en(bi, B, I, D, mapa_i, mapa_d, hijos);
    if (caidos_ && hijos.size() == antes) caidos_->emplace_back(antes, bi);
    if (guardados_ && hijos.size() == antes + 1 && mapa_i[bi] && mapa_d[bi]) guardados_->emplace_back(antes, bi);
  }
  void decidir_en(std::size_t bi, Lista B, Lista I, Lista D, const Mapa& mapa_i, const Mapa& mapa_d,
                  std::vector<SemanticNode>& hijos) {
    if (mapa_i[bi] && mapa_d[bi]) {
      if (const int lado = desalineado(bi, B, I, D, mapa_i, mapa_d)) {
        forzar_conflicto_ = true;
        if (desalineados_) desalineados_->emplace_back(bi, lado);
      }
      if (con_borrado_dentro_ && bi < con_borrado_dentro_->size() && (*con_borrado_dentro_)[bi])
        forzar_conflicto_ = true;
      forzar_con_trivia_ = forzar_con_trivia_ || comentario_en_otro(bi, B, I, D, mapa_i, mapa_d);
      hijos.push_back(fusionar_en(bi, hijos.size(), B[bi], I[*mapa_i[bi]], D[*mapa_d[bi]]));
      forzar_conflicto_ = false;
      forzar_con_trivia_ = false;
    } else if (mapa_i[bi]) {
      const Guarda g{B, I, &mapa_i};
      uno_solo(bi, B[bi], I[*mapa_i[bi]], true, hijos, D, &mapa_d, &g);
    } else if (mapa_d[bi]) {
      const Guarda g{B, D, &mapa_d};
      uno_solo(bi, B[bi], D[*mapa_d[bi]], false, hijos, I, &mapa_i, &g);
    }
  }

  // The offset in side list S's source of the place between base children `antes` - 1
  // and `despues` (a gap, or a child the side deleted): the end of the side's copy of the
  // nearest base child it kept before it, else the start of the nearest kept after it;
  // nothing when it kept none.
  std::optional<std::uint32_t> hueco_en(Lista S, const Mapa& m, std::size_t antes, std::size_t despues) const {
    if (!con_bytes_) return std::nullopt;
    auto propio = [&](const SemanticNode& x) { return x.tramo && x.tramo->fuente != kFuenteExtra; };
    std::optional<std::size_t> previo, siguiente;
    for (std::size_t b = std::min(antes, m.size()); b > 0 && !previo; --b) previo = m[b - 1];
    for (std::size_t b = despues; b < m.size() && !siguiente; ++b) siguiente = m[b];
    if (previo && propio(S[*previo])) return S[*previo].tramo->fin;
    if (siguiente && propio(S[*siguiente])) return S[*siguiente].tramo->inicio;
    return std::nullopt;
  }

  // The map of a list to itself: the base's own place of a gap by hueco_en.
  static Mapa identidad(std::size_t n) {
    Mapa m(n);
    for (std::size_t b = 0; b < n; ++b) m[b] = b;
    return m;
  }

  // Pairs of an order-insensitive matching split into those in base order (the longest
  // run increasing on the side) and the rest, which the side moved.
  static std::pair<Mapa, Pares> partir_movidos(const Mapa& m) {
    std::vector<Par> pares;
    for (std::size_t b = 0; b < m.size(); ++b)
      if (m[b]) pares.emplace_back(b, *m[b]);
    std::vector<bool> en_orden(pares.size(), false);
    for (std::size_t k : detalle::creciente_mas_larga(pares)) en_orden[k] = true;
    Mapa mapa(m.size());
    Pares movs;
    for (std::size_t k = 0; k < pares.size(); ++k) {
      if (en_orden[k]) mapa[pares[k].first] = pares[k].second;
      else movs.push_back(pares[k]);
    }
    return {std::move(mapa), std::move(movs)};
  }

  // Whether a child's own text ends its line (a preprocessor line holds its line feed).
  static bool termina_linea(const SemanticNode& x, std::span<const std::string_view> f) {
    if (!x.tramo || x.tramo->fuente >= f.size() || x.tramo->fin == 0 || x.tramo->fin > f[x.tramo->fuente].size())
      return false;
    return f[x.tramo->fuente][x.tramo->fin - 1] == '\n';
  }

  // What the line of each child says after it: a comment the spacing before the next child
  // holds on that line, trimmed ("case 53: /* Exp */" names the case there). Two equal
  // children whose lines say different things are no sure pair for the ordered pairing:
  // a side that renumbered labels made each equal to another symbol's label, which pairing
  // by value would shift a whole group down the list. A child followed on its line by
  // siblings (a Python `;` is one) takes what the line says after the last of them; the
  // last child, what the parent's text holds after it (a module's last line).
  std::vector<std::string_view> notas(const SemanticNode& padre) const {
    Lista S = padre.children;
    std::vector<std::string_view> out(S.size());
    if (!con_bytes_) return out;
    const auto f = todas();
    for (std::size_t k = S.size(); k-- > 0;) {
      const bool ultimo = k + 1 == S.size();
      const auto t = ultimo ? padre.cola(f) : S[k + 1].trivia_previa(f);
      if (!t) continue;
      if (!ultimo && t->find('\n') == std::string_view::npos && S[k].tramo &&
          S[k + 1].tramo->fuente == S[k].tramo->fuente && !termina_linea(S[k], f)) {
        out[k] = out[k + 1];
        continue;
      }
      std::string_view x = t->substr(0, t->find('\n'));
      while (!x.empty() && (x.front() == ' ' || x.front() == '\t' || x.front() == '\r')) x.remove_prefix(1);
      while (!x.empty() && (x.back() == ' ' || x.back() == '\t' || x.back() == '\r')) x.remove_suffix(1);
      out[k] = x;
    }
    return out;
  }

  // A named definition paired by likeness with a side's definition of another name, where
  // the side's text still holds the base one's first line (a line the base holds once): it
  // went elsewhere (another block), and the look-alike is a new definition, not it renamed.
  // Paired, an edit the other side made to it landed on the new definition.
  void otro_nombre_sigue(Lista B, Lista S, Mapa& m, Pares& movs, std::string_view fuente) {
    if (!con_bytes_ || fuente.empty()) return;
    auto suelto = [&](std::size_t b, std::size_t k) {
      const auto& kb = memo_.clave(B[b]);
      const auto& ks = memo_.clave(S[k]);
      if (!kb || !ks || *kb == *ks || B[b].kind != S[k].kind) return false;
      return primera_linea_sigue(B[b], fuente);
    };
    for (std::size_t b = 0; b < B.size(); ++b)
      if (m[b] && suelto(b, *m[b])) m[b].reset();
    std::erase_if(movs, [&](const Par& p) { return suelto(p.first, p.second); });
  }

  // A base child both sides took out of an ordered list, where one side (S) holds it
  // re-indented inside a new child of its own (a block S wrapped round a run of statements)
  // and the other side deleted it (its first line nowhere in that side's text). Left
  // unpaired, both sides' taking it out reads as agreement and the new block brings it back;
  // paired with that block on S, the other side's deletion against S's change decides.
  [[gnu::noinline]] void borrado_envuelto(Lista B, Lista I, Lista D, Mapa& mapa_i, Mapa& mapa_d, const Pares& movs_i,
                                          const Pares& movs_d) {
    if (!con_bytes_) return;
    const std::size_t n = B.size();
    std::vector<bool> movido(n, false);
    for (const Pares* m : {&movs_i, &movs_d})
      for (auto [x, k] : *m) movido[x] = true;
    for (const bool s_izq : {true, false}) {
      Mapa& m = s_izq ? mapa_i : mapa_d;
      const Mapa& m_o = s_izq ? mapa_d : mapa_i;
      Lista S = s_izq ? I : D;
      std::vector<bool> usado = pareados(S.size(), m);
      for (auto [x, k] : s_izq ? movs_i : movs_d) usado[k] = true;
      for (std::size_t b = 0; b < n; ++b) {
        if (m[b] || m_o[b] || movido[b]) continue;
        const auto pb = piezas(B[b]);
        if (!pb || pb->interior.find('\n') == std::string_view::npos || !borrado_fuera_de(B[b], s_izq ? 2 : 1))
          continue;
        // S's children between its copies of the nearest base children it kept around b.
        std::size_t desde = 0, hasta = S.size();
        for (std::size_t p = b; p-- > 0;)
          if (m[p]) {
            desde = *m[p] + 1;
            break;
          }
        for (std::size_t p = b + 1; p < n; ++p)
          if (m[p]) {
            hasta = *m[p];
            break;
          }
        for (std::size_t k = desde; k < hasta; ++k)
          if (!usado[k] && copia_reindentada_en(S[k], B[b], pb->interior)) {
            m[b] = k;
            usado[k] = true;
            break;
          }
      }
    }
  }

  // A base child both sides took out of an ordered list, where one side (S) put in its
  // place (between its copies of the nearest base children it kept around it) a single new
  // child of its kind whose first line is the base child's, and no other base child there
  // opens with that line: S rewrote it, too far to pair by likeness. Left as a deletion on
  // both sides plus a new child, the merge kept the rewrite as if the other side, which
  // deleted it (or took it elsewhere), had never touched it; paired, the other side's
  // deletion against S's change decides as any other.
  void reemplazo_contra_borrado(Lista B, Lista I, Lista D, Mapa& mapa_i, Mapa& mapa_d, const Pares& movs_i,
                                const Pares& movs_d) {
    if (!con_bytes_) return;
    const std::size_t n = B.size();
    auto primera_linea = [&](const SemanticNode& x) -> std::optional<std::string_view> {
      const auto p = piezas(x);
      if (!p) return std::nullopt;
      return p->interior.substr(0, p->interior.find('\n'));
    };
    std::vector<bool> movido(n, false);
    for (const Pares* m : {&movs_i, &movs_d})
      for (auto [x, k] : *m) movido[x] = true;
    std::vector<std::pair<std::size_t, std::size_t>> nuevos_i, nuevos_d;
    for (std::size_t b = 0; b < n; ++b) {
      if (mapa_i[b] || mapa_d[b] || movido[b]) continue;
      const auto linea = primera_linea(B[b]);
      if (!linea || linea->empty()) continue;
      for (const bool s_izq : {true, false}) {
        const Mapa& m_s = s_izq ? mapa_i : mapa_d;
        Lista S = s_izq ? I : D;
        const Pares& movs_s = s_izq ? movs_i : movs_d;
        std::size_t antes = b, despues = b + 1;
        while (antes > 0 && !m_s[antes - 1]) --antes;
        while (despues < n && !m_s[despues]) ++despues;
        const std::size_t desde = antes > 0 ? *m_s[antes - 1] + 1 : 0, hasta = despues < n ? *m_s[despues] : S.size();
        bool otro_base = false;
        for (std::size_t c = antes; c < despues && !otro_base; ++c)
          if (c != b && B[c].kind == B[b].kind && primera_linea(B[c]) == linea) otro_base = true;
        if (otro_base) continue;
        std::optional<std::size_t> elegido;
        std::size_t hallados = 0;
        for (std::size_t k = desde; k < hasta; ++k) {
          bool tomado = false;
          for (auto [x, j] : movs_s) tomado = tomado || j == k;
          if (tomado || S[k].kind != B[b].kind || S[k].field != B[b].field || primera_linea(S[k]) != linea) continue;
          ++hallados;
          elegido = k;
        }
        if (hallados == 1) (s_izq ? nuevos_i : nuevos_d).emplace_back(b, *elegido);
      }
    }
    for (auto [b, k] : nuevos_i) mapa_i[b] = k;
    for (auto [b, k] : nuevos_d) mapa_d[b] = k;
  }

  // The 0-based line of source `f` that byte `pos` lies on.
  std::size_t linea_en(int f, std::uint32_t pos) {
    auto& ini = inicios_linea_[f];
    if (!ini) {
      ini.emplace(1, 0);
      const std::string_view t = fuentes_[f];
      for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n' && i + 1 < t.size()) ini->push_back(static_cast<std::uint32_t>(i + 1));
    }
    return static_cast<std::size_t>(std::upper_bound(ini->begin(), ini->end(), pos) - ini->begin()) - 1;
  }

  // A base child paired with a side child equal to it, where the side holds another copy
  // of it, unpaired, with no paired side child between the two (either could be the base
  // child kept, the other an addition or the text that replaced a neighbour): the copy
  // whose first line the merge by lines pairs with the base child's first line is the
  // one. Which of them stayed is what places the side's additions before or after it.
  void copia_de_las_lineas(Lista B, Lista S, Mapa& mapa, int lado) {
    if (!con_bytes_ || S.size() < 2) return;
    std::vector<bool> tomado(S.size(), false);
    for (const auto& k : mapa)
      if (k) tomado[*k] = true;
    bool suelto = false;
    for (std::size_t k = 0; k < S.size() && !suelto; ++k) suelto = !tomado[k];
    if (!suelto) return;
    auto en_fuente = [](const SemanticNode& x, int f) { return x.tramo && x.tramo->fuente == f; };
    // Side children by the line they start on (none where two start on one line).
    std::unordered_map<std::size_t, std::optional<std::size_t>> por_linea;
    for (std::size_t k = 0; k < S.size(); ++k)
      if (en_fuente(S[k], lado)) {
        auto [it, nuevo] = por_linea.try_emplace(linea_en(lado, S[k].tramo->inicio), k);
        if (!nuevo) it->second.reset();
      }
    // Taken side children counted by a Fenwick tree, for "none paired between the two".
    std::vector<std::int64_t> arbol(S.size() + 1, 0);
    auto sumar = [&](std::size_t k, std::int64_t v) {
      for (std::size_t i = k + 1; i <= S.size(); i += i & (~i + 1)) arbol[i] += v;
    };
    auto hasta = [&](std::size_t k) {  // taken among [0, k)
      std::int64_t t = 0;
      for (std::size_t i = k; i > 0; i -= i & (~i + 1)) t += arbol[i];
      return t;
    };
    for (std::size_t k = 0; k < S.size(); ++k)
      if (tomado[k]) sumar(k, 1);
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (!mapa[b]) continue;
      const std::size_t k = *mapa[b];
      if (!en_fuente(B[b], 0) || !en_fuente(S[k], lado)) continue;
      auto& pares = lineas_lado_[lado - 1];
      if (!pares) pares = pares_de_lineas(fuentes_[0], fuentes_[lado]);
      const std::size_t lb = linea_en(0, B[b].tramo->inicio);
      if (lb >= pares->size() || (*pares)[lb] < 0) continue;
      const auto destino = static_cast<std::size_t>((*pares)[lb]);
      if (linea_en(lado, S[k].tramo->inicio) == destino) continue;
      auto it = por_linea.find(destino);
      if (it == por_linea.end() || !it->second) continue;
      const std::size_t otra = *it->second;
      if (tomado[otra] || memo_.hash(S[otra]) != memo_.hash(S[k]) || !memo_.iguales(S[otra], S[k]) ||
          !memo_.iguales(B[b], S[k]))
        continue;
      const std::size_t lo = std::min(k, otra), hi = std::max(k, otra);
      if (hasta(hi) - hasta(lo + 1) != 0) continue;
      tomado[k] = false;
      tomado[otra] = true;
      sumar(k, -1);
      sumar(otra, 1);
      mapa[b] = otra;
    }
  }

  // The merged children of a node both sides changed. Children are paired in order (or,
  // on an order-insensitive top level, regardless of it, the pairs out of order being
  // that side's moves); moves and insertions are placed after the neighbour they follow
  // on their side.
  SemanticNode hijos(const SemanticNode& base, const SemanticNode& izq, const SemanticNode& der, bool sin_orden,
                     bool reespaciado_i = false, bool reespaciado_d = false, Faltan* faltan = nullptr) {
    Lista B = base.children, I = izq.children, D = der.children;
    const std::size_t n = B.size();
    // What each child merged here below took out, for the name check.
    std::vector<std::optional<Faltan>> de_hijo(faltan ? n : 0);
    auto* anterior = faltan_hijos_;
    faltan_hijos_ = faltan ? &de_hijo : nullptr;
    Mapa mapa_i, mapa_d;
    Pares movs_i, movs_d;
    if (sin_orden) {
      auto con_i = emparejar_con(B, I).first, con_d = emparejar_con(B, D).first;
      copia_de_las_lineas(B, I, con_i, 1);
      copia_de_las_lineas(B, D, con_d, 2);
      std::tie(mapa_i, movs_i) = partir_movidos(con_i);
      std::tie(mapa_d, movs_d) = partir_movidos(con_d);
    } else {
      const auto nb = notas(base), ni = notas(izq), nd = notas(der);
      mapa_i = mapa_de(n, detalle::emparejar(B, I, memo_, nb, ni));
      mapa_d = mapa_de(n, detalle::emparejar(B, D, memo_, nb, nd));
      copia_de_las_lineas(B, I, mapa_i, 1);
      copia_de_las_lineas(B, D, mapa_d, 2);
      movs_i = movimientos_con(B, I, mapa_i, memo_, nb, ni);
      movs_d = movimientos_con(B, D, mapa_d, memo_, nb, nd);
      reemplazo_contra_borrado(B, I, D, mapa_i, mapa_d, movs_i, movs_d);
      borrado_envuelto(B, I, D, mapa_i, mapa_d, movs_i, movs_d);
    }
    otro_nombre_sigue(B, I, mapa_i, movs_i, fuentes_[1]);
    otro_nombre_sigue(B, D, mapa_d, movs_d, fuentes_[2]);
    auto ag_i = agregados_con(n, I.size(), mapa_i, movs_i);
    auto ag_d = agregados_con(n, D.size(), mapa_d, movs_d);
    std::vector<bool> movido_i(n, false), movido_d(n, false), emitido(n, false);
    for (auto [b, k] : movs_i) {
      mapa_i[b] = k;
      movido_i[b] = true;
    }
    for (auto [b, k] : movs_d) {
      mapa_d[b] = k;
      movido_d[b] = true;
    }
    // Comments before a child one side moved away from under them stay at its old place on
    // that side, before the child that now follows there: the other side's edit of them is
    // an edit of that place, not of the moved child. Where the three versions of those
    // comments merge, the child that follows there takes the merge and the moved child the
    // spacing of its new place; else the child's own merge decides as before.
    std::vector<std::optional<std::string>> trivia_en_sitio(n), trivia_al_mover(n);
    if (con_bytes_)
      for (std::size_t b = 0; b + 1 < n; ++b)
        for (const bool s_izq : {true, false}) {
          const Mapa &m_s = s_izq ? mapa_i : mapa_d, &m_o = s_izq ? mapa_d : mapa_i;
          const std::vector<bool>&mov_s = s_izq ? movido_i : movido_d, &mov_o = s_izq ? movido_d : movido_i;
          Lista S = s_izq ? I : D, O = s_izq ? D : I;
          const std::size_t sig = b + 1;
          if (!mov_s[b] || mov_o[b] || !m_o[b] || !m_s[b] || !m_s[sig] || !m_o[sig] || mov_s[sig] || mov_o[sig])
            continue;
          // On the moving side the next child follows the one before the moved child's old
          // place (or opens the list) directly.
          if (b == 0 ? *m_s[sig] != 0 : (!m_s[b - 1] || mov_s[b - 1] || *m_s[b - 1] + 1 != *m_s[sig])) continue;
          const auto pb = piezas(B[b]), po = piezas(O[*m_o[b]]), ps = piezas(S[*m_s[b]]), pbs = piezas(B[sig]),
                     pos = piezas(O[*m_o[sig]]), pss = piezas(S[*m_s[sig]]);
          if (!pb || !po || !ps || !pbs || !pos || !pss) continue;
          auto en_blanco = [](std::string_view t) {
            return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
          };
          if (po->trivia == pb->trivia || en_blanco(pb->trivia) || !en_blanco(ps->trivia) || !en_blanco(pbs->trivia) ||
              pos->trivia != pbs->trivia)
            continue;
          // The edit keeps a whole line it did not touch between itself and the child: a
          // comment written right above the child is about it, and goes nowhere without it.
          std::size_t comun = 0;
          while (comun < pb->trivia.size() && comun < po->trivia.size() &&
                 pb->trivia[pb->trivia.size() - 1 - comun] == po->trivia[po->trivia.size() - 1 - comun])
            ++comun;
          if (std::count(pb->trivia.end() - static_cast<std::ptrdiff_t>(comun), pb->trivia.end(), '\n') < 2) continue;
          auto m = s_izq ? tres_vias(pb->trivia, pss->trivia, po->trivia) : tres_vias(pb->trivia, po->trivia, pss->trivia);
          if (!m) continue;
          trivia_en_sitio[sig] = std::move(*m);
          trivia_al_mover[b] = std::string(ps->trivia);
        }
    // The gap each side moved a base child into: both moving it to different places is a
    // conflict, not a choice.
    std::vector<std::size_t> hueco_i(n, SIZE_MAX), hueco_d(n, SIZE_MAX);
    for (std::size_t g = 0; g <= n; ++g) {
      for (const Item& it : ag_i[g])
        if (it.movido) hueco_i[it.indice] = g;
      for (const Item& it : ag_d[g])
        if (it.movido) hueco_d[it.indice] = g;
    }
    // On an order-insensitive top level both sides' additions stay; one the left also
    // added is kept once, one whose name the left gave another definition is a conflict.
    std::vector<bool> omitir_d(D.size(), false);
    std::vector<std::optional<std::size_t>> choca_con(D.size());
    std::vector<std::size_t> altas_i;
    if (sin_orden) {
      for (std::size_t g = 0; g <= n; ++g)
        for (const Item& it : ag_i[g])
          if (!it.movido) altas_i.push_back(it.indice);
      // An outer attribute belongs to the item after it: an equal attribute both sides
      // added is one addition only as often as both gave it to one item (a base child, or
      // a new definition of one name). The pairing of alike attributes may count another
      // of a side's copies as its new one than the copy before the item that gained it, so
      // the right's new ones are matched by count: first those before an item that gained
      // the attribute on both sides, then any.
      std::vector<bool> atributo_comun(D.size(), false);
      {
        auto es_atributo = [](const SemanticNode& x) { return x.kind == "attribute_item"; };
        auto de_base = [&](const Mapa& m, std::size_t tam) {
          std::vector<std::optional<std::size_t>> out(tam);
          for (std::size_t b = 0; b < n; ++b)
            if (m[b]) out[*m[b]] = b;
          return out;
        };
        const auto db_b = de_base(identidad(n), n), db_i = de_base(mapa_i, I.size()), db_d = de_base(mapa_d, D.size());
        auto dueno = [&](Lista S, const std::vector<std::optional<std::size_t>>& db, std::size_t j) -> std::string {
          while (j < S.size() && es_atributo(S[j])) ++j;
          if (j == S.size()) return "\1";
          if (db[j]) return "\2" + std::to_string(*db[j]);
          if (const auto& k = memo_.clave(S[j])) return "\3" + *k;
          return "\4" + std::to_string(memo_.hash(S[j]));
        };
        auto texto = [&](const SemanticNode& x) {
          const auto p = piezas(x);
          return p ? std::string(p->interior) : std::to_string(memo_.hash(x));
        };
        using Clave = std::pair<std::string, std::string>;  // attribute, item
        auto contar = [&](Lista S, const std::vector<std::optional<std::size_t>>& db) {
          std::map<Clave, long> c;
          for (std::size_t j = 0; j < S.size(); ++j)
            if (es_atributo(S[j])) ++c[{texto(S[j]), dueno(S, db, j + 1)}];
          return c;
        };
        const auto cb = contar(B, db_b), ci = contar(I, db_i), cd = contar(D, db_d);
        auto en = [](const std::map<Clave, long>& c, const Clave& k) {
          const auto it = c.find(k);
          return it == c.end() ? 0L : it->second;
        };
        std::map<Clave, long> por_item;
        std::map<std::string, long> por_texto;
        for (const auto& [k, x] : ci) {
          const long b = en(cb, k), comun = std::min(x - b, en(cd, k) - b);
          if (comun > 0) {
            por_item[k] = comun;
            por_texto[k.first] += comun;
          }
        }
        if (!por_texto.empty()) {
          std::vector<std::size_t> nuevos;
          for (std::size_t g = 0; g <= n; ++g)
            for (const Item& it : ag_d[g])
              if (!it.movido && es_atributo(D[it.indice])) nuevos.push_back(it.indice);
          for (const bool mismo_item : {true, false})
            for (std::size_t y : nuevos) {
              if (atributo_comun[y]) continue;
              const Clave k{texto(D[y]), dueno(D, db_d, y + 1)};
              long& t = por_texto[k.first];
              if (t == 0) continue;
              if (mismo_item) {
                const auto it = por_item.find(k);
                if (it == por_item.end() || it->second == 0) continue;
                --it->second;
              }
              --t;
              atributo_comun[y] = true;
            }
        }
      }
      for (std::size_t g = 0; g <= n; ++g)
        for (const Item& it : ag_d[g]) {
          if (it.movido) continue;
          const SemanticNode& y = D[it.indice];
          const auto& ky = memo_.clave(y);
          if (y.kind == "attribute_item") {
            omitir_d[it.indice] = atributo_comun[it.indice];
            continue;
          }
          for (std::size_t x : altas_i) {
            if (mismos_bytes(I[x], y)) {
              omitir_d[it.indice] = true;
              break;
            }
            const auto& kx = memo_.clave(I[x]);
            if (ky && kx && *kx == *ky) {
              omitir_d[it.indice] = true;
              choca_con[it.indice] = x;
              break;
            }
          }
        }
    }
    // Gaps with only base children between them that neither side keeps are one place:
    // there an addition one side made that the other's additions already hold (the same
    // edit made on both sides, one of them replacing a neighbour too) is kept once.
    std::vector<bool> omitir_i(I.size(), false);
    // First gap of a place made of a run of dropped base children -> the end of the run.
    std::vector<std::optional<std::size_t>> unido_hasta(n + 1);
    if (!sin_orden) {
      auto cae = [&](std::size_t b) {
        if (movido_i[b] || movido_d[b]) return false;
        if (!mapa_i[b] && !mapa_d[b]) return true;
        if (!mapa_i[b]) return sin_cambios(B[b], D[*mapa_d[b]]);
        if (!mapa_d[b]) return sin_cambios(B[b], I[*mapa_i[b]]);
        return false;
      };
      // True when the nodes `ys` of Y occur as a run within the nodes `xs` of X.
      auto contiene = [&](Lista X, const std::vector<std::size_t>& xs, Lista Y, const std::vector<std::size_t>& ys) {
        for (std::size_t a = 0; a + ys.size() <= xs.size(); ++a) {
          bool igual = true;
          for (std::size_t k = 0; igual && k < ys.size(); ++k) igual = mismos_bytes(X[xs[a + k]], Y[ys[k]]);
          if (igual) return true;
        }
        return false;
      };
      for (std::size_t g0 = 0; g0 <= n;) {
        std::size_t g1 = g0;
        while (g1 < n && cae(g1)) ++g1;
        if (g1 > g0) {
          std::vector<std::size_t> L, R;
          for (std::size_t g = g0; g <= g1; ++g) {
            for (const Item& it : ag_i[g])
              if (!it.movido) L.push_back(it.indice);
            for (const Item& it : ag_d[g])
              if (!it.movido) R.push_back(it.indice);
          }
          if (!L.empty() && !R.empty()) {
            if (R.size() <= L.size() && contiene(I, L, D, R))
              for (std::size_t y : R) omitir_d[y] = true;
            else if (L.size() < R.size() && contiene(D, R, I, L))
              for (std::size_t x : L) omitir_i[x] = true;
          }
        }
        g0 = g1 + 1;
      }
      // Where both sides dropped a base child of such a run (each replaced it) and both
      // added children in the run's gaps, those additions are one place, its first gap:
      // apart, each side's replacement of that child was kept after the other's, with no
      // conflict, though the two replaced it differently (a side whose edit of the child
      // before made it unlike the base's took that child out with it).
      for (std::size_t g0 = 0; g0 <= n;) {
        std::size_t g1 = g0;
        bool ambos = false;
        while (g1 < n && cae(g1)) {
          ambos = ambos || (!mapa_i[g1] && !mapa_d[g1]);
          ++g1;
        }
        if (g1 > g0 && ambos) {
          bool hay_i = false, hay_d = false, movido = false;
          for (std::size_t g = g0; g <= g1; ++g) {
            for (const Item& it : ag_i[g]) (it.movido ? movido : hay_i) = true;
            for (const Item& it : ag_d[g]) (it.movido ? movido : hay_d) = true;
          }
          if (hay_i && hay_d && !movido) {
            unido_hasta[g0] = g1;
            for (std::size_t g = g0 + 1; g <= g1; ++g) {
              ag_i[g0].insert(ag_i[g0].end(), ag_i[g].begin(), ag_i[g].end());
              ag_d[g0].insert(ag_d[g0].end(), ag_d[g].begin(), ag_d[g].end());
              ag_i[g].clear();
              ag_d[g].clear();
            }
          }
        }
        g0 = g1 + 1;
      }
    }
    // Modify/delete conflicts of this list, and the side that added each merged child.
    std::vector<std::size_t> modifica_borra;
    auto* anterior_mb = modifica_borra_;
    modifica_borra_ = &modifica_borra;
    std::vector<std::pair<std::size_t, std::size_t>> caidos;
    auto* anterior_caidos = caidos_;
    caidos_ = &caidos;
    std::vector<std::pair<std::size_t, std::size_t>> guardados;
    auto* anterior_guardados = guardados_;
    guardados_ = &guardados;
    std::vector<std::pair<std::size_t, int>> desalineados;
    auto* anterior_desalineados = desalineados_;
    desalineados_ = &desalineados;
    const std::vector<bool> con_borrado_dentro = llevados_a_borrados(B, I, D, mapa_i, mapa_d);
    auto* anterior_con_borrado = con_borrado_dentro_;
    con_borrado_dentro_ = &con_borrado_dentro;
    const std::size_t conflictos_antes = conflictos_.size();
    std::vector<std::pair<int, std::size_t>> alta;  // (0 none, 1 left, 2 right; side index)
    std::vector<std::pair<std::size_t, std::size_t>> huecos_conflicto;  // (conflict, gap) of insertions
    std::vector<Dentro> movidos_dentro;  // children a side moved inside such a conflict
    auto anotar_altas = [&](std::size_t hasta) {
      if (alta.size() < hasta) alta.resize(hasta, {0, 0});
    };
    std::vector<std::optional<std::size_t>> lugar_i(I.size());  // merged index of a left addition
    std::vector<std::optional<std::size_t>> lugar_d(D.size());  // and of a right one
    const std::array<std::vector<std::optional<std::size_t>>*, 2> lugar_antes = lugar_;
    lugar_ = {&lugar_i, &lugar_d};
    std::vector<SemanticNode> hijos;
    hijos.reserve(std::max(I.size(), D.size()));
    // Hashes of everything below the children a side added here, taken once.
    std::optional<std::unordered_set<std::uint64_t>> dentro_i, dentro_d;
    // A neighbour of gap `g` that the side (left when `quita_izq`) took out of this list and put
    // inside a child it added (a block wrapped round it): the other side's insertion
    // beside it has no known place, and is a conflict.
    auto envuelto = [&](bool quita_izq, std::size_t g) {
      const Mapa& m = quita_izq ? mapa_i : mapa_d;
      const std::vector<bool>& mov = quita_izq ? movido_i : movido_d;
      auto quitado = [&](std::size_t b) { return b < n && !m[b] && !mov[b]; };
      const bool antes = g > 0 && quitado(g - 1), despues = quitado(g);
      if (!antes && !despues) return false;
      auto& dentro = quita_izq ? dentro_i : dentro_d;
      if (!dentro) {
        dentro.emplace();
        Lista S = quita_izq ? I : D;
        for (const auto& hueco : quita_izq ? ag_i : ag_d)
          for (const Item& it : hueco) {
            if (it.movido) continue;
            std::vector<const SemanticNode*> pila;
            for (const auto& c : S[it.indice].children) pila.push_back(&c);
            while (!pila.empty()) {
              const SemanticNode* x = pila.back();
              pila.pop_back();
              dentro->insert(memo_.hash(*x));
              for (const auto& c : x->children) pila.push_back(&c);
            }
          }
      }
      return (antes && dentro->contains(memo_.hash(B[g - 1]))) || (despues && dentro->contains(memo_.hash(B[g])));
    };
    // The insertion `nuevos` of one side into gap `g`, both of whose neighbours the other
    // side (left when `quita_izq`) took out and holds, next to each other and spaced as in
    // the base, in one list inside a child it added that is already placed: put between
    // them there. Nothing (false) unless that place is the only one.
    auto meter_entre_envueltos = [&](bool quita_izq, std::size_t g, const std::vector<std::size_t>& nuevos) {
      if (!con_bytes_ || g == 0 || g >= n) return false;
      const Mapa& m = quita_izq ? mapa_i : mapa_d;
      const std::vector<bool>& mov = quita_izq ? movido_i : movido_d;
      if (m[g - 1] || mov[g - 1] || m[g] || mov[g]) return false;
      Lista S = quita_izq ? I : D;
      Lista O = quita_izq ? D : I;
      const auto& lugar = quita_izq ? lugar_i : lugar_d;
      // A change of spacing alone by the inserting side to a child the other side took out
      // would be lost with the copy in the block.
      const Mapa& m_otro = quita_izq ? mapa_d : mapa_i;
      for (std::size_t b = 0; b < n; ++b)
        if (!m[b] && m_otro[b] && sin_cambios(B[b], O[*m_otro[b]]) && !mismos_bytes(B[b], O[*m_otro[b]])) return false;
      const auto pb = piezas(B[g]);
      if (!pb) return false;
      std::optional<std::pair<std::size_t, std::vector<std::size_t>>> sitio;  // (side child, path to the list)
      std::size_t hallados = 0, tras = 0;
      for (const auto& hueco : quita_izq ? ag_i : ag_d)
        for (const Item& it : hueco) {
          if (it.movido) continue;
          struct Paso {
            const SemanticNode* x;
            std::vector<std::size_t> ruta;
          };
          std::vector<Paso> pila{{&S[it.indice], {}}};
          while (!pila.empty() && hallados < 2) {
            Paso p = std::move(pila.back());
            pila.pop_back();
            const auto& hs = p.x->children;
            for (std::size_t j = 0; j + 1 < hs.size(); ++j)
              if (memo_.iguales(hs[j], B[g - 1]) && memo_.iguales(hs[j + 1], B[g])) {
                if (++hallados == 1) {
                  sitio.emplace(it.indice, p.ruta);
                  tras = j + 1;
                }
                auto pj = piezas(hs[j + 1]);
                if (!pj || pj->trivia != pb->trivia) hallados = 2;
              }
            for (std::size_t j = 0; j < hs.size(); ++j) {
              std::vector<std::size_t> r = p.ruta;
              r.push_back(j);
              pila.push_back({&hs[j], std::move(r)});
            }
          }
        }
      if (hallados != 1 || !lugar[sitio->first]) return false;
      SemanticNode* x = &hijos[*lugar[sitio->first]];
      const std::uint8_t fuente = quita_izq ? 1 : 2;
      if (!x->tramo || x->tramo->fuente != fuente) return false;
      for (std::size_t k = 0;; ++k) {
        if (!x->tramo || x->tramo->fuente != fuente) return false;
        x->tramo->modificado = true;
        if (k == sitio->second.size()) break;
        x = &x->children[sitio->second[k]];
      }
      std::vector<SemanticNode> copias;
      for (std::size_t k : nuevos) copias.push_back(O[k]);
      x->children.insert(x->children.begin() + static_cast<std::ptrdiff_t>(tras), copias.begin(), copias.end());
      return true;
    };
    // The side (1 left, 2 right) and side index each merged child came from as an addition
    // or a move of that side; (0, 0) for the others.
    std::vector<std::pair<int, std::size_t>> origen;
    auto anotar_origen = [&](std::size_t p, int lado, std::size_t j) {
      if (origen.size() <= p) origen.resize(p + 1, {0, 0});
      origen[p] = {lado, j};
    };
    // A base child a side (`lado`) moved into this gap, merged where it lands.
    auto mover = [&](const Item& it, int lado) {
      if (!it.movido || emitido[it.indice]) return;
      std::size_t bi = it.indice;
      emitido[bi] = true;
      if (movido_i[bi] && movido_d[bi] && hueco_i[bi] != hueco_d[bi] && mapa_i[bi] && mapa_d[bi]) {
        conflictos_.push_back(Conflicto{hijo_de(ruta_, bi), {B[bi]}, {I[*mapa_i[bi]]}, {D[*mapa_d[bi]]},
                                        hijo_de(rr_, hijos.size()), 1, {}, {}});
        hijos.push_back(I[*mapa_i[bi]]);
        return;
      }
      const std::size_t antes = hijos.size();
      if (trivia_al_mover[bi]) trivia_impuesta_ = trivia_al_mover[bi];
      decidir(bi, B, I, D, mapa_i, mapa_d, hijos);
      trivia_impuesta_.reset();
      const Mapa& m = lado == 1 ? mapa_i : mapa_d;
      if (hijos.size() == antes + 1 && m[bi]) anotar_origen(antes, lado, *m[bi]);
    };
    // The order of both sides' insertions `L` (left) and `R` into gap `g` that the merge by
    // lines of the place gives, when it is clean and holds each side's insertions whole,
    // one side's after the other's, with their own spacing: true when the left's come
    // first. The place runs from the line the child before the gap ends on to the line of
    // the next child both sides keep, the base children between dropped by the merge; its
    // text must be the lines' merge byte for byte. Nothing when the two add a definition of
    // one name, or a side moved a child into the gap.
    // With `ancho`, the place starts at the line the child before the gap starts on, when
    // one side left that child as it was: a side that split it by its text (a new function
    // made of its tail, added right after it) has its additions placed by those lines. Used
    // only to choose between two orders both kept (an order-insensitive top level), never
    // to settle what would otherwise conflict.
    auto orden_separable = [&](std::size_t g, const std::vector<std::size_t>& L, const std::vector<std::size_t>& R,
                               bool ancho = false) -> std::optional<bool> {
      if (!con_bytes_ || L.size() != ag_i[g].size() || R.size() != ag_d[g].size()) return std::nullopt;
      if (ancho && (g == 0 || !mapa_i[g - 1] || !mapa_d[g - 1] || movido_i[g - 1] || movido_d[g - 1]))
        return std::nullopt;
      for (std::size_t x : L)
        for (std::size_t y : R)
          if (memo_.clave(I[x]) && memo_.clave(D[y]) && *memo_.clave(I[x]) == *memo_.clave(D[y])) return std::nullopt;
      std::size_t h = g;
      for (; h < n; ++h) {
        if (movido_i[h] || movido_d[h]) return std::nullopt;
        if (mapa_i[h] && mapa_d[h]) break;
        const bool cae_aqui = (!mapa_i[h] && !mapa_d[h]) || (!mapa_i[h] && sin_cambios(B[h], D[*mapa_d[h]])) ||
                              (!mapa_d[h] && sin_cambios(B[h], I[*mapa_i[h]]));
        if (!cae_aqui) return std::nullopt;
      }
      const SemanticNode* padres[3] = {&base, &izq, &der};
      std::string_view region[3], pre[3], suf[3];
      for (std::uint8_t v = 0; v < 3; ++v) {
        auto copia = [&](std::size_t b) -> const SemanticNode& {
          return v == 0 ? B[b] : v == 1 ? I[*mapa_i[b]] : D[*mapa_d[b]];
        };
        auto propio = [&](const SemanticNode& x) { return x.tramo && x.tramo->fuente == v; };
        const SemanticNode& padre = *padres[v];
        if (!propio(padre) || (g > 0 && !propio(copia(g - 1))) || (h < n && !propio(copia(h)))) return std::nullopt;
        const std::size_t ini = g > 0 ? copia(g - 1).tramo->fin : padre.tramo->inicio;
        const std::size_t fin = h < n ? copia(h).tramo->inicio : padre.tramo->inicio_cola;
        const std::string_view src = fuentes_[v];
        if (ini > fin || fin > src.size()) return std::nullopt;
        const std::size_t desde = ancho ? copia(g - 1).tramo->inicio : ini;
        if (desde > ini) return std::nullopt;
        const std::size_t nl = desde == 0 ? std::string_view::npos : src.rfind('\n', desde - 1);
        const std::size_t a = nl == std::string_view::npos ? 0 : nl + 1;
        const std::size_t nl_fin = src.find('\n', fin);
        const std::size_t z = nl_fin == std::string_view::npos ? src.size() : nl_fin + 1;
        region[v] = src.substr(a, z - a);
        pre[v] = src.substr(a, ini - a);
        suf[v] = src.substr(fin, z - fin);
      }
      if (ancho && pre[1] != pre[0] && pre[2] != pre[0]) return std::nullopt;
      const auto lineas = fusionar_lineas(region[0], region[1], region[2]);
      const auto antes_p = tres_vias(pre[0], pre[1], pre[2]), despues_p = tres_vias(suf[0], suf[1], suf[2]);
      if (!lineas || !antes_p || !despues_p) return std::nullopt;
      std::string cola_p;
      if (h < n) {
        const auto p0 = piezas(B[h]), p1 = piezas(I[*mapa_i[h]]), p2 = piezas(D[*mapa_d[h]]);
        if (!p0 || !p1 || !p2) return std::nullopt;
        const auto t = tres_vias(p0->trivia, p1->trivia, p2->trivia);
        if (!t) return std::nullopt;
        cola_p = *t;
      }
      for (const bool izq_primero : {true, false}) {
        std::string t = *antes_p;
        bool primero = hijos.empty();
        for (const bool de_izq : {izq_primero, !izq_primero})
          for (std::size_t x : de_izq ? L : R) {
            const auto p = piezas(colocado(de_izq ? I : D, x, primero));
            if (!p) return std::nullopt;
            t.append(p->trivia);
            t.append(p->interior);
            primero = false;
          }
        t += cola_p;
        t += *despues_p;
        if (t == *lineas) return izq_primero;
      }
      return std::nullopt;
    };
    // In a conflict of both sides' insertions into gap `g`, the block shows the right's
    // from its first line on, without the spacing before it. Where the right took the
    // start of the spacing before the next child both keep (a comment, a blank line) into
    // that spacing and left that child otherwise as it was, the merged child takes that
    // spacing, as the right has it: those lines stay in the text whichever section is
    // picked, the right's edits to them included.
    std::optional<std::pair<std::size_t, std::string>> espaciado_en;
    auto espaciado_tomado = [&](std::size_t g,
                                std::size_t primero_d) -> std::optional<std::pair<std::size_t, std::string>> {
      if (!con_bytes_ || g >= n || !mapa_i[g] || !mapa_d[g] || movido_i[g] || movido_d[g]) return std::nullopt;
      const SemanticNode &bn = B[g], &in = I[*mapa_i[g]], &dn = D[*mapa_d[g]];
      if (!memo_.iguales(bn, in) || !memo_.iguales(bn, dn)) return std::nullopt;
      const auto pb = piezas(bn), pi = piezas(in), pd = piezas(dn), pn = piezas(D[primero_d]);
      if (!pb || !pi || !pd || !pn) return std::nullopt;
      if (pi->interior != pb->interior || pd->interior != pb->interior || pi->trivia != pb->trivia) return std::nullopt;
      if (pd->trivia == pb->trivia || !pb->trivia.ends_with(pd->trivia)) return std::nullopt;
      if (pn->trivia == pd->trivia || !pn->trivia.ends_with(pd->trivia)) return std::nullopt;
      return std::pair{g, std::string(pn->trivia)};
    };
    auto emitir = [&](std::size_t g) {
      // A right's addition that conflicts with the left's definition of its name is shown
      // only in that block, likewise without its spacing.
      for (const Item& it : ag_d[g])
        if (!it.movido) {
          if (choca_con[it.indice]) espaciado_en = espaciado_tomado(g, it.indice);
          break;
        }
      std::vector<std::size_t> L, R;
      for (const Item& it : ag_i[g])
        if (!it.movido && !omitir_i[it.indice]) L.push_back(it.indice);
      for (const Item& it : ag_d[g])
        if (!it.movido && !omitir_d[it.indice]) R.push_back(it.indice);
      // An insertion next to children whose spacing the other side changed (a re-indent)
      // would keep the old spacing among the new: the insertion is a conflict.
      // Blank lines only changed above a child the inserting side keeps too, whose
      // neighbour before it the side changed (an insertion of its own there, or a deletion
      // that left its spacing), follow that edit: no re-indent. (Above a child the
      // inserting side took out, they are still a conflict: the merge would drop them.)
      // Nor where the insertion is byte for byte a child the side deleted right there: that
      // is the inserting side's own copy of it, paired elsewhere, not a new one.
      // Nor where the deleted neighbour is byte for byte a child the inserting side deleted
      // elsewhere: which of the copies each side took out is only a guess of the pairing.
      auto reespaciado = [&](const Mapa& m, Lista S, bool padre, const Mapa& m_otro, Lista O,
                             const std::vector<std::size_t>& nuevos) {
        if (padre) return true;
        auto cambio_en = [&](std::size_t bi) {
          if (!con_bytes_ || bi >= n || !m[bi]) return false;
          auto pb = piezas(B[bi]), ps = piezas(S[*m[bi]]);
          if (!pb || !ps || pb->trivia == ps->trivia || !mismo_sin_espacios(pb->trivia, ps->trivia)) return false;
          const std::size_t j = *m[bi];
          const bool mismo_vecino = j == 0 ? bi == 0 : bi > 0 && m[bi - 1] && *m[bi - 1] == j - 1;
          if (mismo_vecino || !m_otro[bi] || !solo_lineas_en_blanco(pb->trivia, ps->trivia)) return true;
          for (std::size_t b2 = bi; b2-- > 0 && !m[b2];) {
            for (std::size_t x : nuevos)
              if (mismos_bytes(B[b2], O[x])) return true;
            for (std::size_t b3 = 0; b3 < n; ++b3)
              if (b3 != b2 && !m_otro[b3] && mismos_bytes(B[b2], B[b3])) return true;
          }
          return false;
        };
        auto cambio = [&](std::size_t bi) {
          return cambio_en(bi) && !copia_en_nuevos(bi, B, S, m, O, m_otro, nuevos, S.data() == I.data());
        };
        return (g > 0 && cambio(g - 1)) || cambio(g);
      };
      // Both neighbours of the gap wrapped by the other side, side by side in one list of a
      // child it added and already placed: the insertion goes between them there.
      if (L.empty() != R.empty() && !(L.empty() ? reespaciado(mapa_i, I, reespaciado_i, mapa_d, D, R)
                                                : reespaciado(mapa_d, D, reespaciado_d, mapa_i, I, L)) &&
          envuelto(L.empty(), g) && meter_entre_envueltos(L.empty(), g, L.empty() ? R : L))
        return;
      // An insertion between two base children the inserting side kept and the other side
      // took both out of the list (replaced that stretch) has no place left: a conflict.
      auto entre_borrados = [&](const Mapa& m_s, const Mapa& m_o) {
        return g > 0 && g < n && m_s[g - 1] && m_s[g] && !m_o[g - 1] && !m_o[g];
      };
      const bool reesp = L.empty() != R.empty() &&
                         (L.empty() ? reespaciado(mapa_i, I, reespaciado_i, mapa_d, D, R) || envuelto(true, g) ||
                                          entre_borrados(mapa_d, mapa_i)
                                    : reespaciado(mapa_d, D, reespaciado_d, mapa_i, I, L) || envuelto(false, g) ||
                                          entre_borrados(mapa_i, mapa_d));
      auto anexar_i1 = [&](std::size_t x) {
        lugar_i[x] = hijos.size();
        anotar_origen(hijos.size(), 1, x);
        anotar_altas(hijos.size());
        alta.push_back({1, x});
        hijos.push_back(colocado(I, x, hijos.empty()));
      };
      auto anexar_d1 = [&](std::size_t x) {
        lugar_d[x] = hijos.size();
        anotar_origen(hijos.size(), 2, x);
        anotar_altas(hijos.size());
        alta.push_back({2, x});
        hijos.push_back(colocado(D, x, hijos.empty()));
      };
      // Additions of one side keep their order among that side's moves into the same gap
      // (a definition it added before a function it moved stays before it); the other
      // side's moves come first.
      if (!reesp && (L.empty() || R.empty())) {
        const bool de_izq = !L.empty();
        for (const Item& it : de_izq ? ag_d[g] : ag_i[g]) mover(it, de_izq ? 2 : 1);
        for (const Item& it : de_izq ? ag_i[g] : ag_d[g]) {
          if (it.movido) mover(it, de_izq ? 1 : 2);
          else if (de_izq && !omitir_i[it.indice]) anexar_i1(it.indice);
          else if (!de_izq && !omitir_d[it.indice]) anexar_d1(it.indice);
        }
        return;
      }
      bool iguales = L.size() == R.size();
      for (std::size_t k = 0; iguales && k < L.size(); ++k) iguales = mismos_bytes(I[L[k]], D[R[k]]);
      const bool choque = reesp || (!L.empty() && !R.empty() && !sin_orden && !iguales);
      // Insertions of both sides that the lines of the place merge apart (one before a
      // comment or blank line of the base, the other after it) go in that order.
      if (choque && !reesp)
        if (const auto izq_primero = orden_separable(g, L, R)) {
          for (const bool de_izq : {*izq_primero, !*izq_primero})
            for (std::size_t x : de_izq ? L : R) de_izq ? anexar_i1(x) : anexar_d1(x);
          return;
        }
      // The side whose additions the merged list holds. In a conflict, a child a side moved
      // between its own additions (one the other side left as it was) stays inside the
      // block, so that each section is its side's text of that place.
      const bool lado_izq = !L.empty();
      std::vector<bool> dentro[2] = {std::vector<bool>(ag_i[g].size(), false),
                                     std::vector<bool>(ag_d[g].size(), false)};
      if (choque)
        for (int s = 0; s < 2; ++s) {
          const std::vector<Item>& items = s == 0 ? ag_i[g] : ag_d[g];
          const std::vector<bool>& omitir_s = s == 0 ? omitir_i : omitir_d;
          const Mapa& m_otro = s == 0 ? mapa_d : mapa_i;
          const std::vector<bool>& mov_otro = s == 0 ? movido_d : movido_i;
          Lista otro = s == 0 ? D : I;
          std::size_t primero = items.size(), ultimo = 0;
          for (std::size_t p = 0; p < items.size(); ++p)
            if (!items[p].movido && !omitir_s[items[p].indice]) {
              primero = std::min(primero, p);
              ultimo = p;
            }
          for (std::size_t p = primero + 1; p < ultimo; ++p) {
            const std::size_t bi = items[p].indice;
            dentro[s][p] = items[p].movido && !emitido[bi] && !mov_otro[bi] && m_otro[bi] &&
                           mismos_bytes(B[bi], otro[*m_otro[bi]]);
          }
        }
      // Moved children first: the left's, then the right's.
      for (int s = 0; s < 2; ++s) {
        const std::vector<Item>& items = s == 0 ? ag_i[g] : ag_d[g];
        for (std::size_t p = 0; p < items.size(); ++p)
          if (!dentro[s][p]) mover(items[p], s + 1);
      }
      if (!choque) {
        // Both sides added here without conflict (one side alone returned above): the
        // same additions, kept once; or, where the list's order does not matter, both
        // sides' additions, the left's first unless the lines of the place merge with the
        // right's first (one added above a blank line, the other below it).
        if (sin_orden && !L.empty() && !R.empty() &&
            orden_separable(g, L, R).or_else([&] { return orden_separable(g, L, R, true); }) == false) {
          for (std::size_t x : R) anexar_d1(x);
          for (std::size_t x : L) anexar_i1(x);
          return;
        }
        for (std::size_t x : L) anexar_i1(x);
        if (sin_orden)
          for (std::size_t x : R) anexar_d1(x);
        return;
      }
      if (lado_izq && !R.empty()) espaciado_en = espaciado_tomado(g, R.front());
      const std::size_t ci = conflictos_.size(), desde = hijos.size();
      conflictos_.push_back(Conflicto{ruta_, {}, {}, {}, hijo_de(rr_, desde), 0, {}, {}});
      huecos_conflicto.emplace_back(ci, g);
      if (L.empty()) conflictos_[ci].hueco_izquierda = hueco_en(I, mapa_i, g, g);
      if (R.empty()) conflictos_[ci].hueco_derecha = hueco_en(D, mapa_d, g, g);
      conflictos_[ci].hueco_base = hueco_en(B, identidad(n), g, g);
      // The side shown first places its additions; each side's list is its own order of
      // its additions and the moved children kept inside.
      std::vector<SemanticNode> listas[2];
      for (int s : {lado_izq ? 0 : 1, lado_izq ? 1 : 0}) {
        const std::vector<Item>& items = s == 0 ? ag_i[g] : ag_d[g];
        const std::vector<bool>& omitir_s = s == 0 ? omitir_i : omitir_d;
        Lista S = s == 0 ? I : D;
        const Mapa& m_s = s == 0 ? mapa_i : mapa_d;
        const bool coloca = (s == 0) == lado_izq;
        for (std::size_t p = 0; p < items.size(); ++p) {
          const Item& it = items[p];
          if (!it.movido) {
            if (omitir_s[it.indice]) continue;
            if (coloca && s == 0) anexar_i1(it.indice);
            else if (coloca) anexar_d1(it.indice);
            listas[s].push_back(S[it.indice]);
          } else if (dentro[s][p]) {
            const std::size_t antes = hijos.size();
            mover(it, s + 1);
            if (hijos.size() > antes) {
              listas[s].push_back(S[*m_s[it.indice]]);
              movidos_dentro.push_back({ci, g, s, it.indice});
            }
          }
        }
      }
      conflictos_[ci].ancho = hijos.size() - desde;
      if (unido_hasta[g]) {
        // A place over dropped base children: each section is its version's text of the
        // whole run, the children a side kept there (and the other dropped) included.
        const std::size_t fin = *unido_hasta[g];
        conflictos_[ci].base.assign(B.begin() + static_cast<std::ptrdiff_t>(g),
                                    B.begin() + static_cast<std::ptrdiff_t>(fin));
        conflictos_[ci].hueco_base.reset();
        for (int s = 0; s < 2; ++s) {
          const std::vector<Item>& items = s == 0 ? ag_i[g] : ag_d[g];
          const std::vector<bool>& omitir_s = s == 0 ? omitir_i : omitir_d;
          const Mapa& m_s = s == 0 ? mapa_i : mapa_d;
          Lista S = s == 0 ? I : D;
          std::vector<std::size_t> indices;
          for (const Item& it : items)
            if (!it.movido && !omitir_s[it.indice]) indices.push_back(it.indice);
          for (std::size_t b = g; b < fin; ++b)
            if (m_s[b]) indices.push_back(*m_s[b]);
          std::sort(indices.begin(), indices.end());
          listas[s].clear();
          for (std::size_t k : indices) listas[s].push_back(S[k]);
          // The side whose additions the merged list holds, where a child it kept (and the
          // merge drops) came first there: its first addition takes that child's spacing,
          // not its own, which followed that child on its line.
          const bool mio = (s == 0) == lado_izq;
          if (mio && !indices.empty() && hijos.size() > desde) {
            bool guardado = false;
            for (std::size_t b = g; b < fin; ++b) guardado = guardado || (m_s[b] && *m_s[b] == indices.front());
            if (const auto p = guardado ? piezas(S[indices.front()]) : std::nullopt)
              hijos[desde] = con_trivia(hijos[desde], std::string(p->trivia));
          }
        }
        if (!listas[0].empty()) conflictos_[ci].hueco_izquierda.reset();
        if (!listas[1].empty()) conflictos_[ci].hueco_derecha.reset();
      }
      conflictos_[ci].izquierda = std::move(listas[0]);
      conflictos_[ci].derecha = std::move(listas[1]);
      // A comment a side wrote above its insertion is part of it: where the two sides'
      // comments there differ, each section shows its own, and the merged text before the
      // block (the left's spacing) holds none, so that neither is lost with the right's
      // section nor shown as the place's text. Not where a side's comment there is the
      // base's own text of the place (a comment it left above its insertion): both sides
      // kept that, and the other side's section would go without it.
      if (con_bytes_) {
        std::optional<std::string_view> lugar_base;
        if (g < n) {
          if (const auto p = piezas(B[g])) lugar_base = p->trivia;
        } else if (const auto p = piezas(base)) {
          lugar_base = p->cola;
        }
        auto es_espacio = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
        // The side's comments above its first insertion, without the spacing around them;
        // nothing when they are the base's text of the place (or that is unknown).
        auto comentario = [&](const std::vector<SemanticNode>& l) -> std::optional<std::string_view> {
          if (l.empty()) return std::string_view();
          const auto p = piezas(l.front());
          if (!p) return std::nullopt;
          std::string_view t = p->trivia;
          while (!t.empty() && es_espacio(t.front())) t.remove_prefix(1);
          while (!t.empty() && es_espacio(t.back())) t.remove_suffix(1);
          if (!t.empty() && (!lugar_base || lugar_base->find(t) != std::string_view::npos)) return std::nullopt;
          return t;
        };
        const auto cl = comentario(conflictos_[ci].izquierda), cd = comentario(conflictos_[ci].derecha);
        if (cl && cd && *cl != *cd) conflictos_[ci].con_trivia = true;
      }
    };
    // The merged children a gap placed: one side's additions and moves alone, that side's
    // consecutive children [j0, j1], when no conflict came with them.
    struct Altas {
      int lado = 0;  // 1 left, 2 right
      std::size_t desde = 0, j0 = 0, j1 = 0;
      bool solo_altas = false;  // no moved child among them
    };
    auto altas_en = [&](std::size_t desde, std::size_t hasta, bool con_conflicto) {
      Altas a;
      if (con_conflicto || desde >= hasta || hasta > origen.size()) return a;
      for (std::size_t p = desde; p < hasta; ++p)
        if (origen[p].first != origen[desde].first || origen[p].first == 0 ||
            (p > desde && origen[p].second != origen[p - 1].second + 1))
          return a;
      a.lado = origen[desde].first;
      a.desde = desde;
      a.j0 = origen[desde].second;
      a.j1 = origen[hasta - 1].second;
      a.solo_altas = true;
      for (std::size_t p = desde; p < hasta; ++p)
        a.solo_altas = a.solo_altas && p < alta.size() && alta[p].first == a.lado;
      return a;
    };
    std::size_t conf_hueco = conflictos_.size();
    emitir(0);
    Altas previas = altas_en(0, hijos.size(), conflictos_.size() != conf_hueco);
    for (std::size_t b = 0; b < n; ++b) {
      const std::size_t antes = hijos.size(), conf_antes = conflictos_.size();
      // One side's additions right before a child both kept in place, its copy right after
      // them on that side, the spacing before it in conflict.
      const bool junto = previas.lado != 0 && !movido_i[b] && !movido_d[b] && mapa_i[b] && mapa_d[b] &&
                         *(previas.lado == 1 ? mapa_i : mapa_d)[b] == previas.j1 + 1 &&
                         !(espaciado_en && espaciado_en->first == b);
      if (junto && previas.solo_altas) {
        const bool s_izq = previas.lado == 1;
        Lista S = s_izq ? I : D;
        const SemanticNode& otro = s_izq ? D[*mapa_d[b]] : I[*mapa_i[b]];
        if (auto en_borrado = espaciado_en_borrado(b, B, S, s_izq ? D : I, s_izq ? mapa_i : mapa_d,
                                                   s_izq ? mapa_d : mapa_i, s_izq ? movido_i : movido_d,
                                                   s_izq ? movido_d : movido_i, previas.j0, previas.j1 + 1, s_izq)) {
          if (*en_borrado) {
            hijos[previas.desde] = con_trivia(S[previas.j0], (*en_borrado)->first);
            trivia_impuesta_ = std::move((*en_borrado)->second);
          } else {
            forzar_con_trivia_ = true;
          }
        } else if (auto partes = espaciado_partido(B[b], otro, S, previas.j0, previas.j1 + 1, s_izq)) {
          hijos[previas.desde] = con_trivia(S[previas.j0], partes->first);
          trivia_impuesta_ = std::move(partes->second);
        }
      }
      if (trivia_en_sitio[b] && !trivia_impuesta_) trivia_impuesta_ = trivia_en_sitio[b];
      if (!trivia_impuesta_) trivia_impuesta_ = espaciado_sin_omitidas(b, B, I, D, mapa_i, mapa_d, omitir_i, omitir_d);
      if (!trivia_impuesta_) trivia_impuesta_ = espaciado_tras_borrado(b, B, I, D, mapa_i, mapa_d);
      if (!movido_i[b] && !movido_d[b]) decidir(b, B, I, D, mapa_i, mapa_d, hijos);
      trivia_impuesta_.reset();
      forzar_con_trivia_ = false;
      if (espaciado_en && espaciado_en->first == b && hijos.size() == antes + 1)
        hijos.back() = con_trivia(hijos.back(), espaciado_en->second);
      // A child the side moved there is not covered: the other side holds its copy at its
      // old place, which the merged text no longer has, so that side's section, which
      // cannot show it, would lose it.
      if (junto && previas.solo_altas && conflictos_.size() == conf_antes + 1)
        abarcar_altas_previas(conflictos_.back(), B, previas.lado == 1 ? I : D, previas.j0, previas.j1,
                              previas.lado == 1, previas.desde, antes);
      conf_hueco = conflictos_.size();
      const std::size_t desde = hijos.size();
      emitir(b + 1);
      previas = altas_en(desde, hijos.size(), conflictos_.size() != conf_hueco);
    }
    for (std::size_t k = 0; k < D.size(); ++k)
      if (choca_con[k] && lugar_i[*choca_con[k]])
        conflictos_.push_back(Conflicto{ruta_, {}, {I[*choca_con[k]]}, {D[k]}, hijo_de(rr_, *lugar_i[*choca_con[k]]), 1, {}, {}});
    modifica_borra_ = anterior_mb;
    caidos_ = anterior_caidos;
    guardados_ = anterior_guardados;
    lugar_ = lugar_antes;
    anotar_altas(hijos.size());
    abarcar_altas(modifica_borra, conflictos_antes, alta, I, D, B, mapa_i, mapa_d, caidos);
    cubrir_llevados(modifica_borra, caidos, I, D, B, mapa_i, mapa_d);
    cubrir_vaciados(huecos_conflicto, caidos, guardados, I, D, B, mapa_i, mapa_d);
    cubrir_movidos(movidos_dentro, caidos, guardados, I, D, B, mapa_i, mapa_d);
    abarcar_movido_previo(conflictos_antes, alta, guardados, caidos, hijos.size(), movido_i, movido_d, I, D, B, mapa_i,
                          mapa_d);
    abarcar_sacados(conflictos_antes, alta, guardados, hijos, I, D, B, mapa_i, mapa_d);
    desalineados_ = anterior_desalineados;
    con_borrado_dentro_ = anterior_con_borrado;
    juntar_llevados(conflictos_antes, caidos, guardados, hijos, I, D, B, mapa_i, mapa_d);
    separar_lineas(hijos);
    if (sin_orden) memo_.soltar();
    faltan_hijos_ = anterior;
    if (faltan && con_bytes_) nombres_quitados(*faltan, B, I, D, mapa_i, mapa_d, de_hijo, hijos, sin_orden);
    return nodo_fusionado(base, std::move(hijos));
  }

 public:
  std::pair<Mapa, std::vector<bool>> emparejar_con(Lista B, Lista S) {
    Mapa mapa(B.size());
    std::vector<bool> tomado(S.size(), false);
    // Equal children that kept their order pair in order first: alike nodes (a "#[test]"
    // before every test) taken in side order regardless of it would pair each with the
    // wrong neighbour's, and the shifted ones would count as moves.
    for (auto [b, k] : detalle::emparejar(B, S, memo_)) {
      if (!memo_.iguales(B[b], S[k])) continue;
      mapa[b] = k;
      tomado[k] = true;
    }
    Cubetas cub;
    auto por_hash = cubetas_hash(S, memo_);
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (mapa[b]) continue;
      auto j = cub.primero(por_hash, memo_.hash(B[b]), tomado,
                           [&](std::size_t k) { return memo_.iguales(B[b], S[k]); });
      if (j) {
        mapa[b] = *j;
        tomado[*j] = true;
      }
    }
    bool hace_falta = false;
    for (std::size_t b = 0; b < B.size(); ++b) hace_falta = hace_falta || (!mapa[b] && memo_.clave(B[b]));
    if (hace_falta) {
      auto por_clave = cubetas_clave(S, memo_);
      for (std::size_t b = 0; b < B.size(); ++b) {
        if (mapa[b]) continue;
        const auto& k = memo_.clave(B[b]);
        if (!k) continue;
        auto j = cub.primero(por_clave, *k, tomado, [](std::size_t) { return true; });
        if (j) {
          mapa[b] = *j;
          tomado[*j] = true;
        }
      }
    }
    std::uint64_t presupuesto = detalle::kPresupuestoSimilitud;
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (mapa[b]) continue;
      double mejor = -1.0;
      std::optional<std::size_t> elegido;
      for (std::size_t k = 0; k < S.size(); ++k) {
        if (tomado[k]) continue;
        double s = memo_.similitud(B[b], S[k], presupuesto);
        if (s > mejor) {
          mejor = s;
          elegido = k;
        }
      }
      if (elegido && mejor >= 0.5) {
        mapa[b] = *elegido;
        tomado[*elegido] = true;
      }
    }
    // A side child equal to several base children (one "#[cfg(unix)]" before each of many
    // items) may have been paired with a copy that puts it out of order against the pairs
    // made after it, where an unpaired copy keeps it in order: that copy is the one it is,
    // not a move of a far one that also leaves its own neighbour's deleted.
    auto movidos = [](const Mapa& m) { return partir_movidos(m).second.size(); };
    std::size_t fuera = movidos(mapa);
    for (const auto& [b, k] : fuera ? partir_movidos(mapa).second : Pares{}) {
      if (!mapa[b] || *mapa[b] != k || !memo_.iguales(B[b], S[k])) continue;
      for (std::size_t c = 0; c < B.size(); ++c) {
        if (mapa[c] || !memo_.iguales(B[c], S[k])) continue;
        Mapa prueba = mapa;
        prueba[c] = k;
        prueba[b].reset();
        if (const std::size_t f = movidos(prueba); f < fuera) {
          mapa = std::move(prueba);
          fuera = f;
          break;
        }
      }
    }
    return {std::move(mapa), std::move(tomado)};
  }

  Memo& memo() { return memo_; }

 private:
  Memo memo_;
  std::vector<std::size_t>& ruta_;
  std::vector<std::size_t>& rr_;
  std::vector<Conflicto>& conflictos_;
  std::size_t profundidad_ = 0;
  std::array<std::string_view, 3> fuentes_{};
  bool con_bytes_ = false;
  // Per side (0 left, 1 right), computed when first needed: the line of the side's text
  // the merge by lines pairs each base line with, and where each text's lines start.
  std::array<std::optional<std::vector<std::int64_t>>, 2> lineas_lado_;
  std::array<std::optional<std::vector<std::uint32_t>>, 3> inicios_linea_;
  // Per text (base, left, right): how many of its lines hold each text (cuenta_lineas).
  std::array<std::optional<std::unordered_map<std::string_view, std::size_t>>, 3> cuenta_lineas_;
  std::string extra_;
  std::vector<std::vector<std::size_t>> opacos_;
  // How many of conflictos_ had been made within some list of statements or items when
  // the last such list's merge ended.
  std::size_t en_lista_ = 0;
  // The names taken out of the node just merged by its children (set by fusionar, taken
  // by the parent's child merge into the list it points to).
  std::optional<Faltan> faltan_ultimo_;
  std::vector<std::optional<Faltan>>* faltan_hijos_ = nullptr;
  // The modify/delete conflicts of the child list being merged (set by hijos).
  std::vector<std::size_t>* modifica_borra_ = nullptr;
  // The spacing before the next node fusionar merges, chosen by the list it is in (set by
  // hijos, taken by that call).
  std::optional<std::string> trivia_impuesta_;
  // Offsets in extra_ of the spacing of nodes that started a line after a sibling ending
  // with the line feed (set by marcar_salto).
  std::unordered_set<std::uint32_t> inicia_linea_;
  // The base children of that list the merge left out, each with the merged position it
  // would have had (set by hijos).
  std::vector<std::pair<std::size_t, std::size_t>>* caidos_ = nullptr;
  // (merged index, base index) of the base children both sides kept, merged in place.
  std::vector<std::pair<std::size_t, std::size_t>>* guardados_ = nullptr;
  // (base index, side 1 left / 2 right) of the children of that list made a conflict by
  // `desalineado`: the conflict covers that side's additions beside them too.
  std::vector<std::pair<std::size_t, int>>* desalineados_ = nullptr;
  // Per base child of the list being merged: a side turned it into a block that holds a
  // copy of a sibling the other side deleted (set by llevados_a_borrados).
  const std::vector<bool>* con_borrado_dentro_ = nullptr;
  // Set for the next node merged alone: both sides changed it, and it is a conflict.
  bool forzar_conflicto_ = false;
  // Likewise, a conflict that holds the comments before it (con_trivia).
  bool forzar_con_trivia_ = false;
  // copias_completas of each list (its base children, the deleting side's children, which
  // side deletes), with the two maps it was found for.
  std::map<std::tuple<const SemanticNode*, const SemanticNode*, bool>, std::pair<Mapa, std::pair<Mapa, bool>>>
      copias_completas_;
  // The merged index of each left and right addition of that list, once placed.
  std::array<std::vector<std::optional<std::size_t>>*, 2> lugar_{nullptr, nullptr};
};

}  // namespace

SemanticNode fusionar(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha,
                      std::vector<std::size_t>& ruta, std::vector<std::size_t>& ruta_resultado,
                      std::vector<Conflicto>& conflictos) {
  Fusion f(ruta, ruta_resultado, conflictos);
  return f.fusionar(base, izquierda, derecha);
}

ResultadoMerge merge3(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha) {
  return merge3(base, izquierda, derecha, {});
}

ResultadoMerge merge3(const SemanticNode& base, const SemanticNode& izquierda, const SemanticNode& derecha,
                      std::span<const std::string_view> fuentes) {
  struct Trabajo {
    const SemanticNode &base, &izquierda, &derecha;
    std::span<const std::string_view> fuentes;
    std::size_t nodos;
    ResultadoMerge r;
  } t{base, izquierda, derecha, fuentes, 0, {}};
  const auto mb = corla_core::ast::medir(base), ml = corla_core::ast::medir(izquierda),
             md = corla_core::ast::medir(derecha);
  t.nodos = mb.nodos + ml.nodos + md.nodos;
  auto correr = [](void* p) {
    auto& w = *static_cast<Trabajo*>(p);
    std::vector<std::size_t> ruta, rr;
    Fusion f(ruta, rr, w.r.conflictos, w.fuentes);
    f.memo().reservar(w.nodos);
    w.r.arbol = f.fusionar(w.base, w.izquierda, w.derecha);
    w.r.texto_extra = std::move(f.extra());
    w.r.opacos = std::move(f.opacos());
  };
  // The merge recurses once per level both sides changed, up to kMaxProfundidad levels:
  // a deep tree runs on a thread with a stack sized for that.
  const std::size_t niveles = std::min({mb.profundidad, ml.profundidad, md.profundidad, kMaxProfundidad});
  if (niveles <= kNivelesDirectos) correr(&t);
  else corla_core::alpha::con_pila_grande((niveles + 64) * kPilaPorNivel, correr, &t);
  return std::move(t.r);
}

// ---- public helpers ----

Pares movimientos(std::span<const SemanticNode> base, std::span<const SemanticNode> lado, const Mapa& mapa) {
  Memo memo;
  return movimientos_con(base, lado, mapa, memo);
}

std::vector<std::vector<Agregado>> agregados_por_ancla(std::span<const SemanticNode> lado, const Mapa& mapa,
                                                       const Pares& movs) {
  auto items = agregados_con(mapa.size(), lado.size(), mapa, movs);
  std::vector<std::vector<Agregado>> out(items.size());
  for (std::size_t g = 0; g < items.size(); ++g)
    for (const Item& it : items[g]) {
      if (it.movido) out[g].emplace_back(Movido{it.indice});
      else out[g].emplace_back(Nuevo{lado[it.indice]});
    }
  return out;
}

std::pair<Mapa, std::vector<bool>> emparejar_conmutativo(std::span<const SemanticNode> base,
                                                         std::span<const SemanticNode> lado) {
  std::vector<std::size_t> ruta, rr;
  std::vector<Conflicto> c;
  Fusion f(ruta, rr, c);
  return f.emparejar_con(base, lado);
}

}  // namespace corla_merge
