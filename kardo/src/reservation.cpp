// Log reservations: finishing a claimed slot (complete, abort, write batch, drop).

#include "kardo/reservation.hpp"

#include <fmt/format.h>
#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/fatal.hpp"
#include "kardo/logger.hpp"
#include "kardo/serialization.hpp"

namespace kardo::pagecache::reservation {
namespace {
constexpr const char* kTarget = "kardo::pagecache::reservation";
}

Reservation::Reservation(iobuf::IoBufs& ring, iobuf::IoBufHandle iobuf,
                         std::span<std::uint8_t> window, DiskPtr pointer, Lsn lsn,
                         std::size_t header_len, bool blob_rewrite)
    : ring_(&ring),
      iobuf_(std::move(iobuf)),
      window_(window),
      pointer_(pointer),
      lsn_(lsn),
      header_len_(header_len),
      blob_rewrite_(blob_rewrite) {}

// Cancels the slot through flush(false). There is no result to return here, so a failure is
// recorded as the config's global error instead.
void Reservation::drop_unfinished() {
  if (auto r = flush(false); !r) ring_->config().inner.set_global_error(std::move(r.error()));
}

Result<std::pair<Lsn, Reservation::DiskPtr>> Reservation::flush(bool valid) {
  if (flushed_) fatal("flushing already-flushed reservation!");
  // Set before any step that can fail, so a flush that returned an error cannot be tried again: a
  // second call is fatal.
  flushed_ = true;
  // The message kind sits at index 4, so the window must hold at least 5 bytes.
  if (window_.size() < 5 || header_len_ < 4) fatal("Reservation::flush: window shorter than a header");
  // Only the kind byte changes. The slot is still exited below, just as for a completed one.
  if (!valid) window_[4] = static_cast<std::uint8_t>(MessageKind::Canceled);
  // Release our handle once the slot is left: a finished reservation keeps nothing alive.
  iobuf::IoBufHandle buf = std::move(iobuf_);
  if (auto e = logger::exit_reservation(*ring_, buf); !e) return std::unexpected(std::move(e.error()));
  return std::pair{lsn_, pointer_};
}

Result<std::pair<Lsn, Reservation::DiskPtr>> Reservation::complete() && { return flush(true); }

Result<std::pair<Lsn, Reservation::DiskPtr>> Reservation::abort() && {
  // With blob_rewrite_ set the blob stays; otherwise it is removed before the slot is released as
  // canceled.
  if (pointer_.is_blob() && !blob_rewrite_) {
    REGISTRO_TRACE(kTarget, "removing blob for aborted reservation at lsn {}", pointer_.debug());
    blob_io::remove_blob(pointer_.blob().lsn, ring_->config().inner);
  }
  return flush(false);
}

Result<std::pair<Lsn, Reservation::DiskPtr>> Reservation::mark_writebatch(Lsn peg) && {
  REGISTRO_TRACE(kTarget, "writing batch required stable lsn {} into BatchManifest at lid {} peg_lsn {}",
                  peg, pointer_.lid(), lsn_);
  // A peg equal to this reservation's own LSN cancels the slot: no manifest is written and no
  // batch interval is marked.
  if (lsn_ == peg) return std::move(*this).abort();
  window_[4] = static_cast<std::uint8_t>(MessageKind::BatchManifest);
  std::span<std::uint8_t> payload = window_.subspan(header_len_);
  // The peg is stored as one 64-bit integer, so what follows the header must be exactly 8 bytes.
  if (payload.size() != 8) fatal("mark_writebatch: reservation payload is not 8 bytes");
  serialization::write_i64(payload, peg);
  {
    // Registered before the slot is released, so the batch is known before its manifest
    // can be written and counted.
    std::lock_guard lock(ring_->intervals_mu);
    ring_->intervals.mark_batch({lsn_, peg});
  }
  return flush(true);
}

}  // namespace kardo::pagecache::reservation
