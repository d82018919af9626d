#pragma once
// kardo::pagecache::PageLog — the seam between the page cache and the log.
//
// The page cache calls these operations at fixed points (see pagecache.hpp):
//   cas_page  : reserve_update before the swap; on success mark_replace, then complete;
//               on a lost swap abort.
//   link      : reserve_link before the swap; on success mark_link, then complete; on a
//               lost swap abort.
//   get       : read, for every fragment of a paged-out page (only when
//               retains_fragments() is true; otherwise the cache never pages out).
//   pin_log   : begin_batch for the first batch of a window, join_batch for the others;
//               a batch that leaves an open window -> leave_batch; the last to leave ->
//               seal_batch (cancel_batch when no batch of the window was sealed).
//   LinkRun   : begin_link_run when it opens, end_link_run when it ends (a write batch
//               opens one per stretch of writes under one guard).
//   generate_id_inner : make_stable after writing a new counter high-water mark.
//   flush     : flush.
//
// `DurableLog` (pagecache_durable_log.hpp) is the implementation over the on-disk log;
// `InMemoryLog` hands out increasing LSNs and sizes but keeps nothing (tests).
// Implementations are called from any thread at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kardo/disk_pointer.hpp"
#include "kardo/link.hpp"
#include "kardo/log_format.hpp"
#include "kardo/result.hpp"

namespace kardo::pagecache {

using disk_pointer::DiskPtr;

class Update;
struct CacheInfo;

// What a reserved message carries: `LogKind` of log_format.hpp (Replace, Link, Free, Skip).

// A reserved log message: where it lies and how long it is. `token` belongs to the log.
struct Reservation {
  Lsn lsn = 0;
  DiskPtr pointer = DiskPtr::new_inline(0);
  std::uint64_t log_size = 0;
  std::uint64_t token = 0;
  bool finished = false;
};

class PageLog {
 public:
  virtual ~PageLog() = default;

  // Reserves a message for a base fragment (Node, Meta, Counter or Free).
  virtual Result<Reservation> reserve_update(LogKind kind, PageId pid, const Update& update) = 0;
  // Reserves a message for a delta.
  virtual Result<Reservation> reserve_link(PageId pid, const Link& link) = 0;
  // Reserves a message that names the existing blob of `blob_lsn` again (segment
  // cleaning moves a page held in one blob without copying the blob). Only a log that
  // writes blobs has such pages; the others answer `Unsupported`.
  virtual Result<Reservation> reserve_blob_pointer(PageId pid, Lsn blob_lsn);
  // The swap succeeded: the message is written.
  virtual Result<void> complete(Reservation& reservation) = 0;
  // The swap was lost: the message is written as canceled.
  virtual Result<void> abort(Reservation& reservation) = 0;
  // Segment accounting after a successful base write / link.
  virtual Result<void> mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old,
                                    const CacheInfo& fresh) = 0;
  virtual void mark_link(PageId pid, const CacheInfo& fresh) = 0;
  // Reads one fragment back.
  virtual Result<Update> read(PageId pid, Lsn lsn, DiskPtr pointer) = 0;
  // True when `read` can give back every fragment; otherwise nothing may be paged out.
  virtual bool retains_fragments() const = 0;
  // Makes every reserved message durable; the number of bytes made durable.
  virtual Result<std::uint64_t> flush() = 0;
  // Waits until the log is stable up to `lsn`.
  virtual Result<void> make_stable(Lsn lsn) = 0;
  // Opens a write batch: rolls the buffer and reserves the batch manifest.
  virtual Result<Reservation> begin_batch() = 0;
  // Marks the manifest with the highest LSN reserved so far.
  virtual Result<void> seal_batch(Reservation& manifest) = 0;
  // Writes the manifest out as canceled.
  virtual Result<void> cancel_batch(Reservation& manifest) = 0;
  // Another thread's batch joins the open window of `manifest` (its thread then reads
  // the fragments of the held buffer from memory, as the opener's does), and leaves it
  // again before the window is sealed by someone else.
  virtual void join_batch(const Reservation& /*manifest*/) {}
  virtual void leave_batch(const Reservation& /*manifest*/) {}
  // Segment accounting of the calling thread's links in one go (see LinkRun in
  // pagecache.hpp): from `begin_link_run` on, `mark_link` calls of this thread on this
  // log are collected, and `end_link_run` hands them over together, before the epoch
  // guard they were made under is dropped. False, opening nothing, for a log that
  // accounts nothing or when this thread has such a run open already.
  virtual bool begin_link_run() { return false; }
  virtual void end_link_run() {}
  // Bytes used on disk.
  virtual Result<std::uint64_t> size_on_disk() = 0;
  // The next page queued for relocation out of a segment being cleaned: (page id, the
  // segment's first log offset); none when nothing is queued (or the log has no segments).
  virtual std::optional<std::pair<PageId, LogOffset>> pop_cleaning_candidate() { return std::nullopt; }
  // Counts the segments ever queued for relocation (0 for a log without segments): a
  // change means pages were queued since the last look. Any thread, lock-free.
  virtual std::uint64_t cleaning_queue_generation() const { return 0; }
  // Queues for cleaning every complete segment with at most `live_percent` % live bytes
  // and the file's last segments where free ones below can take their pages. Answers
  // the segments queued and the segments still waiting to be freed (both 0 for a log
  // without segments).
  struct CompactionStep {
    std::size_t queued = 0;
    std::size_t draining = 0;
  };
  virtual Result<CompactionStep> queue_segments_below(std::uint64_t /*live_percent*/) { return CompactionStep{}; }
  // Takes every page queued for relocation, by segment (segment start, pages).
  virtual std::vector<std::pair<LogOffset, std::vector<PageId>>> take_cleaning_queue() { return {}; }
  // `wake` runs on the queuing thread each time pages are queued for relocation, whoever
  // queues them (see SegmentCleaner::set_waker: quick, no lock); empty: none. Once this
  // returns, the previous one is neither running nor called again.
  virtual void set_cleaning_waker(std::function<void()> /*wake*/) {}
  // Waits until no buffer handed to the IO pool is still being written and accounted,
  // so that the segments those writes retire are queued already (tests: while threads
  // keep writing, this waits as long as they do).
  virtual void wait_for_log_writes() {}
  // Closes the segment being written so that a later flush can retire it.
  virtual Result<void> roll_segment() { return {}; }
  // Retires the closed segments that durable segment headers cover now, rather than at
  // the next log write. Errors: as the accounting of a log write.
  virtual Result<void> retire_covered_segments() { return {}; }
  // Waits until the file truncations started so far are done: the file has shrunk to
  // where the freed segments at its end let it. Errors: Io (a failed truncation).
  virtual Result<void> wait_truncations() { return {}; }
  // The highest LSN reserved so far; it moves with every message written. None for a
  // log that does not number its messages (then every close counts as after a write).
  virtual std::optional<Lsn> reserved_through() const { return std::nullopt; }
};

// Volatile stand-in: nothing reaches the disk.
class InMemoryLog final : public PageLog {
 public:
  Result<Reservation> reserve_update(LogKind kind, PageId pid, const Update& update) override;
  Result<Reservation> reserve_link(PageId pid, const Link& link) override;
  Result<void> complete(Reservation& reservation) override;
  Result<void> abort(Reservation& reservation) override;
  Result<void> mark_replace(PageId, Lsn, std::span<const CacheInfo>, const CacheInfo&) override {
    return {};
  }
  void mark_link(PageId, const CacheInfo&) override {}
  Result<Update> read(PageId pid, Lsn lsn, DiskPtr pointer) override;
  bool retains_fragments() const override { return false; }
  Result<std::uint64_t> flush() override { return std::uint64_t{0}; }
  Result<void> make_stable(Lsn) override { return {}; }
  Result<Reservation> begin_batch() override;
  Result<void> seal_batch(Reservation& manifest) override;
  Result<void> cancel_batch(Reservation& manifest) override;
  Result<std::uint64_t> size_on_disk() override { return std::uint64_t{0}; }

  // Header length assumed for every message (sizes only).
  static constexpr std::uint64_t kHeaderLen = 16;

 private:
  Reservation next(std::uint64_t payload_len);
  std::atomic<std::int64_t> next_lsn_{1};  // LSN 0 is never handed out
};

}  // namespace kardo::pagecache
