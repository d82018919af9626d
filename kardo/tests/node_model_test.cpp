// Model tests: node operations against std::map over prefix-heavy random keys.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kardo/binary_search.hpp"
#include "kardo/node.hpp"
#include "kardo/prefix.hpp"
#include "node_helpers.hpp"

namespace kardo::node {
namespace {

using Model = std::map<std::string, std::string>;
using test::str;

std::size_t common(Bytes a, Bytes b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Keys that share long prefixes, with 0x00 and 0xFF bytes in them.
std::string random_key(std::mt19937_64& rng) {
  static const char* stems[] = {"user/0001/", "user/0001/profile/", "user/0002/", "usr/", "u", ""};
  std::string k = stems[rng() % 6];
  const int tail = static_cast<int>(rng() % 4);
  for (int i = 0; i < tail; ++i) {
    const std::uint64_t r = rng() % 8;
    k += r == 0 ? '\0' : r == 1 ? '\xff' : static_cast<char>('a' + rng() % 4);
  }
  return k;
}

std::string full_key(const Node& n, const IVec& stored) {
  return str(prefix::decode(n.prefix(), stored));
}

void check_invariants(const Node& n) {
  const auto& keys = n.data.keys();
  const std::size_t values = n.data.is_leaf() ? n.data.leaf().values.size() : n.data.index().pointers.size();
  ASSERT_EQ(keys.size(), values);
  for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);
  const std::size_t expect_pl =
      (n.lo.empty() || n.hi.empty()) ? 0 : std::min<std::size_t>(255, common(n.lo, n.hi));
  ASSERT_EQ(n.prefix_len, expect_pl) << n.debug();
  if (!n.lo.empty() && !n.hi.empty()) {
    ASSERT_LT(n.lo, n.hi);
  }
  for (const IVec& k : keys) {
    const std::string full = full_key(n, k);
    ASSERT_GE(full, str(n.lo));
    if (!n.hi.empty()) {
      ASSERT_LT(full, str(n.hi));
    }
  }
}

TEST(NodeModel, RandomSetDelAgainstMap) {
  std::mt19937_64 rng(12345);
  Node n = test::leaf("user/0001/", "user/0002/", 8, {});  // prefix "user/000"
  Model model;
  for (int op = 0; op < 100000; ++op) {
    std::string key = "user/0001/" + random_key(rng).substr(0, rng() % 12);
    const auto [stored, old] = n.node_kv_pair(as_bytes(key));
    auto it = model.find(key);
    ASSERT_EQ(old.has_value(), it != model.end()) << key;
    if (old) {
      ASSERT_EQ(str(*old), it->second);
    }
    if (rng() % 3 != 0) {
      std::string value = std::to_string(op);
      n.apply(Link::set(stored, IVec(value)));
      model[key] = value;
    } else {
      n.apply(Link::del(stored));
      model.erase(key);
    }
    if (op % 5000 == 0) {
      check_invariants(n);
      auto bytes = serialization::serialize(n);
      serialization::In in(bytes);
      ASSERT_EQ(Node::deserialize(in).value(), n);
    }
  }
  ASSERT_EQ(n.data.len(), model.size());
  std::size_t i = 0;
  for (const auto& [k, v] : model) {
    EXPECT_EQ(full_key(n, n.data.leaf().keys[i]), k);
    EXPECT_EQ(str(n.data.leaf().values[i]), v);
    ++i;
  }
}

// The page write path: every write makes a new node with `applied` from the one before
// (Sets held in Recent slots, merged into new lists when the slots are full; a Del merges
// them first), while older nodes stay readable as they were. Every reader of the node
// sees the model: point lookups, entry count, byte count, whole lists, steps, encoding.
TEST(NodeModel, AppliedChainAgainstMapKeepsOlderNodes) {
  std::mt19937_64 rng(777);
  std::vector<Node> chain;
  std::vector<Model> models;
  chain.push_back(test::leaf("user/0001/", "user/0002/", 8, {}));
  models.emplace_back();
  auto check_node = [&](const Node& n, const Model& model) {
    ASSERT_EQ(n.data.len(), model.size());
    std::size_t bytes = 0;
    for (const auto& [k, v] : model) bytes += k.size() - n.prefix_len + v.size();
    ASSERT_EQ(n.leaf_bytes(), bytes);
    const Leaf& whole = n.data.leaf();
    ASSERT_EQ(whole.keys.size(), model.size());
    std::size_t i = 0;
    for (const auto& [k, v] : model) {
      ASSERT_EQ(full_key(n, whole.keys[i]), k);
      ASSERT_EQ(str(whole.values[i]), v);
      const auto found = n.leaf_pair_for_key(as_bytes(k));
      ASSERT_TRUE(found.has_value()) << k;
      ASSERT_EQ(str(*found->second), v);
      ++i;
    }
    // Steps from the start visit the model in order.
    std::vector<std::string> walked;
    Bound from = Bound::unbounded();
    while (auto e = n.successor(from)) {
      walked.push_back(str(e->first));
      from = Bound::excluded(e->first);
    }
    std::vector<std::string> want;
    for (const auto& kv : model) want.push_back(kv.first);
    ASSERT_EQ(walked, want);
  };
  for (int op = 0; op < 6000; ++op) {
    const Node& last = chain.back();
    std::string key = "user/0001/" + random_key(rng).substr(0, rng() % 12);
    const auto [stored, old] = last.node_kv_pair(as_bytes(key));
    Model model = models.back();
    const auto it = model.find(key);
    ASSERT_EQ(old.has_value(), it != model.end()) << key;
    Link link = Link::del(stored);
    if (rng() % 6 != 0) {
      std::string value = std::to_string(op) + std::string(rng() % 40, 'v');
      link = Link::set(stored, IVec(value));
      model[key] = value;
    } else {
      model.erase(key);
    }
    // Half the time the node was searched first (its aid built and handed on).
    if (rng() % 2 == 0) (void)last.leaf_pair_for_key(as_bytes(key));
    chain.push_back(last.applied(link));
    models.push_back(std::move(model));
    ASSERT_LE(chain.back().data.recent.count(), Recent::kSlots);
    if (op % 97 == 0 || op < 40) {
      check_node(chain.back(), models.back());
      // The node a few writes back still reads as it did.
      const std::size_t back = chain.size() > 5 ? chain.size() - 5 : 0;
      check_node(chain[back], models[back]);
      auto encoded = serialization::serialize(chain.back());
      serialization::In in(encoded);
      ASSERT_EQ(Node::deserialize(in).value(), chain.back());
    }
    if (chain.size() > 8) {
      chain.erase(chain.begin());
      models.erase(models.begin());
    }
  }
  for (std::size_t i = 0; i < chain.size(); ++i) check_node(chain[i], models[i]);
}

// A copy of a node shares its lists; changing the copy leaves the original and the values'
// buffer counts as a deep copy would.
TEST(NodeModel, ListCopiesShareUntilChanged) {
  const std::string long_value(40, 'x');  // not inline: a shared buffer
  Node a = test::leaf("", "", 0, {"k1", "k2", "k3"});
  a.data.leaf().values[1] = IVec(long_value);
  const std::uint64_t count_before = a.data.base_leaf().values[1].buffer_share_count();
  Node b = a;
  EXPECT_TRUE(b.data.base_leaf().keys.shared());
  EXPECT_EQ(b.data.base_leaf().keys.data(), a.data.base_leaf().keys.data());
  EXPECT_EQ(a.data.base_leaf().values[1].buffer_share_count(), count_before);  // one set of shares
  b.apply(Link::set(IVec("k2"), IVec("changed")));
  EXPECT_FALSE(a.data.base_leaf().keys.shared());
  EXPECT_NE(b.data.base_leaf().values.data(), a.data.base_leaf().values.data());
  EXPECT_EQ(str(a.data.leaf().values[1]), long_value);
  EXPECT_EQ(str(b.data.leaf().values[1]), "changed");
  EXPECT_EQ(a.data.base_leaf().values[1].buffer_share_count(), count_before);
  {
    Node c = a;
    Node d = c;
    d.apply(Link::del(IVec("k1")));
    EXPECT_EQ(a.data.base_leaf().values[1].buffer_share_count(), count_before + 1);  // d's own copy
  }
  EXPECT_EQ(a.data.base_leaf().values[1].buffer_share_count(), count_before);
  EXPECT_EQ(test::stored_keys(a), (std::vector<std::string>{"k1", "k2", "k3"}));
}

// Taking a list's tail moves it into a list of its exact size; from a shared list it
// copies, leaving the other owner's entries as they were.
TEST(NodeModel, TakeTailOwnAndShared) {
  const std::string long_value(40, 'y');
  for (const bool share : {false, true}) {
    IVecList list;
    for (int i = 0; i < 6; ++i) list.emplace_back(std::to_string(i) + long_value);
    const std::uint64_t count = list[4].buffer_share_count();
    std::optional<IVecList> other;
    if (share) other.emplace(list);
    IVecList tail = list.take_tail(4);
    ASSERT_EQ(list.size(), 4u) << share;
    ASSERT_EQ(tail.size(), 2u) << share;
    EXPECT_EQ(tail.capacity(), 2u) << share;
    EXPECT_EQ(str(tail[0]), "4" + long_value);
    EXPECT_EQ(str(tail[1]), "5" + long_value);
    EXPECT_EQ(str(list[3]), "3" + long_value);
    EXPECT_EQ(tail[0].buffer_share_count(), share ? count + 1 : count) << share;
    if (share) {
      ASSERT_EQ(other->size(), 6u);
      EXPECT_EQ(str((*other)[5]), "5" + long_value);
      EXPECT_FALSE(other->shared());
    }
  }
}

// Recent slots fill up to their number; the next Set merges them and itself into lists of
// the exact new size, with the search aid carried over (prefix for prefix).
TEST(NodeModel, RecentSlotsFoldIntoExactLists) {
  Node n = test::leaf("", "", 0, {"b", "d", "f", "h"});
  ASSERT_NE(n.data.aid.prefixes(n.data.base_leaf().keys), nullptr);
  const IVec* lists = n.data.base_leaf().keys.data();
  const char* added[] = {"a", "e", "d", "i", "c"};  // "d" replaces an entry
  for (std::size_t i = 0; i < Recent::kSlots; ++i) {
    n = n.applied(Link::set(IVec(added[i]), IVec(std::string("new") + added[i])));
    EXPECT_EQ(n.data.recent.count(), i + 1);
    EXPECT_EQ(n.data.base_leaf().keys.data(), lists);
  }
  EXPECT_EQ(n.data.len(), 7u);
  n = n.applied(Link::set(IVec(added[Recent::kSlots]), IVec("newc")));
  EXPECT_EQ(n.data.recent.count(), 0u);
  const Leaf& l = n.data.base_leaf();
  EXPECT_EQ(test::stored_keys(n), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "h", "i"}));
  EXPECT_EQ(l.keys.capacity(), l.keys.size());
  EXPECT_EQ(l.values.capacity(), l.values.size());
  EXPECT_EQ(str(l.values[3]), "newd");
  EXPECT_EQ(str(l.values[1]), "vb");
  const std::uint64_t* carried = n.data.aid.prefixes_if_built();
  ASSERT_NE(carried, nullptr);
  for (std::size_t k = 0; k < l.keys.size(); ++k) EXPECT_EQ(carried[k], binary_search::key_prefix(l.keys[k].bytes())) << k;
}

// A leaf's entries taken for change after a whole read are the merged copy that read
// built (not merged again), with every slot in them; without such a read they are merged
// then.
TEST(NodeModel, EntriesForChangeTakeTheMergedCopyAReadBuilt) {
  for (const bool read_first : {true, false}) {
    SCOPED_TRACE(read_first ? "read first" : "no read");
    Node n = test::leaf("", "", 0, {"b", "d", "f"});
    n = n.applied(Link::set(IVec("c"), IVec("vc")));
    n = n.applied(Link::set(IVec("d"), IVec("new d")));
    ASSERT_EQ(n.data.recent.count(), 2u);
    const IVec* read_keys = read_first ? std::as_const(n).data.leaf().keys.data() : nullptr;
    const Leaf& l = n.data.leaf();
    EXPECT_EQ(n.data.recent.count(), 0u);
    if (read_first) {
      EXPECT_EQ(l.keys.data(), read_keys);
    }
    EXPECT_EQ(test::stored_keys(n), (std::vector<std::string>{"b", "c", "d", "f"}));
    ASSERT_EQ(l.values.size(), 4u);
    EXPECT_EQ(str(l.values[1]), "vc");
    EXPECT_EQ(str(l.values[2]), "new d");
    EXPECT_EQ(n.leaf_bytes(), 4u + 2 + 2 + 5 + 2);
  }
}

// Sets through the slots and their fold, with the search aid built (the fold then finds
// places by prefixes) and without, give the entries plain `apply` gives: keys that tie on
// their first bytes, keys that extend others, replaced and new keys.
TEST(NodeModel, FoldWithAndWithoutAidMatchesApply) {
  const std::string p12 = "000000001234";
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> sets;  // more than the slots: the last ones fold
  };
  const std::vector<Case> cases = {
      {"short keys", {"b", "d", "f", "h"}, {"a", "e", "d", "i", "c", "j", "f"}},
      {"shared 12-byte head", {p12 + "0010", p12 + "0030", p12 + "0050", p12 + "0070"},
       {p12 + "0040", p12 + "0010", p12 + "0000", p12 + "0080", p12 + "0060", p12 + "0031", p12 + "0050"}},
      {"keys extending others", {"abcdefg", "abcdefgh", "abcdefghij", "abcdefgz"},
       {"abcdefgha", "abcdefg", "abcdef", "abcdefgi", "abcdefgh", "abcdefghi", "abcdefgzz"}},
  };
  for (const Case& c : cases) {
    for (const bool aid : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (aid ? " with aid" : " without aid"));
      Node n = test::leaf("", "", 0, {});
      for (const std::string& k : c.stored) n.apply(Link::set(IVec(k), IVec("v" + k)));
      Node plain = n;
      for (std::size_t i = 0; i < c.sets.size(); ++i) {
        if (aid) {
          ASSERT_NE(n.data.aid.prefixes(n.data.base_leaf().keys), nullptr);
        }
        const Link set = Link::set(IVec(c.sets[i]), IVec("new" + std::to_string(i)));
        n = n.applied(set);
        plain.apply(set);
        ASSERT_EQ(test::stored_keys(n), test::stored_keys(plain)) << i;
        ASSERT_EQ(std::as_const(n).data.leaf().values, std::as_const(plain).data.leaf().values) << i;
      }
    }
  }
}

// A write given the place its lookup found builds the node the write without one builds:
// the same entries and values, byte for byte, the same Recent slots and list bytes, and a
// search aid (when carried) that describes its lists. Over a chain of Sets and Dels on
// prefix-heavy keys, with the slots at every fill, searched with and without an aid, as a
// plain copy and as the whole node a consolidation writes.
TEST(NodeModel, WriteAtFoundPlaceMatchesSearchedWrite) {
  std::mt19937_64 rng(4242);
  Node last = test::leaf("user/0001/", "user/0002/", 8, {});
  Model model;
  for (int op = 0; op < 4000; ++op) {
    SCOPED_TRACE(op);
    const std::string key = "user/0001/" + random_key(rng).substr(0, rng() % 12);
    // Half the time the leaf carries a search aid into the lookup.
    if (rng() % 2 == 0) (void)last.leaf_pair_for_key(as_bytes(key));
    LeafPlace place;
    const auto [stored, old] = last.node_kv_pair(as_bytes(key), place);
    const auto plain = last.node_kv_pair(as_bytes(key));
    ASSERT_EQ(stored, plain.first);
    ASSERT_EQ(old, plain.second);
    const auto it = model.find(key);
    ASSERT_EQ(old.has_value(), it != model.end());
    if (old) {
      ASSERT_EQ(str(*old), it->second);
    }
    Link link = Link::del(stored);
    if (rng() % 5 != 0) {
      const std::string value = std::to_string(op) + std::string(rng() % 40, 'v');
      link = Link::set(stored, IVec(value));
      model[key] = value;
    } else {
      model.erase(key);
    }
    const bool whole = rng() % 7 == 0;
    const Node want = whole ? last.consolidated(link) : last.applied(link);
    const Node got = whole ? last.consolidated(link, place) : last.applied(link, place);
    ASSERT_EQ(got.data.recent.count(), want.data.recent.count());
    ASSERT_EQ(got.data.recent.fresh(), want.data.recent.fresh());
    for (std::size_t i = 0; i < got.data.recent.count(); ++i) {
      ASSERT_EQ(got.data.recent.key(i), want.data.recent.key(i)) << i;
      ASSERT_EQ(got.data.recent.value(i), want.data.recent.value(i)) << i;
      ASSERT_EQ(got.data.recent.list_at(i), want.data.recent.list_at(i)) << i;
      ASSERT_EQ(got.data.recent.in_lists(i), want.data.recent.in_lists(i)) << i;
    }
    ASSERT_EQ(got.data.base_leaf().keys, want.data.base_leaf().keys);
    ASSERT_EQ(got.data.base_leaf().values, want.data.base_leaf().values);
    ASSERT_EQ(got.leaf_bytes(), want.leaf_bytes());
    if (const std::uint64_t* carried = got.data.aid.prefixes_if_built()) {
      const IVecList& keys = got.data.base_leaf().keys;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        ASSERT_EQ(carried[k], binary_search::key_prefix(keys[k].bytes())) << k;
      }
    }
    // Every entry of the model, looked up in the node written at the found place.
    ASSERT_EQ(got.data.len(), model.size());
    const Leaf& entries = got.data.leaf();
    std::size_t i = 0;
    for (const auto& [k, v] : model) {
      ASSERT_EQ(full_key(got, entries.keys[i]), k);
      ASSERT_EQ(str(entries.values[i]), v);
      ++i;
    }
    ASSERT_EQ(serialization::serialize(got), serialization::serialize(want));
    last = got;
  }
}

// A chain of leaves covering every key, split when large and merged when small, the
// way the tree layer will drive them.
class LeafChain {
 public:
  LeafChain() { leaves_.push_back(test::leaf("", "", 0, {})); }

  std::size_t find(const std::string& key) const {
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      if (leaves_[i].hi.empty() || key < str(leaves_[i].hi)) return i;
    }
    return leaves_.size() - 1;
  }

  std::optional<std::string> set(const std::string& key, const std::string& value) {
    Node& n = leaves_[find(key)];
    auto [stored, old] = n.node_kv_pair(as_bytes(key));
    n.apply(Link::set(stored, IVec(value)));
    return old ? std::optional<std::string>(str(*old)) : std::nullopt;
  }

  void del(const std::string& key) {
    Node& n = leaves_[find(key)];
    auto [stored, old] = n.node_kv_pair(as_bytes(key));
    n.apply(Link::del(stored));
  }

  // Splits leaves above `max`, merges leaves below `min` into their left sibling.
  void rebalance(std::size_t min, std::size_t max) {
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      if (leaves_[i].data.len() > max) {
        const Node before = leaves_[i];
        Node right = leaves_[i].split();
        const Node& left = leaves_[i];
        check_separator(before, left, right);
        ASSERT_EQ(left.receive_merge(right), with_next(before, right.next));
        leaves_.insert(leaves_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
      }
    }
    for (std::size_t i = 1; i < leaves_.size(); ++i) {
      if (leaves_[i].data.len() < min) {
        Node capped = leaves_[i];
        capped.apply(Link::child_merge_cap());
        Node merged = leaves_[i - 1].receive_merge(capped);
        merged.merging = false;
        leaves_[i - 1] = std::move(merged);
        leaves_.erase(leaves_.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
      }
    }
  }

  void check(const Model& model) const {
    auto it = model.begin();
    for (const Node& n : leaves_) {
      check_invariants(n);
      for (std::size_t i = 0; i < n.data.len(); ++i, ++it) {
        ASSERT_NE(it, model.end());
        ASSERT_EQ(full_key(n, n.data.leaf().keys[i]), it->first);
        ASSERT_EQ(str(n.data.leaf().values[i]), it->second);
      }
    }
    ASSERT_EQ(it, model.end());
    for (std::size_t i = 1; i < leaves_.size(); ++i) ASSERT_EQ(leaves_[i - 1].hi, leaves_[i].lo);
  }

  // First entry at or after the bound, walking leaves the way the iterator does.
  std::optional<std::string> successor(Bound bound) const {
    std::size_t i = bound.kind == Bound::Kind::Unbounded ? 0 : find(str(bound.key));
    for (; i < leaves_.size(); ++i) {
      if (auto r = leaves_[i].successor(bound)) return str(r->first);
      if (leaves_[i].hi.empty()) return std::nullopt;
      bound = Bound::included(leaves_[i].hi);
    }
    return std::nullopt;
  }

  // Last entry at or before the bound.
  std::optional<std::string> predecessor(Bound bound) const {
    std::size_t i = leaves_.size() - 1;
    if (bound.kind != Bound::Kind::Unbounded) {
      // The leaf holding the bound; an excluded bound equal to a leaf's lo starts left.
      i = find(str(bound.key));
      if (bound.kind == Bound::Kind::Excluded && i > 0 && bound.key == leaves_[i].lo) --i;
    }
    for (;; --i) {
      if (auto r = leaves_[i].predecessor(bound)) return str(r->first);
      if (i == 0) return std::nullopt;
      bound = Bound::excluded(leaves_[i].lo);
    }
  }

  std::size_t size() const { return leaves_.size(); }

 private:
  static Node with_next(Node n, std::optional<std::uint64_t> next) {
    n.next = next;
    return n;
  }

  static void check_separator(const Node& before, const Node& left, const Node& right) {
    ASSERT_EQ(left.hi, right.lo);
    ASSERT_EQ(left.lo, before.lo);
    ASSERT_EQ(right.hi, before.hi);
    ASSERT_FALSE(right.lo.empty());
    check_invariants(left);
    check_invariants(right);
    // Shortest separator: above the left half's last key, at or below the right half's
    // first, and dropping its last byte would no longer be above the left half.
    const std::string last_left = full_key(left, left.data.keys().back());
    const std::string first_right = full_key(right, right.data.keys().front());
    const std::string sep = str(right.lo);
    ASSERT_GT(sep, last_left);
    ASSERT_LE(sep, first_right);
    ASSERT_LE(sep.substr(0, sep.size() - 1), last_left);
  }

  std::vector<Node> leaves_;
};

TEST(NodeModel, LeafChainSplitMergeAndSteps) {
  std::mt19937_64 rng(99);
  LeafChain chain;
  Model model;
  std::size_t max_leaves = 0;
  for (int op = 0; op < 100000; ++op) {
    const std::string key = random_key(rng);
    if (rng() % 4 != 0) {
      const std::string value = std::to_string(op);
      auto old = chain.set(key, value);
      auto it = model.find(key);
      ASSERT_EQ(old.has_value(), it != model.end());
      model[key] = value;
    } else {
      chain.del(key);
      model.erase(key);
    }
    chain.rebalance(3, 12);
    max_leaves = std::max(max_leaves, chain.size());
    if (op % 1000 == 0) {
      ASSERT_NO_FATAL_FAILURE(chain.check(model));
    }
    if (op % 7 == 0) {
      const std::string probe = random_key(rng);
      auto lb = model.lower_bound(probe);
      auto ub = model.upper_bound(probe);
      auto key_or = [&](Model::const_iterator it) {
        return it == model.end() ? std::nullopt : std::optional<std::string>(it->first);
      };
      auto before = [&](Model::const_iterator it) {
        return it == model.begin() ? std::nullopt : std::optional<std::string>(std::prev(it)->first);
      };
      ASSERT_EQ(chain.successor(Bound::included(IVec(probe))), key_or(lb)) << op;
      ASSERT_EQ(chain.successor(Bound::excluded(IVec(probe))), key_or(ub)) << op;
      ASSERT_EQ(chain.predecessor(Bound::included(IVec(probe))), before(ub)) << op;
      ASSERT_EQ(chain.predecessor(Bound::excluded(IVec(probe))), before(lb)) << op;
      ASSERT_EQ(chain.successor(Bound::unbounded()), key_or(model.begin()));
      ASSERT_EQ(chain.predecessor(Bound::unbounded()), before(model.end()));
    }
  }
  ASSERT_NO_FATAL_FAILURE(chain.check(model));
  EXPECT_GT(max_leaves, 5u);  // the run really split and merged
}

TEST(NodeModel, SplitMergeRoundTripLongPrefixes) {
  // Keys sharing more than 255 bytes: the prefix length caps at 255.
  std::mt19937_64 rng(5);
  const std::string stem(300, 'p');
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back(stem + random_key(rng));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() < 3) continue;
    Node n;
    n.lo = IVec(stem);
    n.hi = IVec(stem + "\xff\xff\xff\xff\xff");
    n.prefix_len = 255;
    Leaf l;
    for (const auto& k : keys) {
      l.keys.push_back(IVec(as_bytes(k).subspan(255)));
      l.values.emplace_back("x");
    }
    n.data.v = std::move(l);
    check_invariants(n);
    const Node before = n;
    Node right = n.split();
    check_invariants(n);
    check_invariants(right);
    EXPECT_EQ(n.prefix_len, 255);
    EXPECT_EQ(n.receive_merge(right), before);
  }
}

}  // namespace
}  // namespace kardo::node
