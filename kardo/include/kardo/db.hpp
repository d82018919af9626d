#pragma once
// kardo::db::Db — an open database: its context, the default tree and the directory of
// open trees. A cheap shared handle; also a handle on the default tree (`->`). The
// database stays open until its last handle and every tree handle are gone; dropping the
// last one releases the database lock before it returns.
//
// Durability: a write that returned is in memory and in the log's buffers, not yet on
// disk. It is durable once a `flush()` (of any tree) that began after it has returned, or
// after the next background flush (every `flush_every_ms`, 500 ms by default; none when
// that is off). A crash or power cut may lose the writes since the last completed
// flush (up to that period's worth); a batch is found whole or not at all, never torn.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/config.hpp"
#include "kardo/context.hpp"
#include "kardo/tree.hpp"

namespace kardo::db {

inline constexpr const char* kDefaultTreeName = "__kardo__default";

struct NameHash {
  std::size_t operator()(const IVec& name) const noexcept { return ivec::hash_bytes(name.bytes()); }
};

struct Tenants {
  std::shared_mutex lock;
  std::unordered_map<IVec, tree::Tree, NameHash> map;
};

// One tree of an export: kind "tree", the name, and its entries in key order.
struct ExportedTree {
  std::vector<std::uint8_t> kind;
  std::vector<std::uint8_t> name;
  tree::Iter entries;
};

class Db {
 public:
  static Result<Db> start_inner(config::RunningConfig config);

  // Find-or-create; a name already open gives the same shared tree.
  Result<tree::Tree> open_tree(Bytes name) const;
  std::vector<IVec> tree_names() const;
  Result<std::uint64_t> generate_id() const { return context_.generate_id(); }
  Result<std::uint64_t> size_on_disk() const { return context_.pagecache->size_on_disk(); }
  Result<double> space_amplification() const;
  Result<std::uint32_t> checksum() const;
  std::vector<ExportedTree> export_trees() const;
  // "Db {\n    Tree: \"name\" contents: ...}"
  std::string debug() const;

  const tree::Tree* operator->() const { return &default_tree_; }
  const tree::Tree& default_tree() const { return default_tree_; }
  const context::Context& context() const { return context_; }

 private:
  Db(context::Context c, tree::Tree d, arc::Arc<Tenants> t)
      : context_(std::move(c)), default_tree_(std::move(d)), tenants_(std::move(t)) {}
  context::Context context_;
  tree::Tree default_tree_;
  arc::Arc<Tenants> tenants_;
};

// Config::new + path + open.
Result<Db> open(const config::Path& path);

}  // namespace kardo::db

namespace kardo::meta {
// Lower-level find-or-create of a tree in the directory.
Result<tree::Tree> open_tree(const context::Context& context, IVec name, Guard& guard);
}  // namespace kardo::meta
