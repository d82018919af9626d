// The restarts of a tree descent, reached deterministically: a reader is held (through
// the tree's test hooks) after an index node routed it to a child and before it reads
// that child, while this thread merges the child away or moves its low bound above the
// reader's key. The reader must start again from the root and still find its value.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tree_helpers.hpp"

namespace kardo::test::tree_restart {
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
  // Releases the reader and waits for its answer (again: the same answer).
  Result<std::optional<IVec>> finish() {
    release();
    if (thread_.joinable()) thread_.join();
    return *result_;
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
  EXPECT_EQ(tr.len().value(), 48u);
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

// While the reader is held: merge the child (capped only, when the reader is released
// from inside the merge), or move its lower half into its left sibling.
void merge_releasing_the_reader_after_the_cap(const Tree& tr, const Shape& s, HeldReader& reader) {
  bool fired = false;
  tree::hooks().after_merge_cap = [&](PageId child) {
    if (child != s.b || fired) return;
    fired = true;
    (void)reader.finish();  // the reader finds the child capped, not yet absorbed
  };
  merge_child(tr, s);
  tree::hooks() = tree::TreeHooks{};
  EXPECT_TRUE(fired) << "the merge never capped the child";
}

void merge(const Tree& tr, const Shape& s, HeldReader&) { merge_child(tr, s); }

void move_lower_half_left(const Tree& tr, const Shape& s, HeldReader&) {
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
  auto r1 = tr.cache().replace(s.b, (*b)->page(), std::move(upper), g);
  ASSERT_TRUE(r1 && r1->has_value());
  auto r2 = tr.cache().replace(s.a, (*a)->page(), std::move(grown), g);
  ASSERT_TRUE(r2 && r2->has_value());
  auto r3 = tr.cache().replace(s.root, (*root)->page(), std::move(new_root), g);
  ASSERT_TRUE(r3 && r3->has_value());
}

struct Interleaving {
  const char* name;
  void (*act)(const Tree&, const Shape&, HeldReader&);
  DescentRestart first_restart;
};

void PrintTo(const Interleaving& c, std::ostream* os) { *os << c.name; }

class DescentRestarts : public ::testing::TestWithParam<Interleaving> {};

TEST_P(DescentRestarts, TheHeldReaderStartsAgainAndFindsItsValue) {
  TempDb t;
  Tree tr = t.tree("restarts");
  const Shape s = three_leaves(tr);
  const auto [key, value] = first_entry_of(tr, s.b);
  HeldReader reader(tr, key, s.b);
  reader.wait_until_held();
  GetParam().act(tr, s, reader);
  auto got = reader.finish();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, std::optional<IVec>(value));
  ASSERT_FALSE(reader.restarts().empty());
  EXPECT_EQ(reader.restarts().front(), GetParam().first_restart);
  expect_whole(tr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescentRestarts,
    ::testing::Values(
        // The child is capped for its merge and not yet absorbed: a node being merged away.
        Interleaving{"ChildCappedForMerge", merge_releasing_the_reader_after_the_cap, DescentRestart::NodeMerging},
        // The merge finished and freed the child.
        Interleaving{"ChildMergedAndFreed", merge, DescentRestart::PageFreed},
        // The child's lower half moved into its left sibling: a stale pointer to a node
        // whose low bound is now above the key.
        Interleaving{"ChildLowBoundAboveTheKey", move_lower_half_left, DescentRestart::KeyBelowLowBound}),
    [](const ::testing::TestParamInfo<Interleaving>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kardo::test::tree_restart
