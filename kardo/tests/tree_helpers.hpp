#pragma once
// Helpers for the tree tests: a temporary database and a look at the tree's shape.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kardo/db.hpp"
#include "test_util.hpp"

namespace kardo::test {

// Leaves of 16 entries that merge below 4, whatever their bytes: the fixtures of the tree
// tests count entries for these, and small leaves make every structure change frequent.
inline config::Config small_leaves(config::Config c = config::Config()) {
  return std::move(c)
      .leaf_split_entries(16)
      .leaf_merge_entries(4)
      .leaf_split_bytes(std::numeric_limits<std::size_t>::max() / 2)
      .leaf_merge_bytes(std::numeric_limits<std::size_t>::max() / 4);
}

struct TempDb {
  TempDir dir;
  db::Db db;
  // Small leaves (see small_leaves); `settings` (its path is set here) for others.
  TempDb() : db(open_or_die(dir.path(), small_leaves())) {}
  explicit TempDb(config::Config settings) : db(open_or_die(dir.path(), std::move(settings))) {}
  static db::Db open_or_die(const std::filesystem::path& p, config::Config settings = small_leaves()) {
    auto d = std::move(settings).path(p).open();
    if (!d) {
      ADD_FAILURE() << d.error().display();
      std::abort();
    }
    return std::move(*d);
  }
  tree::Tree tree(std::string_view name = "t") {
    auto t = db.open_tree(as_bytes(name));
    if (!t) std::abort();
    return *t;
  }
};

// The node of page `pid` (a copy), or none.
inline std::optional<node::Node> node_of(const tree::Tree& t, tree::PageId pid) {
  Guard g = pin();
  auto v = t.view_for_pid(pid, g);
  if (!v || !*v) return std::nullopt;
  return ***v;
}

inline node::Node root_node(const tree::Tree& t) {
  return *node_of(t, t.inner()->root.load());
}

// The leaves from left to right, following `next` from the leftmost.
inline std::vector<node::Node> leaves(const tree::Tree& t) {
  node::Node n = root_node(t);
  while (n.data.is_index()) n = *node_of(t, n.data.index().pointers.front());
  std::vector<node::Node> out{n};
  while (out.back().next) out.push_back(*node_of(t, *out.back().next));
  return out;
}

// Big-endian 4-byte key.
inline IVec be_key(std::uint32_t k) {
  std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(k >> 24), static_cast<std::uint8_t>(k >> 16),
                                static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
  return IVec(Bytes(b));
}

}  // namespace kardo::test
