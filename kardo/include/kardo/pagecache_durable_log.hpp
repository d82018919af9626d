#pragma once
// kardo::pagecache::DurableLog — the page cache's log over the real on-disk `Log`: every
// page change becomes a log message, fragments are read back (so pages can be paged
// out), write batches become batch manifests.
//
// Reservations handed to the page cache carry an owned `logger::Reservation` in their
// token; the cache finishes each exactly once (complete, abort, seal or cancel), on the
// thread that reserved it. Threads: any. Errors: the log's (engine-wide once a background
// write failed). The cache drops this log after every reservation is finished; dropping
// it flushes and syncs what is left.

#include <memory>

#include "kardo/logger.hpp"
#include "kardo/pagecache_log.hpp"

namespace kardo::pagecache {

class DurableLog final : public PageLog {
 public:
  explicit DurableLog(logger::Log log) : log_(std::move(log)) {}

  Result<Reservation> reserve_update(LogKind kind, PageId pid, const Update& update) override;
  Result<Reservation> reserve_link(PageId pid, const Link& link) override;
  Result<Reservation> reserve_blob_pointer(PageId pid, Lsn blob_lsn) override;
  Result<void> complete(Reservation& reservation) override;
  Result<void> abort(Reservation& reservation) override;
  Result<void> mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old,
                            const CacheInfo& fresh) override;
  void mark_link(PageId pid, const CacheInfo& fresh) override;
  Result<Update> read(PageId pid, Lsn lsn, DiskPtr pointer) override;
  bool retains_fragments() const override { return true; }
  Result<std::uint64_t> flush() override { return log_.flush(); }
  Result<void> make_stable(Lsn lsn) override;
  Result<Reservation> begin_batch() override;
  Result<void> seal_batch(Reservation& manifest) override;
  Result<void> cancel_batch(Reservation& manifest) override;
  void join_batch(const Reservation& manifest) override;
  void leave_batch(const Reservation& manifest) override;
  bool begin_link_run() override;
  void end_link_run() override;
  // The log file's length plus every blob file's length.
  Result<std::uint64_t> size_on_disk() override;

  std::optional<std::pair<PageId, LogOffset>> pop_cleaning_candidate() override {
    return log_.iobufs()->cleaner()->pop();
  }
  std::uint64_t cleaning_queue_generation() const override {
    return log_.iobufs()->cleaner()->generation();
  }

  Result<CompactionStep> queue_segments_below(std::uint64_t live_percent) override;
  Result<void> wait_truncations() override {
    return log_.iobufs()->with_accountant([](segment::SegmentAccountant& sa) { return sa.wait_truncations(); });
  }
  Result<void> roll_segment() override { return log_.roll_segment(); }
  Result<void> retire_covered_segments() override;
  std::optional<Lsn> reserved_through() const override { return log_.iobufs()->max_reserved(); }
  std::vector<std::pair<LogOffset, std::vector<PageId>>> take_cleaning_queue() override {
    return log_.iobufs()->cleaner()->take_all();
  }
  void set_cleaning_waker(std::function<void()> wake) override {
    log_.iobufs()->cleaner()->set_waker(std::move(wake));
  }
  void wait_for_log_writes() override { log_.iobufs()->wait_for_write_jobs(); }

  logger::Log& log() { return log_; }

 private:
  static Reservation wrap(logger::Reservation res);
  logger::Log log_;
};

// Decodes a fragment read from the log into the page content it carries; Corruption for
// a message that carries no page or a payload that does not decode.
Result<Update> update_from_read(const logger::LogRead& read);

}  // namespace kardo::pagecache
