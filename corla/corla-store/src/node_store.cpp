/*
 * Stores syntax trees as separate nodes in a key-value tree, each under a hash of its content and
 * its children's hashes, so equal subtrees are stored once. put_nodo breaks a tree into nodes from
 * the leaves up, and reconstruir reads them back from the root down. The methods returning
 * Resultado do the work and report errors; put, get, reconstruct, contains, iter and put_chunked
 * wrap them for callers that receive no error.
 */
#include "corla_store/node_store.hpp"

#include <cstdio>
#include <cstdlib>

namespace corla_store::node_store {

using error::StoreError;

namespace {

error::Resultado<std::optional<StoredNode>> decodificar(const std::optional<codec::Bytes>& v) {
  if (!v) return std::optional<StoredNode>{};
  auto n = codec::decodificar<StoredNode>(*v);
  if (!n) return std::unexpected(StoreError::codec(n.error()));
  return std::optional<StoredNode>{std::move(*n)};
}

// The key is the hash of the content, so a node already present needs no second write.
error::Resultado<void> insertar_si_falta(arbol_kardo::ArbolKardo& a, const ContentHash& h, const StoredNode& n) {
  auto hay = a.contains(h.bytes);
  if (!hay) return std::unexpected(std::move(hay.error()));
  if (*hay) return {};
  return a.insert(h.bytes, codec::codificar(n));
}

class IterVector final : public corla_core::store::NodeIter {
 public:
  explicit IterVector(std::vector<std::pair<ContentHash, StoredNode>> v) : v_(std::move(v)) {}
  std::optional<std::pair<ContentHash, StoredNode>> next() override {
    if (i_ >= v_.size()) return std::nullopt;
    // Each element is moved out once; the index has already passed it, so it is not read again.
    return std::move(v_[i_++]);
  }

 private:
  std::vector<std::pair<ContentHash, StoredNode>> v_;
  std::size_t i_ = 0;
};

}  // namespace

error::Resultado<ContentHash> KardoNodeStore::put_nodo(const corla_core::ast::SemanticNode& raiz) {
  // Post-order on an explicit stack (a tree may be deeper than the call stack allows):
  // a node is stored once all its children are, their hashes collected in `hechos`.
  struct Marco {
    const corla_core::ast::SemanticNode* n;
    std::size_t siguiente = 0;  // next child to store
    std::size_t base = 0;       // where this node's children start in `hechos`
  };
  std::vector<Marco> pila{{&raiz, 0, 0}};
  std::vector<ContentHash> hechos;
  while (true) {
    // This reference dies when a child is pushed, since the vector may reallocate; that is why the
    // loop restarts right after the push.
    Marco& m = pila.back();
    if (m.siguiente < m.n->children.size()) {
      const auto* c = &m.n->children[m.siguiente++];
      // The child's base is the count of hashes waiting now. For a root with leaves a and b: a
      // starts at 0 and leaves its hash, b starts at 1, and the root later takes both from 0.
      pila.push_back({c, 0, hechos.size()});
      continue;
    }
    const auto& n = *m.n;
    std::vector<ContentHash> hijos(hechos.begin() + static_cast<std::ptrdiff_t>(m.base), hechos.end());
    // Drops the children's hashes so that this node's own hash takes their place for its parent.
    hechos.resize(m.base);
    // Must come before the record is built, which moves `hijos` away.
    ContentHash h = corla_core::cas::hash_components(n.kind, n.field, corla_core::cas::como_bytes(n.text), hijos);
    StoredNode s{n.kind.str(), n.field.como_string(),
                 n.text ? std::optional<std::vector<std::uint8_t>>(std::in_place, n.text->begin(), n.text->end())
                        : std::nullopt,
                 std::move(hijos)};
    // Children were written on earlier turns, so a failure here can leave nodes without a parent,
    // but this call writes no parent ahead of its children.
    if (auto r = insertar_si_falta(*arbol_, h, s); !r) return std::unexpected(std::move(r.error()));
    pila.pop_back();
    if (pila.empty()) return h;
    hechos.push_back(h);
  }
}

error::Resultado<void> KardoNodeStore::put_chunked_nodo(const ContentHash& h, const StoredNode& n) {
  // The caller supplies the key here, so it is checked against the content before anything is
  // written.
  if (corla_core::store::hash_stored(n) != h) return std::unexpected(StoreError::hash_mismatch());
  return insertar_si_falta(*arbol_, h, n);
}

error::Resultado<std::optional<StoredNode>> KardoNodeStore::leer(const ContentHash& h) const {
  auto v = arbol_->get(h.bytes);
  if (!v) return std::unexpected(std::move(v.error()));
  return decodificar(*v);
}

error::Resultado<std::optional<std::vector<ContentHash>>> KardoNodeStore::children_of(const ContentHash& h) const {
  auto n = leer(h);
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) return std::optional<std::vector<ContentHash>>{};
  return std::optional<std::vector<ContentHash>>{std::move((*n)->children)};
}

// Works on an explicit stack, so depth is not bound by the call stack. A missing root gives none.
error::Resultado<std::optional<corla_core::ast::SemanticNode>> KardoNodeStore::reconstruir(
    const ContentHash& h) const {
  using corla_core::ast::SemanticNode;
  auto raiz_s = leer(h);
  if (!raiz_s) return std::unexpected(std::move(raiz_s.error()));
  if (!*raiz_s) return std::optional<SemanticNode>{};
  SemanticNode raiz;
  // Children vectors are sized before their elements are visited, so pointers stay valid.
  std::vector<std::pair<SemanticNode*, StoredNode>> pila;
  pila.emplace_back(&raiz, std::move(**raiz_s));
  while (!pila.empty()) {
    // The entry is moved out before the pop, because the pushes below reuse its place.
    auto [n, s] = std::move(pila.back());
    pila.pop_back();
    n->kind = std::move(s.kind);
    n->field = std::move(s.field);
    if (s.text) n->text.emplace(reinterpret_cast<const char*>(s.text->data()), s.text->size());
    n->children.resize(s.children.size());
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      auto c = leer(s.children[i]);
      if (!c) return std::unexpected(std::move(c.error()));
      // One missing descendant makes the whole result none, not an error, and the partly built
      // tree is dropped.
      if (!*c) return std::optional<SemanticNode>{};
      pila.emplace_back(&n->children[i], std::move(**c));
    }
  }
  return std::optional<SemanticNode>{std::move(raiz)};
}

error::Resultado<bool> KardoNodeStore::remove(const ContentHash& h) {
  auto r = arbol_->remove(h.bytes);
  if (!r) return std::unexpected(std::move(r.error()));
  return r->has_value();
}

error::Resultado<bool> KardoNodeStore::contiene(const ContentHash& h) const { return arbol_->contains(h.bytes); }

// The visitor gets a record or an error for each key visited, and its answer goes back to the
// traversal. A key that is not 32 bytes long cannot fill a hash and is reported as a mismatch.
void KardoNodeStore::iter_nodos(
    const std::function<bool(error::Resultado<std::pair<ContentHash, StoredNode>>)>& visita) const {
  using Item = error::Resultado<std::pair<ContentHash, StoredNode>>;
  auto r = arbol_->recorrer([&](codec::ByteView k, codec::ByteView v) {
    if (k.size() != 32) return visita(Item(std::unexpected(StoreError::hash_mismatch())));
    auto n = codec::decodificar<StoredNode>(v);
    if (!n) return visita(Item(std::unexpected(StoreError::codec(n.error()))));
    ContentHash h;
    std::copy(k.begin(), k.end(), h.bytes.begin());
    return visita(Item(std::pair{h, std::move(*n)}));
  });
  // A traversal that fails ends with one extra call carrying the error.
  if (!r) visita(Item(std::unexpected(std::move(r.error()))));
}

void KardoNodeStore::put_chunked(const ContentHash& h, StoredNode n) {
  if (auto r = put_chunked_nodo(h, n); !r)
    std::fprintf(stderr, "corla: put_chunked descartado (%s): %s\n", h.debug().c_str(), r.error().texto().c_str());
}

// None covers both an absent node and a failed read, as in get; reconstruir and leer tell them
// apart.
std::optional<corla_core::ast::SemanticNode> KardoNodeStore::reconstruct(const ContentHash& h) const {
  auto r = reconstruir(h);
  return r ? std::move(*r) : std::nullopt;
}

std::optional<StoredNode> KardoNodeStore::get(const ContentHash& h) const {
  auto r = leer(h);
  return r ? std::move(*r) : std::nullopt;
}

// The return type has no room for an error, so a failed write ends the process instead of handing
// back a hash that was not stored.
ContentHash KardoNodeStore::put(const corla_core::ast::SemanticNode& node) {
  auto r = put_nodo(node);
  if (!r) {
    std::fprintf(stderr, "kardo node_store put (escritura irrecuperable): %s\n", r.error().texto().c_str());
    std::abort();
  }
  return *r;
}

// Reads all nodes into memory first, so the iterator does not follow later changes to the store.
// Records that came as errors are left out.
std::unique_ptr<corla_core::store::NodeIter> KardoNodeStore::iter() const {
  std::vector<std::pair<ContentHash, StoredNode>> v;
  iter_nodos([&](error::Resultado<std::pair<ContentHash, StoredNode>> item) {
    if (item) v.push_back(std::move(*item));
    return true;
  });
  return std::make_unique<IterVector>(std::move(v));
}

bool KardoNodeStore::contains(const ContentHash& h) const {
  auto r = contiene(h);
  return r && *r;
}

}  // namespace corla_store::node_store
