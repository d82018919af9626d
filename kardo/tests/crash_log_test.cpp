// Damaged logs, blobs and snapshots read with the readers recovery uses: every kind of
// damage is reported as a value (`Corrupted`, an unchecked segment header, a dangling
// blob, an error) and never stops the program; intact messages still read back exactly.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kardo/logger.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::logger {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using disk_pointer::DiskPtr;
constexpr std::uint64_t S = 4096;

struct Msg {
  Lsn lsn;
  DiskPtr ptr;
  std::size_t len;  // inline length
  LogRead read;     // as read before any damage
};

// A log of about four segments: links, nodes, frees, a counter and two blob messages,
// flushed, with the log dropped (so the file is as a clean close leaves it).
struct WrittenLog {
  test::LogDb db{S};
  std::vector<Msg> msgs;
  fs::Path db_path() const { return db.dir.path() / "db"; }

  WrittenLog() {
    auto log = Log::start(db.rc, snapshot::Snapshot{}).value();
    for (int i = 0; i < 60; ++i) {
      const PageId pid = 2 + static_cast<PageId>(i % 7);
      auto res = [&]() -> Result<reservation::Reservation> {
        switch (i % 5) {
          case 0: return log.reserve(LogKind::Free, pid, NoPayload{});
          case 1: {
            node::Node n;
            n.data.leaf().keys.emplace_back("k");
            n.data.leaf().values.emplace_back(std::string(i == 31 ? 1500 : 300, 'n'));
            return log.reserve(LogKind::Replace, pid, n);
          }
          case 2: return log.reserve(LogKind::Replace, COUNTER_PAGE_ID, Counter{static_cast<std::uint64_t>(i)});
          default:
            return log.reserve(LogKind::Link, pid,
                               Link::set(test::iv("key"), IVec(std::string(i == 58 ? 1300 : 200 + i, 'v'))));
        }
      }();
      const std::size_t len = res.value().len();
      auto [lsn, ptr] = std::move(*res).complete().value();
      msgs.push_back({lsn, ptr, len, {}});
    }
    EXPECT_TRUE(log.flush().has_value());
  }
  void read_baseline() {
    for (Msg& m : msgs) {
      m.read = read(m).value();
      ASSERT_TRUE(m.read.kind == LogRead::Kind::Inline || m.read.kind == LogRead::Kind::Blob)
          << m.read.debug();
    }
  }
  Result<LogRead> read(const Msg& m) const {
    return read_message(FileReader(**db.rc.file), m.ptr.lid(),
                        SegmentNumber{static_cast<std::uint64_t>(m.lsn) / S}, db.rc);
  }
  std::uint64_t file_len() const { return std::filesystem::file_size(db_path()); }
  const Msg& last() const { return msgs.back(); }
  const Msg& first_blob() const {
    for (const Msg& m : msgs) {
      if (m.ptr.is_blob()) return m;
    }
    ADD_FAILURE() << "no blob message";
    return msgs.front();
  }
};

bool same(const LogRead& a, const LogRead& b) {
  return a.kind == b.kind && a.payload == b.payload && a.header.pid == b.header.pid &&
         a.header.kind == b.header.kind && a.inline_len == b.inline_len;
}

// What damage may turn a message into.
enum class Expect { Intact, Damaged, Dangling };

struct Fixture {
  const char* what;
  std::function<void(WrittenLog&)> damage;
  // The expected outcome of each message (by index); Intact for the rest.
  std::function<Expect(const WrittenLog&, std::size_t)> expect;
  // Segment headers (by segment index) that must read with a bad checksum.
  std::vector<std::uint64_t> bad_headers;
};

std::size_t segment_of(const Msg& m) { return m.ptr.lid() / S; }

TEST(CrashLog, DamageFixturesAreReportedAsValues) {
  const std::vector<Fixture> fixtures = {
      {"flipped byte in the last message",
       [](WrittenLog& w) { test::flip_byte(w.db_path(), static_cast<long>(w.last().ptr.lid() + 5)); },
       [](const WrittenLog& w, std::size_t i) { return i + 1 == w.msgs.size() ? Expect::Damaged : Expect::Intact; },
       {}},
      {"bad header checksum in the tail segment",
       [](WrittenLog& w) { test::flip_byte(w.db_path(), static_cast<long>(segment_of(w.last()) * S + 2)); },
       [](const WrittenLog&, std::size_t) { return Expect::Intact; },
       {99}},  // 99: replaced by the tail segment's index below
      {"zeroed middle segment",
       [](WrittenLog& w) {
         ByteVec bytes = test::read_file(w.db_path());
         std::fill(bytes.begin() + S, bytes.begin() + 2 * S, 0);
         test::write_file(w.db_path(), bytes);
       },
       [](const WrittenLog& w, std::size_t i) {
         return segment_of(w.msgs[i]) == 1 ? Expect::Damaged : Expect::Intact;
       },
       {1}},
      {"log cut in the middle of the last message",
       [](WrittenLog& w) { std::filesystem::resize_file(w.db_path(), w.last().ptr.lid() + 3); },
       [](const WrittenLog& w, std::size_t i) { return i + 1 == w.msgs.size() ? Expect::Damaged : Expect::Intact; },
       {}},
      {"missing blob",
       [](WrittenLog& w) { std::filesystem::remove(w.db.rc->blob_path(w.first_blob().ptr.blob().lsn)); },
       [](const WrittenLog& w, std::size_t i) {
         return w.msgs[i].lsn == w.first_blob().lsn ? Expect::Dangling : Expect::Intact;
       },
       {}},
      {"truncated blob",
       [](WrittenLog& w) { std::filesystem::resize_file(w.db.rc->blob_path(w.first_blob().ptr.blob().lsn), 3); },
       [](const WrittenLog& w, std::size_t i) {
         return w.msgs[i].lsn == w.first_blob().lsn ? Expect::Damaged : Expect::Intact;
       },
       {}},
      {"flipped byte in a blob",
       [](WrittenLog& w) { test::flip_byte(w.db.rc->blob_path(w.first_blob().ptr.blob().lsn), 100); },
       [](const WrittenLog& w, std::size_t i) {
         return w.msgs[i].lsn == w.first_blob().lsn ? Expect::Damaged : Expect::Intact;
       },
       {}},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    WrittenLog w;
    w.read_baseline();
    ASSERT_GT(w.file_len(), 2 * S) << "the log must span three segments";
    ASSERT_GT(segment_of(w.last()), 1u);
    f.damage(w);
    for (std::size_t i = 0; i < w.msgs.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      const Result<LogRead> r = w.read(w.msgs[i]);
      switch (f.expect(w, i)) {
        case Expect::Intact:
          ASSERT_TRUE(r) << r.error().display();
          EXPECT_TRUE(same(*r, w.msgs[i].read)) << r->debug();
          break;
        case Expect::Damaged:
          EXPECT_TRUE(!r || r->kind == LogRead::Kind::Corrupted) << r->debug();
          break;
        case Expect::Dangling:
          ASSERT_TRUE(r) << r.error().display();
          EXPECT_EQ(r->kind, LogRead::Kind::DanglingBlob);
          EXPECT_EQ(r->lsn, w.msgs[i].ptr.blob().lsn);
          break;
      }
    }
    std::vector<std::uint64_t> bad = f.bad_headers;
    for (auto& b : bad) b = b == 99 ? segment_of(w.last()) : b;
    for (std::uint64_t seg = 0; seg * S + SEG_HEADER_LEN <= w.file_len(); ++seg) {
      auto h = read_segment_header(**w.db.rc.file, seg * S);
      ASSERT_TRUE(h) << h.error().display();
      const bool want_bad = std::find(bad.begin(), bad.end(), seg) != bad.end();
      EXPECT_EQ(h->ok, !want_bad) << "segment " << seg;
    }
  }
}

// Every single flipped byte of the log file, read back from an in-memory copy: the
// message that holds the byte reads as damaged, every other message exactly as before.
TEST(CrashLog, EveryFlippedByteIsCaughtByItsMessageOnly) {
  WrittenLog w;
  w.read_baseline();
  const ByteVec clean = test::read_file(w.db_path());
  BasedBuf buf(clean, 0);
  std::size_t damaged_reads = 0;
  for (std::size_t off = 0; off < clean.size(); ++off) {
    buf.buf[off] ^= 0x10;
    for (const Msg& m : w.msgs) {
      const auto r = read_message(buf, m.ptr.lid(), SegmentNumber{static_cast<std::uint64_t>(m.lsn) / S}, w.db.rc);
      const bool inside = off >= m.ptr.lid() && off < m.ptr.lid() + m.len;
      if (inside) {
        ASSERT_TRUE(!r || r->kind == LogRead::Kind::Corrupted) << "offset " << off << ": " << r->debug();
        ++damaged_reads;
      } else {
        ASSERT_TRUE(r && same(*r, m.read)) << "offset " << off;
      }
    }
    // A flipped byte in a segment header only clears its checksum flag.
    if (off % S < SEG_HEADER_LEN) {
      EXPECT_FALSE(SegmentHeader::from_bytes(Bytes(buf.buf).subspan(off - off % S, SEG_HEADER_LEN)).ok);
    }
    buf.buf[off] ^= 0x10;
  }
  std::size_t covered = 0;
  for (const Msg& m : w.msgs) covered += m.len;
  EXPECT_EQ(damaged_reads, covered);
}

// A damaged newest snapshot fails reading with Corruption, even beside an older valid
// one, and changes no file of the directory.
TEST(CrashLog, DamagedNewestSnapshotIsCorruptionAndChangesNothing) {
  struct Damage {
    const char* what;
    std::function<void(const fs::Path&)> apply;
    bool still_reads;  // a wrong length field alone is not checked
  };
  const std::vector<Damage> damages = {
      {"flipped record byte", [](const fs::Path& p) { test::flip_byte(p, 3); }, false},
      {"flipped checksum byte", [](const fs::Path& p) { test::flip_byte(p, -1); }, false},
      {"cut to 12 bytes", [](const fs::Path& p) { std::filesystem::resize_file(p, 12); }, false},
      {"empty", [](const fs::Path& p) { std::filesystem::resize_file(p, 0); }, false},
      {"cut short by one byte", [](const fs::Path& p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 1);
       }, false},
      {"wrong length field", [](const fs::Path& p) { test::flip_byte(p, -8); }, true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    test::LogDb db{S};
    snapshot::Snapshot older;
    older.stable_lsn = 100;
    older.pt.push_back({snapshot::PageState::Free{30, DiskPtr::new_inline(30)}});
    snapshot::Snapshot newer = older;
    newer.stable_lsn = 300;
    newer.pt.push_back({snapshot::PageState::Present{{40, DiskPtr::new_inline(40), 12}, {}}});
    ASSERT_TRUE(snapshot::write_snapshot(older, db.rc));
    const fs::Path older_path = db.dir.path() / snapshot::snapshot_file_name(100);
    const ByteVec older_bytes = test::read_file(older_path);
    ASSERT_TRUE(snapshot::write_snapshot(newer, db.rc));
    test::write_file(older_path, older_bytes);  // put the older one back beside it
    const fs::Path newest = db.dir.path() / snapshot::snapshot_file_name(300);
    d.apply(newest);

    auto listing = [&] {
      std::map<std::string, ByteVec> out;
      for (const auto& e : std::filesystem::recursive_directory_iterator(db.dir.path())) {
        if (e.is_regular_file()) out[e.path().string()] = test::read_file(e.path());
      }
      return out;
    };
    const auto before = listing();
    auto r = snapshot::read_newest_snapshot(db.rc);
    if (d.still_reads) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->value(), newer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is_corruption()) << r.error().display();
    }
    EXPECT_EQ(listing(), before);
  }
}

}  // namespace
}  // namespace kardo::pagecache::logger
