#pragma once
// kardo::pagecache::reservation::Reservation — a claimed slot in the current IO buffer
// that already holds one encoded log message (header with a zero checksum, then the
// payload) and keeps its buffer from being written until it is finished.
//
// Its owner finishes it exactly once: `complete` keeps the message, `abort` turns it into
// a `Canceled` message (removing the blob file of a fresh blob), `mark_writebatch` turns
// it into the `BatchManifest` that opens a write batch. Dropping an unfinished
// reservation cancels it (a failure then becomes the engine-wide error). Finishing
// leaves the buffer (the checksum is filled in by the buffer's write, see
// IoBufs::write_to_log); the last writer out of a sealed buffer starts its write. A
// reservation belongs to one thread, is move-only, and must be finished promptly:
// every flush waits for it. Never flush or make-stable while holding one. It
// does not keep the ring alive (a count on the ring shared by every writer cost two
// contended atomic operations per message): finish it before its log is dropped.

#include <cstdint>
#include <span>
#include <utility>

#include "kardo/disk_pointer.hpp"
#include "kardo/iobuf.hpp"
#include "kardo/log_format.hpp"
#include "kardo/result.hpp"

namespace kardo::pagecache::reservation {

class Reservation {
 public:
  using DiskPtr = disk_pointer::DiskPtr;

  Reservation(iobuf::IoBufs& ring, iobuf::IoBufHandle iobuf, std::span<std::uint8_t> window,
              DiskPtr pointer, Lsn lsn, std::size_t header_len, bool blob_rewrite);
  // Moves and the drop of a finished (or moved-from) reservation are inline: a message's
  // reservation is moved out of `reserve` and on into its owner's block.
  Reservation(Reservation&& other) noexcept
      : ring_(other.ring_),
        iobuf_(std::move(other.iobuf_)),
        window_(other.window_),
        pointer_(other.pointer_),
        lsn_(other.lsn_),
        header_len_(other.header_len_),
        flushed_(other.flushed_),
        blob_rewrite_(other.blob_rewrite_),
        moved_(other.moved_) {
    other.moved_ = true;
  }
  Reservation& operator=(Reservation&&) = delete;
  Reservation(const Reservation&) = delete;
  ~Reservation() {
    if (!moved_ && !flushed_) drop_unfinished();
  }

  Lsn lsn() const { return lsn_; }
  const DiskPtr& pointer() const { return pointer_; }
  // The slot's length (the message's inline length).
  std::size_t len() const { return window_.size(); }
  std::size_t header_len() const { return header_len_; }
  bool blob_rewrite() const { return blob_rewrite_; }
  // The IO buffer the slot lies in (kept from being written while the slot is open).
  const iobuf::IoBufHandle& iobuf() const { return iobuf_; }

  // Keeps the message. Errors: the engine-wide error, a failed write-job submission.
  Result<std::pair<Lsn, DiskPtr>> complete() &&;
  // Cancels the message (same length); removes a fresh blob file first.
  Result<std::pair<Lsn, DiskPtr>> abort() &&;
  // Turns the message (an 8-byte payload reserved for a batch manifest) into the
  // manifest requiring `peg`, and registers the batch before the slot is released. A
  // peg equal to this LSN opens no batch and cancels the slot.
  Result<std::pair<Lsn, DiskPtr>> mark_writebatch(Lsn peg) &&;

 private:
  Result<std::pair<Lsn, DiskPtr>> flush(bool valid);
  // Cancels an unfinished reservation as it is dropped (a failure becomes the engine-wide
  // error).
  void drop_unfinished();

  iobuf::IoBufs* ring_;
  iobuf::IoBufHandle iobuf_;
  std::span<std::uint8_t> window_;
  DiskPtr pointer_;
  Lsn lsn_;
  std::size_t header_len_;
  bool flushed_ = false;
  bool blob_rewrite_ = false;
  bool moved_ = false;
};

}  // namespace kardo::pagecache::reservation
