// The restarts of a tree descent, reached deterministically: a reader is held (through
// the tree's test hooks) after an index node routed it to a child and before it reads
// that child, while this thread merges the child away or moves its low bound above the
// reader's key. The reader must start again from the root and still find its value.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tree_helpers.hpp"

namespace kardo::test {
namespace {

using tree::DescentRestart;
using tree::PageId;
using tree::Tree;

// A reader of `key` on its own thread, held before it reads page `child` the first time.
class HeldReader {
 public:
  HeldReader(Tree tr, IVec key, PageId child) : thread_([this, tr, key, child] { run(tr, key, child); }) {}
  ~HeldReader() {
    release();
    if (thread_.joinable()) thread_.join();
  }

  void wait_until_held() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Releases the reader and waits for its answer.
  Result<std::optional<IVec>> finish() {
    release();
    thread_.join();
    return std::move(*result_);
  }
  const std::vector<DescentRestart>& restarts() const { return restarts_; }

 private:
  void run(const Tree& tr, const IVec& key, PageId child) {
    tree::TreeHooks& h = tree::hooks();
    bool fired = false;
    h.before_child_read = [&](PageId c) {
      if (c != child || fired) return;
      fired = true;
      std::unique_lock lock(mu_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    };
    h.on_restart = [&](DescentRestart why) { restarts_.push_back(why); };
    result_.emplace(tr.get(key.bytes()));
    h = tree::TreeHooks{};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  std::optional<Result<std::optional<IVec>>> result_;
  std::vector<DescentRestart> restarts_;
  std::thread thread_;
};

struct Shape {
  PageId root, a, b;  // the root and its first two children (leaves)
};

// A root over at least three leaves.
Shape three_leaves(const Tree& tr) {
  for (std::uint32_t k = 0; k < 48; ++k) EXPECT_TRUE(tr.insert(be_key(k), be_key(k + 1000)));
  const node::Node root = root_node(tr);
  EXPECT_TRUE(root.data.is_index());
  EXPECT_GE(root.data.index().pointers.size(), 3u);
  return {tr.inner()->root.load(), root.data.index().pointers[0], root.data.index().pointers[1]};
}

// The first stored key of page `pid`, and its value.
std::pair<IVec, IVec> first_entry_of(const Tree& tr, PageId pid) {
  const IVec lo = node_of(tr, pid)->lo;
  std::uint32_t k = 0;
  while (be_key(k) < lo) ++k;
  return {be_key(k), be_key(k + 1000)};
}

void expect_whole(const Tree& tr) {
  ASSERT_TRUE(tr.verify_integrity());
  EXPECT_EQ(tr.len(), 48u);
  for (std::uint32_t k = 0; k < 48; ++k) EXPECT_EQ(*tr.get(be_key(k)), std::optional<IVec>(be_key(k + 1000)));
}

// Announces the merge of `child` on the root and runs it.
void merge_child(const Tree& tr, const Shape& s) {
  Guard g = pin();
  auto root = tr.view_for_pid(s.root, g);
  ASSERT_TRUE(root && *root);
  auto linked = tr.cache().link(s.root, (*root)->page(), Link::parent_merge_intention(s.b), g);
  ASSERT_TRUE(linked && linked->has_value());
  tree::View announced{pagecache::NodeView{**linked}, s.root, (**linked)->log_size()};
  ASSERT_TRUE(tr.merge_node(announced, s.b, g));
}

// The reader reaches the child between its merge cap and its absorb.
TEST(DescentRestart, ChildCappedForMergeWhileTheReaderWasOnItsWay) {
  TempDb t;
  Tree tr = t.tree("capped");
  const Shape s = three_leaves(tr);
  const auto [key, value] = first_entry_of(tr, s.b);
  HeldReader reader(tr, key, s.b);
  reader.wait_until_held();
  std::optional<Result<std::optional<IVec>>> got;
  bool fired = false;
  tree::hooks().after_merge_cap = [&](PageId child) {
    if (child != s.b || fired) return;
    fired = true;
    got.emplace(reader.finish());  // the reader finds the child capped
  };
  merge_child(tr, s);
  tree::hooks() = tree::TreeHooks{};
  ASSERT_TRUE(fired) << "the merge never capped the child";
  ASSERT_TRUE(got && *got) << (got ? got->error().display() : "no answer");
  EXPECT_EQ(**got, std::optional<IVec>(value));
  ASSERT_FALSE(reader.restarts().empty());
  EXPECT_EQ(reader.restarts().front(), DescentRestart::NodeMerging);
  expect_whole(tr);
}

// The reader reaches the child after the merge freed it.
TEST(DescentRestart, ChildMergedAwayWhileTheReaderWasOnItsWay) {
  TempDb t;
  Tree tr = t.tree("freed");
  const Shape s = three_leaves(tr);
  const auto [key, value] = first_entry_of(tr, s.b);
  HeldReader reader(tr, key, s.b);
  reader.wait_until_held();
  merge_child(tr, s);
  auto got = reader.finish();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, std::optional<IVec>(value));
  ASSERT_FALSE(reader.restarts().empty());
  EXPECT_EQ(reader.restarts().front(), DescentRestart::PageFreed);
  expect_whole(tr);
}

// The reader's pointer goes stale: the child's lower half moved into its left sibling,
// so the child now starts above the reader's key.
TEST(DescentRestart, ChildLowBoundMovedAboveTheKey) {
  TempDb t;
  Tree tr = t.tree("moved");
  const Shape s = three_leaves(tr);
  const auto [key, value] = first_entry_of(tr, s.b);
  HeldReader reader(tr, key, s.b);
  reader.wait_until_held();
  {
    Guard g = pin();
    auto a = tr.view_for_pid(s.a, g);
    auto b = tr.view_for_pid(s.b, g);
    auto root = tr.view_for_pid(s.root, g);
    ASSERT_TRUE(a && *a && b && *b && root && *root);
    node::Node lower = ***b;
    node::Node upper = lower.split();
    upper.next = (**b)->next;
    node::Node grown = (**a)->receive_merge(lower);
    grown.next = s.b;
    node::Node new_root = ***root;
    new_root.data.index().keys[1] = upper.lo;  // the root's keys carry no prefix
    ASSERT_TRUE(key < upper.lo);
    auto r1 = tr.cache().replace(s.b, (*b)->page(), std::move(upper), g);
    ASSERT_TRUE(r1 && r1->has_value());
    auto r2 = tr.cache().replace(s.a, (*a)->page(), std::move(grown), g);
    ASSERT_TRUE(r2 && r2->has_value());
    auto r3 = tr.cache().replace(s.root, (*root)->page(), std::move(new_root), g);
    ASSERT_TRUE(r3 && r3->has_value());
  }
  auto got = reader.finish();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, std::optional<IVec>(value));
  ASSERT_FALSE(reader.restarts().empty());
  EXPECT_EQ(reader.restarts().front(), DescentRestart::KeyBelowLowBound);
  expect_whole(tr);
}

}  // namespace
}  // namespace kardo::test
