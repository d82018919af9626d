/*
 * Exercises shared ownership and one-time initialisation: handles are copied, released, mutated
 * and passed through raw pointers, and a lazy global is first used by eight threads. Ownership is
 * observed through strong counts and a counter of live objects. That counter is shared between
 * tests, so its absolute values hold only while no other test leaves an object alive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/lazy.hpp"

namespace kardo {
namespace {

// The user-declared copy constructor suppresses the implicit move, so moves are counted too and
// balance the destructor.
struct Tracked {
  static inline int live = 0;
  int v;
  explicit Tracked(int x = 0) : v(x) { ++live; }
  Tracked(const Tracked& o) : v(o.v) { ++live; }
  ~Tracked() { --live; }
};

TEST(Arc, CountsAndDestroysOnLastRelease) {
  {
    auto a = arc::Arc<Tracked>::make(5);
    EXPECT_EQ(Tracked::live, 1);
    {
      auto b = a;
      EXPECT_EQ(a.strong_count(), 2u);
      EXPECT_EQ(b->v, 5);
    }
    EXPECT_EQ(a.strong_count(), 1u);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Arc, GetMutOnlyWhenUnique) {
  auto a = arc::Arc<int>::make(1);
  {
    auto b = a;
    EXPECT_EQ(a.get_mut(), nullptr);
  }
  ASSERT_NE(a.get_mut(), nullptr);
  *a.get_mut() = 2;
  EXPECT_EQ(*a, 2);
}

TEST(Arc, MakeMutCopiesWhenShared) {
  auto a = arc::Arc<Tracked>::make(1);
  auto b = a;
  // With b sharing the value, a must get its own copy: a reads 9, b still 1.
  a.make_mut().v = 9;
  EXPECT_EQ(a->v, 9);
  EXPECT_EQ(b->v, 1);
  EXPECT_EQ(a.strong_count(), 1u);
  EXPECT_EQ(b.strong_count(), 1u);
  EXPECT_FALSE(a.ptr_eq(b));
}

TEST(Arc, RawRoundTripIncludingOverAligned) {
  struct alignas(128) Big {
    int x = 3;
  };
  auto a = arc::Arc<Big>::make();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % 128, 0u);
  Big* raw = std::move(a).into_raw();
  // Takes over the count that into_raw left in place, so it stays at 1.
  auto back = arc::Arc<Big>::from_raw(raw);
  EXPECT_EQ(back->x, 3);
  EXPECT_EQ(back.strong_count(), 1u);
  auto i = arc::Arc<int>::make(4);
  auto ib = arc::Arc<int>::from_raw(std::move(i).into_raw());
  EXPECT_EQ(*ib, 4);
}

TEST(ArcBytes, BlockSizeAndEmpty) {
  EXPECT_EQ(arc::ArcBytes::block_size(0), 8u);
  EXPECT_EQ(arc::ArcBytes::block_size(1), 16u);
  EXPECT_EQ(arc::ArcBytes::block_size(8), 16u);
  // Eight bytes plus the length rounded up to eight: 9 gives 8 + 16 = 24.
  EXPECT_EQ(arc::ArcBytes::block_size(9), 24u);
  auto e = arc::ArcBytes::copy_from_slice({});
  auto e2 = e;
  EXPECT_EQ(e.strong_count(), 2u);
  EXPECT_EQ(e2.size(), 0u);
}

TEST(ArcBytes, FattenRebuildsWithoutCounting) {
  const std::uint8_t data[] = {1, 2, 3};
  auto a = arc::ArcBytes::copy_from_slice(data);
  void* block = std::move(a).into_raw();
  auto b = arc::ArcBytes::fatten(block, 3);
  EXPECT_EQ(b.strong_count(), 1u);
  EXPECT_EQ(b.bytes()[2], 3);
  EXPECT_DEATH((void)arc::ArcBytes::fatten(nullptr, 1), "assertion failed: !data.is_null\\(\\)");
}

std::atomic<int> g_init_runs{0};
int slow_init() {
  ++g_init_runs;
  // Keeps the first initialisation running long enough for other threads to arrive during it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 42;
}
constinit lazy::Lazy<int> g_lazy{&slow_init};
// Globals are leaked on purpose: no destructor runs at exit, so late users stay safe.
static_assert(std::is_trivially_destructible_v<lazy::Lazy<int>>);

TEST(Lazy, ConcurrentFirstUseRunsInitOnce) {
  std::vector<std::thread> threads;
  std::vector<int*> seen(8);
  // Each thread writes only its own preallocated element, so no lock is needed.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &g_lazy.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_init_runs.load(), 1);
  for (int* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(*g_lazy, 42);
}

}  // namespace
}  // namespace kardo
