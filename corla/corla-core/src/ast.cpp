// Syntax nodes: deep copy, equality and destruction without recursion; span slices;
// faithful rendering; tokens.
#include "corla_core/ast.hpp"

#include <utility>

#include "texto_unicode.hpp"

namespace corla_core::ast {

// ---- copy, move, destroy, compare (explicit stacks: trees may be very deep) ----

namespace {

// Leaves the children untouched; copiar_arbol handles them level by level, which is what keeps the
// copy off the call stack.
void copiar_superficie(const SemanticNode& src, SemanticNode& dst) {
  dst.kind = src.kind;
  dst.field = src.field;
  dst.text = src.text;
  dst.tramo = src.tramo;
}

// Each pair on the stack is a node whose own fields are already copied and whose children are
// still to come. A destination vector gets its full size before pointers to its elements are
// taken, and is not resized again, so those pointers stay valid.
void copiar_arbol(const SemanticNode& src, SemanticNode& dst) {
  copiar_superficie(src, dst);
  std::vector<std::pair<const SemanticNode*, SemanticNode*>> pila{{&src, &dst}};
  while (!pila.empty()) {
    auto [s, d] = pila.back();
    pila.pop_back();
    d->children.resize(s->children.size());  // children of d are fresh, childless nodes
    for (std::size_t i = 0; i < s->children.size(); ++i) {
      copiar_superficie(s->children[i], d->children[i]);
      if (!s->children[i].children.empty()) pila.emplace_back(&s->children[i], &d->children[i]);
    }
  }
}

// Empties the subtrees bottom-up through a stack of pointers, so that no destructor
// recurses more than one level and no node is moved.
void desmontar(std::vector<SemanticNode>& children) {
  std::vector<SemanticNode*> pila;
  for (auto& c : children)
    if (!c.children.empty()) pila.push_back(&c);
  while (!pila.empty()) {
    // The node stays on the stack while its non-leaf children are emptied above it. When it comes
    // back to the top its children are all leaves and it can be cleared.
    SemanticNode* n = pila.back();
    bool listo = true;
    for (auto& c : n->children)
      if (!c.children.empty()) {
        pila.push_back(&c);
        listo = false;
      }
    if (listo) {
      n->children.clear();  // every child is a leaf now: shallow destruction
      pila.pop_back();
    }
  }
}

}  // namespace

SemanticNode::SemanticNode(const SemanticNode& other) { copiar_arbol(other, *this); }

SemanticNode& SemanticNode::operator=(const SemanticNode& other) {
  if (this != &other) {
    // The copy is finished before this node changes, so `other` may be a node inside this tree,
    // and an exception while copying leaves the old content in place.
    SemanticNode copia(other);
    *this = std::move(copia);
  }
  return *this;
}

SemanticNode& SemanticNode::operator=(SemanticNode&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this tree (n = std::move(n.children[0])): take it out
    // first, then let the old content go with the temporary.
    SemanticNode nuevo(std::move(other));
    std::swap(kind, nuevo.kind);
    std::swap(field, nuevo.field);
    std::swap(text, nuevo.text);
    children.swap(nuevo.children);
    std::swap(tramo, nuevo.tramo);
  }
  return *this;
}

// Once desmontar returns, the direct children are all leaves, so the destruction of `children`
// that follows goes only one level deep.
SemanticNode::~SemanticNode() { desmontar(children); }

// Source spans are left out: two nodes that differ only in `tramo` are equal. Child counts are
// compared before the children are pushed, so indexing b with a's indices stays in range.
bool SemanticNode::operator==(const SemanticNode& other) const {
  std::vector<std::pair<const SemanticNode*, const SemanticNode*>> pila{{this, &other}};
  while (!pila.empty()) {
    auto [a, b] = pila.back();
    pila.pop_back();
    if (a->kind != b->kind || a->field != b->field || a->text != b->text ||
        a->children.size() != b->children.size())
      return false;
    for (std::size_t i = 0; i < a->children.size(); ++i)
      pila.emplace_back(&a->children[i], &b->children[i]);
  }
  return true;
}

// The starting node has depth 1, so a root whose only child is a leaf measures 2 nodes and depth
// 2.
Medidas medir(const SemanticNode& node) {
  Medidas m;
  std::vector<std::pair<const SemanticNode*, std::size_t>> pila{{&node, 1}};
  while (!pila.empty()) {
    auto [n, d] = pila.back();
    pila.pop_back();
    ++m.nodos;
    if (d > m.profundidad) m.profundidad = d;
    for (const auto& c : n->children) pila.emplace_back(&c, d + 1);
  }
  return m;
}

std::size_t profundidad(const SemanticNode& node) { return medir(node).profundidad; }

// ---- span slices ----

namespace {

// Says whether a cut at `off` falls between characters: a byte of the form 10xxxxxx continues the
// previous one. In C3 A9, offset 0 and the end (2) are boundaries, offset 1 is not. Requires off
// <= s.size().
bool limite_de_caracter(std::string_view s, std::uint32_t off) {
  if (off == s.size()) return true;
  return (static_cast<std::uint8_t>(s[off]) & 0xC0) != 0x80;
}

std::optional<std::string_view> rebanada(const std::optional<TramoFuente>& t,
                                         std::span<const std::string_view> fuentes,
                                         std::uint32_t desde, std::uint32_t hasta) {
  if (!t || t->fuente >= fuentes.size()) return std::nullopt;
  std::string_view s = fuentes[t->fuente];
  // The range check must come first, because limite_de_caracter indexes `s` with both offsets. A
  // span that does not fit its source gives nullopt, and the renderer falls back on children or
  // text.
  if (hasta < desde || hasta > s.size()) return std::nullopt;
  if (!limite_de_caracter(s, desde) || !limite_de_caracter(s, hasta)) return std::nullopt;
  return s.substr(desde, hasta - desde);
}

}  // namespace

std::optional<std::string_view> SemanticNode::tramo_intacto(
    std::span<const std::string_view> fuentes) const {
  // A modified node has no intact slice, which makes rendir go down into its children or its text.
  if (!tramo || tramo->modificado) return std::nullopt;
  return rebanada(tramo, fuentes, tramo->inicio, tramo->fin);
}

std::optional<std::string_view> SemanticNode::trivia_previa(
    std::span<const std::string_view> fuentes) const {
  // The modified mark is not consulted here: the blanks and comments before an edited node are
  // still taken from the source.
  if (!tramo) return std::nullopt;
  return rebanada(tramo, fuentes, tramo->inicio_trivia, tramo->inicio);
}

std::optional<std::string_view> SemanticNode::cola(
    std::span<const std::string_view> fuentes) const {
  // Covers what lies between the last child and the end of the node, also when the node is
  // modified. For a leaf built by cerrar_hoja it is empty.
  if (!tramo) return std::nullopt;
  return rebanada(tramo, fuentes, tramo->inicio_cola, tramo->fin);
}

// ---- rendering ----

void append_utf8_lossy(std::string& out, std::string_view s) {
  bool ascii = true;
  for (char b : s) ascii = ascii && static_cast<std::uint8_t>(b) < 0x80;
  if (ascii) {
    out.append(s);
    return;
  }
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t len;
    if (detail::decodificar(s, i, c, len)) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Replace the maximal prefix of a valid sequence (at least one byte) by one U+FFFD.
    std::size_t j = i + 1;
    std::uint8_t b0 = static_cast<std::uint8_t>(s[i]);
    // Expected length by lead byte; 1 marks a byte that cannot start a sequence. The second byte
    // has a narrower range after four leads: E0 and F0 exclude overlong forms, ED excludes
    // surrogates, F4 excludes values above U+10FFFF.
    std::size_t need = (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                       : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 1;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    // Stops at the first byte that cannot continue the sequence and leaves it for the next round.
    // E2 82 41 gives one U+FFFD and then 'A'; ED A0 80 gives three, since A0 is not allowed after
    // ED.
    for (std::size_t k = 1; k < need && j < s.size(); ++k, ++j) {
      std::uint8_t x = static_cast<std::uint8_t>(s[j]);
      std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (x < l || x > h) break;
    }
    out.append("\xEF\xBF\xBD");
    i = j;
  }
}

void SemanticNode::empujar_trivia(std::span<const std::string_view> fuentes,
                                  std::string& out) const {
  // A slice that exists but is empty is still an answer: the tokens touched in the source and stay
  // together. Only a node with no usable span gets the separating space below, and not after
  // existing whitespace.
  if (auto t = trivia_previa(fuentes)) {
    out.append(*t);
    return;
  }
  char32_t c;
  if (detail::ultimo(out, c) && !detail::es_espacio(c)) out.push_back(' ');
}

// Writes the tree with as much original text as possible: an intact node is copied whole, another
// one through its children, a childless one from its text. An intact node hides everything below
// it, so an edit deep in the tree shows only if each ancestor with a span is marked modified too.
// The starting node's own preceding trivia is not written.
void SemanticNode::rendir(std::span<const std::string_view> fuentes, std::string& out) const {
  struct Marco {
    const SemanticNode* n;
    std::size_t siguiente;
  };
  std::vector<Marco> pila;
  auto entrar = [&](const SemanticNode& n) {
    if (auto s = n.tramo_intacto(fuentes)) {
      out.append(*s);
    } else if (!n.children.empty()) {
      pila.push_back({&n, 0});
    } else if (n.text) {
      append_utf8_lossy(out, *n.text);
    }
  };
  entrar(*this);
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.siguiente < m.n->children.size()) {
      // The index advances before entrar runs, since a push may reallocate the stack and leave `m`
      // dangling.
      const SemanticNode& c = m.n->children[m.siguiente++];
      c.empujar_trivia(fuentes, out);
      entrar(c);  // may invalidate m
      continue;
    }
    // The tail comes after the last child, so a closing comment inside the node keeps its place.
    if (auto t = m.n->cola(fuentes)) out.append(*t);
    pila.pop_back();
  }
}

std::string SemanticNode::a_fuente_fiel(std::span<const std::string_view> fuentes) const {
  std::string out;
  rendir(fuentes, out);
  return out;
}

// ---- tokens ----

namespace {

// Calls f on the non-empty text of each leaf, left to right; children are pushed in reverse so
// that the first one is popped first. Text held by a node that has children is ignored.
template <class F>
void por_hoja(const SemanticNode& raiz, F&& f) {
  std::vector<const SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->children.empty()) {
      if (n->text && !n->text->empty()) f(*n->text);
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pila.push_back(&*it);
  }
}

}  // namespace

// Appends to `out` without clearing it.
void SemanticNode::recolectar_tokens(std::vector<std::string>& out) const {
  por_hoja(*this, [&](std::string_view t) {
    std::string s;
    append_utf8_lossy(s, t);
    out.push_back(std::move(s));
  });
}

// Joins the leaf texts with single spaces and uses no source: leaves a, + and b give "a + b",
// whatever the original spacing was.
std::string SemanticNode::a_fuente() const {
  std::string out;
  bool primero = true;
  por_hoja(*this, [&](std::string_view t) {
    if (!primero) out.push_back(' ');
    primero = false;
    append_utf8_lossy(out, t);
  });
  return out;
}

// Sets the index that rebanada uses to pick a source from `fuentes`. Nodes without a span stay
// without one.
void SemanticNode::sellar(std::uint8_t fuente) {
  std::vector<SemanticNode*> pila{this};
  while (!pila.empty()) {
    SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->tramo) n->tramo->fuente = fuente;
    for (auto& c : n->children) pila.push_back(&c);
  }
}

SemanticNode SemanticNode::con_fuente(std::uint8_t fuente) && {
  sellar(fuente);
  return std::move(*this);
}

}  // namespace corla_core::ast
