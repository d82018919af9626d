// The page cache's log over the on-disk log: reservations, accounting, reads, batches.

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include <filesystem>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/ebr.hpp"
#include "kardo/fatal.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/pagecache_durable_log.hpp"

namespace kardo::pagecache {

using logger::LogRead;

namespace {
constexpr std::string_view kTarget = "kardo::pagecache";

logger::Reservation* owned(Reservation& r) {
  if (r.token == 0 || r.finished) fatal("DurableLog: reservation finished twice");
  return reinterpret_cast<logger::Reservation*>(r.token);
}

// Blocks for the owned reservations, kept per thread: every page change makes one and
// finishes it on the same thread, and the heap's round trip cost more than the rest of
// the hand-over.
struct ReservationBlocks {
  static constexpr std::size_t kKept = 16;
  std::vector<void*> free;
  ~ReservationBlocks() {
    for (void* p : free) ::operator delete(p);
  }
};
thread_local ReservationBlocks reservation_blocks;
static_assert(alignof(logger::Reservation) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

void* reservation_block() {
  auto& kept = reservation_blocks.free;
  if (kept.empty()) return ::operator new(sizeof(logger::Reservation));
  void* p = kept.back();
  kept.pop_back();
  return p;
}

struct ReleaseReservation {
  void operator()(logger::Reservation* r) const {
    r->~Reservation();
    auto& kept = reservation_blocks.free;
    if (kept.size() < ReservationBlocks::kKept) {
      kept.push_back(r);
    } else {
      ::operator delete(r);
    }
  }
};

// Takes the owned reservation out of `r` (released when the returned pointer goes).
std::unique_ptr<logger::Reservation, ReleaseReservation> take(Reservation& r) {
  std::unique_ptr<logger::Reservation, ReleaseReservation> out(owned(r));
  r.token = 0;
  r.finished = true;
  return out;
}
}  // namespace

Reservation DurableLog::wrap(logger::Reservation res) {
  Reservation out;
  out.lsn = res.lsn();
  out.pointer = res.pointer();
  // Size on disk: the inline slot, plus the blob's payload for a blob pointer (counted
  // as the slot only: the blob file is accounted by its own size).
  out.log_size = res.len();
  out.token = reinterpret_cast<std::uint64_t>(new (reservation_block()) logger::Reservation(std::move(res)));
  return out;
}

Result<Reservation> DurableLog::reserve_update(LogKind kind, PageId pid, const Update& update) {
  auto finish = [](Result<logger::Reservation> r) -> Result<Reservation> {
    if (!r) return std::unexpected(std::move(r.error()));
    return wrap(std::move(*r));
  };
  switch (update.kind()) {
    case Update::Kind::Node: return finish(log_.reserve(kind, pid, update.as_node()));
    case Update::Kind::Meta: return finish(log_.reserve(kind, pid, update.as_meta()));
    case Update::Kind::Counter: return finish(log_.reserve(kind, pid, logger::Counter{update.as_counter()}));
    case Update::Kind::Free: return finish(log_.reserve(kind, pid, logger::NoPayload{}));
    case Update::Kind::Link: break;
  }
  fatal("DurableLog::reserve_update called with a Link");
}

Result<Reservation> DurableLog::reserve_link(PageId pid, const Link& link) {
  auto r = log_.reserve(LogKind::Link, pid, link);
  if (!r) return std::unexpected(std::move(r.error()));
  return wrap(std::move(*r));
}

Result<Reservation> DurableLog::reserve_blob_pointer(PageId pid, Lsn blob_lsn) {
  auto r = log_.rewrite_blob_pointer(pid, blob_lsn);
  if (!r) return std::unexpected(std::move(r.error()));
  return wrap(std::move(*r));
}

Result<void> DurableLog::complete(Reservation& reservation) {
  auto res = take(reservation);
  auto done = std::move(*res).complete();
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

Result<void> DurableLog::abort(Reservation& reservation) {
  auto res = take(reservation);
  auto done = std::move(*res).abort();
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

Result<void> DurableLog::mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old,
                                      const CacheInfo& fresh) {
  Guard guard = pin();
  return log_.iobufs()->sa_mark_replace(pid, lsn, old, fresh, guard);
}

namespace {
// The calling thread's open link run (see PageLog::begin_link_run): its log and the links
// collected so far.
struct LinkRunState {
  const DurableLog* log = nullptr;
  std::vector<segment::SegmentOp::Link> links;
};
thread_local LinkRunState link_run;
// Links handed over in one operation at most. A batch's stretch of writes under one
// guard makes about as many (more with the splits among them): a longer run hands these
// over and starts again. Their list stays under 1 KiB, a size the heap serves from the
// thread's own cache; for a larger block it first merges the chunks freed lately, which
// cost about 1,900 instructions a run in a random fill.
constexpr std::size_t kLinkRunRoom = 16;
}  // namespace

void DurableLog::mark_link(PageId pid, const CacheInfo& fresh) {
  if (link_run.log == this) {
    // Reserved at the first link: a stretch that rewrites its leaves whole makes none.
    if (link_run.links.size() == kLinkRunRoom) {
      Guard guard = pin();
      log_.iobufs()->sa_mark_links(std::exchange(link_run.links, {}), guard);
    }
    if (link_run.links.capacity() == 0) link_run.links.reserve(kLinkRunRoom);
    link_run.links.push_back(segment::SegmentOp::Link{pid, fresh});
    return;
  }
  // Accounted at once while the accountant is free: queued, the link would cost a heap
  // block and its free, and whoever applies the queue pays the same accounting later.
  iobuf::IoBufs& io = *log_.iobufs();
  if (std::unique_lock lock(io.segment_accountant_mu, std::try_to_lock); lock.owns_lock()) {
    io.segment_accountant.mark_link(pid, fresh);
    return;
  }
  Guard guard = pin();
  io.sa_mark_link(pid, fresh, guard);
}

bool DurableLog::begin_link_run() {
  if (link_run.log != nullptr) return false;
  link_run.log = this;
  return true;
}

void DurableLog::end_link_run() {
  if (link_run.log != this) fatal("DurableLog::end_link_run: no link run of this log is open on this thread");
  link_run.log = nullptr;
  if (link_run.links.empty()) return;
  // As mark_link: at once while the accountant is free, and the list kept for the next run.
  iobuf::IoBufs& io = *log_.iobufs();
  if (std::unique_lock lock(io.segment_accountant_mu, std::try_to_lock); lock.owns_lock()) {
    for (const segment::SegmentOp::Link& l : link_run.links) io.segment_accountant.mark_link(l.pid, l.info);
    link_run.links.clear();
    return;
  }
  Guard guard = pin();
  io.sa_mark_links(std::exchange(link_run.links, {}), guard);
}

Result<Update> update_from_read(const logger::LogRead& read) {
  if (read.kind != LogRead::Kind::Inline && read.kind != LogRead::Kind::Blob) {
    REGISTRO_DEBUG(kTarget, "expected a page fragment in the log, found {}", read.debug());
    return std::unexpected(Error::corruption());
  }
  serialization::In in(read.payload.data(), read.payload.size());
  switch (read.header.kind) {
    case MessageKind::InlineNode:
    case MessageKind::BlobNode: {
      // The page's long keys and values are windows into the buffer it was read into.
      auto n = node::Node::deserialize(in, read.payload);
      if (!n) return std::unexpected(std::move(n.error()));
      return Update::node(std::move(*n));
    }
    case MessageKind::InlineLink:
    case MessageKind::BlobLink: {
      auto l = Link::deserialize(in);
      if (!l) return std::unexpected(std::move(l.error()));
      return Update::link(std::move(*l));
    }
    case MessageKind::InlineMeta:
    case MessageKind::BlobMeta: {
      auto m = meta::Meta::deserialize(in);
      if (!m) return std::unexpected(std::move(m.error()));
      return Update::meta(std::move(*m));
    }
    case MessageKind::Counter: {
      auto c = serialization::read_varint(in);
      if (!c) return std::unexpected(std::move(c.error()));
      return Update::counter(*c);
    }
    case MessageKind::Free: return Update::free();
    default:
      REGISTRO_DEBUG(kTarget, "message kind {} carries no page", message_kind_name(read.header.kind));
      return std::unexpected(Error::corruption());
  }
}

Result<Update> DurableLog::read(PageId pid, Lsn lsn, DiskPtr pointer) {
  auto got = log_.read(pid, lsn, pointer);
  if (!got) return std::unexpected(std::move(got.error()));
  if (got->kind == LogRead::Kind::Inline && got->header.pid != pid) {
    REGISTRO_DEBUG(kTarget, "fragment at lsn {} belongs to pid {}, expected {}", lsn,
                    got->header.pid, pid);
    return std::unexpected(Error::corruption());
  }
  return update_from_read(*got);
}

Result<void> DurableLog::make_stable(Lsn lsn) {
  auto r = log_.make_stable(lsn);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<void> DurableLog::retire_covered_segments() {
  // The header of the segment being written records how far the log was durable when
  // the segment began; it counts once it is durable itself. Left in the open buffer, it
  // waits for whatever write comes next.
  const auto s = static_cast<Lsn>(log_.config()->segment_size);
  const Lsn header = log_.iobufs()->current_iobuf()->lsn / s * s;
  {
    auto protector = concurrency_control::read();
    if (auto r = make_stable(header); !r) return r;
  }
  return log_.iobufs()->retire_covered_segments();
}

Result<Reservation> DurableLog::begin_batch() {
  auto rolled = log_.roll_iobuf();
  if (!rolled) return std::unexpected(std::move(rolled.error()));
  auto r = log_.reserve(LogKind::Skip, BATCH_MANIFEST_PAGE_ID, BatchManifest{0});
  if (!r) return std::unexpected(std::move(r.error()));
  log_.hold_for_batch(*r);
  return wrap(std::move(*r));
}

Result<void> DurableLog::seal_batch(Reservation& manifest) {
  auto res = take(manifest);
  log_.release_for_batch(*res);
  const Lsn peg = log_.iobufs()->max_reserved();
  auto done = std::move(*res).mark_writebatch(peg);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

Result<void> DurableLog::cancel_batch(Reservation& manifest) {
  log_.release_for_batch(*owned(manifest));
  return abort(manifest);
}

void DurableLog::join_batch(const Reservation& manifest) {
  if (manifest.token == 0 || manifest.finished) fatal("DurableLog::join_batch: the window is not open");
  log_.hold_for_batch(*reinterpret_cast<const logger::Reservation*>(manifest.token));
}

void DurableLog::leave_batch(const Reservation& manifest) {
  if (manifest.token == 0 || manifest.finished) fatal("DurableLog::leave_batch: the window is not open");
  log_.release_for_batch(*reinterpret_cast<const logger::Reservation*>(manifest.token));
}

Result<std::uint64_t> DurableLog::size_on_disk() {
  std::error_code ec;
  const auto& cfg = log_.config();
  std::uint64_t total = std::filesystem::file_size(cfg->get_path() / "db", ec);
  if (ec) return std::unexpected(Error::io(io::IoError::from_errno(ec.value())));
  // The zeros the file is grown by ahead of the writes are not counted.
  total = std::min(total, log_.iobufs()->with_accountant([](segment::SegmentAccountant& sa) { return sa.written_end(); }));
  for (std::filesystem::directory_iterator it(cfg->get_path() / "blobs", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    const auto n = it->file_size(e2);
    if (!e2) total += n;
  }
  return total;
}

Result<PageLog::CompactionStep> DurableLog::queue_segments_below(std::uint64_t live_percent) {
  return log_.iobufs()->with_accountant([live_percent](segment::SegmentAccountant& sa) -> Result<CompactionStep> {
    auto queued = sa.drain_below(live_percent);
    if (!queued) return std::unexpected(std::move(queued.error()));
    return CompactionStep{*queued, sa.draining()};
  });
}

}  // namespace kardo::pagecache
