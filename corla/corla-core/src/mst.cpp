/*
 * Keeps a sorted set of keys in a Merkle search tree whose shape depends on the keys alone, not on
 * the order of insertion, so equal sets have equal root hashes. Each key's level comes from its
 * own bytes; insertion descends to that level and splits whatever subtree straddles the key. A
 * node with n keys has n + 1 children, possibly null, and lookup, hashing, comparison and
 * iteration all rely on that. Hashes are recomputed on each request, not cached.
 */
#include "corla_core/mst.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "format/blake3.hpp"

namespace corla_core::mst {
namespace {

[[noreturn]] void check_failed(const char* msg) {
  std::fprintf(stderr, "corla_core::mst: %s\n", msg);
  std::abort();
}

// Number of keys below `key` (std::array compares bytes as unsigned, lexicographically).
std::size_t lower_index(const std::vector<Key>& keys, const Key& key) {
  // The result is also the index of the child to descend into: among keys [b, d], c gives 1, the
  // child between them.
  return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
}

bool found_at(const std::vector<Key>& keys, std::size_t i, const Key& key) {
  return i < keys.size() && keys[i] == key;
}

void put_le(format::blake3::Hasher& h, std::uint64_t v, int n) {
  std::array<std::uint8_t, 8> b{};
  // Writes the low n bytes, lowest first, so hashes agree across machines; n must not exceed 8.
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(std::span<const std::uint8_t>(b.data(), static_cast<std::size_t>(n)));
}

}  // namespace

std::uint32_t level_of(const Key& key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Counts leading zero hex digits: a key starting 00 0A stops at i = 1 with a byte below 16,
    // giving level 3.
    if (key[i] != 0) return static_cast<std::uint32_t>(2 * i + (key[i] < 16 ? 1 : 0));
  }
  return 64;
}

const cas::ContentHash& empty_subtree_hash() {
  static const cas::ContentHash h{format::blake3::hash(std::string_view("E"))};
  return h;
}

cas::ContentHash subtree_hash(const Subtree& t) {
  if (!t) return empty_subtree_hash();
  format::blake3::Hasher h;
  h.update_u8('N');
  // Hashing the level and key count before the keys marks where the keys end and the child hashes
  // begin.
  put_le(h, t->level, 4);
  put_le(h, t->keys.size(), 8);
  for (const auto& k : t->keys) h.update(k);
  for (const auto& c : t->children) h.update(subtree_hash(c).bytes);
  return cas::ContentHash{h.finalize()};
}

std::size_t len_of(const Subtree& t) {
  if (!t) return 0;
  std::size_t n = t->keys.size();
  for (const auto& c : t->children) n += len_of(c);
  return n;
}

void collect_all(const Subtree& t, std::vector<Key>& out) {
  if (!t) return;
  for (std::size_t i = 0; i < t->keys.size(); ++i) {
    collect_all(t->children[i], out);
    out.push_back(t->keys[i]);
  }
  collect_all(t->children.back(), out);
}

std::pair<Subtree, Subtree> split_at(Subtree t, const Key& key) {
  if (!t) return {nullptr, nullptr};
  std::size_t i = lower_index(t->keys, key);
  // Level is a function of the key, so a subtree below the pivot's level cannot hold the pivot
  // unless the tree is corrupt.
  if (found_at(t->keys, i, key)) check_failed("pivot coincide con clave de nivel inferior");
  if (t->children.size() <= i) check_failed("invariante: children > i");
  auto [l, r] = split_at(std::move(t->children[i]), key);

  Subtree left;
  // With no keys on this side the child's half is passed up as it is; a node without keys would
  // alter the shape and thus the hash.
  if (i == 0) {
    left = std::move(l);
  } else {
    left = std::make_unique<NodeData>();
    left->level = t->level;
    // Splitting keys [a, c, e] at d gives i = 2: left takes a, c, the first two children and l;
    // right takes r, e and the last child.
    left->keys.assign(t->keys.begin(), t->keys.begin() + static_cast<std::ptrdiff_t>(i));
    left->children.reserve(i + 1);
    for (std::size_t k = 0; k < i; ++k) left->children.push_back(std::move(t->children[k]));
    left->children.push_back(std::move(l));
  }
  Subtree right;
  if (i == t->keys.size()) {
    right = std::move(r);
  } else {
    right = std::make_unique<NodeData>();
    right->level = t->level;
    right->keys.assign(t->keys.begin() + static_cast<std::ptrdiff_t>(i), t->keys.end());
    right->children.reserve(t->keys.size() - i + 1);
    right->children.push_back(std::move(r));
    for (std::size_t k = i + 1; k < t->children.size(); ++k) right->children.push_back(std::move(t->children[k]));
  }
  return {std::move(left), std::move(right)};
}

std::pair<Subtree, bool> insert_in(Subtree t, const Key& key, std::uint32_t level) {
  if (!t) {
    auto n = std::make_unique<NodeData>();
    n->keys.push_back(key);
    n->children.resize(2);
    n->level = level;
    return {std::move(n), true};
  }
  // The key outranks this whole subtree, so it becomes the parent of both halves. Levels in
  // between get no nodes, so a child may lie several levels down.
  if (t->level < level) {
    auto [l, r] = split_at(std::move(t), key);
    auto n = std::make_unique<NodeData>();
    n->keys.push_back(key);
    n->children.push_back(std::move(l));
    n->children.push_back(std::move(r));
    n->level = level;
    return {std::move(n), true};
  }
  std::size_t p = lower_index(t->keys, key);
  if (t->level == level) {
    if (found_at(t->keys, p, key)) return {std::move(t), false};
    // Only child p spans the new key; its halves become the key's two neighbours, keeping one more
    // child than keys.
    auto [l, r] = split_at(std::move(t->children[p]), key);
    t->keys.insert(t->keys.begin() + static_cast<std::ptrdiff_t>(p), key);
    t->children[p] = std::move(l);
    t->children.insert(t->children.begin() + static_cast<std::ptrdiff_t>(p) + 1, std::move(r));
    return {std::move(t), true};
  }
  if (found_at(t->keys, p, key))
    check_failed("colisión: clave de nivel inferior coincide con separador de nivel superior");
  auto [sub, inserted] = insert_in(std::move(t->children[p]), key, level);
  t->children[p] = std::move(sub);
  return {std::move(t), inserted};
}

void diff_subtrees(const Subtree& a, const Subtree& b, std::vector<Key>& out_a, std::vector<Key>& out_b) {
  // Equal hashes end the descent here, so keys are gathered only from subtrees that differ.
  if (subtree_hash(a) == subtree_hash(b)) return;
  if (!a) {
    collect_all(b, out_b);
    return;
  }
  if (!b) {
    collect_all(a, out_a);
    return;
  }
  // With identical separators the children cover the same key ranges and can be compared in pairs.
  if (a->level == b->level && a->keys == b->keys) {
    std::size_t n = std::min(a->children.size(), b->children.size());
    for (std::size_t i = 0; i < n; ++i) diff_subtrees(a->children[i], b->children[i], out_a, out_b);
    return;
  }
  // Shapes differ, so both sides are flattened in order and merged: [1, 3] against [2, 3] puts 1
  // in out_a, 2 in out_b and skips 3.
  std::vector<Key> ka, kb;
  collect_all(a, ka);
  collect_all(b, kb);
  std::size_t i = 0, j = 0;
  while (i < ka.size() && j < kb.size()) {
    if (ka[i] == kb[j]) {
      ++i;
      ++j;
    } else if (ka[i] < kb[j]) {
      out_a.push_back(ka[i++]);
    } else {
      out_b.push_back(kb[j++]);
    }
  }
  out_a.insert(out_a.end(), ka.begin() + static_cast<std::ptrdiff_t>(i), ka.end());
  out_b.insert(out_b.end(), kb.begin() + static_cast<std::ptrdiff_t>(j), kb.end());
}

void index_subtree(const Subtree& t, ProbeIndex& index) {
  if (!t) return;
  NodeProbe probe;
  probe.keys = t->keys;
  probe.level = t->level;
  probe.child_hashes.reserve(t->children.size());
  for (const auto& c : t->children) probe.child_hashes.push_back(subtree_hash(c));
  // Identical subtrees share one entry. Null subtrees get none, though their hash still appears
  // among a parent's child hashes.
  index.insert_or_assign(subtree_hash(t), std::move(probe));
  for (const auto& c : t->children) index_subtree(c, index);
}

// ---- Mst ----

bool Mst::insert(const Key& key) {
  auto [t, inserted] = insert_in(std::move(root_), key, level_of(key));
  root_ = std::move(t);
  return inserted;
}

bool Mst::contains(const Key& key) const {
  const NodeData* n = root_.get();
  while (n) {
    std::size_t p = lower_index(n->keys, key);
    if (found_at(n->keys, p, key)) return true;
    n = n->children[p].get();
  }
  return false;
}

std::size_t Mst::len() const { return len_of(root_); }
cas::ContentHash Mst::root_hash() const { return subtree_hash(root_); }

MstDiff Mst::diff(const Mst& other) const {
  MstDiff d;
  diff_subtrees(root_, other.root_, d.only_in_self, d.only_in_other);
  return d;
}

ProbeIndex Mst::build_probe_index() const {
  ProbeIndex index;
  index_subtree(root_, index);
  return index;
}

// ---- Iter ----

Iter::Iter(const NodeData* root) {
  if (root) {
    // Each stack entry pairs a node with the index of its next key to return.
    stack_.emplace_back(root, 0);
    push_left(root->children.front().get());
  }
}

void Iter::push_left(const NodeData* n) {
  while (n) {
    stack_.emplace_back(n, 0);
    n = n->children.front().get();
  }
}

const Key* Iter::next() {
  while (!stack_.empty() && stack_.back().second >= stack_.back().first->keys.size()) stack_.pop_back();
  if (stack_.empty()) return nullptr;
  auto& [node, i] = stack_.back();
  const NodeData* n = node;
  std::size_t k = i;
  // The index is advanced, and node and index copied out, before push_left grows the stack,
  // because growth may invalidate the references.
  i = k + 1;
  push_left(n->children[k + 1].get());
  // Points into the tree, so it holds only while that node is unchanged.
  return &n->keys[k];
}

}  // namespace corla_core::mst
