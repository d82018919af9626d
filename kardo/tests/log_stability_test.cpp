// Stability intervals (out-of-order writes, merges, write batches) and the snapshot
// records and files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "kardo/crc.hpp"
#include "kardo/iobuf.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"
#include "recording_vfs.hpp"

namespace kardo::pagecache {
namespace {

using iobuf::StabilityIntervals;
using snapshot::PageState;
using snapshot::Snapshot;
using ByteVec = std::vector<std::uint8_t>;
using disk_pointer::DiskPtr;

TEST(StabilityIntervals, OutOfOrderWritesFoldWhenTheGapCloses) {
  StabilityIntervals iv(-1);
  EXPECT_EQ(iv.mark_interval(100, 199), -1);  // a gap below: nothing moves
  ASSERT_EQ(iv.fsynced_ranges.size(), 1u);
  EXPECT_EQ(iv.mark_interval(0, 99), 199);    // closes it: both fold
  EXPECT_TRUE(iv.fsynced_ranges.empty());
  EXPECT_EQ(iv.stable_lsn, 199);
}

TEST(StabilityIntervals, AdjacentRangesMergeOthersStaySortedDescending) {
  StabilityIntervals iv(-1);
  iv.mark_interval(300, 399);
  iv.mark_interval(200, 299);  // directly precedes the last range: merged
  ASSERT_EQ(iv.fsynced_ranges.size(), 1u);
  EXPECT_EQ(iv.fsynced_ranges[0], std::make_pair(Lsn{200}, Lsn{399}));
  iv.mark_interval(400, 449);  // directly follows: merged
  EXPECT_EQ(iv.fsynced_ranges[0], std::make_pair(Lsn{200}, Lsn{449}));
  iv.mark_interval(600, 699);
  iv.mark_interval(50, 59);
  const std::vector<std::pair<Lsn, Lsn>> want = {{600, 699}, {200, 449}, {50, 59}};
  EXPECT_EQ(iv.fsynced_ranges, want);
  EXPECT_EQ(iv.stable_lsn, -1);
}

TEST(StabilityIntervals, OpenBatchHoldsTheStableLsn) {
  StabilityIntervals iv(-1);
  iv.mark_batch({900, 1500});
  EXPECT_EQ(iv.mark_interval(0, 1000), 899);
  EXPECT_EQ(iv.mark_interval(1001, 1499), 899);
  EXPECT_EQ(iv.mark_interval(1500, 1600), 1600);  // the batch reached its peg
  EXPECT_TRUE(iv.batches.empty());
}

TEST(StabilityIntervals, OnlyBatchAboveStableGivesTheFoldedStable) {
  // An open batch that starts above the written prefix holds nothing of it back:
  // waiters up to the prefix's end are released without waiting for another write.
  struct Case {
    std::pair<Lsn, Lsn> batch;
    Lsn hi;
  };
  for (const Case& c : {Case{{900, 1500}, 500}, Case{{1000, 1500}, 999}}) {
    StabilityIntervals iv(-1);
    iv.mark_batch(c.batch);
    EXPECT_EQ(iv.mark_interval(0, c.hi), std::optional<Lsn>(c.hi));
    EXPECT_EQ(iv.stable_lsn, c.hi);
    EXPECT_EQ(iv.batches.size(), 1u);
  }
}

TEST(StabilityIntervals, CompletedBatchThenOpenBatchAboveUsesFoldedStable) {
  // Batches (100, 200) complete and (900, 1500) open above the folded stable LSN 800:
  // the answer is 800, not the completed peg 200 (waiters in (200, 800] must wake).
  StabilityIntervals iv(-1);
  iv.mark_batch({100, 200});
  iv.mark_batch({900, 1500});
  EXPECT_EQ(iv.mark_interval(0, 800), 800);
  ASSERT_EQ(iv.batches.size(), 1u);
  EXPECT_EQ(iv.batches.begin()->first, 900);
  // And when the open batch starts inside the stable prefix, its start holds it back.
  EXPECT_EQ(iv.mark_interval(801, 1000), 899);
}

TEST(StabilityIntervals, SeveralCompletedBatches) {
  StabilityIntervals iv(-1);
  iv.mark_batch({10, 20});
  iv.mark_batch({30, 40});
  EXPECT_EQ(iv.mark_interval(0, 35), 29);
  EXPECT_EQ(iv.mark_interval(36, 60), 60);
  EXPECT_TRUE(iv.batches.empty());
}

// ---- snapshot records -------------------------------------------------------------------------

TEST(SnapshotGolden, ThirtyThreeByteFile) {
  test::LogDb db(512 * 1024);
  Snapshot s;
  s.stable_lsn = 100;
  s.active_segment = 0;
  s.pt.push_back(PageState{PageState::Present{{20, DiskPtr::new_inline(20), 30}, {}}});
  const ByteVec record = serialization::serialize(s);
  EXPECT_EQ(record, test::hex("65 00 00 00 00 00 00 00 01 01 14 00 00 00 00 00 00 00 00 14 1E"));
  ASSERT_TRUE(snapshot::write_snapshot(s, db.rc).has_value());
  const ByteVec file = test::read_file(db.dir.path() / "snap.0000000000000064");
  ByteVec want = record;
  const ByteVec tail = test::hex("15 00 00 00 00 00 00 00 12 E2 B3 23");
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(file, want);
  auto back = snapshot::read_newest_snapshot(db.rc).value();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
}

// A snapshot whose page records use every width of varint the format has (offsets and
// sizes of 1 to 9 bytes), blob pointers, free and never-written pages.
Snapshot every_field_width() {
  Snapshot s;
  s.stable_lsn = 5'000'123;
  s.active_segment = 1'048'576;
  const std::uint64_t widths[] = {0, 240, 241, 2287, 2288, 67823, 67824, 1ull << 24, 1ull << 32, 1ull << 40,
                                  1ull << 48, 1ull << 56, ~0ull};
  std::vector<snapshot::Fragment> frags;
  for (std::size_t i = 0; i < std::size(widths); ++i) {
    const auto lsn = static_cast<Lsn>(100 + i);
    frags.push_back({lsn, i % 3 == 2 ? DiskPtr::new_blob(widths[i], -7 - lsn) : DiskPtr::new_inline(widths[i]),
                     widths[std::size(widths) - 1 - i]});
  }
  s.pt.push_back(PageState{PageState::Present{frags[0], std::vector(frags.begin() + 1, frags.end())}});
  s.pt.push_back(PageState{PageState::Free{77, DiskPtr::new_blob(1ull << 33, 9)}});
  s.pt.push_back(PageState{});
  s.pt.push_back(PageState{PageState::Present{frags[5], {}}});
  return s;
}

// The records read back as written; a record cut short or with a bad pointer tag is
// Corruption.
TEST(SnapshotRecord, EveryFieldWidthReadsBackAndDamageIsCorruption) {
  const Snapshot s = every_field_width();
  const snapshot::Fragment last_page = s.pt.fragments(s.pt.size() - 1)[0];
  const ByteVec record = serialization::serialize(s);
  {
    serialization::In in(record.data(), record.size());
    auto back = Snapshot::deserialize(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  // Cut inside the last page's record (its LSN, its pointer, its size) or a pointer tag
  // that is none.
  const std::size_t last = record.size() - serialization::fragment_triple_size(last_page) - 1;
  ByteVec bad_tag = record;
  bad_tag[last + 1 + 8] = 2;
  struct Case {
    const char* name;
    ByteVec bytes;
  };
  for (const Case& c : {Case{"cut in the LSN", ByteVec(record.begin(), record.begin() + static_cast<long>(last) + 5)},
                        Case{"cut after the tag", ByteVec(record.begin(), record.begin() + static_cast<long>(last) + 1)},
                        Case{"cut in the pointer", ByteVec(record.begin(), record.begin() + static_cast<long>(last) + 11)},
                        Case{"cut in the size", ByteVec(record.begin(), record.end() - 1)},
                        Case{"pointer tag 2", bad_tag}}) {
    serialization::In in(c.bytes.data(), c.bytes.size());
    auto back = Snapshot::deserialize(in);
    ASSERT_FALSE(back.has_value()) << c.name;
    EXPECT_EQ(back.error().kind(), Error::Kind::Corruption) << c.name;
  }
}

// Damaged at random (bytes changed, the end cut off), a record reads as Corruption or as
// a snapshot that reads back the same once written again; nothing is read past its end.
TEST(SnapshotRecord, RandomDamageIsCorruptionOrReadsBackTheSame) {
  const ByteVec record = serialization::serialize(every_field_width());
  std::mt19937_64 rng(58);
  std::size_t decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    ByteVec bytes = record;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 2 == 0) bytes.resize(rng() % bytes.size());
    // An exact-size copy, so that a read past the end is a read outside the allocation.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    serialization::In in(exact.get(), bytes.size());
    auto first = Snapshot::deserialize(in);
    if (!first) {
      EXPECT_EQ(first.error().kind(), Error::Kind::Corruption) << "round " << round;
      continue;
    }
    ++decoded;
    const ByteVec again = serialization::serialize(*first);
    serialization::In in2(again.data(), again.size());
    auto second = Snapshot::deserialize(in2);
    ASSERT_TRUE(second.has_value()) << "round " << round;
    EXPECT_EQ(*second, *first) << "round " << round;
  }
  EXPECT_GT(decoded, 0u);
}

// Hundreds of pages whose fields take every width, read whole; then bytes changed at
// random places and the record cut at every length near its end. Most fragments lie far
// from the end (where the reader takes them whole), some near it (where it checks every
// field): both must give the same pages, fail with Corruption at the same damage and
// read nothing past the end of an exact-size copy.
TEST(SnapshotRecord, ManyPagesReadBackAndDamageIsCorruptionOrRewritesTheSame) {
  std::mt19937_64 rng(67);
  const std::uint64_t widths[] = {0, 240, 241, 2287, 2288, 67823, 67824, 1ull << 24, 1ull << 32, 1ull << 40,
                                  1ull << 48, 1ull << 56, ~0ull};
  auto any = [&] { return widths[rng() % std::size(widths)] - (rng() % 2); };
  auto fragment = [&] {
    const auto lsn = static_cast<Lsn>(rng() >> 1);
    return snapshot::Fragment{lsn, rng() % 3 == 0 ? DiskPtr::new_blob(any(), static_cast<Lsn>(rng())) : DiskPtr::new_inline(any()),
                              any()};
  };
  Snapshot s;
  s.stable_lsn = 77;
  for (int page = 0; page < 400; ++page) {
    switch (rng() % 8) {
      case 0:
        s.pt.push_back(PageState{PageState::Free{static_cast<Lsn>(rng() >> 1), rng() % 2 ? DiskPtr::new_inline(any()) : DiskPtr::new_blob(any(), 5)}});
        break;
      case 1:
        s.pt.push_back(PageState{});
        break;
      default: {
        PageState::Present p{fragment(), {}};
        for (int d = static_cast<int>(rng() % 12); d > 0; --d) p.frags.push_back(fragment());
        s.pt.push_back(PageState{std::move(p)});
      }
    }
  }
  s.pt.push_back(PageState{PageState::Present{fragment(), {fragment(), fragment()}}});
  const ByteVec record = serialization::serialize(s);
  auto read = [](const ByteVec& bytes) {
    // An exact-size copy, so that a read past the end is a read outside the allocation.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    serialization::In in(exact.get(), bytes.size());
    return Snapshot::deserialize(in);
  };
  auto back = read(record);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(*back, s);
  auto check = [&](const ByteVec& bytes, const std::string& what) {
    auto got = read(bytes);
    if (!got) {
      EXPECT_EQ(got.error().kind(), Error::Kind::Corruption) << what;
      return;
    }
    auto again = read(serialization::serialize(*got));
    ASSERT_TRUE(again.has_value()) << what;
    EXPECT_EQ(*again, *got) << what;
  };
  // Pointer tags and varint lead bytes are where the two readers could part.
  for (int round = 0; round < 150; ++round) {
    const std::size_t at = 16 + rng() % (record.size() - 16);
    for (std::uint8_t b : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{241}, std::uint8_t{249}, std::uint8_t{255}}) {
      ByteVec bytes = record;
      bytes[at] = b;
      check(bytes, "byte " + std::to_string(at) + " set to " + std::to_string(b));
    }
  }
  for (std::size_t len = record.size() - 80; len < record.size(); ++len) {
    check(ByteVec(record.begin(), record.begin() + static_cast<long>(len)), "cut to " + std::to_string(len));
  }
}

TEST(Snapshot, RecoveredCoords) {
  struct Case {
    std::optional<Lsn> stable;
    std::optional<LogOffset> active;
    std::optional<LogOffset> want_lid;
    std::optional<Lsn> want_lsn;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {524308, 1048576, 1048596, 524308},
      {524308, std::nullopt, std::nullopt, 1048576},
      {1048576, std::nullopt, std::nullopt, 1048576},
      {0, std::nullopt, std::nullopt, 0},
      // Around a segment boundary: without an active segment a stable point inside a
      // segment resumes at the next one, one on the boundary stays; with one, the offset
      // inside it follows the stable point byte for byte.
      {1, std::nullopt, std::nullopt, 524288},
      {524287, std::nullopt, std::nullopt, 524288},
      {524289, std::nullopt, std::nullopt, 1048576},
      {1048575, std::nullopt, std::nullopt, 1048576},
      {524287, 1048576, 1048576 + 524287, 524287},
      {524288, 1048576, 1048576, 524288},
      {1048575, 0, 524287, 1048575},
  };
  for (const Case& c : cases) {
    Snapshot s;
    s.stable_lsn = c.stable;
    s.active_segment = c.active;
    auto [lid, lsn] = s.recovered_coords(524288);
    EXPECT_EQ(lid, c.want_lid);
    EXPECT_EQ(lsn, c.want_lsn);
  }
}

TEST(Snapshot, PageStatesRoundTripAndCountBytes) {
  Snapshot s;
  s.stable_lsn = -5;
  PageState::Present three{{40, DiskPtr::new_blob(40, 40), 16}, {}};
  for (Lsn l : {60, 80, 100}) three.frags.push_back({l, DiskPtr::new_inline(static_cast<LogOffset>(l)), 12});
  s.pt.push_back(PageState{PageState::Present{{20, DiskPtr::new_inline(20), 30}, {}}});
  s.pt.push_back(PageState{three});
  s.pt.push_back(PageState{PageState::Free{120, DiskPtr::new_inline(120)}});
  s.pt.push_back(PageState{PageState::Uninitialized{}});
  s.pt.push_back(PageState{PageState::Free{140, DiskPtr::new_inline(140)}});
  const ByteVec bytes = serialization::serialize(s);
  EXPECT_EQ(bytes.size(), s.serialized_size());
  EXPECT_EQ(bytes[9], 0x01);  // present, no deltas (after 8 LSN bytes and active = 0)
  serialization::In in(bytes);
  auto back = Snapshot::deserialize(in).value();
  EXPECT_EQ(back, s);
  EXPECT_EQ(ByteVec(bytes.begin(), bytes.begin() + 8), test::hex("fb ff ff ff ff ff ff ff"));
  // The count byte of the three-delta state is 04.
  const std::size_t second = 9 + static_cast<std::size_t>(s.pt[0].serialized_size());
  EXPECT_EQ(bytes[second], 0x04);
}

// The flat page states against a vector of `PageState` driven by the same changes: pages
// that gain deltas between other pages' changes (moved, then packed once the array has
// grown past twice its live fragments), replaced, freed, cut and regrown. After every
// step both hold the same pages, and the encoded record reads back equal.
TEST(Snapshot, FlatPageStatesMatchAVectorOfStatesUnderInterleavedChanges) {
  snapshot::PageStates flat;
  std::vector<PageState> model;
  std::uint64_t rng = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  Lsn lsn = 20;
  auto frag = [&] {
    lsn += 16;
    return snapshot::Fragment{lsn, DiskPtr::new_inline(static_cast<LogOffset>(lsn)), static_cast<std::uint64_t>(12 + lsn % 7)};
  };
  const std::size_t kPages = 300;
  for (int step = 0; step < 200'000; ++step) {
    const std::size_t pid = next() % kPages;
    if (pid >= model.size()) {
      model.resize(pid + 1);
      flat.resize(pid + 1);
    }
    const std::uint64_t op = next() % 100;
    auto* present = std::get_if<PageState::Present>(&model[pid].v);
    if (op < 80 && present && present->frags.size() < 254) {
      const auto f = frag();
      present->frags.push_back(f);
      flat.append_delta(pid, f);
    } else if (op < 95) {
      const auto f = frag();
      model[pid].v = PageState::Present{f, {}};
      flat.set_present(pid, f);
    } else if (op < 99) {
      const auto f = frag();
      model[pid].v = PageState::Free{f.lsn, f.ptr};
      flat.set_free(pid, f.lsn, f.ptr);
    } else {
      model.resize(pid);
      flat.resize(pid);
    }
    if (step % 20'000 == 0 || step == 199'999) {
      ASSERT_TRUE(flat == model) << "step " << step;
      Snapshot s;
      s.stable_lsn = lsn;
      s.pt = model;
      ASSERT_TRUE(s.pt == flat) << "step " << step;
      const ByteVec bytes = serialization::serialize(s);
      serialization::In in(bytes);
      auto back = Snapshot::deserialize(in).value();
      ASSERT_TRUE(back.pt == model) << "step " << step;
    }
  }
}

TEST(Snapshot, DecodeFailures) {
  const ByteVec short_record(7, 0);
  serialization::In in(short_record);
  EXPECT_TRUE(Snapshot::deserialize(in).error().is_corruption());
  ByteVec cut = test::hex("00 00 00 00 00 00 00 00 00 00 05 00 00");  // a Free whose LSN is cut
  serialization::In in2(cut);
  EXPECT_TRUE(Snapshot::deserialize(in2).error().is_corruption());
  // A Present that ends before its delta fragments ends its list without an error.
  ByteVec early = test::hex("00 00 00 00 00 00 00 00 00 03 14 00 00 00 00 00 00 00 00 14 1E");
  serialization::In in3(early);
  auto s = Snapshot::deserialize(in3).value();
  ASSERT_EQ(s.pt.size(), 1u);
  EXPECT_TRUE(std::get<PageState::Present>(s.pt[0].v).frags.empty());
}

TEST(Snapshot, FileNames) {
  EXPECT_EQ(snapshot::snapshot_file_name(100), "snap.0000000000000064");
  EXPECT_EQ(snapshot::snapshot_file_name(1048576), "snap.0000000000100000");
  EXPECT_EQ(snapshot::snapshot_file_name(std::nullopt), "snap.0000000000000000");
  EXPECT_EQ(snapshot::snapshot_file_name(-1), "snap.FFFFFFFFFFFFFFFF");
}

TEST(SnapshotFiles, NewestIsReadGeneratingIgnored) {
  test::LogDb db(1024);
  EXPECT_FALSE(snapshot::read_newest_snapshot(db.rc).value().has_value());
  Snapshot a;
  a.stable_lsn = 0xFF;
  Snapshot b;
  b.stable_lsn = 0x100;
  ASSERT_TRUE(snapshot::write_snapshot(a, db.rc));
  // Keep the older one around by writing the newer file's bytes directly.
  ByteVec rec = serialization::serialize(b);
  const std::uint32_t crc = kardo::crc32(rec);
  for (int i = 0; i < 8; ++i) rec.push_back(i == 0 ? static_cast<std::uint8_t>(rec.size()) : 0);
  for (int i = 0; i < 4; ++i) rec.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  test::write_file(db.dir.path() / "snap.0000000000000100", rec);
  test::write_file(db.dir.path() / "snap.0000000000000200.generating", ByteVec(3, 7));
  EXPECT_EQ(snapshot::read_newest_snapshot(db.rc).value(), b);

  // A wrong length field with a right CRC still reads.
  ByteVec wrong = rec;
  wrong[wrong.size() - 12] ^= 0x55;
  test::write_file(db.dir.path() / "snap.0000000000000100", wrong);
  EXPECT_EQ(snapshot::read_newest_snapshot(db.rc).value(), b);

  // A damaged newest file fails even though an older good one exists.
  test::flip_byte(db.dir.path() / "snap.0000000000000100", 2);
  EXPECT_TRUE(snapshot::read_newest_snapshot(db.rc).error().is_corruption());
  test::write_file(db.dir.path() / "snap.0000000000000100", ByteVec(12, 0));
  EXPECT_TRUE(snapshot::read_newest_snapshot(db.rc).error().is_corruption());

  // Writing a newer one removes every other listed file but not the temporary one.
  Snapshot c;
  c.stable_lsn = 0x300;
  ASSERT_TRUE(snapshot::write_snapshot(c, db.rc));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(db.dir.path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("snap.", 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> want = {"snap.0000000000000200.generating", "snap.0000000000000300"};
  EXPECT_EQ(names, want);
}

TEST(SnapshotFiles, DurableOrderAndTruncatedTemporary) {
  test::LogDb db(1024);
  Snapshot old;
  old.stable_lsn = 5;
  ASSERT_TRUE(snapshot::write_snapshot(old, db.rc));
  Snapshot s;
  s.stable_lsn = 64;
  // A longer leftover temporary file of the same name must not leave bytes behind.
  test::write_file(db.dir.path() / "snap.0000000000000040.generating", ByteVec(500, 0xEE));
  test::RecordingVfs rec;
  {
    fs::ScopedVfs scoped(rec);
    ASSERT_TRUE(snapshot::write_snapshot(s, db.rc));
  }
  std::vector<std::string> steps;
  for (const std::string& c : rec.calls()) {
    if (c.rfind("create_dir_all", 0) == 0) continue;
    steps.push_back(c);
  }
  const std::string dir = db.dir.path().filename().string();
  const std::vector<std::string> want = {
      "open snap.0000000000000040.generating",
      "pwrite snap.0000000000000040.generating",
      "sync_all snap.0000000000000040.generating",
      "rename snap.0000000000000040.generating snap.0000000000000040",
      "sync_dir " + dir,
      "remove_file snap.0000000000000005",
  };
  EXPECT_EQ(steps, want);
  EXPECT_EQ(test::read_file(db.dir.path() / "snap.0000000000000040").size(),
            serialization::serialize(s).size() + 12);
  EXPECT_EQ(snapshot::read_newest_snapshot(db.rc).value(), s);
}

TEST(SnapshotFiles, InjectedFailuresKeepOldSnapshot) {
  for (const char* op : {"open", "pwrite", "sync", "rename", "sync_dir"}) {
    test::LogDb db(1024);
    Snapshot old;
    old.stable_lsn = 5;
    ASSERT_TRUE(snapshot::write_snapshot(old, db.rc));
    test::FailingVfs failing;
    const std::string want_op = op;
    failing.should_fail = [&](const std::string& o, const std::string& file) {
      return o == want_op && (file.find("generating") != std::string::npos || o == "sync_dir");
    };
    Snapshot s;
    s.stable_lsn = 64;
    {
      fs::ScopedVfs scoped(failing);
      auto r = snapshot::write_snapshot(s, db.rc);
      ASSERT_FALSE(r.has_value()) << op;
      EXPECT_EQ(r.error().kind(), Error::Kind::Io) << op;
    }
    EXPECT_TRUE(std::filesystem::exists(db.dir.path() / "snap.0000000000000005")) << op;
  }
}

}  // namespace
}  // namespace kardo::pagecache
