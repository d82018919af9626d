// Section index: record codec; names and flags; the straightforward collector; the
// cached extractor; references.
#include "corla_index/definiciones.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <span>

#include "corla_core/alpha.hpp"
#include "corla_index/memo_definiciones.hpp"

namespace corla_index {

using corla_core::ast::SemanticNode;
using corla_core::cas::ContentHash;
namespace cas = corla_core::cas;
namespace alpha = corla_core::alpha;
namespace parse = corla_core::parse;

// ---- codec ----

void encode(codec::Writer& w, const DefIndexada& d) {
  cas::encode(w, d.hash);
  cas::encode(w, d.hash_alpha);
  cas::encode(w, d.hash_sin_cuerpo);
  w.boolean(d.publica);
  w.text(d.nombre);
  w.text(d.ruta);
  w.text(d.texto);
}

codec::Status decode(codec::Reader& r, DefIndexada& d) {
  CODEC_TRY(cas::decode(r, d.hash));
  CODEC_TRY(cas::decode(r, d.hash_alpha));
  CODEC_TRY(cas::decode(r, d.hash_sin_cuerpo));
  CODEC_TRY(codec::decode(r, d.publica));
  CODEC_TRY(codec::decode(r, d.nombre));
  CODEC_TRY(codec::decode(r, d.ruta));
  return codec::decode(r, d.texto);
}

// ---- names and flags ----

namespace {

constexpr std::array<std::string_view, 25> kConNombre = {
    "mod_item",         "enum_item",          "type_item",           "type_spec",
    "trait_item",       "union_item",         "const_item",          "struct_item",
    "static_item",      "function_item",      "enum_specifier",      "union_specifier",
    "type_definition",  "macro_definition",   "class_definition",    "type_declaration",
    "struct_specifier", "class_declaration",  "method_definition",   "method_declaration",
    "function_definition", "function_declaration", "preproc_function_def",
    "interface_declaration", "generator_function_declaration"};

// Entry i: bit j set when kConNombre[j] has i letters.
constexpr std::array<std::uint32_t, 32> kPorLargo = [] {
  std::array<std::uint32_t, 32> t{};
  for (std::size_t j = 0; j < kConNombre.size(); ++j) t[kConNombre[j].size()] |= std::uint32_t{1} << j;
  return t;
}();

bool puede_nombrar(std::string_view k) {
  // Called for every node: only the kinds of the same length are compared.
  if (k.size() >= kPorLargo.size()) return false;
  for (std::uint32_t m = kPorLargo[k.size()]; m; m &= m - 1)
    if (kConNombre[static_cast<std::size_t>(std::countr_zero(m))] == k) return true;
  return false;
}

bool en_campo(const SemanticNode& n, std::string_view f) { return n.field && *n.field == f; }

const SemanticNode* primer_hijo_en(const SemanticNode& n, std::string_view f) {
  for (const auto& c : n.children)
    if (en_campo(c, f)) return &c;
  return nullptr;
}

}  // namespace

bool es_funcional(std::string_view k) {
  return k == "function_item" || k == "macro_definition" || k == "method_definition" ||
         k == "method_declaration" || k == "function_definition" || k == "function_declaration" ||
         k == "generator_function_declaration";
}

std::optional<std::string> nombre_de(const SemanticNode& node) {
  if (!puede_nombrar(node.kind)) return std::nullopt;
  if (const SemanticNode* n = primer_hijo_en(node, "name")) return n->a_fuente();
  const SemanticNode* d = primer_hijo_en(node, "declarator");
  for (int examinados = 1; d; ++examinados) {
    if (d->kind == "identifier" || d->kind == "type_identifier") return d->a_fuente();
    if (examinados == 11) break;
    d = primer_hijo_en(*d, "declarator");
  }
  return std::nullopt;
}

bool es_publica(const SemanticNode& node) {
  for (const auto& c : node.children)
    if (c.kind == "visibility_modifier" && c.a_fuente() == "pub") return true;
  if (node.kind != "function_definition" || !primer_hijo_en(node, "declarator")) return false;
  for (const auto& c : node.children)
    if (c.kind == "storage_class_specifier" && c.a_fuente() == "static") return false;
  return true;
}

// ---- straightforward collector ----

namespace {

ContentHash hash_sin_cuerpo_literal(const SemanticNode& node, const ContentHash& hash) {
  if (!es_funcional(node.kind) || !primer_hijo_en(node, "body")) return hash;
  SemanticNode copia(node);
  std::erase_if(copia.children, [](const SemanticNode& c) { return en_campo(c, "body"); });
  return cas::hash_node(copia);
}

}  // namespace

namespace {

// Start byte of a definition node (0 for one without a span): the key the lists of a
// tree and of its rescued definitions are merged on.
std::uint32_t inicio_de(const SemanticNode& n) { return n.tramo ? n.tramo->inicio : 0; }

// `a` then `b` (each in document order, by `ia` / `ib` start bytes) as one list in document
// order; on equal starts `a` first.
void fundir(std::vector<DefIndexada>& a, std::vector<std::uint32_t>& ia, std::vector<DefIndexada>&& b,
            std::vector<std::uint32_t>&& ib) {
  if (b.empty()) return;
  std::vector<std::size_t> orden(a.size() + b.size());
  for (std::size_t k = 0; k < orden.size(); ++k) orden[k] = k;
  auto inicio = [&](std::size_t k) { return k < ia.size() ? ia[k] : ib[k - ia.size()]; };
  std::stable_sort(orden.begin(), orden.end(), [&](std::size_t x, std::size_t y) { return inicio(x) < inicio(y); });
  std::vector<DefIndexada> todas;
  std::vector<std::uint32_t> inicios;
  todas.reserve(orden.size());
  inicios.reserve(orden.size());
  for (std::size_t k : orden) {
    todas.push_back(k < a.size() ? std::move(a[k]) : std::move(b[k - a.size()]));
    inicios.push_back(inicio(k));
  }
  a = std::move(todas);
  ia = std::move(inicios);
}

void recolectar_con_inicios(parse::Dialect d, const SemanticNode& node, std::string_view ruta,
                            std::vector<DefIndexada>& out, std::vector<std::uint32_t>* inicios) {
  std::vector<const SemanticNode*> pila{&node};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (auto nombre = nombre_de(*n)) {
      DefIndexada def;
      def.hash = cas::hash_node(*n);
      def.hash_alpha = alpha::hash_definition_alpha(d, *n);
      def.hash_sin_cuerpo = hash_sin_cuerpo_literal(*n, def.hash);
      def.publica = es_publica(*n);
      def.nombre = std::move(*nombre);
      def.ruta = std::string(ruta);
      def.texto = n->a_fuente();
      out.push_back(std::move(def));
      if (inicios) inicios->push_back(inicio_de(*n));
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pila.push_back(&*it);
  }
}

}  // namespace

void recolectar(parse::Dialect d, const SemanticNode& node, std::string_view ruta,
                std::vector<DefIndexada>& out) {
  recolectar_con_inicios(d, node, ruta, out, nullptr);
}

void recolectar(parse::Dialect d, const parse::ParseRescatado& p, std::string_view ruta,
                std::vector<DefIndexada>& out) {
  std::vector<DefIndexada> defs;
  std::vector<std::uint32_t> inicios;
  recolectar_con_inicios(d, p.arbol, ruta, defs, &inicios);
  std::vector<DefIndexada> mas;
  std::vector<std::uint32_t> mas_inicios;
  for (const auto& r : p.rescatadas) recolectar_con_inicios(d, r, ruta, mas, &mas_inicios);
  fundir(defs, inicios, std::move(mas), std::move(mas_inicios));
  out.insert(out.end(), std::make_move_iterator(defs.begin()), std::make_move_iterator(defs.end()));
}

// ---- cached extractor ----

namespace {

// Content hashes of the nodes inside definitions, each computed at most once and only
// when a definition needs it, indexed by pre-order position; subtree sizes (computed for
// every node up front, which is cheap) give the positions of a node's children.
class Hashes {
 public:
  // One walk: subtree sizes and heights, and the tree's depth.
  explicit Hashes(const SemanticNode& raiz) {
    struct Cuenta {
      const SemanticNode* n;
      std::size_t indice;
      std::size_t siguiente;
    };
    std::vector<Cuenta> pila{{&raiz, 0, 0}};
    tamano_.push_back(0);
    altura_.push_back(0);
    while (!pila.empty()) {
      if (pila.size() > profundidad_) profundidad_ = pila.size();
      Cuenta& m = pila.back();
      if (m.siguiente < m.n->children.size()) {
        const SemanticNode* c = &m.n->children[m.siguiente++];
        pila.push_back({c, tamano_.size(), 0});
        tamano_.push_back(0);
        altura_.push_back(0);
        continue;
      }
      tamano_[m.indice] = static_cast<std::uint32_t>(tamano_.size() - m.indice);
      // altura_ held the children's highest; the parent's is raised as each child ends.
      std::uint32_t h = ++altura_[m.indice];
      pila.pop_back();
      if (!pila.empty()) altura_[pila.back().indice] = std::max(altura_[pila.back().indice], h);
    }
    // Filled before being read (hecho_ says which): no need to zero the digests.
    hash_ = std::make_unique_for_overwrite<cas::ContentHash::Bytes[]>(tamano_.size());
    hecho_.assign(tamano_.size(), 0);
  }

  std::size_t profundidad() const { return profundidad_; }
  // hash_components through the file's table of inputs already hashed.
  cas::MemoComponentes& memo() { return memo_; }
  std::uint32_t tamano(std::size_t i) const { return tamano_[i]; }
  // Levels of the subtree at position i (a leaf is 1).
  std::uint32_t altura(std::size_t i) const { return altura_[i]; }

  // The hash of node `n` at position `i`; computes the missing ones of its subtree.
  ContentHash de(const SemanticNode& n, std::size_t i) {
    if (hecho_[i]) return ContentHash{hash_[i]};
    pila_.clear();
    pila_.push_back({&n, i, 0, i + 1});
    while (!pila_.empty()) {
      Marco& m = pila_.back();
      if (m.siguiente < m.n->children.size()) {
        const SemanticNode* c = &m.n->children[m.siguiente++];
        std::size_t p = m.pos;
        m.pos += tamano_[p];
        if (!hecho_[p]) pila_.push_back({c, p, 0, p + 1});
        continue;
      }
      hijos_.clear();
      for (std::size_t j = m.indice + 1; j < m.indice + tamano_[m.indice]; j += tamano_[j])
        hijos_.push_back(ContentHash{hash_[j]});
      hash_[m.indice] = memo_(m.n->kind, m.n->field, cas::como_bytes(m.n->text), hijos_).bytes;
      hecho_[m.indice] = 1;
      pila_.pop_back();
    }
    return ContentHash{hash_[i]};
  }

 private:
  std::unique_ptr<cas::ContentHash::Bytes[]> hash_;
  std::vector<std::uint8_t> hecho_;
  std::vector<std::uint32_t> tamano_;
  std::vector<std::uint32_t> altura_;
  std::size_t profundidad_ = 0;
  std::vector<ContentHash> hijos_;
  cas::MemoComponentes memo_;
  struct Marco {
    const SemanticNode* n;
    std::size_t indice;
    std::size_t siguiente;  // next child number
    std::size_t pos;        // pre-order position of that child
  };
  std::vector<Marco> pila_;
};

}  // namespace

namespace {

struct Recoleccion {
  parse::Dialect d;
  std::string_view ruta;
  SemanticNode* raiz;
  Hashes* hs;
  std::size_t maxima;
  Extraccion* out;
  std::vector<std::uint32_t>* inicios;  // start byte of each definition in `out`
  MemoDefiniciones* memo;               // may be null
};

// The walk over the definitions; runs on a stack deep enough for the deepest one kept.
void recolectar_con_hashes(void* p) {
  auto& r = *static_cast<Recoleccion*>(p);
  Hashes& hs = *r.hs;
  std::vector<ContentHash> hijos;
  std::vector<std::pair<SemanticNode*, std::size_t>> pila{{r.raiz, 0}};
  while (!pila.empty()) {
    auto [n, i] = pila.back();
    pila.pop_back();
    std::optional<std::string> nombre;
    if (hs.altura(i) > r.maxima) {
      if (puede_nombrar(n->kind) && nombre_de(*n)) ++r.out->omitidas;
    } else {
      nombre = nombre_de(*n);
    }
    if (nombre) {
      DefIndexada def;
      def.hash = hs.de(*n, i);
      def.hash_sin_cuerpo = def.hash;
      if (es_funcional(n->kind) && primer_hijo_en(*n, "body")) {
        hijos.clear();
        std::size_t j = i + 1;
        for (const auto& c : n->children) {
          if (!en_campo(c, "body")) hijos.push_back(hs.de(c, j));
          j += hs.tamano(j);
        }
        def.hash_sin_cuerpo = hs.memo()(n->kind, n->field, cas::como_bytes(n->text), hijos);
      }
      def.nombre = std::move(*nombre);
      def.ruta = std::string(r.ruta);
      if (auto m = r.memo ? r.memo->buscar(r.d, def.hash) : std::nullopt) {
        def.hash_alpha = m->hash_alpha;
        def.publica = m->publica;
        def.texto = std::move(m->texto);
      } else {
        def.hash_alpha = alpha::hash_definition_alpha_in_place(r.d, *n);
        def.publica = es_publica(*n);
        def.texto = n->a_fuente();
        if (r.memo) r.memo->guardar(r.d, def.hash, {def.hash_alpha, def.publica, def.texto});
      }
      r.out->defs.push_back(std::move(def));
      r.inicios->push_back(inicio_de(*n));
    }
    // Children pushed in reverse so that they are visited in order; a child's pre-order
    // position is its previous sibling's plus that sibling's subtree size.
    std::size_t base = pila.size();
    std::size_t j = i + 1;
    for (auto& c : n->children) {
      pila.emplace_back(&c, j);
      j += hs.tamano(j);
    }
    std::reverse(pila.begin() + static_cast<std::ptrdiff_t>(base), pila.end());
  }
}

}  // namespace

namespace {

// The definitions of one tree appended to `out`, their start bytes to `inicios`.
void extraer_de(parse::Dialect d, std::string_view ruta, SemanticNode& raiz, MemoDefiniciones* memo,
                std::size_t profundidad_maxima, Extraccion& out, std::vector<std::uint32_t>& inicios) {
  Hashes hs(raiz);
  Recoleccion r{d, ruta, &raiz, &hs, profundidad_maxima, &out, &inicios, memo};
  // The alpha walk of a definition recurses once per level of it.
  std::size_t hondo = std::min(hs.profundidad(), profundidad_maxima);
  if (hondo <= alpha::kProfundidadDirecta)
    recolectar_con_hashes(&r);
  else
    alpha::con_pila_grande((hondo + 64) * alpha::kBytesPorNivel, recolectar_con_hashes, &r);
}

Extraccion extraer_con(parse::Dialect d, std::string_view ruta, std::string_view source, MemoDefiniciones* memo,
                       std::size_t profundidad_maxima) {
  Extraccion out;
  auto p = parse::parse_rescatando(d, source);
  if (!p) return out;
  out.incompleta = p->incompleta();
  std::vector<std::uint32_t> inicios;
  extraer_de(d, ruta, p->arbol, memo, profundidad_maxima, out, inicios);
  // Rescued subtrees are disjoint and in document order: their lists simply follow.
  Extraccion mas;
  std::vector<std::uint32_t> mas_inicios;
  for (auto& rescatada : p->rescatadas) extraer_de(d, ruta, rescatada, memo, profundidad_maxima, mas, mas_inicios);
  out.omitidas += mas.omitidas;
  fundir(out.defs, inicios, std::move(mas.defs), std::move(mas_inicios));
  return out;
}

}  // namespace

Extraccion extraer(parse::Dialect d, std::string_view ruta, std::string_view source,
                   std::size_t profundidad_maxima) {
  return extraer_con(d, ruta, source, nullptr, profundidad_maxima);
}

Extraccion extraer(parse::Dialect d, std::string_view ruta, std::string_view source, MemoDefiniciones& memo,
                   std::size_t profundidad_maxima) {
  return extraer_con(d, ruta, source, &memo, profundidad_maxima);
}

std::vector<DefIndexada> extraer_definiciones(parse::Dialect d, std::string_view ruta,
                                              std::string_view source) {
  return extraer(d, ruta, source).defs;
}

// ---- references ----

bool referencia_a(const SemanticNode& node, std::string_view nombre) {
  std::vector<const SemanticNode*> pila{&node};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (!n->children.empty()) {
      for (const auto& c : n->children) pila.push_back(&c);
      continue;
    }
    std::string_view k = n->kind;
    constexpr std::string_view kSufijo = "identifier";
    if (k.size() >= kSufijo.size() && k.substr(k.size() - kSufijo.size()) == kSufijo && n->text &&
        *n->text == nombre)
      return true;
  }
  return false;
}

void recolectar_referencias(const SemanticNode& node, std::string_view nombre,
                            std::vector<std::string>& out) {
  std::vector<const SemanticNode*> pila{&node};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (es_funcional(n->kind)) {
      auto propio = nombre_de(*n);
      if (propio && *propio != nombre) {
        for (const auto& c : n->children)
          if (referencia_a(c, nombre)) {
            out.push_back(*propio);
            break;
          }
      }
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pila.push_back(&*it);
  }
}

std::vector<std::string> definiciones_que_referencian(parse::Dialect d, std::string_view source,
                                                      std::string_view nombre) {
  std::vector<std::string> out;
  auto arbol = parse::parse(d, source);
  if (!arbol) return out;
  recolectar_referencias(*arbol, nombre, out);
  return out;
}

}  // namespace corla_index
