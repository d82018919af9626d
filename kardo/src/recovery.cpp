// Recovery: the log iterator, the segment-header scan, the tail check, applying the
// log to the snapshot, zeroing the torn tail, persisting.
//
// Sections: error classification; LogIter; header scan; read_snapshot_or_default and
// roll_forward.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/fatal.hpp"
#include "kardo/pagetable.hpp"
#include "kardo/recovery.hpp"
#include "kardo/threadpool.hpp"

namespace kardo::pagecache {

namespace {
constexpr std::string_view kIterTarget = "kardo::pagecache::iterator";
constexpr std::string_view kSnapTarget = "kardo::pagecache::snapshot";

// True for an error that means "the log is torn here": a short read at the end of the
// file or a format finding of a message. Anything else (EIO, ENOMEM, ...) must fail the
// open, and so must a damaged blob file behind an intact message: its message was
// written after the blob was durable, so cutting the log there would destroy later
// durable messages.
bool is_tear(const Error& e) {
  if (e.kind() == Error::Kind::Corruption) return !(e.at() && e.at()->is_blob());
  if (e.kind() == Error::Kind::Io) return e.io_error().kind() == io::ErrorKind::UnexpectedEof;
  return false;
}

Error io_err(const io::IoError& e) { return Error::io(e); }
}  // namespace

// ---- LogIter ------------------------------------------------------------------------------

namespace iterator {

using logger::LogRead;

Result<void> LogIter::read_segment() {
  const std::uint64_t seg = config->segment_size;
  if (remaining_segments.empty()) {
    return std::unexpected(Error::io(io::IoError::custom(io::ErrorKind::UnexpectedEof,
                                                         "no segments remaining to iterate over")));
  }
  auto [lsn, offset] = *remaining_segments.begin();
  if (max_lsn && lsn > *max_lsn) {
    return std::unexpected(Error::io(io::IoError::custom(
        io::ErrorKind::UnexpectedEof, "next segment is above our configured max_lsn")));
  }
  const Lsn cur = cur_lsn.value_or(0);
  if (lsn + static_cast<Lsn>(seg) < cur) {
    fatal("caller is responsible for providing segments that contain the initial cur_lsn value or higher");
  }
  REGISTRO_TRACE(kIterTarget, "LogIter::read_segment lsn: {} cur_lsn: {}", lsn, cur);
  auto header = logger::read_segment_header(**config.file, offset);
  if (!header) return std::unexpected(std::move(header.error()));
  if (offset % seg != 0) {
    REGISTRO_DEBUG(kIterTarget, "segment offset not divisible by segment length");
    return std::unexpected(Error::corruption());
  }
  if (header->lsn % static_cast<Lsn>(seg) != 0) {
    REGISTRO_DEBUG(kIterTarget,
                    "expected a segment header lsn that is divisible by the segment_size ({}) "
                    "instead it was {}", seg, header->lsn);
    return std::unexpected(Error::corruption());
  }
  if (header->lsn != lsn) {
    REGISTRO_DEBUG(kIterTarget, "segment header lsn ({}) != expected lsn ({})", header->lsn, lsn);
    return std::unexpected(Error::corruption());
  }
  REGISTRO_TRACE(kIterTarget, "read segment header {}", header->debug());
  std::vector<std::uint8_t> buf(seg, 0);
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = (**config.file).pread(std::span(buf).subspan(got), offset + got);
    if (!n) return std::unexpected(io_err(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  REGISTRO_TRACE(kIterTarget, "setting stored segment buffer length to {} after read", got);
  buf.resize(got);
  cur_lsn = lsn + static_cast<Lsn>(SEG_HEADER_LEN);
  if (resume_at && *resume_at > *cur_lsn && *resume_at < lsn + static_cast<Lsn>(seg - RED_ZONE_LEN)) {
    cur_lsn = *resume_at;
  }
  loaded_segment.emplace(std::move(buf), offset);
  remaining_segments.erase(lsn);
  return {};
}

std::optional<LogItem> LogIter::next() {
  const std::uint64_t seg = config->segment_size;
  for (;;) {
    const Lsn cur = cur_lsn.value_or(0);
    if (cur < 0) fatal("LogIter::next: negative cur_lsn");
    const Lsn seg_start = cur - cur % static_cast<Lsn>(seg);
    if (cur < seg_start + static_cast<Lsn>(SEG_HEADER_LEN) ||
        cur > seg_start + static_cast<Lsn>(seg) - static_cast<Lsn>(RED_ZONE_LEN)) {
      loaded_segment.reset();
    }
    if (!loaded_segment) {
      auto r = read_segment();
      if (!r) {
        REGISTRO_DEBUG(kIterTarget, "unable to load new segment: {}", r.error().debug());
        if (!is_tear(r.error())) io_error = std::move(r.error());
        return std::nullopt;
      }
    }
    const Lsn lsn = *cur_lsn;
    if (max_lsn && lsn > *max_lsn) {
      REGISTRO_DEBUG(kIterTarget, "hit max_lsn {} in iterator, stopping", *max_lsn);
      return std::nullopt;
    }
    const LogOffset lid = loaded_segment->offset + static_cast<std::uint64_t>(lsn) % seg;
    auto read = logger::read_message(*loaded_segment, lid,
                                     SegmentNumber{static_cast<std::uint64_t>(lsn) / seg}, config);
    if (!read) {
      REGISTRO_DEBUG(kIterTarget,
                      "failed to read log message at lid {} with expected lsn {} during iteration: {}",
                      lid, lsn, read.error().debug());
      if (!is_tear(read.error())) io_error = std::move(read.error());
      return std::nullopt;
    }
    switch (read->kind) {
      case LogRead::Kind::Inline:
        REGISTRO_TRACE(kIterTarget, "read inline flush with header {} in LogIter::next",
                        read->header.debug());
        cur_lsn = lsn + read->inline_len;
        return LogItem{log_kind_from(read->header.kind), read->header.pid, lsn,
                       disk_pointer::DiskPtr::new_inline(lid), read->inline_len};
      case LogRead::Kind::Blob:
        REGISTRO_TRACE(kIterTarget, "read blob flush in LogIter::next");
        cur_lsn = lsn + read->inline_len;
        return LogItem{log_kind_from(read->header.kind), read->header.pid, lsn,
                       disk_pointer::DiskPtr::new_blob(lid, read->lsn), read->inline_len};
      case LogRead::Kind::Canceled:
        REGISTRO_TRACE(kIterTarget, "read zeroed in LogIter::next");
        cur_lsn = lsn + read->inline_len;
        continue;
      case LogRead::Kind::Cap:
        REGISTRO_TRACE(kIterTarget, "read cap in LogIter::next");
        loaded_segment.reset();
        continue;
      case LogRead::Kind::Corrupted:
        REGISTRO_TRACE(kIterTarget, "read corrupted msg in LogIter::next as lid {} lsn {}", lid, lsn);
        if (skip_corrupted) {
          loaded_segment.reset();
          continue;
        }
        return std::nullopt;
      case LogRead::Kind::DanglingBlob:
        REGISTRO_DEBUG(kIterTarget, "encountered dangling blob pointer at lsn {} ptr {}", lsn, read->lsn);
        cur_lsn = lsn + read->inline_len;
        continue;
      case LogRead::Kind::BatchManifest:
        if (max_lsn && read->lsn > *max_lsn) {
          REGISTRO_DEBUG(kIterTarget,
                          "cutting recovery short due to torn batch. required stable lsn: {} "
                          "actual max possible lsn: {}", read->lsn, *max_lsn);
          return std::nullopt;
        }
        cur_lsn = lsn + read->inline_len;
        continue;
    }
  }
}

}  // namespace iterator

// ---- header scan --------------------------------------------------------------------------

namespace snapshot {

namespace {
using HeaderFound = Result<std::optional<std::pair<LogOffset, logger::SegmentHeader>>>;

// The highest LSN a segment may start at: two segments below the end of the range.
Lsn max_segment_lsn(std::uint64_t segment_size) {
  return std::numeric_limits<Lsn>::max() - 2 * static_cast<Lsn>(segment_size);
}

HeaderFound fetch(std::uint64_t idx, Lsn min, const config::RunningConfig& config) {
  const LogOffset lid = idx * config->segment_size;
  auto header = logger::read_segment_header(**config.file, lid);
  if (!header) {
    if (is_tear(header.error())) return std::nullopt;
    return std::unexpected(std::move(header.error()));
  }
  REGISTRO_TRACE(kIterTarget, "SA scanned header at lid {} during startup: {}", lid, header->debug());
  if (header->ok && header->lsn >= min) {
    // The log never comes near the end of the LSN range; a valid checksum over such a
    // number is damage, and the segment arithmetic after it would overflow.
    if (header->lsn > max_segment_lsn(config->segment_size)) {
      registro::error(kIterTarget, "segment header at lid {} has impossible LSN {}", lid, header->lsn);
      return std::unexpected(Error::corruption());
    }
    return std::make_pair(lid, *header);
  }
  REGISTRO_TRACE(kIterTarget, "not using segment at lid {}, ok: {} lsn: {} min lsn: {}", lid,
                  header->ok, header->lsn, min);
  return std::nullopt;
}

struct Scan {
  std::map<Lsn, LogOffset> ordering;
  Lsn max_header_stable_lsn = 0;
};

// Header reads shared between the opening thread and the IO pool: runs of contiguous
// segments are taken from a counter by whoever comes first, so the opening thread
// never waits for a pool thread that has not woken up yet (on a busy machine that wait
// cost more than reading every header itself), while the reads of an uncached file
// still overlap. A job that finds no run left ends without touching anything else.
constexpr std::uint64_t kHeadersPerRun = 8;
constexpr std::uint64_t kHeaderJobs = 4;
// The opener reads the first run alone and asks the pool for help only when that took
// longer than this, i.e. the headers come from the device rather than the OS cache:
// waking a pool thread costs the opener its core on a busy machine (the woken thread
// takes it), milliseconds, where a run of cached headers takes microseconds.
constexpr std::chrono::microseconds kCachedRunTime{200};

struct HeaderReads {
  std::uint64_t segments = 0;
  std::uint64_t runs = 0;
  Lsn min = 0;
  std::optional<config::RunningConfig> config;  // dropped by the opener once all runs are done
  std::vector<std::optional<HeaderFound>> found;
  std::atomic<std::uint64_t> next_run{0};
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t done_runs = 0;  // under mu

  // Reads runs until none is left, or `limit` of them.
  void work(std::uint64_t limit = UINT64_MAX) {
    for (std::uint64_t taken = 0; taken < limit; ++taken) {
      const std::uint64_t run = next_run.fetch_add(1, std::memory_order_relaxed);
      if (run >= runs) return;
      const std::uint64_t hi = std::min(segments, (run + 1) * kHeadersPerRun);
      try {
        for (std::uint64_t i = run * kHeadersPerRun; i < hi; ++i) found[i] = fetch(i, min, *config);
      } catch (...) {
        // Counted as done all the same: the slots left empty stop the opener below.
      }
      {
        std::lock_guard lock(mu);
        ++done_runs;
      }
      cv.notify_all();
    }
  }
};

Result<Scan> scan_segment_headers(const config::RunningConfig& config, Lsn min) {
  auto len = (**config.file).len();
  if (!len) return std::unexpected(io_err(len.error()));
  const std::uint64_t seg = config->segment_size;
  const std::uint64_t n = *len / seg + ((*len % seg) >= SEG_HEADER_LEN ? 1 : 0);
  REGISTRO_TRACE(kIterTarget, "file len: {} segment len {} segments: {}", *len, seg, n);
  auto reads = std::make_shared<HeaderReads>();
  reads->segments = n;
  reads->runs = (n + kHeadersPerRun - 1) / kHeadersPerRun;
  reads->min = min;
  reads->config = config;
  reads->found.resize(n);
  const auto first_start = std::chrono::steady_clock::now();
  reads->work(1);
  if (std::chrono::steady_clock::now() - first_start > kCachedRunTime) {
    for (std::uint64_t j = 1; j < std::min(kHeaderJobs, reads->runs); ++j) {
      auto sent = threadpool::submit([reads] { reads->work(); });
      if (!sent) {
        return std::unexpected(Error::io(io::IoError::custom(io::ErrorKind::Other,
                                                             "failed to submit a header read")));
      }
    }
  }
  reads->work();
  {
    std::unique_lock lock(reads->mu);
    reads->cv.wait(lock, [&] { return reads->done_runs == reads->runs; });
    // Every run is done, so no job reads the configuration any more: the file (and its
    // lock) must not live on in a job the pool has not dropped yet.
    reads->config.reset();
  }
  Scan out;
  out.max_header_stable_lsn = min;
  std::optional<Error> failed;
  for (std::optional<HeaderFound>& slot : reads->found) {
    if (!slot) fatal("thread pool should not crash");
    HeaderFound& got = *slot;
    if (!got) {
      if (!failed) failed = std::move(got.error());
      continue;
    }
    if (!got.value()) continue;
    const auto& [lid, header] = *got.value();
    auto [it, fresh] = out.ordering.emplace(header.lsn, lid);
    if (!fresh) {
      registro::error(kIterTarget,
                      "duplicate segment LSN {} detected at both {} and {}, one should have been "
                      "zeroed out during recovery", header.lsn, it->second, lid);
      if (!failed) failed = Error::corruption();
      continue;
    }
    out.max_header_stable_lsn = std::max(out.max_header_stable_lsn, header.max_stable_lsn);
  }
  if (failed) return std::unexpected(std::move(*failed));
  REGISTRO_DEBUG(kIterTarget, "ordering before clearing tears: {} segments, max_header_stable_lsn: {}",
                  out.ordering.size(), out.max_header_stable_lsn);
  return out;
}

Result<void> write_zeros(const config::RunningConfig& config, LogOffset at, std::uint64_t count) {
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  while (count > 0) {
    const std::size_t n = std::min<std::uint64_t>(count, zeros.size());
    auto w = (**config.file).pwrite(std::span(zeros.data(), n), at);
    if (!w) return std::unexpected(io_err(w.error()));
    if (*w == 0) {
      return std::unexpected(Error::io(io::IoError::custom(io::ErrorKind::WriteZero, "failed to write whole buffer")));
    }
    at += *w;
    count -= *w;
  }
  return {};
}

Result<void> sync(const config::RunningConfig& config) {
  auto s = (**config.file).sync_all();
  if (!s) return std::unexpected(io_err(s.error()));
  return {};
}

// Every page id above a snapshot's table was allocated by a message of the log after
// it, and a message takes at least this many bytes of the log file. The margin covers
// allocations whose message was never written.
constexpr std::uint64_t kMinMessageLen = 8;
constexpr std::uint64_t kPidMargin = 1024;

Result<void> apply_item(Snapshot& snap, const iterator::LogItem& item, Lsn max_lsn, std::uint64_t pid_bound) {
  const auto& [kind, pid, lsn, ptr, size] = item;
  REGISTRO_TRACE(kSnapTarget, "in advance_snapshot looking at item with pid {} lsn {} ptr {}", pid, lsn,
                  ptr.debug());
  if (lsn < snap.stable_lsn.value_or(-1)) return {};
  if (lsn >= max_lsn) {
    registro::error(kSnapTarget, "lsn {} >= iter max_lsn {}", lsn, max_lsn);
    return std::unexpected(Error::corruption());
  }
  // A page id beyond any table the engine could build, or beyond what the log file can
  // have allocated, is damage, not an allocation.
  if (!pagetable::pid_in_range(pid) || pid >= pid_bound) {
    registro::error(kSnapTarget, "page id {} in the log is out of range", pid);
    return std::unexpected(Error::corruption());
  }
  const std::size_t old_len = snap.pt.size();
  if (pid >= old_len) snap.pt.resize(pid + 1);
  switch (kind) {
    case LogKind::Replace:
      snap.pt.set_present(pid, {lsn, ptr, size});
      return {};
    case LogKind::Link: {
      if (snap.pt.is_present(pid)) {
        const auto frags = snap.pt.fragments(pid);
        if (frags.back().lsn >= lsn) return {};
        if (frags.size() - 1 >= 254) {
          registro::error(kSnapTarget, "page {} has more delta fragments than a snapshot holds", pid);
          return std::unexpected(Error::corruption());
        }
        snap.pt.append_delta(pid, {lsn, ptr, size});
        return {};
      }
      if (pid >= old_len) {
        if (snap.pt.kind(snap.pt.size() - 1) != PageStates::Kind::Uninitialized) {
          registro::error(kSnapTarget, "expected previous page state to be uninitialized");
          return std::unexpected(Error::corruption());
        }
        snap.pt.resize(old_len);
      }
      return {};
    }
    case LogKind::Free:
      snap.pt.set_free(pid, lsn, ptr);
      return {};
    default:
      registro::error(kSnapTarget, "unexpected messagekind in snapshot application for pid {}: {}", pid,
                      log_kind_name(kind));
      return std::unexpected(Error::corruption());
  }
}
}  // namespace

Snapshot trimmed(Snapshot snapshot) {
  while (!snapshot.pt.empty() && snapshot.pt.kind(snapshot.pt.size() - 1) == PageStates::Kind::Uninitialized) {
    snapshot.pt.pop_back();
  }
  return snapshot;
}

Result<Snapshot> read_snapshot_or_default(const config::RunningConfig& config) {
  auto read = read_newest_snapshot(config);
  if (!read) return std::unexpected(std::move(read.error()));
  // Moved out, not copied: the page table of a large database is a long vector.
  Snapshot snap = std::move(*read).value_or(Snapshot{});
  const std::optional<Lsn> old_stable = snap.stable_lsn;
  return roll_forward(config, std::move(snap), old_stable);
}

Result<Snapshot> roll_forward(const config::RunningConfig& config, Snapshot snap,
                              std::optional<Lsn> old_stable) {
  const std::uint64_t seg = config->segment_size;
  const Lsn S = static_cast<Lsn>(seg);
  const Lsn min = config->normalize(snap.stable_lsn.value_or(0));

  auto scan = scan_segment_headers(config, min);
  if (!scan) return std::unexpected(std::move(scan.error()));
  const auto& ordering = scan->ordering;

  // Where the intact log ends: walk the run of consecutive segments from the tail start.
  const Lsn tail_start = std::max<Lsn>(0, scan->max_header_stable_lsn - scan->max_header_stable_lsn % S);
  std::map<Lsn, LogOffset> tail;
  std::optional<Lsn> missing;
  for (Lsn expect = tail_start;; expect += S) {
    auto it = ordering.find(expect);
    if (it == ordering.end()) {
      if (ordering.upper_bound(expect) != ordering.end() || expect == tail_start) {
        REGISTRO_DEBUG(kIterTarget, "failed to find expected segment at lsn {}, tear detected", expect);
        missing = expect;
      }
      break;
    }
    tail.insert(*it);
  }
  REGISTRO_DEBUG(kIterTarget, "in clean_tail_tears, found missing item in tail: {} and we'll scan {} segments above lowest lsn {}",
                  missing ? std::to_string(*missing) : "None", tail.size(), tail_start);
  // The walks begin at the snapshot's stable LSN, not at its segment's first message:
  // after a clean close that is where the log ends, and re-reading (and checking) the
  // whole segment before it took most of an open with nothing written since.
  const std::optional<Lsn> resume_at = snap.stable_lsn;
  iterator::LogIter tail_iter{missing, std::nullopt, std::nullopt, config, tail, false, std::nullopt, resume_at};
  while (tail_iter.next()) {
  }
  if (tail_iter.io_error) return std::unexpected(std::move(*tail_iter.io_error));
  if (!ordering.empty() && !tail_iter.cur_lsn) {
    // Usable segments exist but none lies where the log must continue: refuse rather
    // than zero segments whose messages were already stable.
    registro::error(kSnapTarget, "no usable segment at the log's tail start {}", tail_start);
    return std::unexpected(Error::corruption());
  }
  const Lsn intact_end = tail_iter.cur_lsn.value_or(0) - 1;
  REGISTRO_DEBUG(kIterTarget, "filtering out segments after detected tear at {}", intact_end);

  // Apply the log after the snapshot up to the intact end, item by item as the iterator
  // yields them. After a failed application the rest is only read, so that an I/O
  // failure of the log still wins over the finding, as when reading came first.
  auto log_len = (**config.file).len();
  if (!log_len) return std::unexpected(io_err(log_len.error()));
  const std::uint64_t pid_bound = snap.pt.size() + *log_len / kMinMessageLen + kPidMargin;
  iterator::LogIter iter{intact_end, std::nullopt, std::nullopt, config, ordering, true, std::nullopt, resume_at};
  std::optional<Error> apply_failed;
  while (auto item = iter.next()) {
    if (apply_failed) continue;
    auto applied = apply_item(snap, *item, intact_end, pid_bound);
    if (!applied) apply_failed = std::move(applied.error());
  }
  if (iter.io_error) return std::unexpected(std::move(*iter.io_error));
  if (apply_failed) return std::unexpected(std::move(*apply_failed));

  // Where the log ends; the zeroing below only runs once nothing can fail before it for
  // a reason other than a failed write.
  std::optional<std::pair<LogOffset, std::uint64_t>> zero_tail;
  const std::optional<Lsn> c = iter.cur_lsn;
  if (!c || (!snap.stable_lsn && *c <= 0)) {
    if (!snap.stable_lsn && !(snap == Snapshot{})) {
      registro::error(kSnapTarget, "expected snapshot to be Snapshot::default");
      return std::unexpected(Error::corruption());
    }
  } else {
    const Lsn progress = *c % S;
    Lsn fresh_stable = *c;
    std::optional<LogOffset> active;
    if (progress < static_cast<Lsn>(SEG_HEADER_LEN) && !(progress == 0 && !iter.loaded_segment)) {
      registro::error(kSnapTarget, "expected segment progress {} to be above SEG_HEADER_LEN or == 0, cur_lsn: {}",
                      progress, *c);
      return std::unexpected(Error::corruption());
    }
    if (progress + static_cast<Lsn>(RED_ZONE_LEN) >= S) {
      fresh_stable = *c - progress + S;
      REGISTRO_TRACE(kSnapTarget, "bumping snapshot.stable_lsn to {}", fresh_stable);
    } else if (iter.loaded_segment) {
      const LogOffset b = iter.loaded_segment->offset;
      zero_tail.emplace(b + static_cast<std::uint64_t>(progress), seg - static_cast<std::uint64_t>(progress));
      active = b;
    }
    if (fresh_stable < snap.stable_lsn.value_or(0)) {
      registro::error(kSnapTarget,
                      "unexpected corruption encountered in storage snapshot file. stable lsn {} "
                      "should be >= snapshot.stable_lsn {}", fresh_stable, snap.stable_lsn.value_or(0));
      return std::unexpected(Error::corruption());
    }
    snap.stable_lsn = fresh_stable;
    snap.active_segment = active;
  }
  if ((!snap.stable_lsn && old_stable) || (snap.stable_lsn && old_stable && *snap.stable_lsn < *old_stable)) {
    registro::error(kSnapTarget, "unexpected corruption encountered in storage snapshot file");
    return std::unexpected(Error::corruption());
  }

  // From here on files change.
  if (zero_tail) {
    // Zeroing past the end of the file would only grow it.
    auto flen = (**config.file).len();
    if (!flen) return std::unexpected(io_err(flen.error()));
    const std::uint64_t end = std::min<std::uint64_t>(*flen, zero_tail->first + zero_tail->second);
    zero_tail->second = end > zero_tail->first ? end - zero_tail->first : 0;
    // The applying pass read this segment just now: when the bytes to zero are zero
    // already (the usual case after a clean close), the write and its sync are skipped.
    const BasedBuf& read = *iter.loaded_segment;
    const std::uint64_t from = zero_tail->first - read.offset;
    if (from + zero_tail->second <= read.buf.size() &&
        std::all_of(read.buf.begin() + static_cast<std::ptrdiff_t>(from),
                    read.buf.begin() + static_cast<std::ptrdiff_t>(from + zero_tail->second),
                    [](std::uint8_t b) { return b == 0; })) {
      zero_tail->second = 0;
    }
  }
  if (zero_tail && zero_tail->second > 0) {
    REGISTRO_DEBUG(kSnapTarget, "zeroing the end of the recovered segment between lids {} and {}",
                    zero_tail->first, zero_tail->first + zero_tail->second);
    auto z = write_zeros(config, zero_tail->first, zero_tail->second);
    if (!z) return std::unexpected(std::move(z.error()));
    auto s = sync(config);
    if (!s) return std::unexpected(std::move(s.error()));
  }
  snap = trimmed(std::move(snap));
  if (snap.stable_lsn && (!old_stable || *snap.stable_lsn > *old_stable)) {
    // The snapshot vouches for every message below its stable LSN, and the next open
    // starts reading there: those messages must be on disk first. After a kill they may
    // lie only in the OS cache, and a power cut would then take them from under it.
    if (!(zero_tail && zero_tail->second > 0) && !config->temporary) {
      auto s = sync(config);
      if (!s) return std::unexpected(std::move(s.error()));
    }
    auto w = write_snapshot(snap, config);
    if (!w) return std::unexpected(std::move(w.error()));
  }
  for (const auto& [lsn, lid] : iter.remaining_segments) {
    REGISTRO_DEBUG(kSnapTarget, "zeroing torn segment at lsn {} lid {}", lsn, lid);
    auto z = write_zeros(config, lid, seg);
    if (!z) return std::unexpected(std::move(z.error()));
    if (!config->temporary) {
      auto s = sync(config);
      if (!s) return std::unexpected(std::move(s.error()));
    }
  }
  if (snap.stable_lsn) {
    auto g = blob_io::gc_blobs(config.inner, *snap.stable_lsn);
    if (!g) return std::unexpected(std::move(g.error()));
  }
  return snap;
}

}  // namespace snapshot
}  // namespace kardo::pagecache
