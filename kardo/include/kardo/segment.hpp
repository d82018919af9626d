#pragma once
// kardo::pagecache::segment — accounting of the log file's segments.
//
// `SegmentAccountant` decides which file segment the IO buffer ring writes next, keeps
// per segment its live bytes and pages, moves segments Free -> Active -> Inactive ->
// Draining -> Free, hands pages of mostly-dead segments to the `SegmentCleaner` for
// relocation, and shrinks the file when its last segments are free (truncations run on
// a thread of their own and are not synced: see free_segment). It is not thread-safe: after `start` every call is made under the ring's
// `segment_accountant` mutex. The cleaner has its own mutex and may be popped from any
// thread.
//
// Thresholds: an Inactive segment whose rss * 100 / S <= 50 starts draining; with at
// least 6 Inactive segments and Free * 100 / (Free + Inactive + 1) >= 50 (Free: the free
// segments inside the file) the last Inactive segment of the file starts draining when a
// free segment lies below it; a freed page read from a snapshot counts 32 bytes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/cache_info.hpp"
#include "kardo/config.hpp"
#include "kardo/log_format.hpp"
#include "kardo/oneshot.hpp"
#include "kardo/pid_set.hpp"
#include "kardo/result.hpp"

namespace kardo::pagecache::snapshot {
struct Snapshot;
}

namespace kardo::pagecache::segment {

inline constexpr std::uint64_t CLEANUP_THRESHOLD_PERCENT = 50;
inline constexpr std::uint64_t SHRINK_MIN_INACTIVE = 6;
inline constexpr std::uint64_t SHRINK_FREE_PERCENT = 50;
inline constexpr std::uint64_t FREED_PAGE_SIZE = 32;

struct Segment {
  struct Free {
    std::optional<Lsn> previous_lsn;
  };
  struct Active {
    Lsn lsn = 0;
    std::uint64_t rss = 0;
    std::uint64_t deferred_replaced_rss = 0;
    PidSet deferred_replaced_pids;
    PidSet pids;
    Lsn latest_replacement_lsn = 0;
    std::unordered_set<Lsn> can_free_upon_deactivation;
    std::unordered_set<Lsn> deferred_rm_blob;
  };
  struct Inactive {
    Lsn lsn = 0;
    std::uint64_t rss = 0;
    PidSet pids;
    std::uint64_t max_pids = 0;
    std::uint64_t replaced_pids = 0;
    Lsn latest_replacement_lsn = 0;
  };
  struct Draining {
    Lsn lsn = 0;
    std::uint64_t max_pids = 0;
    std::uint64_t replaced_pids = 0;
    Lsn latest_replacement_lsn = 0;
  };
  std::variant<Free, Active, Inactive, Draining> v{Free{}};

  bool is_free() const { return std::holds_alternative<Free>(v); }
  bool is_active() const { return std::holds_alternative<Active>(v); }
  bool is_inactive() const { return std::holds_alternative<Inactive>(v); }
  bool is_draining() const { return std::holds_alternative<Draining>(v); }

  // Transitions; a wrong state stops the program with a message naming the operation.
  void free_to_active(Lsn lsn);
  Result<std::unordered_set<Lsn>> active_to_inactive(Lsn lsn, const config::Config& config);
  // The pages still held, in ascending order.
  std::vector<PageId> inactive_to_draining(Lsn lsn);
  Lsn draining_to_free(Lsn lsn);
  void defer_free_lsn(Lsn lsn);
  void insert_pid(PageId pid, Lsn lsn, std::uint64_t size);
  void remove_pid(PageId pid, Lsn replacement_lsn, std::uint64_t size);
  Result<void> remove_blob(Lsn blob_lsn, const config::Config& config);
  Lsn lsn() const;
  std::string debug() const;
};

// Pages still to relocate, per segment start. Shared (engine Arc) by the accountant, the
// ring and the page cache; every call locks.
class SegmentCleaner {
 public:
  // A second entry for the same segment stops the program. `pids` need not be sorted.
  void add_pids(LogOffset segment_start, std::vector<PageId> pids);
  // The smallest page of the lowest segment that still has one; emptied entries are
  // removed on the way. None only when nothing is queued.
  std::optional<std::pair<PageId, LogOffset>> pop();
  void remove_segment(LogOffset segment_start);
  bool empty() const;
  // Segments queued so far (see PageLog::cleaning_queue_generation); lock-free.
  // Sequentially consistent, like the increment: a consumer that stores its "asleep" mark
  // and then reads this cannot miss pages queued by a thread that missed the mark.
  std::uint64_t generation() const { return generation_.load(std::memory_order_seq_cst); }
  // `wake` is called after every `add_pids`, on the queuing thread under this queue's
  // lock (so it must be quick and take no lock), and lets a sleeping consumer know about
  // pages queued by a thread that will not wake it otherwise (a log write retiring
  // segments, a compaction step). Empty: none. Once this returns, the previous one is
  // neither running nor called again.
  void set_waker(std::function<void()> wake);
  // Takes every queued page out, as (segment start, pages not popped yet) by segment.
  std::vector<std::pair<LogOffset, std::vector<PageId>>> take_all();

 private:
  mutable std::mutex mu_;
  struct Queue {
    std::vector<PageId> pids;  // ascending, unique
    std::size_t next = 0;      // pids before it were popped
  };
  std::map<LogOffset, Queue> inner_;
  std::atomic<std::uint64_t> generation_{0};
  std::function<void()> waker_;
};
using SharedCleaner = arc::Arc<SegmentCleaner>;

// An accounting operation queued while the accountant was busy.
struct SegmentOp {
  struct Link {
    PageId pid;
    CacheInfo info;
  };
  struct Replace {
    PageId pid;
    Lsn lsn;
    std::vector<CacheInfo> old_infos;
    CacheInfo new_info;
  };
  // The links of one stretch of a thread's page changes, handed over together (one
  // queued operation instead of one per link), applied in order.
  struct Links {
    std::vector<Link> links;
  };
  std::variant<Link, Replace, Links> v;
};

class SegmentAccountant {
 public:
  // Rebuilds segment usage from the snapshot, zeroes free segments on disk (as holes
  // where the file system can, so that a later open need not read them) and waits for
  // the truncations that started. Errors: Io (file length, zeroing, truncation),
  // Corruption (an active segment past the end of the file).
  static Result<SegmentAccountant> start(config::RunningConfig config,
                                         const snapshot::Snapshot& snapshot,
                                         SharedCleaner cleaner);

  // The file offset of the segment to use for `lsn` (a multiple of S): the lowest free
  // segment, else a new one at the tip (after pending truncations over it finished).
  Result<LogOffset> next(Lsn lsn);
  void mark_link(PageId pid, const CacheInfo& info);
  Result<void> mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old_infos,
                            const CacheInfo& new_info);
  Result<void> apply_op(const SegmentOp& op);
  // Deactivates segments whose successor's header (stable LSN `lsn`) is durable.
  Result<void> stabilize(Lsn lsn);
  // Removes the blob files of replaced and freed pages whose removal is safe now that the
  // log is durable up to `stable` (`max_reserved`: the highest LSN reserved so far).
  // A blob goes in two steps: once its replacement is durable, every write batch
  // opened before the replacement is sealed, so its peg is at most the highest LSN
  // reserved at that moment; once the log is durable up to there too, no recovery can
  // cut the log before the replacement (a torn batch cuts at its manifest), and the
  // old blob is never needed again. Files are removed directly: a reader that still
  // holds the old page finds the blob gone, looks at the page again and sees the new one.
  void remove_stable_blobs(Lsn stable, Lsn max_reserved);
  std::size_t pending_blob_removals() const { return blobs_after_.size() + blobs_at_.size(); }
  // Explicit compaction: every Inactive segment whose live bytes are at most
  // `live_percent` % of a segment starts draining (its pages go to the cleaner), as the
  // automatic threshold does at 50 % (raised to 80 % while the Inactive segments hold
  // less than 10/11 live bytes together); so do the file's last Inactive segments, one for
  // each free segment below them, so that the file can shrink. Returns how many
  // segments started draining.
  Result<std::size_t> drain_below(std::uint64_t live_percent);
  // Segments Draining: emptied or being emptied, not yet free.
  std::size_t draining() const;
  Result<void> free_segment(LogOffset offset);
  Result<void> possibly_clean_or_free_segment(std::size_t idx, Lsn lsn);
  std::map<Lsn, LogOffset> segment_snapshot_iter_from(Lsn lsn) const;

  // Read-only views for tests and diagnostics.
  const std::vector<Segment>& segments() const { return segments_; }
  const std::set<LogOffset>& free_list() const { return free_; }
  LogOffset tip() const { return tip_; }
  Lsn max_stabilized_lsn() const { return max_stabilized_lsn_; }
  const std::map<Lsn, LogOffset>& ordering() const { return ordering_; }
  // Waits for every truncation in flight (tests, shutdown).
  Result<void> wait_truncations();

  // The log file is sized to whole segments ahead of the writes into them: a durable
  // write that does not change the file's length needs no metadata in its sync (a
  // third to a half of an fsync on ext4). The bytes past the last written one read as
  // zeros, which recovery takes for the end of the log. Temporary databases keep the
  // file as written.
  // Grows the file to `len` unless it is that long already. Errors: Io.
  Result<void> grow_file(std::uint64_t len);
  // A fresh segment at the end of the file is written with zeros rather than only sized
  // when the log has been going out in many small writes (at least this many since the
  // last segment was taken; a new log's first segment too): an extended file is sparse,
  // and on ext4 every sync whose write reaches a block not yet on disk also commits the
  // block's allocation, which nearly doubled the cost of about one single durable put in
  // fifteen. Zeros read the same as the gap they fill, so recovery sees the same log
  // either way. An open of an existing log writes no zeros before its first segment.
  static constexpr std::uint64_t ZERO_FRESH_AFTER_WRITES = 32;
  // Makes [offset, end) of the file (a fresh segment past every truncation) readable as
  // zeros: written so, or the file only grown to `end` (see above). Errors: Io.
  Result<void> prepare_fresh_segment(LogOffset offset, std::uint64_t end);
  // Writes zeros over [from, end) of the file. Errors: Io.
  Result<void> write_zeros(std::uint64_t from, std::uint64_t end);
  // The write job records the end of every range it wrote.
  void note_written(std::uint64_t end) {
    written_end_ = std::max(written_end_, end);
    ++writes_since_next_;
  }
  // The file's length as the writes alone would have made it (what `size_on_disk`
  // reports, and where a clean close trims the file back to).
  std::uint64_t written_end() const { return written_end_; }
  // Cuts the zeros past the written end off the file (at a clean close, once no write
  // is in flight). Not synced: zeros left by a crash read as the log's end. Errors: Io.
  Result<void> trim_to_written();

  SegmentAccountant(SegmentAccountant&&) = default;
  SegmentAccountant& operator=(SegmentAccountant&&) = default;

 private:
  SegmentAccountant(config::RunningConfig config, SharedCleaner cleaner)
      : config_(std::move(config)), segment_cleaner_(std::move(cleaner)) {}
  std::uint64_t seg_size() const { return config_->segment_size; }
  Lsn normalize(Lsn lsn) const { return config_->normalize(lsn); }
  void ensure_segment(std::size_t idx);
  std::size_t segment_of(const CacheInfo& info);

  config::RunningConfig config_;
  std::vector<Segment> segments_;
  std::set<LogOffset> free_;
  LogOffset tip_ = 0;
  std::uint64_t written_end_ = 0;
  // Writes recorded since `next` last ran (set by `start`: high for a new log).
  std::uint64_t writes_since_next_ = 0;
  Lsn max_stabilized_lsn_ = -1;
  SharedCleaner segment_cleaner_;
  std::map<Lsn, LogOffset> ordering_;
  // Free segments the open left as holes (see start), until the log takes them.
  std::set<LogOffset> punched_;
  std::map<LogOffset, oneshot::OneShot<Result<void>>> truncations_;
  std::multimap<Lsn, Lsn> blobs_after_;  // replacement LSN -> blob LSN (first step)
  std::multimap<Lsn, Lsn> blobs_at_;     // durable-up-to LSN -> blob LSN (second step)
};

}  // namespace kardo::pagecache::segment
