#pragma once
// kardo::pagecache::logger::Log — the page cache's handle on the log.
//
// `reserve` chooses the message kind (inline or through a blob file above the blob
// threshold S / 4 - 20), claims a slot in the current IO buffer with one
// compare-and-swap (no lock) and writes the message into it; the caller finishes the
// returned reservation. `read` waits until a fragment's LSN is stable and reads it back
// from the log or its blob file. `make_stable`, `flush` and `roll_iobuf` are the ring's
// durability operations.
//
// Use by the page cache: pin an epoch guard, `reserve`, install the page change, then
// `complete` (or `abort`) the reservation and hand the fragment to the segment
// accountant (`iobufs()->sa_mark_link` / `sa_mark_replace`) before unpinning; the
// accountant cannot deactivate the fragment's segment while the guard is held. Never
// flush or make-stable while holding an unfinished reservation (its buffer cannot be
// written until it is finished). All reservations must be finished before the log is
// dropped.
//
// Threads: any thread may reserve, read, flush. Errors: once a background write fails,
// its error is the engine-wide error and every reserve, flush and wait returns it.
// Dropping the log flushes what is left (unless an error is recorded) and syncs.

#include <cstdint>
#include <optional>
#include <utility>

#include "kardo/config.hpp"
#include "kardo/iobuf.hpp"
#include "kardo/link.hpp"
#include "kardo/log_format.hpp"
#include "kardo/meta.hpp"
#include "kardo/node.hpp"
#include "kardo/reservation.hpp"

namespace kardo::pagecache::snapshot {
struct Snapshot;
}

namespace kardo::pagecache::logger {

using reservation::Reservation;

// Payload tags for the two items without a record.
struct NoPayload {};         // a page free
struct Counter {             // the ID generator's counter (one varint)
  std::uint64_t value = 0;
};

class Log {
 public:
  // Starts the IO buffer ring on the recovered snapshot. Errors: the ring's.
  static Result<Log> start(config::RunningConfig config, const snapshot::Snapshot& snapshot);

  Log(Log&& other) noexcept;
  Log& operator=(Log&&) = delete;
  Log(const Log&) = delete;
  ~Log();

  // One instance per item type. The kind follows (page id, log kind, over threshold):
  // Counter for page 1 inline, InlineMeta/BlobMeta for page 0, BatchManifest for the
  // manifest page with Skip, Free, InlineNode/BlobNode, InlineLink/BlobLink; any other
  // combination stops the program. Errors: the engine-wide error, sealing errors, a
  // failed blob write (the slot is then released as a canceled message).
  Result<Reservation> reserve(LogKind kind, PageId pid, const node::Node& item);
  Result<Reservation> reserve(LogKind kind, PageId pid, const Link& item);
  Result<Reservation> reserve(LogKind kind, PageId pid, const meta::Meta& item);
  Result<Reservation> reserve(LogKind kind, PageId pid, const BatchManifest& item);
  Result<Reservation> reserve(LogKind kind, PageId pid, NoPayload item);
  Result<Reservation> reserve(LogKind kind, PageId pid, Counter item);
  // A message pointing again at the existing blob `blob_lsn` (BlobMeta for page 0,
  // BlobNode otherwise); aborting it keeps the blob.
  Result<Reservation> rewrite_blob_pointer(PageId pid, Lsn blob_lsn);

  // Reads the fragment of `pid` written at `lsn`, waiting for the LSN to be (partially)
  // durable first. A blob pointer reads only the blob file (inline length 0, header with
  // len 0 and crc 0).
  // A fragment in the buffer that an open write batch of the calling thread holds is
  // read from memory (that buffer is written only after the batch's seal).
  Result<LogRead> read(PageId pid, Lsn lsn, const disk_pointer::DiskPtr& ptr) const;

  // An open write batch's manifest slot keeps its IO buffer from being written until
  // the batch is sealed or canceled. `hold_for_batch` tells this log's reads on the
  // calling thread so (call it when the manifest is reserved); `release_for_batch`
  // before the manifest is sealed or canceled. Thread-local; batches may nest.
  void hold_for_batch(const Reservation& manifest) const;
  void release_for_batch(const Reservation& manifest) const;

  // A writer leaves `iobuf` (reservations call this when they are finished).
  Result<void> exit_reservation(const iobuf::IoBufHandle& iobuf) const;
  Result<std::uint64_t> make_stable(Lsn lsn) const { return iobuf::make_stable(iobufs_, lsn); }
  Result<std::uint64_t> flush() const { return iobuf::flush(iobufs_); }
  Result<std::size_t> roll_iobuf() const { return iobuf::roll_iobuf(iobufs_); }
  Result<void> roll_segment() const { return iobuf::roll_segment(iobufs_); }
  // Syncs what the write jobs left unsynced and marks it stable (see IoBufs::sync_written).
  Result<void> sync_written() const { return iobufs_->sync_written(); }
  Lsn stable_offset() const { return iobufs_->stable(); }

  const iobuf::SharedIoBufs& iobufs() const { return iobufs_; }
  const config::RunningConfig& config() const { return config_; }

 private:
  Log(iobuf::SharedIoBufs iobufs, config::RunningConfig config)
      : iobufs_(std::move(iobufs)), config_(std::move(config)) {}
  Result<Reservation> reserve_inner(LogKind kind, PageId pid, const iobuf::LogItem& item,
                                    std::optional<Lsn> blob_rewrite);

  iobuf::SharedIoBufs iobufs_;
  config::RunningConfig config_;
  bool live_ = true;
};

// A writer leaves `iobuf`; the last one out of a sealed buffer starts its write.
// Errors: the engine-wide error, a failed submission to the IO pool.
Result<void> exit_reservation(iobuf::IoBufs& ring, const iobuf::IoBufHandle& iobuf);

// The message kind `reserve` writes, or none for a combination that has none.
std::optional<MessageKind> message_kind_for(PageId pid, LogKind kind, bool over_blob_threshold);

}  // namespace kardo::pagecache::logger
