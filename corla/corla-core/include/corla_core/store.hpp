#pragma once
// Stored syntax nodes: one node with its children replaced by their content hashes, the
// interface of node stores and the in-memory store. Equal subtrees are stored once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_core/cas.hpp"
#include "format/codec.hpp"

namespace corla_core::store {

struct StoredNode {
  std::string kind;
  std::optional<std::string> field;
  std::optional<std::vector<std::uint8_t>> text;
  std::vector<cas::ContentHash> children;

  bool operator==(const StoredNode&) const = default;
};

// Fields in order: kind, field, text, children (count then 32 raw bytes each).
void encode(codec::Writer& w, const StoredNode& n);
codec::Status decode(codec::Reader& r, StoredNode& n);

// hash_components over the stored fields; equals hash_node of the node it came from.
cas::ContentHash hash_stored(const StoredNode& n);

// One-pass iterator over (hash, copy of the stored node) pairs.
class NodeIter {
 public:
  virtual ~NodeIter() = default;
  virtual std::optional<std::pair<cas::ContentHash, StoredNode>> next() = 0;
};

// A store of syntax nodes addressed by content hash.
class NodeStore {
 public:
  virtual ~NodeStore() = default;
  // Stores the pair when the hash is absent (the hash is trusted as passed); otherwise
  // keeps the first entry.
  virtual void put_chunked(const cas::ContentHash& h, StoredNode n) = 0;
  // The whole tree under `h`, without spans; none when it or any descendant is missing.
  virtual std::optional<ast::SemanticNode> reconstruct(const cas::ContentHash& h) const = 0;
  virtual std::optional<StoredNode> get(const cas::ContentHash& h) const = 0;
  // Stores every node of the tree (children first) and returns the root's hash.
  virtual cas::ContentHash put(const ast::SemanticNode& node) = 0;
  // Iterator over copies; valid while the store is not changed.
  virtual std::unique_ptr<NodeIter> iter() const = 0;
  virtual bool contains(const cas::ContentHash& h) const = 0;
};

// The in-memory store. Not synchronised: put and put_chunked need exclusive access, the
// other operations shared access. Iteration order is unspecified.
class MemStore final : public NodeStore {
 public:
  void put_chunked(const cas::ContentHash& h, StoredNode n) override;
  std::optional<ast::SemanticNode> reconstruct(const cas::ContentHash& h) const override;
  std::optional<StoredNode> get(const cas::ContentHash& h) const override;
  cas::ContentHash put(const ast::SemanticNode& node) override;
  std::unique_ptr<NodeIter> iter() const override;
  bool contains(const cas::ContentHash& h) const override;

  std::size_t size() const { return nodos_.size(); }

 private:
  std::unordered_map<cas::ContentHash, StoredNode> nodos_;
};

}  // namespace corla_core::store
