#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <registro/registro.hpp>

#include "kardo/binary_search.hpp"
#include "kardo/node.hpp"
#include "node_helpers.hpp"

namespace kardo::node {
namespace {

using test::leaf;
using test::str;
using test::stored_keys;

TEST(NodeOps, SetInsertsAndReplaces) {
  Node n = leaf("", "", 0, {});
  n.apply(Link::set(IVec("b"), IVec("1")));
  n.apply(Link::set(IVec("a"), IVec("2")));
  EXPECT_EQ(stored_keys(n), (std::vector<std::string>{"a", "b"}));
  n.apply(Link::set(IVec("b"), IVec("3")));
  EXPECT_EQ(n.data.len(), 2u);
  EXPECT_EQ(str(n.data.leaf().values[1]), "3");
}

// A copy with a link applied is the node a copy then `apply` give, entry for entry, for
// every kind of link and every place of a new entry; a Set on a leaf shares the source's
// lists and holds the entry in a Recent slot.
TEST(NodeOps, AppliedEqualsCopyThenApply) {
  Node base = leaf("abc", "abz", 2, {"c1", "c3", "c5"});
  base.next = 7;
  base.merging_child = 9;
  const Node empty = leaf("", "", 0, {});
  struct Case {
    const Node* node;
    Link link;
  };
  const std::vector<Case> cases = {
      {&base, Link::set(IVec("c0"), IVec("first"))},
      {&base, Link::set(IVec("c2"), IVec("middle"))},
      {&base, Link::set(IVec("c9"), IVec(std::string(40, 'l')))},  // last, a shared value
      {&base, Link::set(IVec("c3"), IVec("replaced"))},
      {&empty, Link::set(IVec("only"), IVec("v"))},
      {&base, Link::del(IVec("c3"))},
      {&base, Link::del(IVec("c4"))},
      {&empty, Link::parent_merge_intention(4)},
      {&base, Link::child_merge_cap()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Node want = *cases[i].node;
    want.apply(cases[i].link);
    const Node got = cases[i].node->applied(cases[i].link);
    EXPECT_EQ(got, want) << i;
    EXPECT_EQ(got.next, want.next) << i;
    EXPECT_EQ(got.merging_child, want.merging_child) << i;
    EXPECT_EQ(got.merging, want.merging) << i;
    EXPECT_EQ(got.data.len(), want.data.len()) << i;
    if (got.data.is_leaf() && cases[i].link.kind() == Link::Kind::Set && !cases[i].node->merging) {
      EXPECT_EQ(got.data.recent.count(), 1u) << i;
      if (!cases[i].node->data.base_leaf().keys.empty()) {
        EXPECT_EQ(got.data.base_leaf().keys.data(), cases[i].node->data.base_leaf().keys.data()) << i;
        EXPECT_EQ(got.data.base_leaf().values.data(), cases[i].node->data.base_leaf().values.data()) << i;
      }
      EXPECT_EQ(got.leaf_bytes(), want.leaf_bytes()) << i;
    }
  }
  // A leaf whose search aid was built hands it on to the copy that holds a new entry in a
  // slot, at every place of the new entry: the aid of the lists they share, the same array
  // (not a copy of it), which outlives the node it came from.
  for (const char* added : {"c0", "c2", "c4", "c9", "c3longer than eight"}) {
    std::optional<Node> searched = base;
    const std::size_t keys = searched->data.leaf().keys.size();
    ASSERT_NE(searched->data.aid.prefixes(searched->data.base_leaf().keys), nullptr);
    const Node got = searched->applied(Link::set(IVec(added), IVec("v")));
    ASSERT_EQ(got.data.len(), keys + 1);
    EXPECT_EQ(got.data.aid.address(), searched->data.aid.address()) << added;
    searched.reset();
    const IVecList& got_keys = got.data.base_leaf().keys;
    ASSERT_EQ(got_keys.size(), keys);
    const std::uint64_t* carried = got.data.aid.prefixes_if_built();
    ASSERT_NE(carried, nullptr) << added;
    for (std::size_t k = 0; k < got_keys.size(); ++k) {
      EXPECT_EQ(carried[k], binary_search::key_prefix(got_keys[k].bytes())) << added << " " << k;
    }
  }
  // Without one, none is built for the copy either.
  EXPECT_EQ(base.applied(Link::set(IVec("c2"), IVec("v"))).data.aid.address(), 0u);

  // The checks `apply` makes stop it the same way.
  EXPECT_DEATH((void)base.applied(Link::set(IVec("z"), IVec("x"))),  // the stored hi
               "assertion failed: \\*key < self.hi\\[self.prefix_len as usize..\\]");
  Node merged = base;
  merged.apply(Link::child_merge_cap());
  EXPECT_DEATH((void)merged.applied(Link::set(IVec("c2"), IVec("x"))),
               "somehow a link was applied to a node after it was merged");
}

// The node a whole write takes is the node `apply` gives, with no Recent slot left, for a
// leaf holding no, some and full slots and a Set new to it, held in a slot, held in its
// lists, and a Del; a Set merges the search aid the source had built (one prefix per
// merged key) and its known byte count along instead of leaving them to be made again.
TEST(NodeOps, ConsolidatedEqualsApplyWithSlotsMerged) {
  const Node base = leaf("abc", "abz", 2, {"c1", "c3", "c5", "c7"});
  const std::vector<std::vector<const char*>> slot_sets = {{}, {"c2", "c3"}, {"c0", "c4", "c6", "c8"}};
  const std::vector<Link> links = {
      Link::set(IVec("c9"), IVec(std::string(40, 'n'))),  // new
      Link::set(IVec("c4"), IVec("in a slot when one holds it")),
      Link::set(IVec("c5"), IVec("in the lists")),
      Link::del(IVec("c3")),
  };
  for (std::size_t s = 0; s < slot_sets.size(); ++s) {
    Node source = base;
    for (const char* k : slot_sets[s]) source = source.applied(Link::set(IVec(k), IVec(std::string(30, *k))));
    ASSERT_EQ(source.data.recent.count(), slot_sets[s].size());
    ASSERT_NE(source.data.aid.prefixes(source.data.base_leaf().keys), nullptr);
    (void)source.leaf_bytes();  // known, as a write's size check leaves it
    for (std::size_t i = 0; i < links.size(); ++i) {
      Node want = source;
      want.apply(links[i]);
      const Node got = source.consolidated(links[i]);
      EXPECT_EQ(got, want) << s << " " << i;
      EXPECT_EQ(got.data.recent.count(), 0u) << s << " " << i;
      const Leaf& lists = got.data.base_leaf();
      std::uint64_t bytes = 0;
      for (std::size_t k = 0; k < lists.keys.size(); ++k) bytes += lists.keys[k].size() + lists.values[k].size();
      EXPECT_EQ(got.leaf_bytes(), bytes) << s << " " << i;
      if (links[i].kind() != Link::Kind::Set) continue;
      const std::uint64_t* carried = got.data.aid.prefixes_if_built();
      ASSERT_NE(carried, nullptr) << s << " " << i;
      for (std::size_t k = 0; k < lists.keys.size(); ++k) {
        EXPECT_EQ(carried[k], binary_search::key_prefix(lists.keys[k].bytes())) << s << " " << i << " " << k;
      }
    }
  }
}

// Packing keeps a leaf's keys and sizes, so the search aid and the byte count it had stay
// true and stay with it; the slots are merged first.
TEST(NodeOps, PackValuesKeepsTheAidAndByteCount) {
  Node n = leaf("", "", 0, {});
  for (const char* k : {"a", "c", "e", "g"}) n.apply(Link::set(IVec(k), IVec(std::string(40, *k))));
  n = n.applied(Link::set(IVec("b"), IVec(std::string(50, 'b'))));
  ASSERT_NE(n.data.aid.prefixes(n.data.base_leaf().keys), nullptr);
  const std::size_t bytes = n.leaf_bytes();
  const Node before = n;
  n.pack_values();
  EXPECT_EQ(n, before);
  EXPECT_EQ(n.data.recent.count(), 0u);
  EXPECT_EQ(n.leaf_bytes(), bytes);
  const IVecList& keys = n.data.base_leaf().keys;
  ASSERT_EQ(keys.size(), 5u);
  const std::uint64_t* kept = n.data.aid.prefixes_if_built();
  ASSERT_NE(kept, nullptr);
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(kept[k], binary_search::key_prefix(keys[k].bytes())) << k;
  // One buffer behind every value longer than the inline bytes.
  const IVecList& values = n.data.base_leaf().values;
  EXPECT_EQ(values[0].buffer_share_count(), values.size());
}

// A lookup finds every value of a packed leaf whatever the values' sizes: all one long
// size (each value at a fixed stride from the first), sizes that differ, a first value
// short enough to stay inline, values too long to be packed, and values replaced after
// the packing (held in the Recent slots or merged into new lists).
TEST(NodeOps, LookupsOfPackedLeavesFindEveryValue) {
  struct Case {
    const char* name;
    std::size_t (*size)(std::size_t i);
    std::size_t replaced;  // Sets of new values after packing, every third key
  };
  const Case cases[] = {
      {"one size", [](std::size_t) -> std::size_t { return 100; }, 0},
      {"one size, slots", [](std::size_t) -> std::size_t { return 100; }, 3},
      {"one size, merged", [](std::size_t) -> std::size_t { return 100; }, 9},
      {"growing", [](std::size_t i) -> std::size_t { return 30 + 7 * i; }, 0},
      {"inline first", [](std::size_t i) -> std::size_t { return i == 0 ? 5 : 100; }, 0},
      {"inline and long", [](std::size_t i) -> std::size_t { return i % 2 == 0 ? 10 : 64; }, 2},
      {"too long to pack", [](std::size_t i) -> std::size_t { return i % 3 == 0 ? 600 : 100; }, 0},
  };
  auto value_of = [](std::size_t i, std::size_t size, char fill) {
    std::string v(size, fill);
    for (std::size_t j = 0; j < size; j += 13) v[j] = static_cast<char>('a' + (i + j) % 26);
    return v;
  };
  constexpr std::size_t kEntries = 40;
  for (const Case& c : cases) {
    Node n = leaf("k", "", 1, {});
    std::vector<std::string> model(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) {
      model[i] = value_of(i, c.size(i), 'x');
      n.apply(Link::set(IVec(std::to_string(100 + 2 * i)), IVec(model[i])));  // stored keys
    }
    n.pack_values();
    for (std::size_t r = 0; r < c.replaced; ++r) {
      const std::size_t i = 3 * r;
      model[i] = value_of(i, c.size(i) + 3, 'y');
      n = n.applied(Link::set(IVec(std::to_string(100 + 2 * i)), IVec(model[i])));
    }
    for (std::size_t i = 0; i < kEntries; ++i) {
      const auto found = n.leaf_pair_for_key(as_bytes("k" + std::to_string(100 + 2 * i)));
      ASSERT_TRUE(found.has_value()) << c.name << " " << i;
      EXPECT_EQ(str(*found->second), model[i]) << c.name << " " << i;
      EXPECT_FALSE(n.leaf_pair_for_key(as_bytes("k" + std::to_string(101 + 2 * i))).has_value()) << c.name << " " << i;
    }
  }
}

// The Set that finds the slots full merges them and itself into lists that hold every
// entry once in key order, wherever it falls among the slots (before, between, after, on
// a key the lists hold) and whether or not the slots' keys are in the lists.
TEST(NodeOps, FullSlotsMergeWithTheSetAnywhere) {
  const Node base = leaf("abc", "abz", 2, {"c1", "c3", "c5", "c7"});
  Node full = base;
  for (const char* k : {"c0", "c3", "c4", "c7"}) full = full.applied(Link::set(IVec(k), IVec(std::string("s") + k)));
  ASSERT_EQ(full.data.recent.count(), Recent::kSlots);
  for (const bool searched : {false, true}) {
    Node source = full;
    if (searched) {
      ASSERT_NE(source.data.aid.prefixes(source.data.base_leaf().keys), nullptr);
    }
    for (const char* extra : {"c", "c2", "c5", "c6", "c9"}) {
      Node want = source;
      want.apply(Link::set(IVec(extra), IVec("e")));
      const Node got = source.applied(Link::set(IVec(extra), IVec("e")));
      ASSERT_EQ(got.data.recent.count(), 0u) << extra;
      EXPECT_EQ(got.data.base_leaf(), want.data.base_leaf()) << extra << " " << searched;
      EXPECT_EQ(stored_keys(got), stored_keys(want)) << extra;
    }
  }
}

TEST(NodeOps, DelRemovesOrIgnores) {
  Node n = leaf("abc", "abd", 2, {"c1", "c2"});
  n.apply(Link::del(IVec("zz")));  // no range check: just not found
  EXPECT_EQ(n.data.len(), 2u);
  n.apply(Link::del(IVec("c1")));
  EXPECT_EQ(stored_keys(n), (std::vector<std::string>{"c2"}));
}

TEST(NodeOps, SetRangeCheckAgainstStoredHi) {
  Node n = leaf("abc", "abd", 2, {});
  n.apply(Link::set(IVec("c\xff"), IVec("x")));  // just below the stored hi "d"
  EXPECT_DEATH(n.apply(Link::set(IVec("d"), IVec("x"))),
               "assertion failed: \\*key < self.hi\\[self.prefix_len as usize..\\]");
}

TEST(NodeOps, FatalMisuse) {
  Node idx = Node::new_root(3);
  EXPECT_DEATH(idx.apply(Link::set(IVec("a"), IVec("b"))), "tried to Set a value to an index");
  EXPECT_DEATH(idx.apply(Link::del(IVec("a"))), "tried to attach a Del to an Index chain");
  Node lf = leaf("", "", 0, {"a"});
  EXPECT_DEATH((void)lf.index_next_node(as_bytes("a")), "index_next_node called on leaf");
  EXPECT_DEATH((void)idx.leaf_pair_for_key(as_bytes("a")), "leaf_pair_for_key called on index node");
  EXPECT_DEATH((void)lf.parent_split(as_bytes("a"), 3), "tried to attach a ParentSplit to a Leaf chain");
  EXPECT_DEATH(lf.apply(Link::parent_merge_confirm()), "assertion failed: self.merging_child.is_some\\(\\)");
  Node lf2 = lf;
  lf2.apply(Link::parent_merge_intention(4));  // accepted on a leaf
  EXPECT_DEATH(lf2.apply(Link::parent_merge_confirm()), "parent_merge_confirm called on leaf data");
  EXPECT_DEATH(lf.apply(Link::parent_merge_intention(0)), "");
}

TEST(NodeOps, MergeProtocolDeltas) {
  Node parent = Node::new_hoisted_root(1, IVec("m"), 9);
  parent.apply(Link::parent_merge_intention(9));
  EXPECT_EQ(parent.merging_child, std::optional<std::uint64_t>(9));
  EXPECT_DEATH(parent.apply(Link::parent_merge_intention(9)),
               "trying to merge ParentMergeIntention\\(9\\) into node Node \\{.*\\} which is already "
               "merging another child");
  parent.apply(Link::parent_merge_confirm());
  EXPECT_EQ(parent.merging_child, std::nullopt);
  EXPECT_EQ(parent.data.index().pointers, (PidList{1}));
  parent.apply(Link::parent_merge_intention(1));  // accepted again after the confirm

  Node child = leaf("", "", 0, {"a"});
  child.apply(Link::child_merge_cap());
  EXPECT_TRUE(child.merging);
  EXPECT_DEATH(child.apply(Link::child_merge_cap()),
               "somehow a link was applied to a node after it was merged");
}

TEST(NodeOps, IndexNextNode) {
  Node r = Node::new_hoisted_root(1, IVec("m"), 9);
  EXPECT_EQ(r.index_next_node(as_bytes("a")), (std::pair<std::size_t, std::uint64_t>{0, 1}));
  EXPECT_EQ(r.index_next_node(as_bytes("m")), (std::pair<std::size_t, std::uint64_t>{1, 9}));
  EXPECT_EQ(r.index_next_node(as_bytes("z")), (std::pair<std::size_t, std::uint64_t>{1, 9}));
  Node prefixed;
  prefixed.lo = IVec("abc");
  prefixed.hi = IVec("abd");
  prefixed.prefix_len = 2;
  prefixed.data.v = Index{{IVec("c"), IVec("c5")}, {4, 6}};
  EXPECT_EQ(prefixed.index_next_node(as_bytes("abc4")).second, 4u);
  EXPECT_EQ(prefixed.index_next_node(as_bytes("abc7")).second, 6u);
  EXPECT_DEATH((void)prefixed.index_next_node(as_bytes("abb")), "failed to traverse index");
}

// The child an index node picks is the plain floor of the key among its separators, for
// nodes whose separators tie on long leading bytes (16-digit keys): an unbounded root, a
// node with a bound prefix whose stored separators still share bytes, a one-separator node.
TEST(NodeOps, IndexChildIsThePlainFloor) {
  const auto digits = [](std::uint64_t i) {
    std::string s = std::to_string(i);
    return std::string(16 - s.size(), '0') + s;
  };
  struct Case {
    std::string lo, hi;
    std::uint8_t prefix_len;
    std::vector<std::string> separators;  // full keys, the first one lo
  };
  std::vector<Case> cases{{"", "", 0, {""}}, {"", "", 0, {"", digits(70000)}}};
  Case root{"", "", 0, {""}};
  for (std::uint64_t i = 1; i < 40; ++i) root.separators.push_back(digits(i * 2500 + i % 7));
  cases.push_back(root);
  Case bounded{digits(123400), digits(123500), 13, {digits(123400)}};
  for (std::uint64_t i = 1; i < 30; ++i) bounded.separators.push_back(digits(123400 + i * 3));
  cases.push_back(bounded);
  Case rightmost{digits(5000), "", 0, {digits(5000)}};
  for (std::uint64_t i = 1; i < 30; ++i) rightmost.separators.push_back(digits(5000 + i * 11));
  cases.push_back(rightmost);
  for (const Case& c : cases) {
    Node n;
    n.lo = IVec(c.lo);
    n.hi = IVec(c.hi);
    n.prefix_len = c.prefix_len;
    Index x;
    for (std::size_t i = 0; i < c.separators.size(); ++i) {
      x.keys.emplace_back(std::string_view(c.separators[i]).substr(c.prefix_len));
      x.pointers.push_back(100 + i);
    }
    n.data.v = std::move(x);
    std::vector<std::string> probes{c.lo};
    for (const std::string& s : c.separators) {
      for (const std::string& p : {s, s + "0", s + std::string(1, '\0'), s.substr(0, s.size() ? s.size() - 1 : 0)}) {
        if (p >= c.lo && (c.hi.empty() || p < c.hi)) probes.push_back(p);
      }
    }
    if (c.hi.empty()) probes.push_back(std::string(20, '9'));
    for (const std::string& p : probes) {
      std::size_t expect = 0;
      for (std::size_t i = 0; i < c.separators.size(); ++i) {
        if (c.separators[i] <= p) expect = i;
      }
      const Node::ChildStep step = n.index_child(as_bytes(p));
      EXPECT_EQ(step.pos, expect) << "probe " << p << " lo " << c.lo;
      EXPECT_EQ(step.child, 100 + expect) << "probe " << p << " lo " << c.lo;
    }
  }
}

TEST(NodeOps, ParentSplit) {
  Node r = Node::new_root(1);
  EXPECT_TRUE(r.parent_split(as_bytes("m"), 9));
  EXPECT_TRUE(r.parent_split(as_bytes("f"), 5));
  EXPECT_EQ(stored_keys(r), (std::vector<std::string>{"", "f", "m"}));
  EXPECT_EQ(r.data.index().pointers, (PidList{1, 5, 9}));
  // The lists grow by one entry at a time (the node stays resident as a page).
  EXPECT_EQ(r.data.index().keys.capacity(), 3u);
  EXPECT_EQ(r.data.index().pointers.capacity(), 3u);
  registro::ScopedCapture capture;
  Node before = r;
  EXPECT_FALSE(r.parent_split(as_bytes("m"), 11));
  EXPECT_EQ(r, before);
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "kardo::node");
  EXPECT_EQ(records[0].message,
            "parent_split skipped because parent already contains child at split point due to deep race");
}

// The delta form does what the call does, on a prefixed node too; `has_separator` sees
// exactly the separators present. On a leaf it stops as the call does.
TEST(NodeOps, ParentSplitDeltaAppliesAsTheCall) {
  Node prefixed;
  prefixed.lo = IVec("abc");
  prefixed.hi = IVec("abd");
  prefixed.prefix_len = 2;
  prefixed.data.v = Index{{IVec("c"), IVec("c5")}, {4, 6}};
  for (const char* at : {"abc2", "abc5", "abc9"}) {
    Node by_call = prefixed;
    Node by_delta = prefixed;
    const bool added = by_call.parent_split(as_bytes(at), 8);
    by_delta.apply(Link::parent_split(IVec(at), 8));
    EXPECT_EQ(by_delta, by_call) << at;
    EXPECT_EQ(by_delta.applied(Link::parent_split(IVec(at), 8)), by_call) << at;
    EXPECT_EQ(prefixed.has_separator(as_bytes(at)), !added) << at;
    EXPECT_TRUE(by_delta.has_separator(as_bytes(at))) << at;
  }
  Node leaf;
  EXPECT_DEATH(leaf.apply(Link::parent_split(IVec("a"), 3)), "tried to attach a ParentSplit to a Leaf chain");
}

TEST(NodeOps, KeyLookups) {
  Node n = leaf("abc", "abd", 2, {"c1", "c2"});
  auto found = n.node_kv_pair(as_bytes("abc2"));
  EXPECT_EQ(str(found.first), "c2");
  EXPECT_EQ(found.first, n.data.leaf().keys[1]);
  Node big = leaf("", "", 0, {std::string(30, 'k')});
  auto shared = big.node_kv_pair(as_bytes(std::string(30, 'k')));
  EXPECT_EQ(shared.first.data(), big.data.leaf().keys[0].data());  // the very stored key
  EXPECT_EQ(shared.second->data(), big.data.leaf().values[0].data());
  ASSERT_TRUE(found.second.has_value());
  EXPECT_EQ(str(*found.second), "vc2");
  auto missing = n.node_kv_pair(as_bytes("abc3"));
  EXPECT_EQ(str(missing.first), "c3");
  EXPECT_FALSE(missing.second.has_value());
  EXPECT_DEATH((void)n.node_kv_pair(as_bytes("abb")), "assertion failed: key >= self.lo.as_ref\\(\\)");
  EXPECT_DEATH((void)n.node_kv_pair(as_bytes("abd")), "assertion failed: key < self.hi.as_ref\\(\\)");
  EXPECT_EQ(str(*n.leaf_pair_for_key(as_bytes("abc1"))->second), "vc1");
  EXPECT_FALSE(n.leaf_pair_for_key(as_bytes("abc9")).has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.prefix_encode(as_bytes("abc7")).data()), 2), "c7");
  EXPECT_DEATH((void)n.prefix_encode(as_bytes("abb")), "assertion failed: \\*self.lo <= \\*key");
  EXPECT_DEATH((void)n.prefix_encode(as_bytes("abd")), "assertion failed: \\*self.hi > \\*key");
}

// Lookups remember the keys' prefixes; a change to the entries after a lookup, in place
// or through a copy, must be seen by the next lookup.
TEST(NodeOps, LookupsSeeChangesAfterEarlierLookups) {
  Node n = leaf("", "", 0, {"b", "d"});
  EXPECT_FALSE(n.leaf_pair_for_key(as_bytes("c")).has_value());
  n.apply(Link::set(IVec("c"), IVec("vc")));
  ASSERT_TRUE(n.leaf_pair_for_key(as_bytes("c")).has_value());
  EXPECT_EQ(str(*n.leaf_pair_for_key(as_bytes("c"))->second), "vc");
  Node copy = n;
  copy.apply(Link::del(IVec("c")));
  EXPECT_FALSE(copy.leaf_pair_for_key(as_bytes("c")).has_value());
  EXPECT_TRUE(n.leaf_pair_for_key(as_bytes("c")).has_value());
  n.data.leaf().keys[0] = IVec("a");
  EXPECT_TRUE(n.leaf_pair_for_key(as_bytes("a")).has_value());
  EXPECT_FALSE(n.leaf_pair_for_key(as_bytes("b")).has_value());

  Node root = Node::new_hoisted_root(7, IVec("m"), 9);
  EXPECT_EQ(root.index_next_node(as_bytes("n")).second, 9u);
  ASSERT_TRUE(root.parent_split(as_bytes("p"), 11));
  EXPECT_EQ(root.index_next_node(as_bytes("q")).second, 11u);
  EXPECT_EQ(root.index_next_node(as_bytes("n")).second, 9u);
  EXPECT_EQ(root.index_next_node(as_bytes("a")).second, 7u);
}

// Each child of an index node has a hint cell in the search aid: its own per child,
// zero at first, kept by later lookups of the same node, and gone (zero again) for a
// copy or after a change to the entries.
TEST(NodeOps, ChildHintsBelongToOneNodeState) {
  Node root = Node::new_hoisted_root(7, IVec("m"), 9);
  const Node::ChildStep left = root.index_child(as_bytes("a"));
  const Node::ChildStep right = root.index_child(as_bytes("x"));
  ASSERT_NE(left.hint, nullptr);
  ASSERT_NE(right.hint, nullptr);
  EXPECT_NE(left.hint, right.hint);
  EXPECT_EQ(*left.hint, 0u);
  EXPECT_EQ((std::pair{left.pos, left.child}), (std::pair<std::size_t, std::uint64_t>{0, 7}));
  EXPECT_EQ((std::pair{right.pos, right.child}), (std::pair<std::size_t, std::uint64_t>{1, 9}));
  EXPECT_EQ(right.hint - left.hint, static_cast<std::ptrdiff_t>(SearchAid::kChildHints));
  *right.hint = 0x1234;
  EXPECT_EQ(root.index_child(as_bytes("n")).hint, right.hint);
  EXPECT_EQ(*root.index_child(as_bytes("n")).hint, 0x1234u);
  EXPECT_EQ(*root.index_child(as_bytes("b")).hint, 0u);

  Node copy = root;
  EXPECT_EQ(*copy.index_child(as_bytes("n")).hint, 0u);
  ASSERT_TRUE(root.parent_split(as_bytes("p"), 11));
  const Node::ChildStep after = root.index_child(as_bytes("n"));
  EXPECT_EQ(after.child, 9u);
  EXPECT_EQ(*after.hint, 0u);
  EXPECT_EQ(*root.index_child(as_bytes("q")).hint, 0u);
}

// A separator added through a delta to an index node whose search aid is built: the new
// node is the one a copy and the call give, and it finds every child as a node built
// afresh does, at every place of the new separator (first, second, inside, last, past the
// last, present), with separators that share a long head, a first one that does not,
// and an aid carried over or not. A carried aid holds the heads a fresh build gives and
// no child hints yet.
TEST(NodeOps, ParentSplitKeepsIndexLookups) {
  Node base;
  base.data.v = Index{{IVec(""), IVec("user/0001/c"), IVec("user/0001/f"), IVec("user/0001/k"), IVec("user/0001/p")},
                      {1, 2, 3, 4, 5}};
  const std::vector<std::string> probes = {"",           "a",           "user/0001/",  "user/0001/b", "user/0001/c",
                                           "user/0001/d", "user/0001/f", "user/0001/h", "user/0001/k", "user/0001/m",
                                           "user/0001/p", "user/0001/z", "user/0002/",  "zz",          "user/0001/cc"};
  for (const char* at : {"user/0001/a", "user/0001/d", "user/0001/h", "user/0001/m", "user/0001/zz", "user/0001/f",
                         "user/00", "user/0001/c\x01"}) {
    SCOPED_TRACE(at);
    Node searched = base;
    // Built, with a child hint set the copy must not take along.
    *searched.index_child(as_bytes("user/0001/g")).hint = 0x77;
    Node want = base;
    want.parent_split(as_bytes(at), 9);
    const Node got = searched.applied(Link::parent_split(IVec(at), 9));
    ASSERT_EQ(got, want);
    if (const auto carried = got.data.aid.index_heads_if_built()) {
      const IVecList& keys = got.data.index().keys;
      const std::size_t skip = binary_search::head_skip(std::span<const IVec>(keys.data(), keys.size()));
      ASSERT_EQ(carried->second, skip);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(carried->first[k], binary_search::key_head(std::span<const IVec>(keys.data(), keys.size()), k, skip))
            << k;
        EXPECT_EQ(*got.index_child(keys[k].bytes()).hint, 0u) << k;
      }
    }
    const Node fresh = want;  // a copy: no aid, built on its first lookup
    for (const std::string& probe : probes) {
      EXPECT_EQ(got.index_next_node(as_bytes(probe)), fresh.index_next_node(as_bytes(probe))) << probe;
    }
  }
  // A separator put between the second and the last carries the aid over.
  Node searched = base;
  (void)searched.index_child(as_bytes("a"));
  EXPECT_TRUE(searched.applied(Link::parent_split(IVec("user/0001/h"), 9)).data.aid.index_heads_if_built());
}

}  // namespace
}  // namespace kardo::node
