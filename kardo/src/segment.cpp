// Segment accounting and cleaning.
//
// Sections: segment transitions, cleaner, start, next, link/replace accounting,
// stabilize, cleaning and freeing, truncation jobs.

#include "kardo/segment.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/fatal.hpp"
#include "kardo/parallel_io.hpp"
#include "kardo/snapshot.hpp"
#include "kardo/threadpool.hpp"

namespace kardo::pagecache {

}  // namespace kardo::pagecache

namespace kardo::pagecache::segment {
namespace {

constexpr const char* kTarget = "kardo::pagecache::segment";
std::unexpected<Error> io_err(io::IoError e) { return std::unexpected(Error::io(std::move(e))); }

template <class C>
std::string set_debug(const C& c) {
  std::string s = "{";
  bool first = true;
  for (const auto& x : c) {
    s += fmt::format("{}{}", first ? "" : ", ", x);
    first = false;
  }
  return s + "}";
}

// True when the `n` bytes of the log at `base` all read as zero; a failed read counts
// as not zero (the caller then zeroes them).
bool reads_as_zero(fs::File& file, LogOffset base, std::uint64_t n) {
  constexpr std::size_t kChunk = 64 * 1024;
  static const std::vector<std::uint8_t> zeros(kChunk, 0);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunk)));
  for (std::uint64_t at = 0; at < n;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n - at, kChunk));
    if (!parallel_io::pread_exact(file, std::span(buf.data(), k), base + at)) return false;
    if (std::memcmp(buf.data(), zeros.data(), k) != 0) return false;  // vectorised, unlike a byte loop
    at += k;
  }
  return true;
}

// File truncations run in submission order on one thread of their own, not on the IO
// pool: `next` waits for a truncation while holding the accountant's mutex, and every
// pool worker may be a write job blocked on that mutex, so a pool job could never run
// (a deadlock seen under load); and two truncations running at once could finish out of
// order and leave the file longer than the tip.
Result<void> run_truncation(std::move_only_function<void()> job) {
  struct Lane {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::move_only_function<void()>> jobs;
    bool started = false;
  };
  static Lane* lane = new Lane();  // lives until the process ends, like the IO pool
  std::lock_guard lock(lane->mu);
  if (!lane->started) {
    try {
      std::thread([] {
        while (true) {
          std::move_only_function<void()> next;
          {
            std::unique_lock l(lane->mu);
            lane->cv.wait(l, [] { return !lane->jobs.empty(); });
            next = std::move(lane->jobs.front());
            lane->jobs.pop_front();
          }
          next();
        }
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(Error::reportable_bug(std::string("failed to start the truncation thread: ") + e.what()));
    }
    lane->started = true;
  }
  lane->jobs.push_back(std::move(job));
  lane->cv.notify_one();
  return {};
}

}  // namespace

// ---- segment transitions ----------------------------------------------------------------

void Segment::free_to_active(Lsn lsn) {
  REGISTRO_TRACE(kTarget, "setting Segment to Active with new lsn {}", lsn);
  if (!is_free()) fatal("assertion failed: self.is_free()");
  Active a;
  a.lsn = lsn;
  v = std::move(a);
}

Result<std::unordered_set<Lsn>> Segment::active_to_inactive(Lsn lsn, const config::Config& config) {
  REGISTRO_TRACE(kTarget, "setting Segment with lsn {} to Inactive", this->lsn());
  auto* a = std::get_if<Active>(&v);
  if (a == nullptr) fatal(fmt::format("called active_to_inactive on {}", debug()));
  if (lsn < a->lsn) fatal("assertion failed: lsn >= active.lsn");
  for (Lsn blob : a->deferred_rm_blob) {
    REGISTRO_TRACE(kTarget, "removing blob {} while transitioning segment lsn {} to Inactive",
                    blob, a->lsn);
    blob_io::remove_blob(blob, config);
  }
  if (a->deferred_replaced_rss > a->rss) fatal("active_to_inactive: rss would go below 0");
  Inactive in;
  in.lsn = a->lsn;
  in.rss = a->rss - a->deferred_replaced_rss;
  in.max_pids = a->pids.size();
  in.pids = std::move(a->pids);
  in.pids.erase_all(a->deferred_replaced_pids);
  in.pids.release_filter();
  in.replaced_pids = a->deferred_replaced_pids.size();
  in.latest_replacement_lsn = a->latest_replacement_lsn;
  std::unordered_set<Lsn> out = std::move(a->can_free_upon_deactivation);
  v = std::move(in);
  return out;
}

std::vector<PageId> Segment::inactive_to_draining(Lsn lsn) {
  REGISTRO_TRACE(kTarget, "setting Segment with lsn {} to Draining", this->lsn());
  auto* in = std::get_if<Inactive>(&v);
  if (in == nullptr) fatal(fmt::format("called inactive_to_draining on {}", debug()));
  if (lsn < in->lsn) fatal("assertion failed: lsn >= inactive.lsn");
  std::vector<PageId> pids = in->pids.to_vector();
  v = Draining{in->lsn, in->max_pids, in->replaced_pids, in->latest_replacement_lsn};
  return pids;
}

Lsn Segment::draining_to_free(Lsn lsn) {
  REGISTRO_TRACE(kTarget, "setting Segment with lsn {} to Free", this->lsn());
  auto* d = std::get_if<Draining>(&v);
  if (d == nullptr) fatal(fmt::format("called draining_to_free on {}", debug()));
  if (lsn < d->lsn) fatal("assertion failed: lsn >= old_lsn");
  const Lsn latest = d->latest_replacement_lsn;
  v = Free{d->lsn};
  return latest;
}

void Segment::defer_free_lsn(Lsn lsn) {
  auto* a = std::get_if<Active>(&v);
  if (a == nullptr) fatal(fmt::format("called defer_free_lsn on segment {}", debug()));
  a->can_free_upon_deactivation.insert(lsn);
}

void Segment::insert_pid(PageId pid, Lsn lsn, std::uint64_t size) {
  auto* a = std::get_if<Active>(&v);
  if (a == nullptr) fatal(fmt::format("called insert_pid on {}", debug()));
  if (lsn != a->lsn) {
    fatal(fmt::format("insert_pid specified lsn {} for pid {} in segment {}", lsn, pid, debug()));
  }
  a->pids.insert(pid);
  a->rss += size;
}

void Segment::remove_pid(PageId pid, Lsn r, std::uint64_t size) {
  if (auto* a = std::get_if<Active>(&v)) {
    if (a->lsn > r) fatal("assertion failed: active.lsn <= replacement_lsn");
    if (a->lsn != r) a->deferred_replaced_pids.insert(pid);
    a->deferred_replaced_rss += size;
    a->latest_replacement_lsn = std::max(a->latest_replacement_lsn, r);
  } else if (auto* in = std::get_if<Inactive>(&v)) {
    if (in->lsn > r) fatal("assertion failed: *lsn <= replacement_lsn");
    if (in->lsn != r) {
      // Read only when the segment is drained: a replace (one per segment of the page's
      // fragments) notes it rather than searching a mostly cold array.
      in->pids.erase_later(pid);
      in->replaced_pids += 1;
    }
    if (size > in->rss) fatal("remove_pid: rss would go below 0");
    in->rss -= size;
    in->latest_replacement_lsn = std::max(in->latest_replacement_lsn, r);
  } else if (auto* d = std::get_if<Draining>(&v)) {
    if (d->lsn > r) fatal("assertion failed: *lsn <= replacement_lsn");
    if (d->lsn != r) d->replaced_pids += 1;
    d->latest_replacement_lsn = std::max(d->latest_replacement_lsn, r);
  } else {
    fatal(fmt::format("called remove pid {} on Segment::Free", pid));
  }
}

Result<void> Segment::remove_blob(Lsn blob_lsn, const config::Config& config) {
  if (auto* a = std::get_if<Active>(&v)) {
    a->deferred_rm_blob.insert(blob_lsn);
  } else if (is_inactive() || is_draining()) {
    REGISTRO_TRACE(kTarget,
                    "directly removing blob {} that was referred-to in a segment that has already "
                    "been marked as Inactive or Draining.",
                    blob_lsn);
    blob_io::remove_blob(blob_lsn, config);
  } else {
    fatal("remove_blob called on a Free Segment");
  }
  return {};
}

Lsn Segment::lsn() const {
  if (const auto* a = std::get_if<Active>(&v)) return a->lsn;
  if (const auto* in = std::get_if<Inactive>(&v)) return in->lsn;
  if (const auto* d = std::get_if<Draining>(&v)) return d->lsn;
  fatal("called lsn on Segment::Free");
}

std::string Segment::debug() const {
  if (const auto* f = std::get_if<Free>(&v)) {
    return fmt::format("Free(Free {{ previous_lsn: {} }})",
                       f->previous_lsn ? fmt::format("Some({})", *f->previous_lsn) : "None");
  }
  if (const auto* a = std::get_if<Active>(&v)) {
    return fmt::format(
        "Active(Active {{ lsn: {}, rss: {}, deferred_replaced_rss: {}, deferred_replaced_pids: {}, "
        "pids: {}, latest_replacement_lsn: {}, can_free_upon_deactivation: {}, deferred_rm_blob: "
        "{} }})",
        a->lsn, a->rss, a->deferred_replaced_rss, set_debug(a->deferred_replaced_pids.to_vector()),
        set_debug(a->pids.to_vector()), a->latest_replacement_lsn, set_debug(a->can_free_upon_deactivation),
        set_debug(a->deferred_rm_blob));
  }
  if (const auto* in = std::get_if<Inactive>(&v)) {
    return fmt::format(
        "Inactive(Inactive {{ lsn: {}, rss: {}, pids: {}, max_pids: {}, replaced_pids: {}, "
        "latest_replacement_lsn: {} }})",
        in->lsn, in->rss, set_debug(in->pids.to_vector()), in->max_pids, in->replaced_pids,
        in->latest_replacement_lsn);
  }
  const auto& d = std::get<Draining>(v);
  return fmt::format(
      "Draining(Draining {{ lsn: {}, max_pids: {}, replaced_pids: {}, latest_replacement_lsn: {} }})",
      d.lsn, d.max_pids, d.replaced_pids, d.latest_replacement_lsn);
}

// ---- cleaner ---------------------------------------------------------------------------------

void SegmentCleaner::add_pids(LogOffset segment_start, std::vector<PageId> pids) {
  // A draining segment hands over its pages in order already (sorting them again cost
  // every open a few million instructions for the segments it queues).
  if (std::adjacent_find(pids.begin(), pids.end(), std::greater_equal<>()) != pids.end()) {
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  }
  std::lock_guard lock(mu_);
  if (!inner_.emplace(segment_start, Queue{std::move(pids), 0}).second) fatal("assertion failed: prev.is_none()");
  // Sequentially consistent, as the consumer's sleep pairs on it (see set_waker).
  generation_.fetch_add(1, std::memory_order_seq_cst);
  if (waker_) waker_();
}

void SegmentCleaner::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  waker_ = std::move(wake);
}

std::optional<std::pair<PageId, LogOffset>> SegmentCleaner::pop() {
  // Emptied entries are dropped on the way: stopping at one would leave the segments
  // behind it waiting for a later call, and a caller cleaning at a measured rate would
  // lose that step.
  std::lock_guard lock(mu_);
  while (!inner_.empty()) {
    auto it = inner_.begin();
    Queue& q = it->second;
    if (q.next < q.pids.size()) return std::pair{q.pids[q.next++], it->first};
    inner_.erase(it);
  }
  return std::nullopt;
}

void SegmentCleaner::remove_segment(LogOffset segment_start) {
  std::lock_guard lock(mu_);
  inner_.erase(segment_start);
}

std::vector<std::pair<LogOffset, std::vector<PageId>>> SegmentCleaner::take_all() {
  std::lock_guard lock(mu_);
  std::vector<std::pair<LogOffset, std::vector<PageId>>> out;
  out.reserve(inner_.size());
  for (auto& [start, q] : inner_) {
    q.pids.erase(q.pids.begin(), q.pids.begin() + static_cast<std::ptrdiff_t>(q.next));
    out.emplace_back(start, std::move(q.pids));
  }
  inner_.clear();
  return out;
}

bool SegmentCleaner::empty() const {
  std::lock_guard lock(mu_);
  return inner_.empty();
}

// ---- start -------------------------------------------------------------------------------------

void SegmentAccountant::ensure_segment(std::size_t idx) {
  if (segments_.size() <= idx) segments_.resize(idx + 1);
}

std::size_t SegmentAccountant::segment_of(const CacheInfo& info) {
  const auto idx = static_cast<std::size_t>(info.pointer.lid() / seg_size());
  ensure_segment(idx);
  return idx;
}

Result<SegmentAccountant> SegmentAccountant::start(config::RunningConfig config,
                                                   const snapshot::Snapshot& snapshot,
                                                   SharedCleaner cleaner) {
  SegmentAccountant sa(std::move(config), std::move(cleaner));
  const std::uint64_t s = sa.seg_size();
  auto len = (*sa.config_.file)->len();
  if (!len) return io_err(len.error());
  sa.written_end_ = *len;
  // A new log starts as if after small writes (its first segment is written with zeros);
  // an open of an existing one only grows the file until writes show their size.
  sa.writes_since_next_ = *len == 0 ? ZERO_FRESH_AFTER_WRITES : 0;
  sa.segments_.resize(static_cast<std::size_t>((*len + s - 1) / s));

  std::optional<std::size_t> active_idx;
  if (snapshot.active_segment) {
    const LogOffset a = *snapshot.active_segment;
    const auto i = static_cast<std::size_t>(a / s);
    if (i == sa.segments_.size()) sa.segments_.emplace_back();
    if (i >= sa.segments_.size()) {
      registro::error(kTarget, "failed to properly initialize segments, suspected disk corruption");
      return corruption();
    }
    const Lsn stable = sa.normalize(snapshot.stable_lsn.value_or(0));
    REGISTRO_TRACE(kTarget, "setting segment for tip_lid {} to stable_lsn {}", a, stable);
    if (sa.segments_[i].is_free()) {
      REGISTRO_TRACE(kTarget, "(snapshot) recovering segment with base lsn {}", stable);
      sa.segments_[i].free_to_active(stable);
    }
    active_idx = i;
  }

  // Every fragment of the snapshot is counted in its segment. Segment sizes are powers
  // of two (checked with the configuration), so a segment's index and LSN are a shift
  // and a mask instead of two divisions per fragment. The pages are visited in
  // ascending order, so each segment's pages arrive sorted and are gathered into one
  // array per segment, sized by a first pass, that becomes its page set whole: adding
  // them to the sets one by one took a fifth of an open with nothing to replay.
  const bool pow2 = std::has_single_bit(s);
  const unsigned seg_shift = static_cast<unsigned>(std::countr_zero(s));
  auto segment_index = [&](LogOffset lid) { return static_cast<std::size_t>(pow2 ? lid >> seg_shift : lid / s); };
  struct Tally {
    std::vector<PageId> pids;  // ascending, unique
    std::uint64_t rss = 0;
    std::size_t fragments = 0;
    Lsn lsn = 0;
    bool seen = false;
  };
  std::vector<Tally> tallies(sa.segments_.size());
  const snapshot::PageStates& pt = snapshot.pt;
  for (std::size_t p = 0; p < pt.size(); ++p) {
    for (const auto& frag : pt.fragments(p)) {  // none for an Uninitialized page
      const std::size_t i = segment_index(frag.ptr.lid());
      if (i < tallies.size()) ++tallies[i].fragments;
    }
  }
  for (Tally& t : tallies) t.pids.reserve(t.fragments);
  const bool trace = registro::enabled(registro::Level::Trace);
  for (std::size_t p = 0; p < pt.size(); ++p) {
    // A free page has one fragment, its free message, counted at a fixed size.
    const bool freed = pt.kind(p) == snapshot::PageStates::Kind::Free;
    for (const auto& frag : pt.fragments(p)) {
      const PageId pid = p;
      const Lsn lsn = frag.lsn;
      const LogOffset lid = frag.ptr.lid();
      const std::uint64_t size = freed ? FREED_PAGE_SIZE : frag.size;
      const std::size_t i = segment_index(lid);
      if (trace) {
        registro::trace(kTarget, "adding lsn: {} lid: {} sz: {} for pid {} to segment {} during SA recovery",
                        lsn, lid, size, pid, i);
      }
      // A stable fragment lies in the file: an offset beyond it is damage, and sizing
      // the table from it could ask for any amount of memory.
      if (i >= tallies.size()) {
        registro::error(kTarget, "pid {} has a fragment at lid {}, beyond the log file, suspected disk corruption",
                        pid, lid);
        return corruption();
      }
      // Rounded down as `normalize` does (toward zero for a negative, damaged, LSN).
      const Lsn norm = pow2 && lsn >= 0 ? lsn & ~static_cast<Lsn>(s - 1) : sa.normalize(lsn);
      Tally& t = tallies[i];
      if (!t.seen) [[unlikely]] {
        Segment& seg = sa.segments_[i];
        if (seg.is_free()) {
          REGISTRO_TRACE(kTarget, "(snapshot) recovering segment with base lsn {}", norm);
          seg.free_to_active(norm);
        }
        t.lsn = seg.lsn();
        t.seen = true;
      }
      // Two fragments that place one segment at two log positions come from damaged
      // files (a recovered snapshot is all we have read), not from a fault of ours.
      if (t.lsn != norm) {
        registro::error(kTarget, "pid {} has a fragment at lsn {} in segment {} of lsn {}, suspected disk corruption",
                        pid, lsn, i * s, t.lsn);
        return corruption();
      }
      if (t.pids.empty() || t.pids.back() != pid) t.pids.push_back(pid);
      t.rss += size;
    }
  }
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    Tally& t = tallies[i];
    if (!t.seen) continue;
    auto* active = std::get_if<Segment::Active>(&sa.segments_[i].v);
    if (active == nullptr) fatal("SegmentAccountant::start: a segment holding fragments is not active");
    active->pids.insert_ascending(std::move(t.pids));
    active->rss += t.rss;
  }

  std::vector<LogOffset> to_free;
  std::vector<std::pair<std::size_t, Lsn>> to_clean;
  for (std::size_t i = 0; i < sa.segments_.size(); ++i) {
    const LogOffset base = i * s;
    if (base >= sa.tip_) {
      sa.tip_ = base + s;
      REGISTRO_TRACE(kTarget, "raised self.tip to {} during SA initialization", sa.tip_);
    }
    if (sa.segments_[i].is_free()) {
      to_free.push_back(base);
    } else if (snapshot.active_segment && active_idx != i) {
      to_clean.emplace_back(i, sa.segments_[i].lsn());
    }
  }

  std::vector<std::uint8_t> zeroes;
  fs::File& file = **sa.config_.file;
  for (LogOffset base : to_free) {
    // Stale messages of earlier uses must never be taken for new ones. Zeroed before
    // the segment is freed, so that a truncation the freeing starts always comes after
    // the zeroing write and the file's final length does not depend on timing. A
    // segment that reads as zero bytes throughout was zeroed by an earlier start (or
    // never written) and is not written again; otherwise every open would rewrite every
    // free segment. A zero header alone proves nothing: the buffers of one segment are
    // written independently, so a cut can keep later messages of a segment whose first
    // buffer (with the header) never reached the disk. The log resumes at that
    // segment's LSN and may take this very segment for it, and behind the new header
    // those messages would read as its continuation.
    // A segment is made a hole where the file system can (reading it back at every open
    // took a third of an open with nothing to replay): one that is a hole already needs
    // no read at all.
    const std::uint64_t in_file = *len > base ? std::min<std::uint64_t>(s, *len - base) : 0;
    const auto data = in_file == 0 ? fs::IoResult<bool>(false) : file.may_hold_data(base, in_file);
    if (data && !*data) {
      sa.punched_.insert(base);
      if (auto r = sa.free_segment(base); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    const bool zero = reads_as_zero(file, base, in_file);
    if (auto punched = file.punch_hole(base, in_file); punched && *punched) {
      sa.punched_.insert(base);
    } else if (!zero) {
      if (zeroes.empty()) zeroes.assign(static_cast<std::size_t>(s), 0);
      if (auto w = parallel_io::pwrite_all(file, zeroes, base); !w) return io_err(w.error());
    }
    if (auto r = sa.free_segment(base); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = sa.wait_truncations(); !r) return std::unexpected(std::move(r.error()));
  for (auto [i, lsn] : to_clean) {
    if (auto r = sa.possibly_clean_or_free_segment(i, lsn); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  sa.ordering_.clear();
  for (std::size_t i = 0; i < sa.segments_.size(); ++i) {
    if (!sa.segments_[i].is_free()) sa.ordering_[sa.segments_[i].lsn()] = i * s;
  }
  REGISTRO_TRACE(kTarget, "initialized self.ordering to {} entries", sa.ordering_.size());
  if (!sa.free_.empty() && *sa.free_.rbegin() >= sa.tip_) {
    fatal(fmt::format("expected recovered tip {} to be above max item in recovered free list {}",
                      sa.tip_, set_debug(sa.free_)));
  }
  REGISTRO_DEBUG(kTarget, "SA starting with tip {} stable {} free {}", sa.tip_,
                  sa.max_stabilized_lsn_, set_debug(sa.free_));
  return sa;
}

Result<void> SegmentAccountant::grow_file(std::uint64_t len) {
  if (config_->temporary) return {};
  auto now = (*config_.file)->len();
  if (!now) return io_err(now.error());
  if (*now >= len) return {};
  REGISTRO_TRACE(kTarget, "growing the log file from {} to {}", *now, len);
  if (auto g = (*config_.file)->set_len(len); !g) return io_err(g.error());
  return {};
}

Result<void> SegmentAccountant::prepare_fresh_segment(LogOffset offset, std::uint64_t end) {
  const bool small_writes = writes_since_next_ >= ZERO_FRESH_AFTER_WRITES;
  if (!small_writes || config_->temporary) return grow_file(end);
  auto now = (*config_.file)->len();
  if (!now) return io_err(now.error());
  // Only the part past the file's end: whatever lies below it is there already.
  return write_zeros(std::max<std::uint64_t>(offset, *now), end);
}

Result<void> SegmentAccountant::write_zeros(std::uint64_t from, std::uint64_t end) {
  constexpr std::size_t kChunk = 128 * 1024;
  static const std::vector<std::uint8_t> zeros(kChunk, 0);
  for (std::uint64_t at = from; at < end;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kChunk));
    if (auto w = parallel_io::pwrite_all(**config_.file, std::span(zeros.data(), k), at); !w) {
      return io_err(w.error());
    }
    at += k;
  }
  return {};
}

Result<void> SegmentAccountant::trim_to_written() {
  if (config_->temporary) return {};
  auto now = (*config_.file)->len();
  if (!now) return io_err(now.error());
  if (*now <= written_end_) return {};
  REGISTRO_TRACE(kTarget, "trimming the log file from {} to its written end {}", *now, written_end_);
  if (auto t = (*config_.file)->set_len(written_end_); !t) return io_err(t.error());
  return {};
}

Result<void> SegmentAccountant::wait_truncations() {
  auto pending = std::move(truncations_);
  truncations_.clear();
  for (auto& [at, rx] : pending) {
    std::optional<Result<void>> r = std::move(rx).wait();
    if (!r) fatal("threadpool should not crash");
    if (!*r) return std::unexpected(std::move(r->error()));
  }
  return {};
}

// ---- next ----------------------------------------------------------------------------------------

Result<LogOffset> SegmentAccountant::next(Lsn lsn) {
  const std::uint64_t s = seg_size();
  if (lsn % static_cast<Lsn>(s) != 0) fatal("unaligned Lsn provided to next!");
  REGISTRO_TRACE(kTarget, "evaluating free list {} in SA::next", set_debug(free_));
  LogOffset offset = 0;
  if (!free_.empty()) {
    offset = *free_.begin();
    free_.erase(free_.begin());
    // A segment an open made a hole is stored afresh by the writes into it, like one past
    // the file's end: written with zeros first under small writes (see
    // prepare_fresh_segment).
    if (punched_.erase(offset) != 0 && writes_since_next_ >= ZERO_FRESH_AFTER_WRITES && !config_->temporary) {
      if (auto z = write_zeros(offset, offset + s); !z) {
        free_.insert(offset);
        punched_.insert(offset);
        return std::unexpected(std::move(z.error()));
      }
    }
  } else {
    // A pending truncation over the range we are about to extend into must finish first.
    for (auto it = truncations_.begin(); it != truncations_.end();) {
      if (it->first < tip_) {
        ++it;
        continue;
      }
      std::optional<Result<void>> r = std::move(it->second).wait();
      it = truncations_.erase(it);
      if (!r) fatal("threadpool should not crash");
      if (!*r) {
        registro::error(kTarget, "failed to shrink file: {}", r->error().display());
        return std::unexpected(std::move(r->error()));
      }
    }
    offset = tip_;
    tip_ += s;
    // Every truncation at or above the old tip has finished: the file ends at or below it.
    if (auto g = prepare_fresh_segment(offset, tip_); !g) {
      tip_ = offset;
      return std::unexpected(std::move(g.error()));
    }
    REGISTRO_TRACE(kTarget, "advancing file tip from {} to {}", offset, tip_);
  }
  writes_since_next_ = 0;
  const auto i = static_cast<std::size_t>(offset / s);
  ensure_segment(i);
  segments_[i].free_to_active(lsn);
  ordering_[lsn] = offset;
  REGISTRO_DEBUG(kTarget, "segment accountant returning offset: {} for lsn {} on deck: {}", offset,
                  lsn, set_debug(free_));
  if (lsn < static_cast<Lsn>(offset)) {
    fatal(fmt::format("lsn {} should always be greater than or equal to lid {}", lsn, offset));
  }
  return offset;
}

// ---- link / replace ----------------------------------------------------------------------------

void SegmentAccountant::mark_link(PageId pid, const CacheInfo& info) {
  REGISTRO_TRACE(kTarget, "mark_link pid {} at cache info {}", pid, info.debug());
  const std::size_t i = segment_of(info);
  const Lsn norm = normalize(info.lsn);
  const Lsn seg_lsn = segments_[i].lsn();
  if (seg_lsn != norm) {
    fatal(fmt::format(
        "segment somehow got reused by the time a link was marked on it. expected lsn: {} actual: {}",
        norm, seg_lsn));
  }
  segments_[i].insert_pid(pid, norm, info.log_size);
}

Result<void> SegmentAccountant::mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old_infos,
                                             const CacheInfo& new_info) {
  mark_link(pid, new_info);
  const Lsn r = normalize(lsn);
  REGISTRO_TRACE(kTarget, "mark_replace pid {} from {} cache infos to cache info {} with lsn {}",
                  pid, old_infos.size(), new_info.debug(), r);

  // A page that segment cleaning moved names its blob again: that blob stays. Every
  // other blob of the old fragments goes once the replacement is safely durable (see
  // remove_stable_blobs); waiting for the new fragment's segment to be deactivated
  // instead lets blob files pile up for as long as a segment of small pointer
  // messages takes to fill.
  for (const CacheInfo& old : old_infos) {
    if (!old.pointer.is_blob()) continue;
    if (new_info.pointer.is_blob() && new_info.pointer.blob().lsn == old.pointer.blob().lsn) continue;
    REGISTRO_TRACE(kTarget, "queueing blob removal for {} after lsn {}", old.pointer.debug(), new_info.lsn);
    blobs_after_.emplace(new_info.lsn, old.pointer.blob().lsn);
  }

  // Mostly a base and nine links: a flat list on the stack, no heap block per replace
  // (a longer list, which only a replace of many linked fragments at once makes, spills).
  using SegmentBytes = std::pair<std::size_t, std::uint64_t>;
  constexpr std::size_t kOnStack = 16;
  std::array<SegmentBytes, kOnStack> on_stack;
  std::vector<SegmentBytes> spilled;
  SegmentBytes* by_segment = on_stack.data();
  if (old_infos.size() > kOnStack) {
    spilled.resize(old_infos.size());
    by_segment = spilled.data();
  }
  std::size_t segments = 0;
  for (const CacheInfo& old : old_infos) {
    const std::size_t j = segment_of(old);
    std::size_t k = 0;
    while (k < segments && by_segment[k].first != j) ++k;
    if (k == segments) {
      by_segment[segments++] = {j, old.log_size};
    } else {
      by_segment[k].second += old.log_size;
    }
  }
  for (std::size_t k = 0; k < segments; ++k) {
    const auto [j, bytes] = by_segment[k];
    REGISTRO_TRACE(kTarget, "removing pid {} at lsn {} from segment {}", pid, r, segments_[j].debug());
    segments_[j].remove_pid(pid, r, bytes);
    if (auto e = possibly_clean_or_free_segment(j, new_info.lsn); !e) return e;
  }
  return {};
}

void SegmentAccountant::remove_stable_blobs(Lsn stable, Lsn max_reserved) {
  for (auto it = blobs_after_.begin(); it != blobs_after_.end() && it->first <= stable;) {
    blobs_at_.emplace(std::max(max_reserved, it->first), it->second);
    it = blobs_after_.erase(it);
  }
  for (auto it = blobs_at_.begin(); it != blobs_at_.end() && it->first <= stable;) {
    REGISTRO_TRACE(kTarget, "removing blob {} of a replaced page, log durable up to {}", it->second, stable);
    blob_io::remove_blob(it->second, config_.inner);
    it = blobs_at_.erase(it);
  }
}

Result<void> SegmentAccountant::apply_op(const SegmentOp& op) {
  if (const auto* l = std::get_if<SegmentOp::Link>(&op.v)) {
    mark_link(l->pid, l->info);
    return {};
  }
  if (const auto* ls = std::get_if<SegmentOp::Links>(&op.v)) {
    for (const SegmentOp::Link& l : ls->links) mark_link(l.pid, l.info);
    return {};
  }
  const auto& r = std::get<SegmentOp::Replace>(op.v);
  return mark_replace(r.pid, r.lsn, r.old_infos, r.new_info);
}

// ---- stabilize -----------------------------------------------------------------------------------

Result<void> SegmentAccountant::stabilize(Lsn lsn) {
  const auto s = static_cast<Lsn>(seg_size());
  const Lsn normalized = s * (lsn / s - 1);
  REGISTRO_TRACE(kTarget, "stabilize({}), normalized: {}, last: {}", lsn, normalized,
                  max_stabilized_lsn_);
  if (normalized <= max_stabilized_lsn_) {
    REGISTRO_TRACE(kTarget,
                    "expected stabilization lsn {} to be greater than the previous value of {}",
                    normalized, max_stabilized_lsn_);
    return {};
  }
  std::vector<Lsn> bumped;
  for (auto it = ordering_.upper_bound(max_stabilized_lsn_);
       it != ordering_.end() && it->first <= normalized; ++it) {
    bumped.push_back(it->first);
  }
  max_stabilized_lsn_ = normalized;

  for (Lsn l : bumped) {
    auto found = ordering_.find(l);
    // Freed earlier in this loop (a deferred free of a segment we just deactivated):
    // there is nothing left to deactivate.
    if (found == ordering_.end()) continue;
    const LogOffset offset = found->second;
    const auto i = static_cast<std::size_t>(offset / seg_size());
    ensure_segment(i);
    REGISTRO_TRACE(kTarget, "deactivating segment with lid {} lsn {}: {}", offset, l,
                    segments_[i].debug());
    if (segments_[i].is_active()) {
      auto freeable = segments_[i].active_to_inactive(l, config_.inner);
      if (!freeable) return std::unexpected(std::move(freeable.error()));
      for (Lsn q : *freeable) {
        auto q_it = ordering_.find(q);
        if (q_it == ordering_.end()) fatal("no entry found for key");
        if (q_it->second == offset) fatal("stabilize: segment would free itself");
        if (auto e = free_segment(q_it->second); !e) return e;
      }
    }
    if (auto e = possibly_clean_or_free_segment(i, l); !e) return e;

    // Free segments count only from the free list, the ones inside the file: the table
    // keeps an entry for every segment the file ever had, and after the file was cut back
    // those past its end, all Free, would fire this rule at every deactivation and keep
    // moving the last segment's pages for nothing.
    const std::uint64_t n_free = free_.size();
    std::uint64_t n_inactive = 0;
    std::optional<std::size_t> last_inactive;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      if (segments_[k].is_inactive()) {
        ++n_inactive;
        last_inactive = k;
      }
    }
    if (n_inactive >= SHRINK_MIN_INACTIVE && n_free * 100 / (n_free + n_inactive + 1) >= SHRINK_FREE_PERCENT &&
        *free_.begin() < *last_inactive * seg_size()) {
      const std::size_t k = *last_inactive;
      std::vector<PageId> pids = segments_[k].inactive_to_draining(segments_[k].lsn());
      segment_cleaner_->add_pids(k * seg_size(), std::move(pids));
    }
  }
  return {};
}

// ---- cleaning and freeing ------------------------------------------------------------------------

Result<void> SegmentAccountant::possibly_clean_or_free_segment(std::size_t idx, Lsn lsn) {
  ensure_segment(idx);
  const LogOffset start = idx * seg_size();
  Segment& seg = segments_[idx];
  if (const auto* in = std::get_if<Segment::Inactive>(&seg.v)) {
    if (in->rss * 100 / seg_size() <= CLEANUP_THRESHOLD_PERCENT) {
      REGISTRO_TRACE(kTarget, "SA inserting {} into to_clean from possibly_clean_or_free_segment",
                      start);
      std::vector<PageId> pids = seg.inactive_to_draining(lsn);
      segment_cleaner_->add_pids(start, std::move(pids));
    }
  }
  if (const auto* d = std::get_if<Segment::Draining>(&seg.v)) {
    if (d->replaced_pids == d->max_pids) {
      const bool never_held_pages = d->max_pids == 0;
      const Lsn q = seg.draining_to_free(lsn);
      // A segment that never held a page (only canceled messages, batch manifests,
      // caps) has no replacement to wait for: its "latest replacement" is no LSN at all.
      if (!ordering_.empty() && !never_held_pages) {
        auto it = ordering_.find(q);
        if (it == ordering_.end()) fatal("no entry found for key");
        const auto k = static_cast<std::size_t>(it->second / seg_size());
        ensure_segment(k);
        if (segments_[k].is_active()) {
          REGISTRO_TRACE(kTarget, "deferring free of segment {} in possibly_clean_or_free_segment",
                          start);
          segments_[k].defer_free_lsn(std::get<Segment::Free>(segments_[idx].v).previous_lsn.value());
          return {};
        }
        if (q > max_stabilized_lsn_) fatal("assertion failed: replacement_lsn <= self.max_stabilized_lsn");
      }
      return free_segment(start);
    }
    return {};
  }
  if (segments_[idx].is_free()) fatal("called lsn on Segment::Free");
  return {};
}

Result<std::size_t> SegmentAccountant::drain_below(std::uint64_t live_percent) {
  // While the Inactive segments together hold less than 10/11 live bytes (the file more
  // than 1.1x what it holds), segments up to 80 % live are drained as well: a fill
  // leaves most segments between half and fully live, and a threshold of one half alone
  // would leave them all. (Measured on a random fill of 1M entries cleaned while it ran,
  // 1.35x after it: stopping at 1.2x left 1.10x-1.27x after compaction, 1.1x leaves
  // 1.02x-1.10x; draining up to 90 % instead moves so much at once that the file grows.)
  std::uint64_t live = 0, inactive = 0;
  for (const Segment& seg : segments_) {
    if (const auto* in = std::get_if<Segment::Inactive>(&seg.v)) {
      live += in->rss;
      ++inactive;
    }
  }
  if (inactive > 0 && live * 11 < inactive * seg_size() * 10) live_percent = std::max<std::uint64_t>(live_percent, 80);
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const auto* in = std::get_if<Segment::Inactive>(&segments_[i].v);
    if (in != nullptr && in->rss * 100 / seg_size() <= live_percent) chosen.push_back(i);
  }
  // The file only shrinks from its end: the last Inactive segments move down, one into
  // each free segment below them.
  auto below = free_.begin();
  for (std::size_t k = segments_.size(); k-- > 0 && below != free_.end() && *below < k * seg_size();) {
    if (!segments_[k].is_inactive() || std::find(chosen.begin(), chosen.end(), k) != chosen.end()) continue;
    chosen.push_back(k);
    ++below;
  }
  for (std::size_t i : chosen) {
    const auto& in = std::get<Segment::Inactive>(segments_[i].v);
    const Lsn lsn = in.lsn;
    REGISTRO_TRACE(kTarget, "compaction drains segment {} ({} live bytes)", i * seg_size(), in.rss);
    segment_cleaner_->add_pids(i * seg_size(), segments_[i].inactive_to_draining(lsn));
    // A segment whose pages were all replaced already is freed at once.
    if (auto e = possibly_clean_or_free_segment(i, lsn); !e) return std::unexpected(std::move(e.error()));
  }
  return chosen.size();
}

std::size_t SegmentAccountant::draining() const {
  return static_cast<std::size_t>(std::count_if(segments_.begin(), segments_.end(),
                                                [](const Segment& s) { return s.is_draining(); }));
}

Result<void> SegmentAccountant::free_segment(LogOffset o) {
  REGISTRO_DEBUG(kTarget, "freeing segment {}", o);
  REGISTRO_TRACE(kTarget, "free list before free {}", set_debug(free_));
  segment_cleaner_->remove_segment(o);
  const auto i = static_cast<std::size_t>(o / seg_size());
  ensure_segment(i);
  if (o >= tip_) {
    fatal(fmt::format("freed a segment at {} above our current file tip {}, please report this bug!",
                      o, tip_));
  }
  if (!segments_[i].is_free()) fatal("assertion failed: self.segments[idx].is_free()");
  if (!free_.insert(o).second) fatal("double-free of a segment occurred");
  if (auto p = std::get<Segment::Free>(segments_[i].v).previous_lsn) {
    REGISTRO_TRACE(kTarget, "removing segment {} with lsn {} from ordering", o, *p);
    ordering_.erase(*p);
  }

  // The cut is not synced: nothing depends on it being durable. A power cut that undoes
  // it leaves the file as a crash before the cut would, with free segments past the tip
  // that keep their old bytes, as a free segment inside the file always does; the open
  // zeroes them (see start). The next sync, made for the log's writes, covers the cut.
  while (tip_ != 0 && free_.size() > 1) {
    const LogOffset last = tip_ - seg_size();
    if (!free_.contains(last)) break;
    free_.erase(last);
    punched_.erase(last);
    REGISTRO_TRACE(kTarget, "asynchronously truncating file to length {}", last);
    tip_ = last;
    written_end_ = std::min<std::uint64_t>(written_end_, last);
    if (last % seg_size() != 0) fatal("new length must be io-buf-len aligned");
    auto [filler, rx] = oneshot::OneShot<Result<void>>::pair();
    config::RunningConfig cfg = config_;
    auto sent = run_truncation([cfg = std::move(cfg), last, filler = std::move(filler)]() mutable {
      REGISTRO_DEBUG(kTarget, "truncating file to length {}", last);
      Result<void> r{};
      {
        // Let go of the file before the waiter hears of it: a closing database waits
        // here, and its directory lock must be free once the close returns.
        const config::RunningConfig held = std::move(cfg);
        if (auto t = (*held.file)->set_len(last); !t) r = io_err(t.error());
      }
      std::move(filler).fill(std::move(r));
    });
    if (!sent) return sent;
    if (!truncations_.emplace(last, std::move(rx)).second) {
      fatal(fmt::format("somehow segment {} was truncated before the previous truncation completed",
                        last));
    }
  }
  return {};
}

std::map<Lsn, LogOffset> SegmentAccountant::segment_snapshot_iter_from(Lsn lsn) const {
  if (ordering_.empty()) fatal("expected ordering to have been initialized already");
  const Lsn m = config_->normalize(lsn);
  REGISTRO_TRACE(kTarget, "generated iterator over {} segments where lsn >= {}", ordering_.size(), m);
  return std::map<Lsn, LogOffset>(ordering_.lower_bound(m), ordering_.end());
}

}  // namespace kardo::pagecache::segment
