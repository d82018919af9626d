// --mode bitflip-tail: a seeded run of log messages (links, nodes, frees, counters,
// some large enough for blob files) is written and made durable through the log; then
// one bit of the last message (or of its blob file) is flipped and every message is
// read back with the readers recovery uses. Intact messages must read back exactly as
// before the flip; the damaged one must read as `Corrupted` or an error value; no
// reader may stop the program.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "kardo/logger.hpp"
#include "kardo/snapshot.hpp"
#include "modes.hpp"

namespace crashtest {
namespace {

using namespace kardo::pagecache;
using logger::LogRead;

// What a later read needs to find one message again: `lsn` gives the segment it belongs to and
// `ptr` its offset in the log.
struct Written {
  Lsn lsn;
  disk_pointer::DiskPtr ptr = disk_pointer::DiskPtr::new_inline(0);
  // The reservation's length. It bounds the flip to the message's own bytes in the log, and it
  // must not be zero because it is used as a modulus.
  std::size_t inline_len;
  PageId pid;
};

// One read's outcome, kept by value so that the reads before and after the flip can be compared.
// `text` only feeds the reports and takes no part in the comparison.
struct Seen {
  LogRead::Kind kind;
  std::vector<std::uint8_t> payload;
  PageId pid;
  bool error;
  std::string text;
};

// The reader is told which segment number to expect, `lsn / seg`, so `seg` must be the segment
// size the log was written with: with 65536, lsn 70000 belongs to segment 1. A failed read becomes
// a `Seen` with `error` set instead of ending the run.
Seen read_one(const kardo::config::RunningConfig& rc, const Written& w, std::size_t seg) {
  logger::FileReader reader(**rc.file);
  auto r = logger::read_message(reader, w.ptr.lid(), SegmentNumber{static_cast<std::uint64_t>(w.lsn) / seg}, rc);
  if (!r) return {LogRead::Kind::Corrupted, {}, 0, true, r.error().display()};
  const auto bytes = r->payload.bytes();
  return {r->kind, {bytes.begin(), bytes.end()}, r->header.pid, false, r->debug()};
}

// `bit` is 0 to 7; bit 3 turns 0x41 into 0x49. False when the file cannot be opened, read or
// written at `offset`.
bool flip_bit(const std::filesystem::path& path, std::uint64_t offset, int bit) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t b = 0;
  // At or past the end of the file this reads 0 bytes, so the write below is skipped and the file
  // does not grow.
  bool ok = ::pread(fd, &b, 1, static_cast<off_t>(offset)) == 1;
  b = static_cast<std::uint8_t>(b ^ (1u << bit));
  ok = ok && ::pwrite(fd, &b, 1, static_cast<off_t>(offset)) == 1;
  ::close(fd);
  return ok;
}

// Writes the seeded messages; returns them (empty on failure, with `why` set).
std::vector<Written> write_messages(const kardo::config::RunningConfig& rc, std::mt19937_64& rng,
                                    std::size_t count, std::string& why) {
  std::vector<Written> out;
  auto log = logger::Log::start(rc, snapshot::Snapshot{});
  if (!log) return why = "log start: " + log.error().display(), out;
  for (std::size_t i = 0; i < count; ++i) {
    const PageId pid = 2 + rng() % 16;
    // Out of ten: five links, three nodes, one free, one counter. `pid` and `big` are drawn even
    // for the kinds that ignore them.
    const std::uint64_t pick = rng() % 10;
    // One message in five gets a value of 600 to 2099 bytes, the others 1 to 60.
    const std::size_t big = rng() % 5 == 0 ? 600 + rng() % 1500 : 1 + rng() % 60;
    auto res = [&]() -> kardo::Result<reservation::Reservation> {
      if (pick < 5) {
        return log->reserve(LogKind::Link, pid,
                            kardo::Link::set(kardo::IVec("k" + std::to_string(i)),
                                             kardo::IVec(std::string(big, 'v'))));
      }
      if (pick < 8) {
        kardo::node::Node n;
        n.data.leaf().keys.emplace_back("a");
        n.data.leaf().values.emplace_back(std::string(big, 'n'));
        return log->reserve(LogKind::Replace, pid, n);
      }
      if (pick < 9) return log->reserve(LogKind::Free, pid, logger::NoPayload{});
      return log->reserve(LogKind::Replace, COUNTER_PAGE_ID, logger::Counter{rng() % 100000});
    }();
    // `out` may already hold messages here, so a fresh empty vector is returned: the caller takes
    // emptiness as the sign of failure.
    if (!res) return why = "reserve: " + res.error().display(), std::vector<Written>{};
    // Taken now because `complete` consumes the reservation.
    const std::size_t len = res->len();
    const PageId real_pid = pick == 9 ? COUNTER_PAGE_ID : pid;
    auto done = std::move(*res).complete();
    if (!done) return why = "complete: " + done.error().display(), std::vector<Written>{};
    out.push_back({done->first, done->second, len, real_pid});
    if (rng() % 8 == 0) {
      if (auto f = log->flush(); !f) return why = "flush: " + f.error().display(), std::vector<Written>{};
    }
  }
  // Covers the messages completed since the last random flush; the caller reads them back from the
  // file.
  if (auto f = log->flush(); !f) return why = "flush: " + f.error().display(), std::vector<Written>{};
  return out;
}

}  // namespace

std::uint64_t run_bitflip_tail(const Options& o) {
  std::uint64_t violations = 0;
  for (std::uint64_t it = 0; it < o.iterations; ++it) {
    // The added constant gives `mix` another input than kill-batches has for the same seed and
    // iteration.
    const std::uint64_t seed = mix(o.seed * 1'000'003 + it + 0xB000'0000'0000ull);
    std::mt19937_64 rng(seed);
    const std::optional<std::filesystem::path> dir_or = work_path(o, "bitflip-" + std::to_string(it));
    if (!dir_or) return violations + 1;
    const std::filesystem::path& dir = *dir_or;
    std::vector<std::string> found;
    {
      // `rc` lives in this inner block, so it is destroyed before the directory may be removed
      // below.
      auto rc = kardo::config::build(
          kardo::config::Config().path(dir).segment_size(o.segment_size).flush_every_ms(std::nullopt));
      if (!rc) {
        found.push_back("config: " + rc.error().display());
      } else {
        std::string why;
        // At least one message is asked for, even with `ops` 0, so an empty result can only mean
        // failure.
        const std::vector<Written> msgs = write_messages(*rc, rng, std::max<std::size_t>(o.ops, 1), why);
        if (msgs.empty()) found.push_back("writing the log failed: " + why);
        std::vector<Seen> before;
        for (const Written& w : msgs) {
          before.push_back(read_one(*rc, w, o.segment_size));
          const Seen& s = before.back();
          // Any finding here also cancels the flip: without a good first read there is nothing to
          // compare with.
          if (s.error || (s.kind != LogRead::Kind::Inline && s.kind != LogRead::Kind::Blob)) {
            found.push_back("intact message at lsn " + std::to_string(w.lsn) + " reads as " + s.text);
          }
        }
        if (!msgs.empty() && found.empty()) {
          const Written& last = msgs.back();
          // A blob message is hit in its blob file about half the time, otherwise in its part of
          // the log.
          const bool in_blob = last.ptr.is_blob() && rng() % 2 == 0;
          std::filesystem::path target = dir / "db";
          // With lid 4096 and an inline length of 40, the offset falls in 4096 to 4135.
          std::uint64_t offset = last.ptr.lid() + rng() % last.inline_len;
          if (in_blob) {
            target = (*rc).inner->blob_path(last.ptr.blob().lsn);
            offset = rng() % std::filesystem::file_size(target);
          }
          const int bit = static_cast<int>(rng() % 8);
          if (!flip_bit(target, offset, bit)) found.push_back("cannot flip a bit in " + target.string());
          for (std::size_t i = 0; i < msgs.size(); ++i) {
            const Seen now = read_one(*rc, msgs[i], o.segment_size);
            const Seen& was = before[i];
            const bool same = !now.error && now.kind == was.kind && now.payload == was.payload &&
                              now.pid == was.pid;
            if (i + 1 < msgs.size() && !same) {
              found.push_back("intact message at lsn " + std::to_string(msgs[i].lsn) +
                              " changed after the flip: " + now.text);
            }
            // An error or `Corrupted` both count as detection. Reading as a good message is a
            // violation even if the payload is unchanged.
            if (i + 1 == msgs.size() && !now.error && now.kind != LogRead::Kind::Corrupted) {
              found.push_back(std::string("flipped bit ") + std::to_string(bit) + " at offset " +
                              std::to_string(offset) + (in_blob ? " of the blob" : " of the log") +
                              " not detected: the message reads as " + now.text);
            }
          }
          // Segment headers of every segment must still read (as values).
          for (std::uint64_t lid = 0; lid + 20 <= std::filesystem::file_size(dir / "db");
               lid += o.segment_size) {
            // Only an error value counts against the run; what the header says is not compared. A
            // tail shorter than 20 bytes is not read.
            auto h = logger::read_segment_header(**rc->file, lid);
            if (!h) found.push_back("segment header at " + std::to_string(lid) + ": " + h.error().display());
          }
        }
      }
    }
    for (const std::string& v : found) {
      std::printf("iteration %llu (seed %llu): %s\n", static_cast<unsigned long long>(it),
                  static_cast<unsigned long long>(seed), v.c_str());
    }
    // `violations` does not yet include this iteration: at 3, an iteration with 4 findings keeps
    // its directory, and failing ones after it are removed.
    if (found.empty() || violations >= 5) std::filesystem::remove_all(dir);
    violations += found.size();
  }
  return violations;
}

}  // namespace crashtest
