// Node memory: size classes, reuse of freed blocks, blocks that keep their bytes, frees on
// other threads, the blocks of an ended thread going to the next taker, and emptied spans
// leaving their class (for another class, or the system).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kardo/nodemem.hpp"

namespace {

namespace nodemem = kardo::nodemem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;  // every block comes from malloc under AddressSanitizer
#else
constexpr bool kPooling = true;
#endif

TEST(RtNodemem, ClassSizes) {
  struct Case {
    std::size_t ask, got;
  };
  const Case cases[] = {{0, 16},       {1, 16},       {16, 16},      {17, 32},     {100, 112},
                        {128, 128},    {129, 160},    {1536, 1536},  {1537, 1792}, {3000, 3072},
                        {16384, 16384}, {16385, 20480}, {25000, 28672}, {32768, 32768}, {32769, 0}};
  for (const Case& c : cases) EXPECT_EQ(nodemem::class_size(c.ask), c.got) << "asked " << c.ask;
}

TEST(RtNodemem, FreedBlockIsTheNextOfItsClass) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  for (std::size_t size : {24u, 1536u, 4100u}) {
    void* a = nodemem::allocate(size);
    ASSERT_TRUE(nodemem::pooled(a));
    nodemem::deallocate(a, size);
    // Any size of the same class takes it back, and a free without the size finds it too.
    void* b = nodemem::allocate(nodemem::class_size(size));
    EXPECT_EQ(a, b) << "size " << size;
    nodemem::deallocate(b);
  }
}

TEST(RtNodemem, LargeBlocksComeFromMalloc) {
  void* p = nodemem::allocate(nodemem::kMaxPooled + 1);
  EXPECT_FALSE(nodemem::pooled(p));
  std::memset(p, 0xAB, nodemem::kMaxPooled + 1);
  nodemem::deallocate(p);
}

// Blocks of every class at once, each filled with its own pattern: none overlaps another
// and each keeps its bytes until freed.
TEST(RtNodemem, BlocksKeepTheirBytes) {
  std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
  std::uint8_t mark = 1;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size = 1; size <= nodemem::kMaxPooled; size = size * 5 / 4 + 7) {
      auto* p = static_cast<std::uint8_t*>(nodemem::allocate(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
      std::memset(p, mark++, size);
      blocks.emplace_back(p, size);
    }
  }
  mark = 1;
  for (auto [p, size] : blocks) {
    const std::uint8_t want = mark++;
    EXPECT_TRUE(std::all_of(p, p + size, [&](std::uint8_t b) { return b == want; })) << "size " << size;
  }
  for (auto [p, size] : blocks) nodemem::deallocate(p, size);
}

// Threads allocate, fill, pass half their blocks to a neighbour to free and free the rest:
// every block read back holds what its writer put there.
TEST(RtNodemem, ThreadsFreeEachOthersBlocks) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::vector<std::pair<std::uint8_t*, std::size_t>>> handed(kThreads);
  std::vector<std::thread> pool;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::pair<std::uint8_t*, std::size_t>> mine;
      for (int i = 0; i < kRounds; ++i) {
        const std::size_t size = 16 + static_cast<std::size_t>((i * 37 + t * 11) % 3000);
        auto* p = static_cast<std::uint8_t*>(nodemem::allocate(size));
        std::memset(p, static_cast<int>(t + 1), size);
        mine.emplace_back(p, size);
      }
      for (auto [p, size] : mine) {
        if (!std::all_of(p, p + size, [&](std::uint8_t b) { return b == t + 1; })) ++bad[t];
      }
      for (std::size_t i = 0; i < mine.size(); i += 2) nodemem::deallocate(mine[i].first, mine[i].second);
      for (std::size_t i = 1; i < mine.size(); i += 2) handed[t].push_back(mine[i]);
    });
  }
  for (auto& th : pool) th.join();
  pool.clear();
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      const int from = (t + 1) % kThreads;
      for (auto [p, size] : handed[from]) {
        if (!std::all_of(p, p + size, [&](std::uint8_t b) { return b == from + 1; })) ++bad[t];
        nodemem::deallocate(p, size);
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// A thread that ends leaves the blocks it kept to the others (its list would be lost
// otherwise): the blocks it freed are among the next allocations of that class.
TEST(RtNodemem, EndedThreadLeavesItsBlocks) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kSize = 14000;  // a class nothing else in this test binary uses
  constexpr int kBlocks = 8;
  std::set<void*> freed;
  std::thread([&] {
    std::vector<void*> got;
    for (int i = 0; i < kBlocks; ++i) got.push_back(nodemem::allocate(kSize));
    for (void* p : got) {
      freed.insert(p);
      nodemem::deallocate(p, kSize);
    }
  }).join();
  std::set<void*> again;
  for (int i = 0; i < 8 * kBlocks; ++i) again.insert(nodemem::allocate(kSize));
  for (void* p : freed) EXPECT_EQ(again.count(p), 1u) << p;
  for (void* p : again) nodemem::deallocate(p, kSize);
}

// A block freed under PassBack goes back to its span at once (no longer out); without
// it, the block stays out on the freeing thread's list.
TEST(RtNodemem, PassBackFreesStraightToTheSpans) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kSize = 11000;
  struct Row {
    bool pass_back;
    std::size_t back;  // bytes no longer out after the free
  };
  for (const Row row : {Row{false, 0}, Row{true, nodemem::class_size(kSize)}}) {
    nodemem::flush_thread();
    void* p = nodemem::allocate(kSize);
    const std::size_t allocated = nodemem::usage().out_bytes;
    if (row.pass_back) {
      const nodemem::PassBack scope;
      nodemem::deallocate(p, kSize);
    } else {
      nodemem::deallocate(p, kSize);
    }
    EXPECT_EQ(allocated - nodemem::usage().out_bytes, row.back) << "pass back " << row.pass_back;
  }
  nodemem::flush_thread();
}

// Whether the mapping holding `p` asks for huge pages ("hg" among its VmFlags).
bool asks_for_huge_pages(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(':') > line.find(' ')) {
      inside = lo <= at && at < hi;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.find(" hg") != std::string::npos;
  }
  ADD_FAILURE() << "no mapping holds " << p;
  return false;
}

// A class's first span keeps ordinary pages (a process that keeps little faults in only
// what it touches); the spans it takes beside it ask for huge pages.
TEST(RtNodemem, OnlyAClassesLaterSpansAskForHugePages) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kSize = nodemem::kMaxPooled;  // 64 blocks per span
  constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
  std::vector<void*> blocks;
  std::set<std::uintptr_t> spans;
  for (int i = 0; i < 400; ++i) {
    blocks.push_back(nodemem::allocate(kSize));
    spans.insert(reinterpret_cast<std::uintptr_t>(blocks.back()) & ~(kSpan - 1));
  }
  ASSERT_GE(spans.size(), 3u);
  // Whatever the tests before left of this class, its first span has free blocks, and
  // those go out before a span is taken.
  std::size_t ordinary = 0;
  for (std::uintptr_t span : spans) ordinary += !asks_for_huge_pages(reinterpret_cast<void*>(span));
  EXPECT_EQ(ordinary, 1u) << "of " << spans.size() << " spans";
  for (void* p : blocks) nodemem::deallocate(p, kSize);
}

// A class growing by many spans while the helper maps fresh ones in ahead of it: every
// span goes to one taker once, and the helper's faulting in of the spans it readies never
// touches a span already handed out (each block keeps its bytes, page starts included).
TEST(RtNodemem, SpansMappedInAheadGoOutOnceAndKeepTheirBytes) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kSize = nodemem::kMaxPooled;  // 64 blocks per span
  constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
  constexpr int kBlocks = 64 * 24;
  std::vector<std::uint8_t*> blocks;
  std::set<std::uintptr_t> starts;
  std::set<std::uintptr_t> spans;
  for (int i = 0; i < kBlocks; ++i) {
    auto* p = static_cast<std::uint8_t*>(nodemem::allocate(kSize));
    std::memset(p, 1 + i % 251, kSize);
    blocks.push_back(p);
    starts.insert(reinterpret_cast<std::uintptr_t>(p));
    spans.insert(reinterpret_cast<std::uintptr_t>(p) & ~(kSpan - 1));
  }
  EXPECT_EQ(starts.size(), blocks.size()) << "a block went out twice";
  EXPECT_GE(spans.size(), 20u);
  for (int i = 0; i < kBlocks; ++i) {
    const std::uint8_t want = static_cast<std::uint8_t>(1 + i % 251);
    const std::uint8_t* p = blocks[static_cast<std::size_t>(i)];
    EXPECT_TRUE(std::all_of(p, p + kSize, [&](std::uint8_t b) { return b == want; })) << "block " << i;
  }
  for (std::uint8_t* p : blocks) nodemem::deallocate(p, kSize);
}

// A class that grew and emptied again serves its next blocks from its first span, on
// ordinary pages: a class that keeps a few blocks does not hold a huge page for them.
TEST(RtNodemem, AnEmptiedClassGoesBackToItsFirstSpan) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kSize = 7000;  // 7168-byte class: 292 blocks a span
  nodemem::flush_thread();  // blocks this thread kept from tests before would pin their spans
  std::vector<void*> grown;
  std::set<std::uintptr_t> spans;
  std::thread([&] {
    for (int i = 0; i < 3 * 292; ++i) {
      grown.push_back(nodemem::allocate(kSize));
      spans.insert(reinterpret_cast<std::uintptr_t>(grown.back()) & ~((std::uintptr_t{2} << 20) - 1));
    }
    for (void* p : grown) nodemem::deallocate(p, kSize);
  }).join();
  ASSERT_GE(spans.size(), 3u);
  void* next = nullptr;
  std::thread([&] {
    next = nodemem::allocate(kSize);
    std::memset(next, 0x5A, kSize);
  }).join();
  EXPECT_FALSE(asks_for_huge_pages(next));
  nodemem::deallocate(next, kSize);
}

constexpr std::uintptr_t kSpanBytes = std::uintptr_t{2} << 20;

std::uintptr_t span_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p) & ~(kSpanBytes - 1); }

// The byte block `i` of a run is filled with: a block reused by another class must hold
// exactly what its new owner wrote, whatever the span's bookkeeping did in between.
std::uint8_t pattern_byte(std::size_t i, std::size_t at) { return static_cast<std::uint8_t>(i * 131 + at * 7 + 1); }

// Spans wholly freed by one class are carved by another, and every block of the second
// class reads back exactly the bytes written to it.
TEST(RtNodemem, EmptiedSpanServesAnotherClass) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kFirst = 11000;  // 12288-byte class: 170 blocks a span
  constexpr std::size_t kSecond = 200;   // 208-byte class
  constexpr std::size_t kFirstBlocks = 4 * 170;
  std::set<std::uintptr_t> first_spans;
  std::thread([&] {
    std::vector<void*> got;
    for (std::size_t i = 0; i < kFirstBlocks; ++i) {
      got.push_back(nodemem::allocate(kFirst));
      std::memset(got.back(), 0xA5, kFirst);
      first_spans.insert(span_of(got.back()));
    }
    for (void* p : got) nodemem::deallocate(p, kFirst);
  }).join();  // the thread's list goes back to the spans as it ends
  ASSERT_GE(first_spans.size(), 4u);

  std::vector<std::pair<std::uint8_t*, std::size_t>> second;
  std::size_t bad = 0, reused = 0;
  std::thread([&] {
    const std::size_t blocks = 5 * kSpanBytes / nodemem::class_size(kSecond);
    for (std::size_t i = 0; i < blocks; ++i) {
      auto* p = static_cast<std::uint8_t*>(nodemem::allocate(kSecond));
      for (std::size_t at = 0; at < kSecond; ++at) p[at] = pattern_byte(i, at);
      second.emplace_back(p, i);
      if (first_spans.count(span_of(p)) != 0) ++reused;
    }
    for (auto [p, i] : second) {
      for (std::size_t at = 0; at < kSecond; ++at) bad += p[at] != pattern_byte(i, at);
    }
    for (auto [p, i] : second) nodemem::deallocate(p, kSecond);
  }).join();
  EXPECT_GT(reused, 0u) << "no block of the second class lies in a span the first emptied";
  EXPECT_EQ(bad, 0u);
}

using Blocks = std::vector<std::pair<void*, std::size_t>>;

// `bytes` worth of blocks of many classes, allocated and written on a thread of its own
// (which passes its list back to the spans as it ends).
Blocks fill_on_a_thread(std::size_t bytes) {
  Blocks blocks;
  std::thread([&] {
    std::size_t total = 0;
    for (std::size_t i = 0; total < bytes; ++i) {
      const std::size_t size = 16 + (i * 2654435761u) % 6000;
      void* p = nodemem::allocate(size);
      std::memset(p, 0x3C, size);
      blocks.emplace_back(p, size);
      total += nodemem::class_size(size);
    }
  }).join();
  return blocks;
}

void free_on_a_thread(const Blocks& blocks) {
  std::thread([&] {
    for (auto [p, size] : blocks) nodemem::deallocate(p, size);
  }).join();
}

// Waits until `done` holds or a minute has passed (the helper thread gives spans back on
// its own time); whether it held.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every class's first span exists, so that a test counting spans sees only the ones its
// fill takes beside them (first spans stay with their class).
void warm_every_class() {
  std::thread([] {
    for (std::size_t size = 16; size <= nodemem::kMaxPooled; size = nodemem::class_size(size) + 1) {
      nodemem::deallocate(nodemem::allocate(size), size);
    }
  }).join();
}

// The number of classes `blocks` come from: each may keep its first span, with free blocks.
std::size_t classes_of(const Blocks& blocks) {
  std::set<std::size_t> classes;
  for (auto [p, size] : blocks) classes.insert(nodemem::class_size(size));
  return classes.size();
}

// A fill of many classes, freed wholly by another thread: once they stay unused, the spans
// it took leave node memory again, all but the few kept whole for the next taker.
TEST(RtNodemem, FreeingEverythingGivesTheSpansBack) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kBytes = std::size_t{128} << 20;
  constexpr std::size_t kKeptWhole = 4 * kSpanBytes;  // spans emptied last stay mapped
  warm_every_class();
  nodemem::set_return_delay(std::chrono::milliseconds(5));
  ASSERT_TRUE(eventually([] { return nodemem::usage().whole_bytes <= kKeptWhole; }));
  const nodemem::Usage before = nodemem::usage();
  const Blocks blocks = fill_on_a_thread(kBytes);
  const std::size_t at_peak = nodemem::usage().held_bytes;
  EXPECT_GE(at_peak, before.held_bytes + kBytes / 2);
  free_on_a_thread(blocks);
  EXPECT_TRUE(eventually([&] {
    const nodemem::Usage u = nodemem::usage();
    return u.held_bytes <= before.held_bytes + kKeptWhole && u.whole_bytes <= kKeptWhole;
  })) << "held " << nodemem::usage().held_bytes << " before " << before.held_bytes;
  const nodemem::Usage after = nodemem::usage();
  nodemem::set_return_delay(std::chrono::seconds(1));
  EXPECT_EQ(after.out_bytes, before.out_bytes);
  // Free blocks left in spans some class still holds: at most its first span's worth.
  EXPECT_LE(after.free_bytes - after.whole_bytes,
            before.free_bytes - before.whole_bytes + classes_of(blocks) * kSpanBytes);
  EXPECT_LE(after.free_bytes, after.held_bytes - after.out_bytes);
  EXPECT_LE(after.whole_bytes, kKeptWhole);
  EXPECT_GE(after.spans_given_back, before.spans_given_back + (at_peak - after.held_bytes) / kSpanBytes);
}

// A child made by fork has no copy of the helper thread that gives idle spans back: it
// starts its own, so spans it empties go back to the system as in its parent.
TEST(RtNodemem, ForkedChildGivesIdleSpansBack) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow threads started after a fork";
#endif
  constexpr std::size_t kKeptWhole = 4 * kSpanBytes;
  free_on_a_thread(fill_on_a_thread(std::size_t{32} << 20));  // the parent's helper runs
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    nodemem::set_return_delay(std::chrono::milliseconds(5));
    free_on_a_thread(fill_on_a_thread(std::size_t{32} << 20));
    const bool shrank = eventually([] { return nodemem::usage().whole_bytes <= kKeptWhole; });
    std::_Exit(shrank ? 0 : 1);
  }
  int status = 0;
  if (!eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child hangs (a lock or condition variable copied mid-use)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept its emptied spans";
}

// Exits 0 when a block taken with the address space limited to `bytes` is pooled.
[[noreturn]] void pool_under_a_limit(std::size_t bytes) {
  rlimit limit{};
  limit.rlim_cur = bytes;
  limit.rlim_max = bytes;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  void* block = nodemem::allocate(100);
  std::memset(block, 0x5A, 100);
  const bool pooled = nodemem::pooled(block);
  nodemem::deallocate(block, 100);
  std::_Exit(pooled ? 0 : 1);
}

// A process allowed less address space than the full region still pools its blocks in a
// smaller one instead of sending them all to malloc. In a fresh process (the region is
// reserved at the first allocation), limited to 48 GiB: the region's 64 do not fit, 32 do.
TEST(RtNodemem, LimitedAddressSpaceStillPools) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own mappings do not fit a limited address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pool_under_a_limit(std::size_t{48} << 30), ::testing::ExitedWithCode(0), "");
}

// Memory freed and taken again before the delay is over is the same memory: the second
// fill takes the spans the first emptied, and none is given back or faulted in anew.
TEST(RtNodemem, RefillWithinTheDelayFaultsInNoSpan) {
  if (!kPooling) GTEST_SKIP() << "no pool under AddressSanitizer";
  constexpr std::size_t kBytes = std::size_t{48} << 20;
  warm_every_class();
  nodemem::set_return_delay(std::chrono::hours(1));
  free_on_a_thread(fill_on_a_thread(kBytes));
  const nodemem::Usage emptied = nodemem::usage();
  const Blocks again = fill_on_a_thread(kBytes);
  const nodemem::Usage refilled = nodemem::usage();
  free_on_a_thread(again);
  nodemem::set_return_delay(std::chrono::seconds(1));
  EXPECT_GT(emptied.whole_bytes, 4 * kSpanBytes) << "the emptied spans stayed";
  EXPECT_EQ(refilled.spans_populated, emptied.spans_populated);
  EXPECT_EQ(refilled.spans_given_back, emptied.spans_given_back);
  EXPECT_EQ(refilled.held_bytes, emptied.held_bytes);
}

// Threads allocate runs of a size that changes every round (so spans empty and pass from
// class to class while others allocate), hand half of each run to a neighbour to check
// and free, and pass their lists back to the spans: every block read back holds what its
// writer put there. For ThreadSanitizer too.
TEST(RtNodemem, ThreadsPassSpansBetweenClasses) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  constexpr std::size_t kRun = 300;
  struct Mailbox {
    std::mutex mu;
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
  };
  std::vector<Mailbox> mail(kThreads);
  std::vector<std::size_t> bad(kThreads, 0);
  auto fill = [](std::uint8_t* p, std::size_t size, int t) { std::memset(p, 0x40 + t, size); };
  auto holds = [](const std::uint8_t* p, std::size_t size, int t) {
    return std::all_of(p, p + size, [&](std::uint8_t b) { return b == 0x40 + t; });
  };
  auto take_mail = [&](int t) {
    std::vector<std::pair<std::uint8_t*, std::size_t>> got;
    {
      std::lock_guard lock(mail[t].mu);
      got.swap(mail[t].blocks);
    }
    const int from = (t + kThreads - 1) % kThreads;
    for (auto [p, size] : got) {
      if (!holds(p, size, from)) ++bad[t];
      nodemem::deallocate(p, size);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        take_mail(t);
        const std::size_t size = 1024 + static_cast<std::size_t>((round * 5 + t) % 8) * 1900;
        std::vector<std::pair<std::uint8_t*, std::size_t>> run;
        for (std::size_t i = 0; i < kRun; ++i) {
          auto* p = static_cast<std::uint8_t*>(nodemem::allocate(size));
          fill(p, size, t);
          run.emplace_back(p, size);
        }
        for (auto [p, s] : run) {
          if (!holds(p, s, t)) ++bad[t];
        }
        std::vector<std::pair<std::uint8_t*, std::size_t>> handed;
        for (std::size_t i = 0; i < run.size(); ++i) {
          if (i % 2 == 0) {
            nodemem::deallocate(run[i].first, run[i].second);
          } else {
            handed.push_back(run[i]);
          }
        }
        {
          std::lock_guard lock(mail[(t + 1) % kThreads].mu);
          auto& box = mail[(t + 1) % kThreads].blocks;
          box.insert(box.end(), handed.begin(), handed.end());
        }
        nodemem::flush_thread();
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) take_mail(t);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0u) << "thread " << t;
}

}  // namespace
