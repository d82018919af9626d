// The log on one thread: start, reserve / complete / abort / batches, reads, rolling,
// caps and the blob threshold.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "kardo/blob_io.hpp"
#include "kardo/crc.hpp"
#include "kardo/iobuf.hpp"
#include "kardo/logger.hpp"
#include "kardo/parallel_io.hpp"
#include "kardo/recovery.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::logger {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using disk_pointer::DiskPtr;

struct Fixture {
  explicit Fixture(std::size_t segment_size = 4096) : db(segment_size) {
    log.emplace(Log::start(db.rc, snapshot::Snapshot{}).value());
  }
  test::LogDb db;
  std::optional<Log> log;
  Log& l() { return *log; }
  ByteVec file() { return test::read_file(db.dir.path() / "db"); }
};

Link link_of_size(std::size_t value_len, std::uint8_t fill = 0x5A) {
  return Link::set(test::iv("k"), IVec(ByteVec(value_len, fill)));
}

// Log blocks: aligned to 8192 bytes and usable to their last byte, whatever their size.
TEST(Log, BlocksAreAlignedAndWholeAtEverySize) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{8191}, std::size_t{8192},
                        std::size_t{8193}, std::size_t{100'000}, std::size_t{512 * 1024}}) {
    iobuf::AlignedBuf block(n);
    ASSERT_NE(block.ptr, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.ptr) % 8192, 0u) << n;
    EXPECT_EQ(block.len, n);
    if (n == 0) continue;
    std::memset(block.ptr, 0xA5, n);
    EXPECT_EQ(block.ptr[0], 0xA5);
    EXPECT_EQ(block.ptr[n - 1], 0xA5);
  }
}

TEST(Log, FreshStartWritesSegmentHeader) {
  Fixture f;
  EXPECT_EQ(f.l().stable_offset(), -1);
  EXPECT_EQ(f.l().roll_iobuf().value(), 20u);  // a just-opened segment rolls with offset 20
  ASSERT_TRUE(f.l().make_stable(19).has_value());
  EXPECT_EQ(f.l().stable_offset(), 19);
  const ByteVec bytes = f.file();
  ASSERT_GE(bytes.size(), 20u);
  const SegmentHeader h = SegmentHeader::from_bytes(Bytes(bytes).first(20));
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.lsn, 0);
  EXPECT_EQ(h.max_stable_lsn, -1);
  EXPECT_EQ(f.l().roll_iobuf().value(), 0u);  // the successor is empty
}

TEST(Log, ReserveCompleteReadBack) {
  Fixture f;
  const Link link = link_of_size(40);
  auto res = f.l().reserve(LogKind::Link, 7, link);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->lsn(), 20);
  EXPECT_TRUE(res->pointer().is_inline());
  EXPECT_EQ(res->pointer().lid(), 20u);
  auto [lsn, ptr] = std::move(*res).complete().value();
  auto back = f.l().read(7, lsn, ptr);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->kind, LogRead::Kind::Inline);
  EXPECT_EQ(back->header.kind, MessageKind::InlineLink);
  EXPECT_EQ(back->header.pid, 7u);
  EXPECT_EQ(back->payload, serialization::serialize(link));
  EXPECT_GE(f.l().stable_offset(), lsn);
}

TEST(Log, FreeReservationIsEightBytes) {
  Fixture f;
  auto res = f.l().reserve(LogKind::Free, 5, NoPayload{}).value();
  EXPECT_EQ(res.len(), 8u);
  auto [lsn, ptr] = std::move(res).complete().value();
  auto back = f.l().read(5, lsn, ptr).value();
  EXPECT_EQ(back.kind, LogRead::Kind::Inline);
  EXPECT_EQ(back.header.kind, MessageKind::Free);
  EXPECT_EQ(back.inline_len, 8u);
}

TEST(Log, CounterAndMetaKinds) {
  Fixture f;
  auto c = f.l().reserve(LogKind::Replace, COUNTER_PAGE_ID, Counter{300}).value();
  auto [clsn, cptr] = std::move(c).complete().value();
  meta::Meta m;
  m.set_root(test::iv("tree"), 9);
  auto mr = f.l().reserve(LogKind::Replace, META_PAGE_ID, m).value();
  auto [mlsn, mptr] = std::move(mr).complete().value();
  auto cback = f.l().read(COUNTER_PAGE_ID, clsn, cptr).value();
  EXPECT_EQ(cback.header.kind, MessageKind::Counter);
  EXPECT_EQ(cback.payload, test::hex("f1 3c"));
  auto mback = f.l().read(META_PAGE_ID, mlsn, mptr).value();
  EXPECT_EQ(mback.header.kind, MessageKind::InlineMeta);
  EXPECT_EQ(mback.payload, serialization::serialize(m));
}

TEST(Log, BlobThresholdBoundary) {
  // S = 4096: threshold 1004, so items of up to 972 bytes stay inline.
  Fixture f(4096);
  auto sized = [](std::uint64_t want) {
    std::size_t v = 1;
    while (link_of_size(v).serialized_size() < want) ++v;
    return link_of_size(v);
  };
  Link inline_link = sized(972);
  ASSERT_EQ(inline_link.serialized_size(), 972u);
  Link blob_link = sized(973);
  ASSERT_EQ(blob_link.serialized_size(), 973u);

  auto a = f.l().reserve(LogKind::Link, 3, inline_link).value();
  EXPECT_TRUE(a.pointer().is_inline());
  auto [alsn, aptr] = std::move(a).complete().value();
  auto b = f.l().reserve(LogKind::Link, 3, blob_link).value();
  ASSERT_TRUE(b.pointer().is_blob());
  EXPECT_EQ(b.pointer().blob().lsn, b.lsn());
  EXPECT_EQ(b.len() - b.header_len(), 8u);
  auto [blsn, bptr] = std::move(b).complete().value();

  auto aback = f.l().read(3, alsn, aptr).value();
  EXPECT_EQ(aback.payload, serialization::serialize(inline_link));
  auto bback = f.l().read(3, blsn, bptr).value();
  EXPECT_EQ(bback.kind, LogRead::Kind::Blob);
  EXPECT_EQ(bback.inline_len, 0u);
  EXPECT_EQ(bback.header.len, 0u);
  EXPECT_EQ(bback.header.crc32, 0u);
  EXPECT_EQ(bback.header.kind, MessageKind::BlobLink);
  EXPECT_EQ(bback.payload, serialization::serialize(blob_link));
  // The message in the log itself reads as a blob message too.
  ASSERT_TRUE(f.l().flush().has_value());
  auto raw = read_message(FileReader(**f.db.rc.file), bptr.lid(), SegmentNumber{0}, f.db.rc).value();
  EXPECT_EQ(raw.kind, LogRead::Kind::Blob);
  EXPECT_EQ(raw.lsn, blsn);
}

TEST(Log, AbortAndDropLeaveCanceledMessages) {
  Fixture f;
  auto a = f.l().reserve(LogKind::Link, 3, link_of_size(30)).value();
  const std::size_t alen = a.len();
  auto [alsn, aptr] = std::move(a).abort().value();
  DiskPtr dropped_ptr = DiskPtr::new_inline(0);
  Lsn dropped_lsn = 0;
  {
    auto d = f.l().reserve(LogKind::Replace, 4, link_of_size(10)).value();
    dropped_ptr = d.pointer();
    dropped_lsn = d.lsn();
  }  // dropped unfinished: cancels itself
  ASSERT_TRUE(f.l().flush().has_value());
  auto r = f.l().read(3, alsn, aptr).value();
  EXPECT_EQ(r.kind, LogRead::Kind::Canceled);
  EXPECT_EQ(r.inline_len, alen);
  EXPECT_EQ(f.l().read(4, dropped_lsn, dropped_ptr)->kind, LogRead::Kind::Canceled);
}

TEST(Log, AbortBlobRemovesFileRewriteKeepsIt) {
  Fixture f(4096);
  auto b = f.l().reserve(LogKind::Replace, 8, link_of_size(2000)).value();
  const Lsn blob = b.pointer().blob().lsn;
  const auto path = f.db.rc->blob_path(blob);
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_TRUE(std::move(b).abort().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));

  auto kept = f.l().reserve(LogKind::Replace, 8, link_of_size(2000)).value();
  const Lsn kept_blob = kept.pointer().blob().lsn;
  ASSERT_TRUE(std::move(kept).complete().has_value());
  auto rw = f.l().rewrite_blob_pointer(8, kept_blob).value();
  EXPECT_TRUE(rw.blob_rewrite());
  EXPECT_EQ(rw.pointer().blob().lsn, kept_blob);
  ASSERT_TRUE(std::move(rw).abort().has_value());
  EXPECT_TRUE(std::filesystem::exists(f.db.rc->blob_path(kept_blob)));

  auto rw2 = f.l().rewrite_blob_pointer(8, kept_blob).value();
  auto [lsn2, ptr2] = std::move(rw2).complete().value();
  ASSERT_TRUE(f.l().flush().has_value());
  auto raw = read_message(FileReader(**f.db.rc.file), ptr2.lid(), SegmentNumber{0}, f.db.rc).value();
  EXPECT_EQ(raw.kind, LogRead::Kind::Blob);
  EXPECT_EQ(raw.header.kind, MessageKind::BlobNode);
  EXPECT_EQ(raw.lsn, kept_blob);
  (void)lsn2;
}

TEST(Log, WriteBatchManifest) {
  Fixture f;
  auto same = f.l().reserve(LogKind::Skip, BATCH_MANIFEST_PAGE_ID, BatchManifest{0}).value();
  const Lsn same_lsn = same.lsn();
  auto [slsn, sptr] = std::move(same).mark_writebatch(same_lsn).value();
  EXPECT_TRUE(f.l().iobufs()->intervals.batches.empty());

  auto m = f.l().reserve(LogKind::Skip, BATCH_MANIFEST_PAGE_ID, BatchManifest{0}).value();
  auto inner = f.l().reserve(LogKind::Link, 9, link_of_size(20)).value();
  const Lsn peg = inner.lsn() + static_cast<Lsn>(inner.len()) - 1;
  auto [ilsn, iptr] = std::move(inner).complete().value();
  auto [mlsn, mptr] = std::move(m).mark_writebatch(peg).value();
  ASSERT_TRUE(f.l().flush().has_value());
  EXPECT_TRUE(f.l().iobufs()->intervals.batches.empty());
  EXPECT_EQ(f.l().read(0, slsn, sptr)->kind, LogRead::Kind::Canceled);
  auto manifest = f.l().read(BATCH_MANIFEST_PAGE_ID, mlsn, mptr).value();
  EXPECT_EQ(manifest.kind, LogRead::Kind::BatchManifest);
  EXPECT_EQ(manifest.lsn, peg);
  (void)ilsn;
  (void)iptr;
}

TEST(Log, FlushBelowAnOpenBatchSealsTheBufferOfItsPeg) {
  // The flush target is the manifest's end; the batch's last message sits in a later,
  // unsealed buffer. The open batch holds the stable LSN below the manifest until that
  // buffer is written, and no other writer will seal it: the flush must.
  Fixture f(64 * 1024);
  auto m = f.l().reserve(LogKind::Skip, BATCH_MANIFEST_PAGE_ID, BatchManifest{0}).value();
  const Lsn target = f.l().iobufs()->max_reserved();
  ASSERT_GT(iobuf::roll_iobuf(f.l().iobufs()).value(), 0u);  // written once the manifest is released
  auto inner = f.l().reserve(LogKind::Link, 9, link_of_size(20)).value();
  const Lsn peg = inner.lsn() + static_cast<Lsn>(inner.len()) - 1;
  ASSERT_GT(inner.lsn(), target);
  ASSERT_TRUE(std::move(inner).complete().has_value());
  ASSERT_TRUE(std::move(m).mark_writebatch(peg).has_value());

  // A watchdog turns a hang into a failure: it seals the buffer itself after a while.
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  bool rescued = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return returned; })) {
      rescued = true;
      (void)iobuf::roll_iobuf(f.l().iobufs());
    }
  });
  auto r = iobuf::make_stable(f.l().iobufs(), target);
  {
    std::lock_guard lock(mu);
    returned = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(rescued) << "the flush waited for a buffer nobody would seal";
  ASSERT_TRUE(r.has_value());
  EXPECT_GE(f.l().iobufs()->stable(), peg);
  EXPECT_TRUE(f.l().iobufs()->intervals.batches.empty());
}

TEST(Log, FullSegmentsAreCappedAndNextSegmentsUsed) {
  Fixture f(1024);
  std::vector<std::pair<Lsn, DiskPtr>> written;
  for (int i = 0; i < 40; ++i) {
    auto r = f.l().reserve(LogKind::Link, 10 + i, link_of_size(90, static_cast<std::uint8_t>(i))).value();
    written.push_back(std::move(r).complete().value());
  }
  ASSERT_TRUE(f.l().flush().has_value());
  for (std::size_t i = 0; i < written.size(); ++i) {
    auto [lsn, ptr] = written[i];
    auto back = f.l().read(10 + i, lsn, ptr).value();
    ASSERT_EQ(back.kind, LogRead::Kind::Inline) << i;
    EXPECT_EQ(back.payload, serialization::serialize(link_of_size(90, static_cast<std::uint8_t>(i))));
  }
  // Each full segment ends in a valid Cap (or zeros) after its last message.
  const ByteVec bytes = f.file();
  ASSERT_GE(bytes.size(), 2048u);
  for (std::size_t seg = 0; seg + 1 < bytes.size() / 1024; ++seg) {
    const SegmentHeader h = SegmentHeader::from_bytes(Bytes(bytes).subspan(seg * 1024, 20));
    EXPECT_TRUE(h.ok);
    LogOffset lid = seg * 1024 + 20;
    BasedBuf b(ByteVec(bytes.begin() + static_cast<long>(seg * 1024), bytes.begin() + static_cast<long>(seg * 1024 + 1024)),
               seg * 1024);
    bool capped = false;
    while (1024 * (seg + 1) - lid >= 32) {
      auto r = read_message(b, lid, SegmentNumber{static_cast<std::uint64_t>(h.lsn) / 1024}, f.db.rc).value();
      if (r.kind == LogRead::Kind::Cap) {
        capped = true;
        break;
      }
      ASSERT_EQ(r.kind, LogRead::Kind::Inline);
      lid += r.inline_len;
    }
    if (!capped) {
      EXPECT_LT(1024 * (seg + 1) - lid, 32u);
    }
  }
}

Link sized_link(std::uint64_t want) {
  std::size_t v = 1;
  while (link_of_size(v).serialized_size() < want) ++v;
  return link_of_size(v);
}

// Fills a fresh 1024-byte segment up to `used` bytes with 8-byte-header messages, then
// claims a slot that does not fit; returns the segment's bytes on disk.
ByteVec fill_then_overflow(Fixture& f, std::uint64_t used) {
  std::uint64_t at = 20;
  while (at < used) {
    const std::uint64_t chunk = std::min<std::uint64_t>(200, used - at);
    Link l = sized_link(chunk - 8);
    EXPECT_EQ(l.serialized_size() + 8, chunk);
    auto r = f.l().reserve(LogKind::Link, 2, l).value();
    EXPECT_EQ(r.lsn(), static_cast<Lsn>(at));
    EXPECT_TRUE(std::move(r).complete().has_value());
    at += chunk;
  }
  auto big = f.l().reserve(LogKind::Link, 2, sized_link(190)).value();  // inline, 198 bytes
  EXPECT_TRUE(big.pointer().is_inline());
  EXPECT_EQ(big.lsn(), 1024 + 20);
  EXPECT_TRUE(std::move(big).complete().has_value());
  EXPECT_TRUE(f.l().flush().has_value());
  const ByteVec bytes = f.file();
  return ByteVec(bytes.begin(), bytes.begin() + 1024);
}

TEST(Log, CapWithHundredBytesLeft) {
  Fixture f(1024);
  const ByteVec seg = fill_then_overflow(f, 924);
  BasedBuf b(seg, 0);
  auto cap = read_message(b, 924, SegmentNumber{0}, f.db.rc).value();
  ASSERT_EQ(cap.kind, LogRead::Kind::Cap);
  serialization::In in(Bytes(seg).subspan(924));
  const MessageHeader h = MessageHeader::deserialize(in).value();
  EXPECT_EQ(h.len, 68u);
  EXPECT_EQ(h.pid, UINT64_MAX);
  for (std::size_t i = 924 + static_cast<std::size_t>(h.serialized_size()); i < 1024; ++i) {
    ASSERT_EQ(seg[i], 0) << i;
  }
  EXPECT_GE(f.l().stable_offset(), 1024 + 20);  // the whole rest of segment 0 counts as written
}

TEST(Log, TwentyBytesLeftAreZeroed) {
  Fixture f(1024);
  const ByteVec seg = fill_then_overflow(f, 1004);
  for (std::size_t i = 1004; i < 1024; ++i) ASSERT_EQ(seg[i], 0) << i;
  BasedBuf b(seg, 0);
  EXPECT_EQ(read_message(b, 820, SegmentNumber{0}, f.db.rc)->kind, LogRead::Kind::Inline);
}

TEST(Log, ZeroPayloadClaimSkipsRedZone) {
  // With fewer than 32 bytes left even a Free does not go into the buffer.
  Fixture f(1024);
  while (true) {
    const std::uint64_t used = static_cast<std::uint64_t>(f.l().iobufs()->max_reserved() + 1);
    if (1024 - used < 32 + 40) break;
    auto r = f.l().reserve(LogKind::Link, 2, link_of_size(20)).value();
    ASSERT_TRUE(std::move(r).complete().has_value());
  }
  while (1024 - static_cast<std::uint64_t>(f.l().iobufs()->max_reserved() + 1) >= 32) {
    auto r = f.l().reserve(LogKind::Free, 2, NoPayload{}).value();
    ASSERT_LT(r.lsn(), 1024);
    ASSERT_TRUE(std::move(r).complete().has_value());
  }
  auto next = f.l().reserve(LogKind::Free, 2, NoPayload{}).value();
  EXPECT_EQ(next.lsn(), 1024 + 20);
  ASSERT_TRUE(std::move(next).complete().has_value());
}

TEST(Log, RestartFromSnapshotCoordinates) {
  test::LogDb db(1024);
  Lsn end = 0;
  {
    Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(std::move(log.reserve(LogKind::Free, 2, NoPayload{}).value()).complete().has_value());
    }
    ASSERT_TRUE(log.flush().has_value());
    end = log.stable_offset() + 1;
  }
  snapshot::Snapshot snap;
  snap.stable_lsn = end;
  snap.active_segment = 0;
  Log log = Log::start(db.rc, snap).value();
  auto r = log.reserve(LogKind::Free, 2, NoPayload{}).value();
  EXPECT_EQ(r.lsn(), end);
  EXPECT_EQ(r.pointer().lid(), static_cast<LogOffset>(end));
  EXPECT_EQ(log.stable_offset(), end - 1);
  ASSERT_TRUE(std::move(r).complete().has_value());
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

// A delta whose message (header + record) is exactly `slot` bytes long for a small page
// id in segment 0.
Link link_with_slot(std::uint64_t slot) {
  std::size_t lo = 1, hi = static_cast<std::size_t>(slot);
  auto slot_of = [](std::size_t v) {
    const Link l = Link::set(test::iv("k"), IVec(std::vector<std::uint8_t>(v, 0x33)));
    MessageHeader h;
    h.kind = MessageKind::InlineLink;
    h.pid = 2;
    h.len = l.serialized_size();
    return h.serialized_size() + h.len;
  };
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (slot_of(mid) < slot) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (slot_of(lo) != slot) return Link::set(test::iv("k"), IVec());
  return Link::set(test::iv("k"), IVec(std::vector<std::uint8_t>(lo, 0x33)));
}

TEST(Log, LargestSegmentNeverFillsTheOffsetFieldToTwoToThe24) {
  // At the 16 MiB segment size a buffer filled to its last byte would need offset 2^24,
  // which the 24-bit field cannot hold: such a claim seals the buffer instead.
  constexpr std::uint64_t S = 1ull << 24;
  test::LogDb db(S, /*temporary=*/false);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  std::uint64_t at = 20;
  const std::uint64_t target = S - 100;
  while (at < target) {
    const std::uint64_t slot = std::min<std::uint64_t>(3'000'000, target - at);
    const Link l = link_with_slot(slot);
    auto r = log.reserve(LogKind::Link, 2, l).value();
    ASSERT_TRUE(r.pointer().is_inline());
    ASSERT_EQ(r.len(), slot);
    ASSERT_EQ(r.lsn(), static_cast<Lsn>(at));
    ASSERT_TRUE(std::move(r).complete().has_value());
    at += slot;
  }
  const Link last = link_with_slot(100);  // would end exactly at 2^24
  auto r = log.reserve(LogKind::Link, 2, last).value();
  EXPECT_EQ(r.lsn(), static_cast<Lsn>(S + 20));
  ASSERT_TRUE(std::move(r).complete().has_value());
  ASSERT_TRUE(log.flush().has_value());
  // The first segment ends with a Cap over the last 100 bytes.
  std::vector<std::uint8_t> tail(100);
  ASSERT_TRUE(parallel_io::pread_exact(**db.rc.file, tail, target).has_value());
  BasedBuf b(tail, target);
  auto cap = read_message(b, target, SegmentNumber{0}, db.rc).value();
  EXPECT_EQ(cap.kind, LogRead::Kind::Cap);
}

}  // namespace
}  // namespace kardo::pagecache::logger

namespace kardo::pagecache::logger {
namespace {

TEST(Log, CapWithExactly32BytesLeftHasLengthZero) {
  Fixture f(1024);
  const ByteVec seg = fill_then_overflow(f, 992);
  serialization::In in(Bytes(seg).subspan(992));
  const MessageHeader h = MessageHeader::deserialize(in).value();
  EXPECT_EQ(h.kind, MessageKind::Cap);
  EXPECT_EQ(h.len, 0u);
  BasedBuf b(seg, 0);
  EXPECT_EQ(read_message(b, 992, SegmentNumber{0}, f.db.rc)->kind, LogRead::Kind::Cap);
}

TEST(IoBufRing, LosingASealRaceHasNoEffect) {
  Fixture f(4096);
  ASSERT_TRUE(std::move(f.l().reserve(LogKind::Free, 2, NoPayload{}).value()).complete());
  const iobuf::SharedIoBufs& ring = f.l().iobufs();
  iobuf::IoBufHandle buf = ring->current_iobuf();
  const std::uint64_t h = buf->get_header();
  ASSERT_TRUE(iobuf::maybe_seal_and_write_iobuf(ring, buf, h, false).has_value());
  iobuf::IoBufHandle successor = ring->current_iobuf();
  EXPECT_FALSE(successor.ptr_eq(buf));
  EXPECT_EQ(successor->lsn, buf->lsn + static_cast<Lsn>(iobuf::header::offset(h)));
  EXPECT_EQ(successor->lid, buf->lid + iobuf::header::offset(h));
  EXPECT_EQ(successor->get_header(), 0u);
  EXPECT_TRUE(successor->buf.ptr_eq(buf->buf));  // the rest of the same block
  // The second sealer loaded the same word: its compare-and-swap fails, nothing changes.
  ASSERT_TRUE(iobuf::maybe_seal_and_write_iobuf(ring, buf, h, false).has_value());
  EXPECT_TRUE(ring->current_iobuf().ptr_eq(successor));
  EXPECT_FALSE(iobuf::header::is_maxed(buf->get_header()));
  ASSERT_TRUE(f.l().flush().has_value());
}

// ---- the red zone as the writer keeps it ----

// The last 32 bytes of a segment start no message: one may start where exactly 32 bytes
// remain, never where 31 do, whether the buffer is found at that fill by a reservation
// or sealed there by a flush; a buffer sealed full with 32 or more bytes left closes the
// segment with a cap message there, with fewer only zeros. Free messages of page 5 take
// 8 bytes and counters 9, so the first segment (header 20) is filled to `end` exactly.
struct RedZoneWrite {
  Lsn end;           // where the log ends before the next message
  bool flush_first;  // sealed there by a flush instead of found there by the reservation
  bool big_next;     // the next message (41 bytes) does not fit in the 32 left
  Lsn next;          // the LSN the next message gets
};

void PrintTo(const RedZoneWrite& c, std::ostream* os) {
  *os << "end " << c.end << (c.flush_first ? " flushed" : "") << (c.big_next ? " big next" : "");
}

class RedZoneWriter : public ::testing::TestWithParam<RedZoneWrite> {};

TEST_P(RedZoneWriter, NoMessageStartsInTheLast31Bytes) {
  constexpr Lsn S = 4096;
  const RedZoneWrite c = GetParam();
  Fixture f(S);
  const Lsn len = c.end - static_cast<Lsn>(SEG_HEADER_LEN);
  Lsn counters = 0;
  while ((len - 9 * counters) % 8 != 0) ++counters;
  Lsn at = 0;
  for (Lsn i = 0; i < counters + (len - 9 * counters) / 8; ++i) {
    auto res = i < counters ? f.l().reserve(LogKind::Replace, COUNTER_PAGE_ID, Counter{1})
                            : f.l().reserve(LogKind::Free, 5, NoPayload{});
    ASSERT_TRUE(res) << res.error().display();
    at = res->lsn() + static_cast<Lsn>(res->len());
    ASSERT_TRUE(std::move(*res).complete());
  }
  ASSERT_EQ(at, c.end);
  if (c.flush_first) {
    ASSERT_TRUE(f.l().flush());
  }
  const Link big = link_of_size(30);
  auto res = c.big_next ? f.l().reserve(LogKind::Link, 6, big) : f.l().reserve(LogKind::Free, 6, NoPayload{});
  ASSERT_TRUE(res) << res.error().display();
  if (c.big_next) {
    ASSERT_GT(res->len(), 32u);
  }
  EXPECT_EQ(res->lsn(), c.next);
  auto [lsn, ptr] = std::move(*res).complete().value();
  ASSERT_TRUE(f.l().make_stable(lsn));
  auto back = f.l().read(6, lsn, ptr);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->kind, LogRead::Kind::Inline);
  // Recovery finds it where it starts, the red zone's first byte included.
  ASSERT_TRUE(f.l().flush());
  auto snap = snapshot::read_snapshot_or_default(f.db.rc);
  ASSERT_TRUE(snap) << snap.error().display();
  EXPECT_GE(snap->stable_lsn.value_or(0), lsn);
  if (!c.big_next) {
    ASSERT_GT(snap->pt.size(), 6u);
    EXPECT_TRUE(snap->pt[6].is_free());
  }
  if (c.next < S) return;
  // The segment was closed at `end`: a cap message there when 32 or more bytes were left.
  const ByteVec file = f.file();
  ASSERT_GE(file.size(), static_cast<std::size_t>(S));
  const bool ceros = std::all_of(file.begin() + c.end, file.begin() + S, [](std::uint8_t b) { return b == 0; });
  EXPECT_EQ(ceros, S - c.end < static_cast<Lsn>(RED_ZONE_LEN)) << "bytes from " << c.end << " to the segment's end";
}

constexpr Lsn kFin = 4096;
constexpr Lsn kSig = kFin + static_cast<Lsn>(SEG_HEADER_LEN);  // the next segment's first message
constexpr Lsn kRoja = kFin - static_cast<Lsn>(RED_ZONE_LEN);   // the red zone's first byte

INSTANTIATE_TEST_SUITE_P(
    Fronteras, RedZoneWriter,
    ::testing::Values(RedZoneWrite{kRoja - 1, false, false, kRoja - 1}, RedZoneWrite{kRoja, false, false, kRoja},
                      RedZoneWrite{kRoja + 1, false, false, kSig}, RedZoneWrite{kRoja - 1, true, false, kRoja - 1},
                      RedZoneWrite{kRoja, true, false, kRoja}, RedZoneWrite{kRoja + 1, true, false, kSig},
                      RedZoneWrite{kRoja - 1, false, true, kSig}, RedZoneWrite{kRoja, false, true, kSig},
                      RedZoneWrite{kRoja + 1, false, true, kSig}));

TEST(IoBufRing, SealFromReserveMarksMaxedEvenWhenNearlyEmpty) {
  Fixture f(4096);
  const iobuf::SharedIoBufs& ring = f.l().iobufs();
  iobuf::IoBufHandle buf = ring->current_iobuf();
  const std::uint64_t h = buf->get_header();  // only the segment header: offset 20
  ASSERT_TRUE(iobuf::maybe_seal_and_write_iobuf(ring, buf, h, true).has_value());
  EXPECT_TRUE(iobuf::header::is_maxed(buf->get_header()));
  iobuf::IoBufHandle next = ring->current_iobuf();
  EXPECT_EQ(next->lsn, 4096);
  EXPECT_EQ(next->get_header(), 20u);
  ASSERT_TRUE(f.l().make_stable(4095).has_value());  // the whole first segment counts
}

// Durable writers asleep in make_stable are woken by what concerns them: a written range
// wakes only those at or below its end (or below the stable LSN), all of them only while
// a write batch is open; the end of the last durable write in flight wakes only those
// waiting for their turn to seal.
struct WakeCase {
  const char* name;
  std::vector<std::pair<Lsn, bool>> waiters;  // (upto, for_turn)
  bool batch_open;
  Lsn through;                   // the range written ends here
  std::vector<Lsn> covered;  // woken by the range, by upto
  std::vector<Lsn> turn;     // then woken to seal, by upto
};

class StableWakeups : public ::testing::TestWithParam<WakeCase> {};

TEST_P(StableWakeups, WakeOnlyTheWaitersAWriteReleases) {
  Fixture f;
  iobuf::IoBufs& ring = *f.l().iobufs();
  const WakeCase& c = GetParam();
  std::deque<iobuf::IoBufs::StableWaiter> waiters;
  auto woken = [&] {
    std::vector<Lsn> out;
    for (const auto& w : waiters) {
      if (w.woken.load() != 0) out.push_back(w.upto);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    iobuf::IoBufs::Wakeups wake;
    std::lock_guard lock(ring.intervals_mu);
    ASSERT_TRUE(ring.stable_waiters.empty());
    for (const auto& [upto, for_turn] : c.waiters) {
      auto& w = waiters.emplace_back();
      w.upto = upto;
      w.for_turn = for_turn;
      ring.stable_waiters.push_back(&w);
    }
    if (c.batch_open) ring.intervals.batches[c.through + 1] = c.through + 100;
    ring.wake_covered_locked(c.through, wake);
    EXPECT_EQ(woken(), c.covered);
    EXPECT_EQ(ring.stable_waiters.size(), c.waiters.size() - c.covered.size());
    // A durable write still in flight: nobody's turn yet.
    ring.durable_writes_in_flight.store(1);
    ring.wake_next_sealer_locked(wake);
    EXPECT_EQ(woken(), c.covered);
    ring.durable_writes_in_flight.store(0);
    ring.wake_next_sealer_locked(wake);
    std::vector<Lsn> want = c.covered;
    want.insert(want.end(), c.turn.begin(), c.turn.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(woken(), want);
    ring.stable_waiters.clear();
    ring.intervals.batches.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StableWakeups,
    ::testing::Values(
        WakeCase{"OnlyThoseAtOrBelowTheRange", {{100, false}, {200, false}, {300, false}}, false, 200, {100, 200}, {}},
        WakeCase{"NoneBelow", {{500, false}, {600, true}}, false, 400, {}, {600}},
        WakeCase{"TheTurnWakesOnlySealers", {{500, true}, {900, true}, {700, true}, {800, false}}, false, 100, {},
                 {500, 700, 900}},
        WakeCase{"CoveredSealersAreWokenOnce", {{100, true}, {300, true}, {200, true}}, false, 250, {100, 200}, {300}},
        WakeCase{"AnOpenBatchWakesAll", {{100, false}, {5000, false}, {9000, true}}, true, 200, {100, 5000, 9000}, {}}),
    [](const ::testing::TestParamInfo<WakeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kardo::pagecache::logger
