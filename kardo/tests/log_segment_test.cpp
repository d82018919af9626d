// The segment accountant: start-up from snapshots, the choice of the next segment,
// deactivation, cleaning thresholds, deferred frees, blob removals and file shrinking.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "kardo/blob_io.hpp"
#include "kardo/db.hpp"
#include "kardo/pagecache_durable_log.hpp"
#include "kardo/parallel_io.hpp"
#include "kardo/segment.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::segment {
namespace {

using disk_pointer::DiskPtr;
using snapshot::PageState;
using snapshot::Snapshot;
constexpr std::uint64_t S = 1024;

struct Db {
  test::LogDb db{S};
  void set_file_len(std::uint64_t len) { ASSERT_TRUE((*db.rc.file)->set_len(len).has_value()); }
  std::uint64_t file_len() { return (*db.rc.file)->len().value(); }
  SegmentAccountant start(const Snapshot& snap, SharedCleaner cleaner = SharedCleaner::make()) {
    return SegmentAccountant::start(db.rc, snap, std::move(cleaner)).value();
  }
};

// A snapshot with page p's base fragment at (lsn = lid, lid, size).
Snapshot pages_at(std::vector<std::pair<LogOffset, std::uint64_t>> frags) {
  Snapshot s;
  s.stable_lsn = 0;
  for (auto [lid, size] : frags) {
    s.pt.push_back(PageState{PageState::Present{{static_cast<Lsn>(lid), DiskPtr::new_inline(lid), size}, {}}});
  }
  return s;
}

CacheInfo info(Lsn lsn, LogOffset lid, std::uint64_t size) { return {0, lsn, DiskPtr::new_inline(lid), size}; }

TEST(SegmentAccountant, StartOnTwoAndAHalfSegmentsMakesThreeRecordsAndShrinks) {
  Db d;
  d.set_file_len(2 * S + S / 2);
  SegmentAccountant sa = d.start(Snapshot{});
  EXPECT_EQ(sa.segments().size(), 3u);
  // Every segment was free: the file shrinks to one (free) segment.
  EXPECT_EQ(sa.tip(), S);
  EXPECT_EQ(sa.free_list(), (std::set<LogOffset>{0}));
  EXPECT_EQ(d.file_len(), S);
}

TEST(SegmentAccountant, ActiveSegmentPastTheEndIsCorruption) {
  Db d;
  d.set_file_len(S);
  Snapshot s;
  s.stable_lsn = 3 * S + 40;
  s.active_segment = 3 * S;
  auto sa = SegmentAccountant::start(d.db.rc, s, SharedCleaner::make());
  ASSERT_FALSE(sa.has_value());
  EXPECT_TRUE(sa.error().is_corruption());
}

TEST(SegmentAccountant, NextReusesLowestFreeThenExtends) {
  Db d;
  d.set_file_len(5 * S);
  SegmentAccountant sa = d.start(pages_at({{20, 900}, {2 * S + 20, 900}, {4 * S + 20, 900}}));
  EXPECT_EQ(sa.free_list(), (std::set<LogOffset>{S, 3 * S}));
  EXPECT_EQ(sa.tip(), 5 * S);
  EXPECT_EQ(sa.next(5 * S).value(), S);
  EXPECT_EQ(sa.next(6 * S).value(), 3 * S);
  EXPECT_EQ(sa.next(7 * S).value(), 5 * S);
  EXPECT_EQ(sa.tip(), 6 * S);
  EXPECT_TRUE(sa.segments()[5].is_active());
  EXPECT_EQ(sa.ordering().at(7 * S), 5 * S);
}

TEST(SegmentAccountant, CleanupThresholdIsIntegerPercent) {
  struct Case {
    std::uint64_t rss;
    bool drains;
  };
  for (const Case c : {Case{512, true}, Case{523, false}, Case{521, true}, Case{100, true}}) {
    Db d;
    auto cleaner = SharedCleaner::make();
    SegmentAccountant sa = d.start(Snapshot{}, cleaner);
    ASSERT_EQ(sa.next(0).value(), 0u);
    sa.mark_link(7, info(20, 20, c.rss));
    ASSERT_EQ(sa.next(S).value(), S);
    ASSERT_TRUE(sa.stabilize(S + 10));  // the header of segment S is durable: segment 0 deactivates
    EXPECT_EQ(sa.segments()[0].is_draining(), c.drains) << c.rss;
    EXPECT_EQ(sa.segments()[0].is_inactive(), !c.drains) << c.rss;
    EXPECT_TRUE(sa.segments()[1].is_active());
    if (c.drains) {
      auto popped = cleaner->pop();
      ASSERT_TRUE(popped.has_value());
      EXPECT_EQ(*popped, std::make_pair(PageId{7}, LogOffset{0}));
    }
  }
}

TEST(SegmentAccountant, StabilizeNeedsTheFollowingSegmentsHeader) {
  Db d;
  SegmentAccountant sa = d.start(Snapshot{});
  ASSERT_EQ(sa.next(0).value(), 0u);
  sa.mark_link(1, info(20, 20, 900));
  ASSERT_TRUE(sa.stabilize(S - 1));
  EXPECT_TRUE(sa.segments()[0].is_active());
  ASSERT_TRUE(sa.stabilize(S));
  EXPECT_TRUE(sa.segments()[0].is_inactive());
  EXPECT_EQ(sa.max_stabilized_lsn(), 0);
}

TEST(SegmentAccountant, DrainingSegmentFreedWhenItsReplacementDeactivates) {
  Db d;
  d.set_file_len(3 * S);
  SegmentAccountant sa = d.start(pages_at({{20, 900}, {2 * S + 20, 100}}));
  // Page 1 (in segment 2, LSN 2S) is replaced by a fragment in a new segment.
  const LogOffset off = sa.next(3 * S).value();
  ASSERT_EQ(off, S);
  ASSERT_TRUE(sa.mark_replace(1, 3 * S + 20, std::vector<CacheInfo>{info(2 * S + 20, 2 * S + 20, 100)}, info(3 * S + 20, S + 20, 100)));
  ASSERT_TRUE(sa.stabilize(3 * S));  // deactivates LSNs 0 and 2S
  EXPECT_TRUE(sa.segments()[0].is_inactive());
  // Segment 2 lost its only page, but the replacing segment is still Active.
  EXPECT_TRUE(sa.segments()[2].is_free());
  EXPECT_FALSE(sa.free_list().contains(2 * S));
  EXPECT_EQ(sa.next(4 * S).value(), 3 * S);  // not reused yet
  ASSERT_TRUE(sa.stabilize(4 * S));           // the replacing segment deactivates
  EXPECT_TRUE(sa.free_list().contains(2 * S));
  EXPECT_FALSE(sa.ordering().contains(2 * S));
  EXPECT_EQ(sa.tip(), 4 * S);  // the only free segment: no truncation
}

TEST(SegmentAccountant, FreeingBelowTipWithAnotherFreeShrinksTheFile) {
  Db d;
  d.set_file_len(5 * S);
  // Segments 0 and 4 hold pages; 1, 2 and 3 are free.
  SegmentAccountant sa = d.start(pages_at({{20, 900}, {4 * S + 20, 100}}));
  ASSERT_EQ(sa.free_list(), (std::set<LogOffset>{S, 2 * S, 3 * S}));
  ASSERT_EQ(sa.tip(), 5 * S);
  ASSERT_EQ(sa.next(5 * S).value(), S);
  ASSERT_TRUE(sa.mark_replace(1, 5 * S + 20, std::vector<CacheInfo>{info(4 * S + 20, 4 * S + 20, 100)}, info(5 * S + 20, S + 20, 100)));
  ASSERT_TRUE(sa.stabilize(5 * S));  // segment 4 drains; its replacement is still Active
  ASSERT_EQ(sa.next(6 * S).value(), 2 * S);
  ASSERT_TRUE(sa.stabilize(6 * S));  // the replacement deactivates: segment 4 is freed
  // Segment 4 lies just below the tip and segment 3 is free too: the file loses one
  // segment and a truncation is queued.
  EXPECT_EQ(sa.tip(), 4 * S);
  EXPECT_EQ(sa.free_list(), (std::set<LogOffset>{3 * S}));
  ASSERT_TRUE(sa.wait_truncations());
  EXPECT_EQ(d.file_len(), 4 * S);
}

// A shrink of the file is not synced on its own: nothing depends on it being durable
// (a power cut that undoes it leaves free segments past the tip, as a crash before it
// would), and the next sync the log makes covers it.
TEST(SegmentAccountant, AShrinkIsLeftToTheNextSync) {
  test::FailingVfs vfs;
  std::mutex mu;
  std::vector<std::string> ops;  // length changes and syncs of the log file, in order
  vfs.should_fail = [&](const std::string& op, const std::string& file) {
    if (file == "db" && (op == "set_len" || op == "sync")) {
      std::lock_guard lock(mu);
      ops.push_back(op);
    }
    return false;
  };
  fs::ScopedVfs scoped(vfs);
  Db d;
  d.set_file_len(5 * S);
  // Segments 0 and 4 hold pages; 1, 2 and 3 are free (as in the test above).
  SegmentAccountant sa = d.start(pages_at({{20, 900}, {4 * S + 20, 100}}));
  ASSERT_EQ(sa.next(5 * S).value(), S);
  ASSERT_TRUE(sa.mark_replace(1, 5 * S + 20, std::vector<CacheInfo>{info(4 * S + 20, 4 * S + 20, 100)}, info(5 * S + 20, S + 20, 100)));
  ASSERT_TRUE(sa.stabilize(5 * S));
  ASSERT_EQ(sa.next(6 * S).value(), 2 * S);
  {
    std::lock_guard lock(mu);
    ops.clear();
  }
  ASSERT_TRUE(sa.stabilize(6 * S));  // segment 4 is freed and cut off
  ASSERT_TRUE(sa.wait_truncations());
  EXPECT_EQ(d.file_len(), 4 * S);
  std::lock_guard lock(mu);
  EXPECT_EQ(ops, std::vector<std::string>{"set_len"});
}

TEST(SegmentAccountant, BlobRemovalScheduling) {
  Db d;
  SegmentAccountant sa = d.start(Snapshot{});
  ASSERT_EQ(sa.next(0).value(), 0u);
  for (Lsn blob : {30, 50, 70, 90}) {
    ASSERT_TRUE(blob_io::write_blob(d.db.rc.inner, 9, blob, std::vector<std::uint8_t>{1}));
  }
  const CacheInfo b1{0, 30, DiskPtr::new_blob(30, 30), 16};
  const CacheInfo b2{0, 50, DiskPtr::new_blob(50, 50), 16};
  const CacheInfo b3{0, 70, DiskPtr::new_blob(70, 70), 16};
  const CacheInfo b4{0, 90, DiskPtr::new_blob(90, 90), 16};
  sa.mark_link(1, b1);
  sa.mark_link(2, b2);
  sa.mark_link(2, b3);
  sa.mark_link(3, b4);
  // A page held in one blob, replaced by inline content: its blob is scheduled.
  ASSERT_TRUE(sa.mark_replace(1, 100, std::vector<CacheInfo>{b1}, info(100, 100, 10)));
  // Two blob fragments: both scheduled.
  ASSERT_TRUE(sa.mark_replace(2, 120, std::vector<CacheInfo>{b2, b3}, info(120, 120, 10)));
  // Moved by cleaning: the new fragment names the same blob, which stays.
  ASSERT_TRUE(sa.mark_replace(3, 140, std::vector<CacheInfo>{b4}, CacheInfo{0, 140, DiskPtr::new_blob(140, 90), 16}));
  EXPECT_EQ(sa.pending_blob_removals(), 3u);
  auto exists = [&](Lsn blob) { return std::filesystem::exists(d.db.rc->blob_path(blob)); };
  // Replacements not yet durable: nothing goes.
  sa.remove_stable_blobs(99, 150);
  EXPECT_TRUE(exists(30) && exists(50) && exists(70));
  // Durable past the first replacement, but a batch opened before it may peg up to the
  // highest reserved LSN (400): the blob waits for that.
  sa.remove_stable_blobs(110, 400);
  EXPECT_TRUE(exists(30));
  sa.remove_stable_blobs(399, 500);
  EXPECT_TRUE(exists(30));
  EXPECT_TRUE(exists(50) && exists(70));  // their step two waits for 500
  sa.remove_stable_blobs(500, 500);
  for (Lsn gone : {30, 50, 70}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(exists(90));
  EXPECT_EQ(sa.pending_blob_removals(), 0u);
}

// The shrink rule: with at least 6 Inactive segments and as many free segments inside the
// file as half of both, the file's last Inactive segment drains when a free segment lies
// below it. Free segments past the file's end do not count: the table keeps an entry for
// every segment the file ever had, and once the file was cut back those entries, all
// Free, made every deactivation drain the last segment again (moves that shrink nothing
// and that the next deactivation repeats).
TEST(SegmentAccountant, ShrinkRuleDrainsLastInactive) {
  struct Case {
    const char* what;
    std::uint64_t file_segments;
    std::uint64_t tip_segments;   // after the start cut the free end off
    std::vector<LogOffset> used;  // segments holding a page, in LSN order
    Lsn deactivate_through;       // stabilize(this * S): the first this many deactivate
    std::optional<std::size_t> drains;
  };
  const std::uint64_t tail = 19;
  const std::vector<LogOffset> with_tail{tail, 0, 1, 2, 3, 4, 5};  // 7..18 free inside
  const std::vector<LogOffset> seven{0, 1, 2, 3, 4, 5, 6};            // 7..19 cut off but one
  const std::vector<LogOffset> active_tail{0, 1, 2, 3, 4, 5, tail};  // 6..18 free, 19 stays Active
  for (const Case& c : {Case{"five Inactive", 20, 20, with_tail, 5, std::nullopt},
                        Case{"six Inactive, free segments below the last", 20, 20, with_tail, 6, tail},
                        Case{"free segments past the end", 20, 8, seven, 6, std::nullopt},
                        Case{"free segments only above the last Inactive", 20, 20, active_tail, 6, std::nullopt}}) {
    Db d;
    d.set_file_len(c.file_segments * S);
    Snapshot snap;
    snap.stable_lsn = 0;
    for (std::size_t n = 0; n < c.used.size(); ++n) {
      const auto lsn = static_cast<Lsn>(n * S + 20);
      snap.pt.push_back(PageState{PageState::Present{{lsn, DiskPtr::new_inline(c.used[n] * S + 20), 900}, {}}});
    }
    SegmentAccountant sa = d.start(snap);
    ASSERT_EQ(sa.tip(), c.tip_segments * S) << c.what;
    ASSERT_TRUE(sa.stabilize(c.deactivate_through * static_cast<Lsn>(S))) << c.what;
    std::optional<std::size_t> draining;
    int inactive = 0;
    for (std::size_t i = 0; i < sa.segments().size(); ++i) {
      inactive += sa.segments()[i].is_inactive();
      if (sa.segments()[i].is_draining()) {
        EXPECT_FALSE(draining) << c.what;
        draining = i;
      }
    }
    EXPECT_EQ(draining, c.drains) << c.what;
    EXPECT_EQ(inactive, static_cast<int>(c.deactivate_through) - (c.drains ? 1 : 0)) << c.what;
  }
}

TEST(SegmentCleaner, PopsLowestSegmentSmallestPage) {
  SegmentCleaner c;
  c.add_pids(2 * S, {9, 4});
  c.add_pids(S, {});
  // The empty entry is passed over, not answered with nothing.
  EXPECT_EQ(c.pop(), std::make_optional(std::make_pair(PageId{4}, LogOffset{2 * S})));
  EXPECT_EQ(c.pop(), std::make_optional(std::make_pair(PageId{9}, LogOffset{2 * S})));
  EXPECT_EQ(c.pop(), std::nullopt);
  EXPECT_TRUE(c.empty());
}

TEST(SegmentCleaner, PopGoesPastEveryEmptiedEntry) {
  SegmentCleaner c;
  c.add_pids(S, {3});
  c.add_pids(2 * S, {});
  c.add_pids(3 * S, {5});
  EXPECT_EQ(c.pop(), std::make_optional(std::make_pair(PageId{3}, LogOffset{S})));
  // The first entry is now used up and the second was empty from the start.
  EXPECT_EQ(c.pop(), std::make_optional(std::make_pair(PageId{5}, LogOffset{3 * S})));
  EXPECT_EQ(c.pop(), std::nullopt);
  EXPECT_TRUE(c.empty());
}


// The accountant's page set behaves as an ordered set under any mix of inserts (with
// runs of repeats, as a segment sees them), removals (at once or noted for later) and
// reads.
TEST(PidSet, MatchesAnOrderedSet) {
  std::mt19937_64 rng(7);
  for (std::uint64_t universe : {5U, 300U, 100000U}) {
    PidSet got;
    std::set<PageId> want;
    for (int step = 0; step < 20000; ++step) {
      const PageId p = rng() % universe;
      switch (rng() % 8) {
        case 0:
          EXPECT_EQ(got.erase(p), want.erase(p) == 1) << p;
          break;
        case 1:
          EXPECT_EQ(got.contains(p), want.contains(p)) << p;
          break;
        case 2:
          EXPECT_EQ(got.size(), want.size());
          break;
        case 3:
          got.erase_later(p);
          want.erase(p);
          break;
        default:
          for (int again = static_cast<int>(rng() % 3); again >= 0; --again) got.insert(p);
          want.insert(p);
      }
    }
    EXPECT_EQ(got.to_vector(), std::vector<PageId>(want.begin(), want.end())) << universe;
  }
}

TEST(PidSet, RemovedPageComesBackWhenInsertedAgain) {
  PidSet s{3, 1, 2};
  EXPECT_TRUE(s.erase(3));
  EXPECT_FALSE(s.erase(3));
  s.insert(3);
  EXPECT_EQ(s.to_vector(), (std::vector<PageId>{1, 2, 3}));
  s.erase_all(PidSet{1, 3, 9});
  EXPECT_EQ(s.to_vector(), (std::vector<PageId>{2}));
  EXPECT_EQ(s.size(), 1U);
}

// Removals noted for later are applied before anything that follows them, in any order
// of pages, repeats and non-members included.
TEST(PidSet, NotedRemovalsActBeforeLaterOperations) {
  struct Case {
    const char* what;
    std::vector<PageId> members;
    std::vector<PageId> noted;
    std::vector<PageId> inserted_after;  // after the notes, before any read
    std::vector<PageId> want;
  };
  for (const Case& c : {
           Case{"all of them, descending", {1, 2, 3}, {3, 2, 1}, {}, {}},
           Case{"repeats and non-members", {5, 10, 15}, {10, 7, 10, 99}, {}, {5, 15}},
           Case{"re-inserted after the note", {5, 10, 15}, {10, 15}, {10}, {5, 10}},
           Case{"inserted only after the note", {5}, {6}, {6}, {5, 6}},
           Case{"none", {4, 8}, {}, {2}, {2, 4, 8}},
       }) {
    PidSet s;
    for (PageId p : c.members) s.insert(p);
    for (PageId p : c.noted) s.erase_later(p);
    for (PageId p : c.inserted_after) s.insert(p);
    EXPECT_EQ(s.to_vector(), c.want) << c.what;
    EXPECT_EQ(s.size(), c.want.size()) << c.what;
    for (PageId p : c.noted) {
      EXPECT_EQ(s.contains(p), std::find(c.want.begin(), c.want.end(), p) != c.want.end()) << c.what << " " << p;
    }
  }
  // Many notes of a large set (past the bound that applies them early) remove exactly those.
  PidSet big;
  for (PageId p = 0; p < 5000; ++p) big.insert(p * 3);
  big.release_filter();
  std::size_t removed = 0;
  for (PageId p = 0; p < 15000; p += 2) {
    big.erase_later(p);
    if (p % 3 == 0) ++removed;
  }
  EXPECT_EQ(big.size(), 5000 - removed);
  for (PageId p : big.to_vector()) EXPECT_TRUE(p % 3 == 0 && p % 2 == 1) << p;
}

// Pages taken whole in ascending order, or one by one otherwise, give the same set.
TEST(PidSet, AscendingRunsTakenWholeMatchAnOrderedSet) {
  struct Case {
    const char* what;
    std::vector<PageId> before;  // inserted one by one first
    std::vector<PageId> run;
  };
  for (const Case& c : {Case{"empty set, ascending", {}, {1, 4, 9, 100000}},
                        Case{"empty set, empty run", {}, {}},
                        Case{"empty set, a repeat", {}, {1, 4, 4, 9}},
                        Case{"empty set, descending", {}, {9, 4, 1}},
                        Case{"members already", {4, 50}, {1, 4, 9}}}) {
    PidSet got;
    std::set<PageId> want;
    for (PageId p : c.before) got.insert(p), want.insert(p);
    std::vector<PageId> run = c.run;
    got.insert_ascending(std::move(run));
    want.insert(c.run.begin(), c.run.end());
    EXPECT_EQ(got.to_vector(), std::vector<PageId>(want.begin(), want.end())) << c.what;
    EXPECT_EQ(got.size(), want.size()) << c.what;
    // Removals and inserts after the run behave as on any set.
    for (PageId p : {PageId{4}, PageId{7}}) {
      EXPECT_EQ(got.erase(p), want.erase(p) == 1) << c.what << " erase " << p;
    }
    got.insert(4);
    want.insert(4);
    EXPECT_EQ(got.to_vector(), std::vector<PageId>(want.begin(), want.end())) << c.what;
  }
}

// The start counts every fragment of a snapshot in its segment: each segment that holds
// one is Active at its LSN, with the pages that have a fragment there once each and the
// sizes of all of them (a freed page counting FREED_PAGE_SIZE), however a page's
// fragments are spread (back and forth between segments, several in one).
TEST(SegmentAccountant, StartCountsEveryFragmentInItsSegment) {
  std::mt19937_64 rng(11);
  constexpr std::uint64_t kSegments = 24;
  Db d;
  d.set_file_len(kSegments * S);
  Snapshot snap;
  snap.stable_lsn = 0;
  std::map<std::size_t, std::set<PageId>> pages;
  std::map<std::size_t, std::uint64_t> rss;
  // Segment i holds LSNs [i * S, (i + 1) * S) here.
  auto frag = [&](PageId pid, std::size_t seg, std::uint64_t size) {
    const std::uint64_t lid = seg * S + 20 + rng() % 900;
    pages[seg].insert(pid);
    rss[seg] += size;
    return snapshot::Fragment{static_cast<Lsn>(lid), DiskPtr::new_inline(lid), size};
  };
  for (PageId pid = 0; pid < 2000; ++pid) {
    switch (rng() % 6) {
      case 0:
        snap.pt.push_back(PageState{});
        break;
      case 1: {
        const auto f = frag(pid, rng() % kSegments, FREED_PAGE_SIZE);
        snap.pt.push_back(PageState{PageState::Free{f.lsn, f.ptr}});
        break;
      }
      default: {
        const std::size_t home = rng() % kSegments;
        PageState::Present p{frag(pid, home, 1 + rng() % 300), {}};
        for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
          p.frags.push_back(frag(pid, rng() % 2 ? home : rng() % kSegments, 1 + rng() % 300));
        }
        snap.pt.push_back(PageState{std::move(p)});
      }
    }
  }
  SegmentAccountant sa = d.start(snap);
  ASSERT_EQ(sa.segments().size(), kSegments);
  for (std::size_t i = 0; i < kSegments; ++i) {
    const Segment& seg = sa.segments()[i];
    if (!pages.contains(i)) {
      EXPECT_TRUE(seg.is_free()) << i;
      continue;
    }
    const auto* active = std::get_if<Segment::Active>(&seg.v);
    ASSERT_NE(active, nullptr) << i;
    EXPECT_EQ(active->lsn, static_cast<Lsn>(i * S)) << i;
    EXPECT_EQ(active->rss, rss[i]) << i;
    EXPECT_EQ(active->pids.to_vector(), std::vector<PageId>(pages[i].begin(), pages[i].end())) << i;
  }
}

// Pages are queued ascending and once each, whether they came sorted or not.
TEST(SegmentCleaner, QueuesPagesAscendingOnceEach) {
  for (const std::vector<PageId>& given : {std::vector<PageId>{2, 5, 8}, std::vector<PageId>{8, 2, 5},
                                           std::vector<PageId>{2, 5, 5, 8}, std::vector<PageId>{8, 5, 2, 2}}) {
    SegmentCleaner c;
    c.add_pids(S, given);
    std::vector<PageId> popped;
    while (auto p = c.pop()) popped.push_back(p->first);
    EXPECT_EQ(popped, (std::vector<PageId>{2, 5, 8}));
  }
}

// Deactivation keeps the pages not replaced and counts the replaced ones; draining
// hands the rest over in ascending order.
TEST(SegmentTransitions, InactiveAndDrainingPages) {
  Segment seg;
  seg.free_to_active(0);
  for (PageId p : {7, 3, 7, 7, 5, 3}) seg.insert_pid(p, 0, 10);
  seg.remove_pid(5, S, 10);
  config::Config cfg;
  ASSERT_TRUE(seg.active_to_inactive(0, cfg).has_value());
  const auto& in = std::get<Segment::Inactive>(seg.v);
  EXPECT_EQ(in.max_pids, 3U);
  EXPECT_EQ(in.replaced_pids, 1U);
  EXPECT_EQ(in.rss, 50U);
  EXPECT_EQ(seg.debug(), "Inactive(Inactive { lsn: 0, rss: 50, pids: {3, 7}, max_pids: 3, replaced_pids: 1, "
                         "latest_replacement_lsn: 1024 })");
  seg.remove_pid(7, 2 * S, 10);
  EXPECT_EQ(seg.inactive_to_draining(0), (std::vector<PageId>{3}));
}

// Explicit compaction drains every Inactive segment at or under the given live share,
// and the file's last Inactive segments while free segments below can take their pages.
TEST(SegmentAccountant, CompactionDrainsUnderTheThresholdAndTheFileTail) {
  Db d;
  d.set_file_len(6 * S);
  // Pages in segments 0 (1000 bytes), 2 (300), 4 (900), 5 (800); 1 and 3 are free.
  SegmentAccountant sa =
      d.start(pages_at({{20, 1000}, {2 * S + 20, 300}, {4 * S + 20, 900}, {5 * S + 20, 800}}));
  ASSERT_EQ(sa.free_list(), (std::set<LogOffset>{S, 3 * S}));
  ASSERT_TRUE(sa.stabilize(6 * S));             // all four deactivate
  ASSERT_TRUE(sa.segments()[2].is_draining());  // 29 % live: drained by the automatic rule
  for (std::size_t i : {0, 4, 5}) ASSERT_TRUE(sa.segments()[i].is_inactive()) << i;

  EXPECT_EQ(sa.drain_below(50).value(), 2u);  // nothing under 50 %; 5 and 4 move into 1 and 3
  EXPECT_TRUE(sa.segments()[0].is_inactive());
  EXPECT_TRUE(sa.segments()[4].is_draining());
  EXPECT_TRUE(sa.segments()[5].is_draining());
  EXPECT_EQ(sa.draining(), 3u);
  EXPECT_EQ(sa.drain_below(98).value(), 1u);  // 1000 * 100 / 1024 = 97 %
  EXPECT_TRUE(sa.segments()[0].is_draining());
}

// While the Inactive segments together hold less than 10/11 live bytes, compaction drains
// those up to 80 % live whatever threshold it was given; above that, only the given one.
TEST(SegmentAccountant, CompactionRaisesItsThresholdWhileTheFileIsMostlyGarbage) {
  struct Case {
    std::uint64_t seg0, seg4, seg5;  // live bytes of segments 0, 4 and 5 (of 1024)
    bool raised;                     // segment 0 (the one not at the file's tail) drains
  };
  for (const Case c : {Case{700, 900, 800, true},      // 78 % together, 0 at 68 %
                       Case{820, 900, 1000, true},     // 88 % together, 0 at 80 %
                       Case{800, 1024, 1024, false},   // 92 % together
                       Case{840, 600, 600, false}}) {  // 0 at 82 %: above the raised one
    Db d;
    d.set_file_len(6 * S);
    SegmentAccountant sa = d.start(
        pages_at({{20, c.seg0}, {2 * S + 20, 300}, {4 * S + 20, c.seg4}, {5 * S + 20, c.seg5}}));
    ASSERT_TRUE(sa.stabilize(6 * S));
    ASSERT_TRUE(sa.segments()[0].is_inactive());
    ASSERT_TRUE(sa.drain_below(50));
    EXPECT_EQ(sa.segments()[0].is_draining(), c.raised) << c.seg0 << " " << c.seg4 << " " << c.seg5;
  }
}

// Bytes the file system holds for a file (delayed allocations included), as opposed to
// its length: what tells a segment written with zeros from one the file was only grown by.
std::uint64_t allocated_bytes(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A fresh segment at the end of the file is written with zeros when at least
// ZERO_FRESH_AFTER_WRITES writes went out since the previous segment was taken (and for
// a new log's first segment); otherwise the file is only grown. Either way the file ends
// at the new tip and the segment reads as zeros.
TEST(SegmentAccountant, FreshSegmentIsWrittenWithZerosAfterManySmallWrites) {
  constexpr std::uint64_t B = 64 * 1024;  // whole file-system blocks, so allocations show
  struct Case {
    std::uint64_t writes;  // writes recorded between the first and the second segment
    bool zeroed;           // the second segment's bytes are allocated
  };
  for (const Case c : {Case{0, false}, Case{SegmentAccountant::ZERO_FRESH_AFTER_WRITES - 1, false},
                       Case{SegmentAccountant::ZERO_FRESH_AFTER_WRITES, true}, Case{1000, true}}) {
    test::LogDb db(B);
    const std::filesystem::path file = db.dir.path() / "db";
    SegmentAccountant sa = SegmentAccountant::start(db.rc, Snapshot{}, SharedCleaner::make()).value();
    ASSERT_EQ(sa.next(0).value(), 0u);
    ASSERT_EQ((*db.rc.file)->len().value(), B);
    ASSERT_GE(allocated_bytes(file), B) << "a new log's first segment is written with zeros";
    for (std::uint64_t i = 0; i < c.writes; ++i) sa.note_written(20 + i);
    ASSERT_EQ(sa.next(static_cast<Lsn>(B)).value(), B);
    EXPECT_EQ((*db.rc.file)->len().value(), 2 * B) << c.writes;
    EXPECT_EQ(allocated_bytes(file) >= 2 * B, c.zeroed) << c.writes << " writes, " << allocated_bytes(file) << " bytes held";
    const test::ByteVec bytes = test::read_file(file);
    ASSERT_EQ(bytes.size(), 2 * B);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) << c.writes;
  }
}

// Opening an existing log writes no zeros: its first fresh segment only grows the file
// (an open followed by a close must not cost a segment's worth of writes).
TEST(SegmentAccountant, FreshSegmentOfAReopenedLogOnlyGrowsTheFile) {
  constexpr std::uint64_t B = 64 * 1024;
  test::LogDb db(B);
  const std::filesystem::path file = db.dir.path() / "db";
  ASSERT_TRUE((*db.rc.file)->set_len(B));
  Snapshot snap;
  snap.stable_lsn = 0;
  snap.pt.push_back(PageState{PageState::Present{{20, DiskPtr::new_inline(20), 900}, {}}});
  SegmentAccountant sa = SegmentAccountant::start(db.rc, snap, SharedCleaner::make()).value();
  ASSERT_EQ(sa.tip(), B);
  ASSERT_EQ(sa.next(static_cast<Lsn>(B)).value(), B);
  EXPECT_EQ((*db.rc.file)->len().value(), 2 * B);
  EXPECT_EQ(allocated_bytes(file), 0u);
}

// A free segment holding stale bytes reads as zeros once the accountant started; where
// the file system can, it is left a hole (so the next start need not read it), and the
// log stores it afresh when it takes it under small writes, as a fresh segment.
TEST(SegmentAccountant, FreeSegmentIsZeroedAsAHoleAndRefilledUnderSmallWrites) {
  constexpr std::uint64_t B = 64 * 1024;
  struct Case {
    std::uint64_t writes;  // writes recorded before the log takes the free segment
    bool refilled;         // its bytes are allocated again
  };
  for (const Case c : {Case{0, false}, Case{SegmentAccountant::ZERO_FRESH_AFTER_WRITES, true}}) {
    test::LogDb db(B);
    const std::filesystem::path file = db.dir.path() / "db";
    const std::vector<std::uint8_t> stale(3 * B, 0xAB);
    ASSERT_TRUE(parallel_io::pwrite_all(**db.rc.file, stale, 0));
    auto can_punch = (*db.rc.file)->punch_hole(3 * B, B);  // past the end: changes nothing
    Snapshot snap;
    snap.stable_lsn = 0;
    snap.pt.push_back(PageState{PageState::Present{{20, DiskPtr::new_inline(20), 900}, {}}});
    snap.pt.push_back(PageState{PageState::Present{{2 * B + 20, DiskPtr::new_inline(2 * B + 20), 900}, {}}});
    SegmentAccountant sa = SegmentAccountant::start(db.rc, snap, SharedCleaner::make()).value();
    ASSERT_TRUE(sa.free_list().contains(B));
    test::ByteVec bytes = test::read_file(file);
    ASSERT_EQ(bytes.size(), 3 * B);
    EXPECT_TRUE(std::all_of(bytes.begin() + B, bytes.begin() + 2 * B, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + B, [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 2 * B, bytes.end(), [](std::uint8_t b) { return b == 0xAB; }));
    if (!can_punch || !*can_punch) GTEST_SKIP() << "the file system makes no holes";
    EXPECT_EQ((*db.rc.file)->may_hold_data(B, B).value(), false);
    EXPECT_EQ(allocated_bytes(file), 2 * B);
    for (std::uint64_t i = 0; i < c.writes; ++i) sa.note_written(20 + i);
    ASSERT_EQ(sa.next(static_cast<Lsn>(3 * B)).value(), B);
    EXPECT_EQ(allocated_bytes(file) == 3 * B, c.refilled) << c.writes << " writes";
    bytes = test::read_file(file);
    EXPECT_TRUE(std::all_of(bytes.begin() + B, bytes.begin() + 2 * B, [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(SegmentCleaner, TakeAllHandsOverWhatWasNotPopped) {
  SegmentCleaner c;
  c.add_pids(2 * S, {9, 4, 6});
  c.add_pids(S, {3});
  EXPECT_EQ(c.pop(), std::make_optional(std::make_pair(PageId{3}, LogOffset{S})));
  using Taken = std::vector<std::pair<LogOffset, std::vector<PageId>>>;
  EXPECT_EQ(c.take_all(), (Taken{{S, {}}, {2 * S, {4, 6, 9}}}));
  EXPECT_TRUE(c.empty());
}

// Compaction returns once the file is cut back to its last used segment: the segments it
// freed at the end are not left to the truncation thread to cut later, when a size taken
// right after the compaction would still count them. Each change of the log file's length
// is made slow here, as on a loaded disk.
TEST(Compaction, ReturnsOnceTheFileIsCutBack) {
  test::FailingVfs vfs;
  std::atomic<bool> slow{false};
  std::atomic<int> length_changes{0};
  vfs.should_fail = [&](const std::string& op, const std::string& file) {
    if (op == "set_len" && file == "db" && slow.load()) {
      length_changes.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
  };
  fs::ScopedVfs scoped(vfs);
  test::TempDir dir;
  auto d = config::Config().path(dir.path()).segment_size(64 * 1024).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  const tree::Tree& t = d->default_tree();
  // Overwrites through insert_inner leave the cleaning of their garbage owed to later
  // writers: it stays in the file for the compaction to give back.
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 10000; ++k) {
      Guard g = pin();
      for (;;) {
        auto r = t.insert_inner(as_bytes("key" + std::to_string(k)),
                                IVec(std::string(100, static_cast<char>('a' + round))), g);
        ASSERT_TRUE(r);
        if (r->has_value()) break;
      }
    }
  }
  ASSERT_TRUE(t.flush());
  const std::uint64_t filled = std::filesystem::file_size(dir.path() / "db");
  slow = true;
  auto moved = d->context().pagecache->compact(50);
  ASSERT_TRUE(moved) << moved.error().display();
  const std::uint64_t len = std::filesystem::file_size(dir.path() / "db");
  auto& log = dynamic_cast<DurableLog&>(d->context().pagecache->log());
  const LogOffset tip = log.log().iobufs()->with_accountant([](SegmentAccountant& sa) { return sa.tip(); });
  EXPECT_GT(length_changes.load(), 0);
  EXPECT_LT(len, filled);
  EXPECT_LE(len, tip) << "the file still holds freed segments past its last used one";
  slow = false;
}

// Closing a segment for compaction returns once everything before the fresh segment is
// durable: the header of the next segment opened records it, so the closed one can retire.
// Left to the IO pool, a closed segment was written whenever the pool got to it, and a
// compaction under load ended with many closed segments still Active. Here the log file's
// writes are held back until the roll has returned (or, when it waits for them, for a
// while): the durable point read right after the roll tells which way it went.
TEST(Compaction, ClosedSegmentIsDurableWhenTheRollReturns) {
  test::FailingVfs vfs;
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool rolled = false;
  vfs.should_fail = [&](const std::string& op, const std::string& file) {
    if (op != "pwrite" || file != "db") return false;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !held; });
    return false;
  };
  fs::ScopedVfs scoped(vfs);
  test::TempDir dir;
  auto d = config::Config().path(dir.path()).segment_size(64 * 1024).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  const tree::Tree& t = d->default_tree();
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(t.insert(as_bytes("key" + std::to_string(k)), IVec(std::string(100, 'v'))));
  ASSERT_TRUE(t.flush());
  auto& log = dynamic_cast<DurableLog&>(d->context().pagecache->log());
  {
    std::lock_guard lock(mu);
    held = true;
  }
  // Lets the writes go once the roll has returned, or after a while when it is waiting
  // for them.
  std::thread release([&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return rolled; });
    held = false;
    cv.notify_all();
  });
  auto r = log.roll_segment();
  const Lsn stable = log.log().stable_offset();
  const Lsn fresh = log.log().iobufs()->current_iobuf()->lsn;
  {
    std::lock_guard lock(mu);
    rolled = true;
    cv.notify_all();
  }
  release.join();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(fresh % static_cast<Lsn>(64 * 1024), 0) << "the roll opened a fresh segment";
  EXPECT_GE(stable, fresh - 1) << "the roll returned before the closed segment was durable";
}


// A compaction retires every segment it closed: once it returns, with the log's writers
// all idle, only the segment being written and the one closed just before it (which the
// next segment's header has yet to cover) are still Active, the other closed segments
// were cleaned, and the file holds little more than the live pages. The closed
// segments' retirement used to wait for a later log write to pick it up, so segments
// stayed Active, each a whole segment of the file, until the next write came along.
TEST(Compaction, RetiresEveryClosedSegmentBeforeTheLastWhileTheLogIsIdle) {
  constexpr std::size_t kSeg = 64 * 1024;
  test::TempDir dir;
  auto d = config::Config().path(dir.path()).segment_size(kSeg).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  const tree::Tree& t = d->default_tree();
  constexpr int kKeys = 20000;
  std::mt19937 rng(7);
  for (int round = 0; round < 2; ++round) {
    std::vector<int> order(kKeys);
    for (int k = 0; k < kKeys; ++k) order[static_cast<std::size_t>(k)] = k;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k : order) {
      std::string key = std::to_string(k);
      key = "key" + std::string(8 - key.size(), '0') + key;
      ASSERT_TRUE(t.insert(as_bytes(key), IVec(std::string(100, static_cast<char>('a' + round)))));
    }
  }
  ASSERT_TRUE(t.flush());
  auto moved = d->context().pagecache->compact(50);
  ASSERT_TRUE(moved) << moved.error().display();
  auto& log = dynamic_cast<DurableLog&>(d->context().pagecache->log());
  const Lsn current = log.log().iobufs()->current_iobuf()->lsn / static_cast<Lsn>(kSeg) * static_cast<Lsn>(kSeg);
  std::vector<Lsn> active;
  std::uint64_t live = 0;
  std::size_t in_use = 0;
  log.log().iobufs()->with_accountant([&](SegmentAccountant& sa) {
    for (const Segment& s : sa.segments()) {
      if (s.is_active()) active.push_back(s.lsn());
      if (const auto* in = std::get_if<Segment::Inactive>(&s.v)) live += in->rss;
      if (!s.is_free()) ++in_use;
    }
    return 0;
  });
  std::sort(active.begin(), active.end());
  EXPECT_EQ(active, (std::vector<Lsn>{current - static_cast<Lsn>(kSeg), current}))
      << "closed segments still Active after the compaction";
  // Raw bytes: 20000 keys of 11 bytes with values of 100.
  const std::uint64_t raw = kKeys * (11 + 100);
  const std::uint64_t len = std::filesystem::file_size(dir.path() / "db");
  EXPECT_LE(len * 10, raw * 12 + 2 * kSeg * 10) << "file " << len << " bytes for " << raw << " raw, " << in_use
                                               << " segments in use, " << live << " live bytes in Inactive ones";
}


// With the flusher running and nothing else written, a segment that a durable segment
// header covers retires: the header's mark used to wait for a later log write, and on a
// quiet log the segment stayed Active, neither cleaned nor freed, for as long as the
// quiet lasted. Each roll here opens a fresh segment whose header the flusher writes.
TEST(Compaction, FlusherRetiresACoveredSegmentOfAQuietLog) {
  constexpr std::size_t kSeg = 64 * 1024;
  test::TempDir dir;
  auto d = config::Config().path(dir.path()).segment_size(kSeg).flush_every_ms(2).open();
  ASSERT_TRUE(d) << d.error().display();
  const tree::Tree& t = d->default_tree();
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(t.insert(as_bytes("key" + std::to_string(k)), IVec(std::string(100, 'v'))));
  ASSERT_TRUE(t.flush());
  auto& log = dynamic_cast<DurableLog&>(d->context().pagecache->log());
  const iobuf::SharedIoBufs& iobufs = log.log().iobufs();
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
  };
  const Lsn closed = iobufs->current_iobuf()->lsn / static_cast<Lsn>(kSeg) * static_cast<Lsn>(kSeg);
  // Two rolls: the second fresh segment's header records the first one's, which lies past
  // the closed segment; once it is durable the closed segment is covered.
  for (int roll = 0; roll < 2; ++roll) {
    ASSERT_TRUE(log.roll_segment());
    const Lsn fresh = iobufs->current_iobuf()->lsn / static_cast<Lsn>(kSeg) * static_cast<Lsn>(kSeg);
    ASSERT_TRUE(wait_for([&] { return log.log().stable_offset() >= fresh; })) << "the flusher wrote no header";
  }
  const auto closed_active = [&] {
    return iobufs->with_accountant([&](SegmentAccountant& sa) {
      return std::any_of(sa.segments().begin(), sa.segments().end(),
                         [&](const Segment& s) { return s.is_active() && s.lsn() == closed; });
    });
  };
  EXPECT_TRUE(wait_for([&] { return !closed_active(); })) << "a covered segment stayed Active";
}

}  // namespace
}  // namespace kardo::pagecache::segment
