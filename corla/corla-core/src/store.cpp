/*
 * An in-memory store of tree nodes keyed by content hash, where a node refers to its children by
 * their hashes. put breaks a syntax tree into such nodes from the leaves up, and reconstruct
 * follows the hashes back down to rebuild it. Both walks keep their own stack, so tree depth costs
 * heap and not call stack. Equal subtrees hash alike and share one entry.
 */
#include "corla_core/store.hpp"

namespace corla_core::store {

void encode(codec::Writer& w, const StoredNode& n) {
  codec::encode(w, n.kind);
  codec::encode(w, n.field);
  codec::encode(w, n.text);
  w.varint(n.children.size());
  for (const auto& c : n.children) cas::encode(w, c);
}

codec::Status decode(codec::Reader& r, StoredNode& n) {
  CODEC_TRY(codec::decode(r, n.kind));
  CODEC_TRY(codec::decode(r, n.field));
  CODEC_TRY(codec::decode(r, n.text));
  auto count = r.u64();
  if (!count) return std::unexpected(count.error());
  n.children.clear();
  // The count comes from the input, so the reservation goes through the reader's hint, and the
  // loop stops at the first hash that fails to decode.
  n.children.reserve(r.reserve_hint(*count, 32));
  for (std::uint64_t i = 0; i < *count; ++i) {
    cas::ContentHash h;
    CODEC_TRY(cas::decode(r, h));
    n.children.push_back(h);
  }
  return {};
}

cas::ContentHash hash_stored(const StoredNode& n) {
  return cas::hash_components(n.kind, n.field, n.text, n.children);
}

// The hash is taken as given and not recomputed, so the caller must pass the right one. If it is
// already present, the first node stays.
void MemStore::put_chunked(const cas::ContentHash& h, StoredNode n) {
  nodos_.try_emplace(h, std::move(n));
}

std::optional<StoredNode> MemStore::get(const cas::ContentHash& h) const {
  auto it = nodos_.find(h);
  if (it == nodos_.end()) return std::nullopt;
  return it->second;
}

bool MemStore::contains(const cas::ContentHash& h) const { return nodos_.contains(h); }

// Post-order walk: a finished subtree leaves one hash in hashes, and base marks where a frame's
// children begin. For a root with leaves A and B, A starts at base 0 and B at base 1; the root
// then takes both hashes from 0 on and replaces them with its own.
cas::ContentHash MemStore::put(const ast::SemanticNode& node) {
  struct Marco {
    const ast::SemanticNode* n;
    std::size_t siguiente;
    std::size_t base;
  };
  std::vector<cas::ContentHash> hashes;
  std::vector<Marco> pila{{&node, 0, 0}};
  while (!pila.empty()) {
    // This reference dies when push_back reallocates the stack, so siguiente is advanced before
    // the push and the loop restarts right after it.
    Marco& m = pila.back();
    if (m.siguiente < m.n->children.size()) {
      const ast::SemanticNode* c = &m.n->children[m.siguiente++];
      pila.push_back({c, 0, hashes.size()});
      continue;
    }
    std::vector<cas::ContentHash> hijos(hashes.begin() + static_cast<std::ptrdiff_t>(m.base),
                                        hashes.end());
    cas::ContentHash h = cas::hash_components(m.n->kind, m.n->field, cas::como_bytes(m.n->text), hijos);
    // The lookup avoids copying the strings and text of a subtree that is already stored. hijos is
    // moved from here, so the hash has to be computed first.
    if (!nodos_.contains(h))
      nodos_.emplace(h, StoredNode{m.n->kind.str(), m.n->field.como_string(),
                                   m.n->text ? std::optional<std::vector<std::uint8_t>>(std::in_place, m.n->text->begin(),
                                                                                        m.n->text->end())
                                             : std::nullopt,
                                   std::move(hijos)});
    hashes.resize(m.base);
    hashes.push_back(h);
    pila.pop_back();
    if (pila.empty()) return h;
  }
  return cas::ContentHash{};  // not reached: the root frame returns
}

// All or nothing: one child hash absent at any depth gives nullopt, not a partial tree.
std::optional<ast::SemanticNode> MemStore::reconstruct(const cas::ContentHash& h) const {
  auto raiz_it = nodos_.find(h);
  if (raiz_it == nodos_.end()) return std::nullopt;
  ast::SemanticNode raiz;
  // Each entry: a node to fill from its stored form. Children vectors are sized before
  // their elements are pushed, so the pointers stay valid.
  std::vector<std::pair<ast::SemanticNode*, const StoredNode*>> pila{{&raiz, &raiz_it->second}};
  while (!pila.empty()) {
    auto [n, s] = pila.back();
    pila.pop_back();
    n->kind = s->kind;
    n->field = s->field;
    // Absent text stays absent, which keeps it distinct from an empty text.
    if (s->text) n->text.emplace(reinterpret_cast<const char*>(s->text->data()), s->text->size());
    n->children.resize(s->children.size());
    for (std::size_t i = 0; i < s->children.size(); ++i) {
      auto it = nodos_.find(s->children[i]);
      if (it == nodos_.end()) return std::nullopt;
      pila.emplace_back(&n->children[i], &it->second);
    }
  }
  return raiz;
}

namespace {

class MemIter final : public NodeIter {
 public:
  using Mapa = std::unordered_map<cas::ContentHash, StoredNode>;
  // Holds iterators into the store's own map, so the store must outlive it, and an insertion that
  // rehashes the map invalidates it.
  explicit MemIter(const Mapa& m) : it_(m.begin()), end_(m.end()) {}
  std::optional<std::pair<cas::ContentHash, StoredNode>> next() override {
    if (it_ == end_) return std::nullopt;
    auto par = *it_;
    ++it_;
    return par;
  }

 private:
  Mapa::const_iterator it_, end_;
};

}  // namespace

std::unique_ptr<NodeIter> MemStore::iter() const { return std::make_unique<MemIter>(nodos_); }

}  // namespace corla_core::store
