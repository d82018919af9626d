// The log: message kinds, slot claims, exits, reads, start and drop.
//
// Sections: back-off, kind table, start and drop, claims (reserve, rewrite), exit,
// read.

#include "kardo/logger.hpp"

#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/fatal.hpp"
#include "kardo/snapshot.hpp"

namespace kardo::pagecache::logger {
namespace {

constexpr const char* kTarget = "kardo::pagecache::logger";

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One exponential step shared by both back-off forms of a call.
struct Backoff {
  unsigned k = 0;
  void spin() {
    const unsigned n = 1u << std::min(k, 6u);
    for (unsigned i = 0; i < n; ++i) cpu_relax();
    if (k <= 6) ++k;
  }
  void snooze() {
    if (k <= 6) {
      for (unsigned i = 0; i < (1u << k); ++i) cpu_relax();
    } else {
      std::this_thread::yield();
    }
    if (k <= 10) ++k;
  }
};

// The buffers held by the calling thread's open write batches, with the ring of each.
thread_local std::vector<std::pair<const iobuf::IoBufs*, iobuf::IoBufHandle>> held_by_batches;

// The held buffer of `ring` whose claimed bytes hold `lsn`, if any.
const iobuf::IoBuf* held_window(const iobuf::IoBufs* ring, Lsn lsn) {
  for (const auto& [r, buf] : held_by_batches) {
    if (r != ring || lsn < buf->lsn) continue;
    const auto claimed = static_cast<Lsn>(iobuf::header::offset(buf->get_header()));
    if (lsn < buf->lsn + claimed) return buf.get();
  }
  return nullptr;
}

// Bytes of a varint from its first byte (see serialization's varint).
std::size_t varint_len(std::uint8_t tag) {
  if (tag <= 240) return 1;
  if (tag <= 248) return 2;
  if (tag == 249) return 3;
  return static_cast<std::size_t>(tag) - 246;
}

// The exact bytes of the finished message at `lid` of a held buffer: never a byte of
// the slot after it, which another thread may be filling.
std::vector<std::uint8_t> held_message(const iobuf::IoBuf& buf, LogOffset lid) {
  const std::uint64_t claimed = iobuf::header::offset(buf.get_header());
  if (lid < buf.lid || lid - buf.lid >= claimed) fatal("Log::read: fragment outside its held buffer");
  const auto at = static_cast<std::size_t>(lid - buf.lid);
  const std::span<const std::uint8_t> bytes = buf.get_mut_range(at, static_cast<std::size_t>(claimed) - at);
  auto need = [&](std::size_t n) {
    if (n > bytes.size()) fatal("Log::read: message in a held buffer runs past the claimed bytes");
  };
  std::size_t header_len = 5;  // crc32, kind
  need(header_len + 1);
  const std::size_t len_bytes = varint_len(bytes[header_len]);
  need(header_len + len_bytes);
  serialization::In in(bytes.subspan(header_len, len_bytes));
  const std::uint64_t payload_len = serialization::read_varint(in).value();
  header_len += len_bytes;
  for (int field = 0; field < 2; ++field) {  // segment number, page id
    need(header_len + 1);
    header_len += varint_len(bytes[header_len]);
  }
  need(header_len);
  if (payload_len > bytes.size() - header_len) fatal("Log::read: message in a held buffer runs past the claimed bytes");
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header_len + payload_len));
  // The buffer's write fills in the checksum: the copy gets its own.
  iobuf::fill_checksums(out);
  return out;
}

}  // namespace

// ---- kind table ----------------------------------------------------------------------------

std::optional<MessageKind> message_kind_for(PageId pid, LogKind kind, bool over) {
  if (pid == COUNTER_PAGE_ID && kind == LogKind::Replace && !over) return MessageKind::Counter;
  if (pid == META_PAGE_ID && kind == LogKind::Replace) {
    return over ? MessageKind::BlobMeta : MessageKind::InlineMeta;
  }
  if (pid == BATCH_MANIFEST_PAGE_ID && kind == LogKind::Skip && !over) return MessageKind::BatchManifest;
  if (kind == LogKind::Free && !over) return MessageKind::Free;
  if (kind == LogKind::Replace) return over ? MessageKind::BlobNode : MessageKind::InlineNode;
  if (kind == LogKind::Link) return over ? MessageKind::BlobLink : MessageKind::InlineLink;
  return std::nullopt;
}

// ---- start and drop --------------------------------------------------------------------------

Result<Log> Log::start(config::RunningConfig config, const snapshot::Snapshot& snapshot) {
  auto ring = iobuf::IoBufs::start(config, snapshot);
  if (!ring) return std::unexpected(std::move(ring.error()));
  return Log(std::move(*ring), std::move(config));
}

Log::Log(Log&& other) noexcept
    : iobufs_(std::move(other.iobufs_)), config_(std::move(other.config_)), live_(other.live_) {
  other.live_ = false;
}

Log::~Log() {
  if (!live_) return;
  if (iobufs_->global_error()) {
    if (auto f = iobuf::flush(iobufs_); !f) {
      registro::error(kTarget, "failed to flush from IoBufs::drop: {}", f.error().display());
    }
    if (!config_->temporary) {
      if (auto s = (*config_.file)->sync_all(); !s) {
        registro::error(kTarget, "failed to fsync log file while dropping the log: {}", s.error().display());
      }
    }
    REGISTRO_DEBUG(kTarget, "IoBufs dropped");
  }
  // Let write jobs still finishing on the pool let go of the ring (and the file), and
  // wait for file truncations, so that the database can be reopened at once.
  while (iobufs_.strong_count() > 1) std::this_thread::yield();
  (void)iobufs_->with_accountant([](segment::SegmentAccountant& sa) { return sa.wait_truncations(); });
  // The last write job ran before the final flush became durable: what it left of the
  // replaced pages' blobs goes now.
  iobufs_->with_accountant([ring = iobufs_.get()](segment::SegmentAccountant& sa) {
    sa.remove_stable_blobs(ring->stable(), ring->max_reserved());
  });
  // A closed file ends where its last write did, as if it had never been grown ahead.
  if (iobufs_->global_error()) {
    if (auto t = iobufs_->with_accountant([](segment::SegmentAccountant& sa) { return sa.trim_to_written(); }); !t) {
      registro::error(kTarget, "failed to trim the log file while dropping the log: {}", t.error().display());
    }
  }
}

// ---- claims --------------------------------------------------------------------------------------

Result<Reservation> Log::reserve(LogKind kind, PageId pid, const node::Node& item) {
  return reserve_inner(kind, pid, iobuf::LogItem::of(item), std::nullopt);
}
Result<Reservation> Log::reserve(LogKind kind, PageId pid, const Link& item) {
  return reserve_inner(kind, pid, iobuf::LogItem::of(item), std::nullopt);
}
Result<Reservation> Log::reserve(LogKind kind, PageId pid, const meta::Meta& item) {
  return reserve_inner(kind, pid, iobuf::LogItem::of(item), std::nullopt);
}
Result<Reservation> Log::reserve(LogKind kind, PageId pid, const BatchManifest& item) {
  return reserve_inner(kind, pid, iobuf::LogItem::lsn8(item.lsn), std::nullopt);
}
Result<Reservation> Log::reserve(LogKind kind, PageId pid, NoPayload) {
  return reserve_inner(kind, pid, iobuf::LogItem::none(), std::nullopt);
}
Result<Reservation> Log::reserve(LogKind kind, PageId pid, Counter item) {
  return reserve_inner(kind, pid, iobuf::LogItem::counter(item.value), std::nullopt);
}
Result<Reservation> Log::rewrite_blob_pointer(PageId pid, Lsn blob_lsn) {
  return reserve_inner(LogKind::Replace, pid, iobuf::LogItem::lsn8(blob_lsn), blob_lsn);
}

Result<Reservation> Log::reserve_inner(LogKind log_kind, PageId pid, const iobuf::LogItem& item,
                                       std::optional<Lsn> blob_rewrite) {
  iobuf::IoBufs& ring = *iobufs_;
  const std::uint64_t s = config_->segment_size;
  const std::uint64_t item_size = item.serialized_size();
  const bool over = !blob_rewrite && over_blob_threshold(item_size, s);
  MessageKind kind;
  if (blob_rewrite) {
    if (8 + MAX_MSG_HEADER_LEN > blob_threshold(s)) {
      fatal("assertion failed: !(over_blob_threshold && blob_rewrite.is_some())");
    }
    kind = pid == META_PAGE_ID ? MessageKind::BlobMeta : MessageKind::BlobNode;
  } else {
    auto k = message_kind_for(pid, log_kind, over);
    if (!k) {
      fatal(fmt::format("internal error: entered unreachable code: unexpected combination of PageId, "
                        "LogKind, and blob status: ({}, {}, {})",
                        pid, log_kind_name(log_kind), over));
    }
    kind = *k;
  }
  const std::uint64_t len = (over || blob_rewrite) ? 8 : item_size;

  Backoff backoff;
  bool first_pass = true;
  while (true) {
    const bool trace_spin = first_pass;
    first_pass = false;
    if (auto e = ring.global_error(); !e) {
      ring.wake_waiters();
      return std::unexpected(std::move(e.error()));
    }
    const std::uint32_t swaps_seen = ring.swaps.load(std::memory_order_acquire);
    iobuf::IoBufHandle iobuf = ring.current_iobuf();
    const std::uint64_t h = iobuf->get_header();
    const std::uint64_t offset = iobuf::header::offset(h);
    const Lsn base = iobuf->lsn;
    if (iobuf::header::is_sealed(h)) {
      // The sealing thread installs the next buffer: this thread sleeps until it has. No
      // spin first: a swap came within the pause steps for 3-8 % of these waits, since the
      // sealer of a full segment first takes the accountant for the next segment. Looking
      // for it 40 us before sleeping filled 1M entries in key order slower on four
      // processors (0.84-1.06 M/s against 1.35-1.72, three alternating rounds) and random
      // ones no faster.
      if (trace_spin) REGISTRO_TRACE(kTarget, "io buffer already sealed, waiting for the next one");
      ring.wait_for_swap(iobuf.get(), swaps_seen);
      continue;
    }
    if (base < 0) fatal("reserve: negative buffer LSN");
    MessageHeader header;
    header.kind = kind;
    header.segment_number.value = static_cast<std::uint64_t>(base) / s;
    header.pid = pid;
    header.len = len;
    const std::uint64_t header_len = header.serialized_size();
    const std::uint64_t slot = header_len + len;
    REGISTRO_TRACE(kTarget, "reserving buf of len {}", slot);

    // The header word's offset holds at most 2^24 - 1: a slot that would end beyond it
    // (only possible at the 16 MiB segment size) seals the buffer instead.
    if (offset + slot > iobuf->capacity || iobuf->capacity - offset < RED_ZONE_LEN ||
        offset + slot > iobuf::header::MAX_OFFSET) {
      if (trace_spin) REGISTRO_TRACE(kTarget, "io buffer too full, spinning");
      if (auto r = iobuf::maybe_seal_and_write_iobuf(iobufs_, iobuf, h, true); !r) {
        return std::unexpected(std::move(r.error()));
      }
      backoff.spin();
      continue;
    }
    if (slot >= (1ull << 24)) fatal("reserve: slot of 2^24 bytes or more");
    const std::uint64_t claimed = h + slot + iobuf::header::WRITER_UNIT;
    if (iobuf::header::n_writers(claimed) == iobuf::header::MAX_WRITERS) {
      if (trace_spin) REGISTRO_TRACE(kTarget, "spinning because our buffer has {} writers already", 127);
      backoff.snooze();
      continue;
    }
    std::uint64_t expected = h;
    if (!iobuf->cas_header(expected, claimed)) {
      if (trace_spin) REGISTRO_TRACE(kTarget, "CAS failed while claiming buffer slot, spinning");
      backoff.spin();
      continue;
    }
    const Lsn lsn = base + static_cast<Lsn>(offset);
    if (iobuf::header::n_writers(claimed) == 0) fatal("reserve: claimed a slot with no writers");
    if (iobuf::header::is_sealed(claimed)) fatal("assertion failed: !header::is_sealed(claimed)");
    if (iobuf->lid == UINT64_MAX) {
      fatal(fmt::format("reservation at lsn {} landed in a buffer with an unset log offset ({})", lsn,
                        ring.debug()));
    }
    std::span<std::uint8_t> window =
        iobuf->get_mut_range(static_cast<std::size_t>(offset), static_cast<std::size_t>(slot));
    const LogOffset lid = iobuf->lid + offset;
    REGISTRO_TRACE(kTarget, "reserved {} bytes at lsn {} lid {}", slot, lsn, lid);

    const Lsn last = lsn + static_cast<Lsn>(slot) - 1;
    Lsn cur = ring.max_reserved_lsn.load(std::memory_order_acquire);
    while (cur < last && !ring.max_reserved_lsn.compare_exchange_weak(cur, last, std::memory_order_acq_rel)) {
    }

    const disk_pointer::DiskPtr ptr = over ? disk_pointer::DiskPtr::new_blob(lid, lsn)
                                      : blob_rewrite ? disk_pointer::DiskPtr::new_blob(lid, *blob_rewrite)
                                                     : disk_pointer::DiskPtr::new_inline(lid);
    Reservation res(ring, std::move(iobuf), window, ptr, lsn, static_cast<std::size_t>(header_len),
                    blob_rewrite.has_value());
    auto written = ring.encapsulate(item, header, window, over ? std::optional<Lsn>(lsn) : std::nullopt);
    if (!written) {
      // The slot must still be released, or its buffer could never be written and every
      // later flush would wait for ever: it becomes a canceled message (and a partly
      // written blob file of ours is removed). Its payload bytes are zeroed first, so
      // no stale memory reaches the file.
      std::memset(window.data() + header_len, 0, window.size() - static_cast<std::size_t>(header_len));
      (void)std::move(res).abort();
      return std::unexpected(std::move(written.error()));
    }
    return res;
  }
}

// ---- exit ------------------------------------------------------------------------------------------

Result<void> exit_reservation(iobuf::IoBufs& ring, const iobuf::IoBufHandle& iobuf) {
  std::uint64_t h = iobuf->get_header();
  std::uint64_t next = 0;
  while (true) {
    if (iobuf::header::n_writers(h) == 0) fatal("exit_reservation: writer count is already 0");
    next = h - iobuf::header::WRITER_UNIT;
    if (iobuf->cas_header(h, next)) break;
  }
  if (iobuf::header::n_writers(next) == 0 && iobuf::header::is_sealed(next)) {
    if (auto e = ring.global_error(); !e) {
      ring.wake_waiters();
      return e;
    }
    REGISTRO_TRACE(kTarget, "asynchronously writing iobuf with lsn {} to log from exit_reservation",
                    iobuf->lsn);
    return iobuf::submit_write(iobuf::share(ring), iobuf, true);
  }
  return {};
}

Result<void> Log::exit_reservation(const iobuf::IoBufHandle& iobuf) const {
  return logger::exit_reservation(*iobufs_, iobuf);
}

// ---- read ------------------------------------------------------------------------------------------

void Log::hold_for_batch(const Reservation& manifest) const {
  held_by_batches.emplace_back(iobufs_.get(), manifest.iobuf());
}

void Log::release_for_batch(const Reservation& manifest) const {
  for (auto it = held_by_batches.rbegin(); it != held_by_batches.rend(); ++it) {
    if (it->first == iobufs_.get() && it->second.ptr_eq(manifest.iobuf())) {
      held_by_batches.erase(std::next(it).base());
      return;
    }
  }
  fatal("release_for_batch: the batch's buffer was not held by this thread");
}

Result<LogRead> Log::read(PageId pid, Lsn lsn, const disk_pointer::DiskPtr& ptr) const {
  REGISTRO_TRACE(kTarget, "reading log lsn {} ptr {}", lsn, ptr.debug());
  if (lsn < 0) fatal("Log::read: negative lsn");
  const SegmentNumber expected{static_cast<std::uint64_t>(lsn) / config_->segment_size};
  if (ptr.is_blob()) {
    const Lsn blob_lsn = ptr.blob().lsn;
    // A blob is durable before its message is written; waiting for the message's
    // buffer would wait for our own batch's seal.
    if (held_window(iobufs_.get(), blob_lsn) == nullptr) {
      if (auto st = iobuf::make_stable_inner(iobufs_, blob_lsn, true); !st) {
        return std::unexpected(std::move(st.error()));
      }
    }
    auto blob = blob_io::read_blob(blob_lsn, config_.inner);
    if (!blob) return std::unexpected(std::move(blob.error()));
    LogRead out;
    out.kind = LogRead::Kind::Blob;
    out.header.kind = message_kind_from_byte(blob->first);
    out.header.segment_number = expected;
    out.header.pid = pid;
    out.payload = std::move(blob->second);
    out.lsn = blob_lsn;
    return out;
  }
  if (const iobuf::IoBuf* held = held_window(iobufs_.get(), lsn)) {
    return read_message(BasedBuf(held_message(*held, ptr.lid()), ptr.lid()), ptr.lid(), expected, config_);
  }
  if (auto st = iobuf::make_stable_inner(iobufs_, lsn, true); !st) {
    return std::unexpected(std::move(st.error()));
  }
  return read_message(FileReader(**config_.file), ptr.lid(), expected, config_);
}

}  // namespace kardo::pagecache::logger
