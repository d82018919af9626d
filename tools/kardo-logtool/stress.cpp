// The log stress run. Sections: value generation, writer threads, verification, driver.

#include "stress.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kardo/blob_io.hpp"
#include "kardo/config.hpp"
#include "kardo/ebr.hpp"
#include "kardo/link.hpp"
#include "kardo/logger.hpp"
#include "kardo/serialization.hpp"
#include "kardo/snapshot.hpp"

namespace kardo_logtool {
namespace {

using kardo::pagecache::Lsn;
using kardo::pagecache::PageId;
using kardo::pagecache::disk_pointer::DiskPtr;
namespace lg = kardo::pagecache::logger;

// ---- value generation ------------------------------------------------------------------

std::uint64_t splitmix(std::uint64_t& s) {
  // The state moves by a fixed step and the result is a mix of it, so a starting value alone
  // determines the whole stream, and a caller that keeps s draws the next number with each call.
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Writer and verifier both derive a message's stream from here, so no payload has to be kept in
// memory. The thread goes in before the first mixing round and i after it, which keeps
// neighbouring threads and messages from sharing nearby states.
std::uint64_t message_seed(std::uint64_t seed, unsigned tid, std::uint64_t i) {
  std::uint64_t s = seed * 0x100000001B3ull + tid;
  s = splitmix(s) ^ i;
  return splitmix(s);
}

// The delta record of message i of thread tid: its bytes depend only on (seed, tid, i).
kardo::Link make_link(std::uint64_t seed, unsigned tid, std::uint64_t i, std::uint64_t size) {
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
  std::uint64_t s = message_seed(seed, tid, i);
  // Each random word supplies eight bytes, lowest first, and the last word is cut off: a size of
  // 10 takes all of the first word and two bytes of the second.
  for (std::size_t k = 0; k < value.size(); k += 8) {
    const std::uint64_t w = splitmix(s);
    for (std::size_t b = 0; b < 8 && k + b < value.size(); ++b) value[k + b] = static_cast<std::uint8_t>(w >> (8 * b));
  }
  const std::string key = "t" + std::to_string(tid) + "m" + std::to_string(i);
  return kardo::Link::set(kardo::IVec(kardo::Bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())),
                          kardo::IVec(std::move(value)));
}

// Draws the logarithm uniformly, so each doubling of size is about equally likely. With 8..300000,
// u = 0.5 gives the square root of 8 * 300001, that is 1549. lo must be above 0 for the logarithm
// to be finite.
std::uint64_t draw_size(std::uint64_t& rng, std::uint64_t lo, std::uint64_t hi) {
  // The top 53 bits over 2^53 fit a double exactly and keep u in [0, 1).
  const double u = static_cast<double>(splitmix(rng) >> 11) / 9007199254740992.0;
  const double l = std::log(static_cast<double>(lo)), h = std::log(static_cast<double>(hi) + 1.0);
  const auto n = static_cast<std::uint64_t>(std::exp(l + u * (h - l)));
  // Rounding in log and exp can land just outside the range, so the result is clamped.
  return std::min(std::max(n, lo), hi);
}

// ---- writer threads ------------------------------------------------------------------------

struct Rec {
  enum class Kind : std::uint8_t { Message, Aborted, Manifest, CanceledManifest };
  Kind kind;
  Lsn lsn;
  DiskPtr ptr;
  PageId pid;
  std::uint64_t i;
  std::uint64_t size;  // value size, or the peg of a manifest
};

// Lives in run_stress until all threads are joined. mu guards error and totals while the writers
// run; only the first error is kept, since later ones may just follow from it.
struct Shared {
  const StressOptions& o;
  lg::Log& log;
  std::mutex mu;
  std::string error;
  StressReport totals;
  void fail(const kardo::Error& e) {
    std::lock_guard lock(mu);
    if (error.empty()) error = e.display();
  }
};

// Writes messages begin..end-1 and appends to out a record for each finished reservation, which
// verify_one later replays. out belongs to this thread alone and needs no lock. An engine error
// ends this writer only; the others carry on.
void writer(Shared& sh, unsigned tid, std::uint64_t begin, std::uint64_t end, std::vector<Rec>& out) {
  const StressOptions& o = sh.o;
  // Sizes and abort choices come from their own stream: UINT64_MAX is never a message index, so it
  // cannot coincide with a payload's seed.
  std::uint64_t rng = message_seed(o.seed, tid, UINT64_MAX);
  StressReport local;
  // One message; returns its end LSN, or none when it was aborted.
  auto one = [&](std::uint64_t i) -> std::optional<std::optional<Lsn>> {
    const std::uint64_t size = draw_size(rng, o.min_size, o.max_size);
    const kardo::Link link = make_link(o.seed, tid, i, size);
    // Thread 3 with message 75000 gets page 3000075002. The message ranges of the threads do not
    // overlap, so no page is written twice.
    const PageId pid = 2 + tid * 1'000'000'000ull + i;
    // Pinned from the claim until the fragment is handed to the segment accountant, as
    // the page cache does: the accountant cannot deactivate the segment in between.
    kardo::Guard guard = kardo::pin();
    auto res = sh.log.reserve(kardo::pagecache::LogKind::Link, pid, link);
    if (!res) {
      sh.fail(res.error());
      return std::nullopt;
    }
    // Inclusive end of the reservation: LSN 1000 with length 50 ends at 1049. It is taken now
    // because complete and abort consume the reservation.
    const Lsn last = res->lsn() + static_cast<Lsn>(res->len()) - 1;
    const bool blob = res->pointer().is_blob();
    const bool abort = o.abort_every != 0 && splitmix(rng) % o.abort_every == 0;
    auto done = abort ? std::move(*res).abort() : std::move(*res).complete();
    if (!done) {
      sh.fail(done.error());
      return std::nullopt;
    }
    out.push_back({abort ? Rec::Kind::Aborted : Rec::Kind::Message, done->first, done->second, pid, i, size});
    if (!abort) {
      sh.log.iobufs()->sa_mark_link(pid, {0, done->first, done->second, static_cast<std::uint64_t>(last - done->first + 1)},
                                    guard);
    }
    if (abort) {
      ++local.aborted;
      // The outer optional is set and the inner one empty: an abort is a normal outcome, while an
      // empty outer one stops the writer.
      return std::optional<Lsn>{};
    }
    ++local.written;
    local.payload_bytes += size;
    local.blobs += blob ? 1 : 0;
    return std::optional<Lsn>{last};
  };

  std::uint64_t since_flush = 0;
  for (std::uint64_t i = begin; i < end;) {
    // With a period of 500 and begin 0, the first batch covers messages 499 to 506 and the next
    // starts at 999. The last message is never batched alone.
    if (o.batch_every != 0 && (i - begin) % o.batch_every == o.batch_every - 1 && i + 1 < end) {
      // A write batch: manifest first, up to 8 messages, then the manifest's peg.
      auto manifest = sh.log.reserve(kardo::pagecache::LogKind::Skip, kardo::pagecache::BATCH_MANIFEST_PAGE_ID,
                                     kardo::pagecache::BatchManifest{0});
      if (!manifest) {
        sh.fail(manifest.error());
        break;
      }
      const Lsn manifest_lsn = manifest->lsn();
      // Starts at the manifest's own LSN and stays there when no message of the batch completes,
      // which marks the batch as canceled below.
      Lsn peg = manifest_lsn;
      const std::uint64_t n = std::min<std::uint64_t>(8, end - i);
      bool ok = true;
      for (std::uint64_t k = 0; k < n; ++k) {
        auto r = one(i + k);
        if (!r) {
          ok = false;
          break;
        }
        if (*r) peg = std::max(peg, **r);
      }
      // Runs even after a failed message, so the manifest's reservation is still resolved and
      // recorded; ok is tested only afterwards.
      auto marked = std::move(*manifest).mark_writebatch(peg);
      if (!marked) {
        sh.fail(marked.error());
        break;
      }
      out.push_back({peg == manifest_lsn ? Rec::Kind::CanceledManifest : Rec::Kind::Manifest, marked->first,
                     marked->second, kardo::pagecache::BATCH_MANIFEST_PAGE_ID, i, static_cast<std::uint64_t>(peg)});
      if (peg != manifest_lsn) {
        ++local.batches;
        ++local.written;
      }
      if (!ok) break;
      i += n;
      since_flush += n;
    } else {
      if (!one(i)) break;
      ++i;
      ++since_flush;
    }
    // A batch adds up to eight at once and can step over the exact count, hence the comparison
    // with >=.
    if (o.flush_every != 0 && since_flush >= o.flush_every) {
      since_flush = 0;
      if (auto f = sh.log.flush(); !f) {
        sh.fail(f.error());
        break;
      }
    }
  }
  std::lock_guard lock(sh.mu);
  sh.totals.written += local.written;
  sh.totals.aborted += local.aborted;
  sh.totals.batches += local.batches;
  sh.totals.payload_bytes += local.payload_bytes;
  sh.totals.blobs += local.blobs;
}

// ---- verification --------------------------------------------------------------------------------

bool verify_one(Shared& sh, unsigned tid, const Rec& r) {
  using kardo::pagecache::logger::LogRead;
  const kardo::config::RunningConfig& rc = sh.log.config();
  // The segment follows from the LSN: with 524288-byte segments, LSN 1300000 lies in segment 2.
  const kardo::pagecache::SegmentNumber seg{static_cast<std::uint64_t>(r.lsn) / rc->segment_size};
  switch (r.kind) {
    case Rec::Kind::Message: {
      auto got = sh.log.read(r.pid, r.lsn, r.ptr);
      if (!got) return false;
      // The expected bytes are built again from the seed, so a record needs only the index and
      // size.
      const auto want = kardo::serialization::serialize(make_link(sh.o.seed, tid, r.i, r.size));
      const auto kind = r.ptr.is_blob() ? LogRead::Kind::Blob : LogRead::Kind::Inline;
      return got->kind == kind && got->payload == want && got->header.pid == r.pid;
    }
    case Rec::Kind::Aborted:
    case Rec::Kind::CanceledManifest: {
      // The slot stays in the log as a canceled message; an aborted blob's file is gone.
      auto got = lg::read_message(lg::FileReader(**rc.file), r.ptr.lid(), seg, rc);
      if (!got || got->kind != LogRead::Kind::Canceled) return false;
      if (r.ptr.is_blob()) {
        auto blob = kardo::pagecache::blob_io::read_blob(r.ptr.blob().lsn, rc.inner);
        // Only a missing file passes; a readable blob or another kind of error counts as a
        // mismatch.
        return !blob && blob.error().kind() == kardo::Error::Kind::Io &&
               blob.error().io_error().kind() == kardo::io::ErrorKind::NotFound;
      }
      return true;
    }
    case Rec::Kind::Manifest: {
      auto got = sh.log.read(r.pid, r.lsn, r.ptr);
      return got && got->kind == LogRead::Kind::BatchManifest && got->lsn == static_cast<Lsn>(r.size);
    }
  }
  return false;
}

}  // namespace

// ---- driver ------------------------------------------------------------------------------------------

StressReport run_stress(const StressOptions& o) {
  StressReport report;
  {
    auto config = kardo::config::Config().path(o.dir).segment_size(o.segment_size).flush_every_ms(std::nullopt);
    auto rc = kardo::config::build(config);
    if (!rc) {
      report.error = rc.error().display();
      return report;
    }
    auto log = lg::Log::start(*rc, kardo::pagecache::snapshot::Snapshot{});
    if (!log) {
      report.error = log.error().display();
      return report;
    }
    Shared sh{o, *log, {}, {}, {}};
    // Sized before the threads start, so the references handed to them stay valid.
    std::vector<std::vector<Rec>> recs(o.threads);

    const auto t0 = std::chrono::steady_clock::now();
    {
      std::vector<std::thread> threads;
      for (unsigned t = 0; t < o.threads; ++t) {
        // Neighbouring ranges share their bound, so none is lost to rounding: 10 messages on 3
        // threads split into 0..3, 3..6 and 6..10, ends excluded.
        const std::uint64_t begin = o.messages * t / o.threads, end = o.messages * (t + 1) / o.threads;
        threads.emplace_back(writer, std::ref(sh), t, begin, end, std::ref(recs[t]));
      }
      for (auto& t : threads) t.join();
    }
    // Part of the timed write phase. Verification follows even after an error and checks what was
    // recorded until then.
    if (auto f = sh.log.flush(); !f) sh.fail(f.error());
    const auto t1 = std::chrono::steady_clock::now();

    // Each thread touches only its own element, and the sums are taken after the join, so plain
    // integers suffice.
    std::vector<std::uint64_t> verified(o.threads, 0), mismatches(o.threads, 0);
    {
      std::vector<std::thread> threads;
      for (unsigned t = 0; t < o.threads; ++t) {
        threads.emplace_back([&, t] {
          for (const Rec& r : recs[t]) {
            ++verified[t];
            if (!verify_one(sh, t, r)) ++mismatches[t];
          }
        });
      }
      for (auto& t : threads) t.join();
    }
    const auto t2 = std::chrono::steady_clock::now();

    report = sh.totals;
    report.error = sh.error;
    for (unsigned t = 0; t < o.threads; ++t) {
      report.verified += verified[t];
      report.mismatches += mismatches[t];
    }
    report.write_seconds = std::chrono::duration<double>(t1 - t0).count();
    report.verify_seconds = std::chrono::duration<double>(t2 - t1).count();
  }
  return report;
}

}  // namespace kardo_logtool
