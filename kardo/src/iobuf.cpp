// The IO buffer ring: buffers, start, sealing and rolling, encapsulation, writing,
// stability intervals and waiting, accounting hand-off.
//
// Sections: blocks and buffers, log items, stability intervals, ring start and drop,
// current buffer and errors, encapsulate, sealing, write job, write_to_log,
// make_stable / flush, accounting.

#include "kardo/iobuf.hpp"

#include <sys/mman.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <registro/registro.hpp>

#include "kardo/blob_io.hpp"
#include "kardo/concurrency_control.hpp"
#include "kardo/crc.hpp"
#include "kardo/fatal.hpp"
#include "kardo/parallel_io.hpp"
#include "kardo/snapshot.hpp"
#include "kardo/threadpool.hpp"

namespace kardo::pagecache::iobuf {
namespace {

constexpr const char* kTarget = "kardo::pagecache::iobuf";
constexpr const char* kLoggerTarget = "kardo::pagecache::logger";
std::unexpected<Error> io_err(io::IoError e) { return std::unexpected(Error::io(std::move(e))); }


IoBuf* make_raw(arc::Arc<AlignedBuf> block, std::size_t window_offset, LogOffset lid, Lsn lsn,
                std::size_t capacity, Lsn header_stable_lsn, std::uint64_t word) {
  return std::move(arc::Arc<IoBuf>::make(std::move(block), window_offset, lid, lsn, capacity,
                                         header_stable_lsn, word))
      .into_raw();
}

// Writes the segment header for `lsn` into the first 20 bytes of `block`.
void store_segment_header(AlignedBuf& block, Lsn lsn, Lsn max_stable) {
  REGISTRO_DEBUG(kTarget, "storing lsn {} in beginning of buffer", lsn);
  if (block.len < SEG_HEADER_LEN) fatal("assertion failed: self.capacity >= SEG_HEADER_LEN");
  logger::SegmentHeader{lsn, max_stable, true}.write_into(block.ptr);
}

}  // namespace

// ---- blocks and buffers --------------------------------------------------------------------

namespace {

constexpr std::size_t kBlockAlign = 8192;

std::size_t mapped_len(std::size_t n) {
  const std::size_t rounded = (n + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  return rounded == 0 ? kBlockAlign : rounded;
}

}  // namespace

// Blocks are mapped directly rather than taken from the heap: a freed block of heap
// memory this large teaches the allocator to serve later ones from its heap, where the
// small node allocations made in between fragment what each freed block leaves behind.
// Under AddressSanitizer they stay on the heap, where it checks their bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapBlocks = false;
#else
constexpr bool kMapBlocks = true;
#endif

namespace {
// Mapped blocks given back, kept for the next block of the same length: a fresh mapping
// costs a page fault on every 4 KiB the writers fill, which on a busy log was a tenth
// of a fill's time. A few blocks cover the ones in flight (being written by the IO pool
// while the next fills); any more are unmapped.
constexpr std::size_t kKeptBlocks = 4;
struct KeptBlocks {
  std::mutex mu;
  std::size_t count = 0;
  std::pair<std::uint8_t*, std::size_t> blocks[kKeptBlocks];
};
KeptBlocks& kept_blocks() {
  static KeptBlocks* k = new KeptBlocks;  // never destroyed: blocks may die at exit
  return *k;
}
std::uint8_t* take_kept_block(std::size_t mapped) {
  KeptBlocks& k = kept_blocks();
  std::lock_guard lock(k.mu);
  for (std::size_t i = 0; i < k.count; ++i) {
    if (k.blocks[i].second != mapped) continue;
    std::uint8_t* p = k.blocks[i].first;
    k.blocks[i] = k.blocks[--k.count];
    return p;
  }
  return nullptr;
}
bool keep_block(std::uint8_t* p, std::size_t mapped) {
  KeptBlocks& k = kept_blocks();
  std::lock_guard lock(k.mu);
  if (k.count == kKeptBlocks) return false;
  k.blocks[k.count++] = {p, mapped};
  return true;
}
}  // namespace

namespace {
std::atomic<std::uint64_t> blocks_held{0};
std::atomic<std::uint64_t> blocks_peak{0};
}  // namespace

BlockCount block_count() {
  return {blocks_held.load(std::memory_order_relaxed), blocks_peak.load(std::memory_order_relaxed)};
}

void reset_block_peak() { blocks_peak.store(blocks_held.load(std::memory_order_relaxed), std::memory_order_relaxed); }

AlignedBuf::AlignedBuf(std::size_t n) : ptr(nullptr), len(n) {
  const std::uint64_t held = blocks_held.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t peak = blocks_peak.load(std::memory_order_relaxed);
  while (held > peak && !blocks_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
  const std::size_t want = mapped_len(n);
  // Nothing relies on the block's first contents: every byte that reaches the file is
  // written first (segment header, claimed slots, the cap or zero tail of a maxed buffer;
  // a slot whose encoding failed is zeroed before it is canceled).
  if (!kMapBlocks) {
    ptr = static_cast<std::uint8_t*>(std::aligned_alloc(kBlockAlign, want));
    if (ptr == nullptr) fatal("failed to allocate critical IO buffer");
    return;
  }
  if ((ptr = take_kept_block(want)) != nullptr) return;
  // Map one alignment unit more and give back the parts outside an aligned window.
  void* raw = ::mmap(nullptr, want + kBlockAlign, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) fatal("failed to allocate critical IO buffer");
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = start + kBlockAlign - aligned;  // mapped beyond aligned + want
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + want), tail);
  ptr = reinterpret_cast<std::uint8_t*>(aligned);
}

AlignedBuf::~AlignedBuf() {
  blocks_held.fetch_sub(1, std::memory_order_relaxed);
  if (kMapBlocks) {
    if (!keep_block(ptr, mapped_len(len))) ::munmap(ptr, mapped_len(len));
  } else {
    std::free(ptr);
  }
}

IoBuf::IoBuf(arc::Arc<AlignedBuf> block, std::size_t window_off, LogOffset lid_, Lsn lsn_,
             std::size_t capacity_, Lsn header_stable, std::uint64_t word)
    : header(word),
      buf(std::move(block)),
      window_offset(window_off),
      lid(lid_),
      lsn(lsn_),
      capacity(capacity_),
      header_stable_lsn(header_stable),
      first_message(static_cast<std::size_t>(header::offset(word))) {}

std::span<std::uint8_t> IoBuf::get_mut_range(std::size_t at, std::size_t len) const {
  if (buf->len < window_offset + at + len) fatal("assertion failed: (*buf_ptr).1 >= at + len");
  return {buf->ptr + window_offset + at, len};
}

std::string IoBuf::debug() const {
  const std::uint64_t h = get_header();
  return fmt::format("\n\tIoBuf {{ lid: {}, n_writers: {}, offset: {}, sealed: {} }}", lid,
                     header::n_writers(h), header::offset(h), header::is_sealed(h));
}

void fill_checksums(std::span<std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // crc32 (4), kind (1), then the varints length, segment number and page id.
    serialization::In in(bytes.subspan(at + 5 <= bytes.size() ? at + 5 : bytes.size()));
    auto len = serialization::read_varint(in);
    auto seg = len ? serialization::read_varint(in) : len;
    auto pid = seg ? serialization::read_varint(in) : seg;
    if (at + 5 > bytes.size() || !pid) fatal("fill_checksums: message header runs past the claimed bytes");
    const std::size_t header_len = bytes.size() - at - in.size();
    if (*len > in.size()) fatal("fill_checksums: message runs past the claimed bytes");
    const auto payload_len = static_cast<std::size_t>(*len);
    const std::uint32_t crc =
        calculate_message_crc32(Bytes(bytes.data() + at, header_len), Bytes(bytes.data() + at + header_len, payload_len));
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    at += header_len + payload_len;
  }
}

// ---- log items -----------------------------------------------------------------------------

std::uint64_t LogItem::serialized_size() const {
  switch (kind) {
    case Kind::None: return 0;
    case Kind::Counter: return serialization::varint_size(scalar);
    case Kind::Lsn8: return 8;
    case Kind::Record: return record_size(record);
  }
  return 0;
}

void LogItem::serialize_into(serialization::Out& out) const {
  switch (kind) {
    case Kind::None: return;
    case Kind::Counter: serialization::write_varint(out, scalar); return;
    case Kind::Lsn8: serialization::write_i64(out, static_cast<Lsn>(scalar)); return;
    case Kind::Record: record_write(record, out); return;
  }
}

std::string LogItem::debug() const {
  switch (kind) {
    case Kind::None: return "()";
    case Kind::Counter: return fmt::format("{}", scalar);
    case Kind::Lsn8: return fmt::format("{}", static_cast<Lsn>(scalar));
    case Kind::Record: return fmt::format("record of {} bytes", record_size(record));
  }
  return "()";
}

// ---- stability intervals ---------------------------------------------------------------------

void StabilityIntervals::mark_batch(std::pair<Lsn, Lsn> interval) {
  if (interval.first <= stable_lsn) fatal("assertion failed: interval.0 > self.stable_lsn");
  batches[interval.first] = interval.second;
}

std::optional<Lsn> StabilityIntervals::mark_interval(Lsn lo, Lsn hi) {
  REGISTRO_TRACE(kTarget, "pushing interval ({}, {}) into fsynced_ranges of {} ranges", lo, hi,
                  fsynced_ranges.size());
  if (fsynced_ranges.empty()) {
    fsynced_ranges.emplace_back(lo, hi);
  } else {
    auto& last = fsynced_ranges.back();
    if (last.first == hi + 1) {
      last.first = lo;
    } else if (last.second + 1 == lo) {
      last.second = hi;
    } else {
      fsynced_ranges.emplace_back(lo, hi);
    }
    if (fsynced_ranges.size() >= 2) {
      std::sort(fsynced_ranges.begin(), fsynced_ranges.end(), std::greater<>());
    }
  }
  while (!fsynced_ranges.empty()) {
    const auto [l, h] = fsynced_ranges.back();
    if (l > h) fatal("assertion failed: low <= high");
    if (l <= stable_lsn) {
      fatal(fmt::format("somehow, we marked offset {} stable while interval {}-{} had not yet been applied!",
                        stable_lsn, l, h));
    }
    if (l != stable_lsn + 1) break;
    REGISTRO_DEBUG(kTarget, "new highest interval: {} - {}", l, h);
    stable_lsn = h;
    fsynced_ranges.pop_back();
  }

  const Lsn s = stable_lsn;
  if (batches.empty()) return s;
  std::optional<Lsn> bsl;
  while (!batches.empty()) {
    auto it = batches.begin();
    const auto [l, p] = *it;
    if (l >= p) fatal(fmt::format("expected batch low mark {} to be below high mark {}", l, p));
    if (p <= s) {
      // Batches of different threads overlap: a later manifest may carry a lower peg,
      // so completed pegs are not ordered by their keys (no invariant to check here).
      bsl = bsl ? std::max(*bsl, p) : p;
      batches.erase(it);
      continue;
    }
    if (l <= s) {
      bsl = l - 1;
    } else {
      // Everything up to s is written and no incomplete batch begins at or below it:
      // reporting an older peg, or nothing, would leave waiters up to s asleep until
      // some later write happens to arrive.
      bsl = s;
    }
    return bsl;
  }
  return s;
}

// ---- ring start and drop ---------------------------------------------------------------------

IoBufs::IoBufs(config::RunningConfig config, segment::SegmentAccountant accountant,
               segment::SharedCleaner cleaner, IoBuf* first, Lsn stable)
    : config_(std::move(config)),
      buf(first),
      intervals(stable),
      stable_lsn(stable),
      max_reserved_lsn(stable),
      max_header_lsn(arc::Arc<std::atomic<Lsn>>::make(stable + 1)),
      segment_accountant(std::move(accountant)),
      segment_cleaner(std::move(cleaner)) {}

IoBufs::~IoBufs() {
  IoBuf* p = buf.exchange(nullptr, std::memory_order_acq_rel);
  if (p == nullptr) fatal("assertion failed: !ptr.is_null()");
  (void)arc::Arc<IoBuf>::from_raw(p);
}

Result<arc::Arc<IoBufs>> IoBufs::start(config::RunningConfig config,
                                       const snapshot::Snapshot& snapshot) {
  auto cleaner = segment::SharedCleaner::make();
  auto sa = segment::SegmentAccountant::start(config, snapshot, cleaner);
  if (!sa) return std::unexpected(std::move(sa.error()));
  const std::uint64_t s = config->segment_size;

  auto [coord_lid, coord_lsn] = snapshot.recovered_coords(s);
  LogOffset next_lid = 0;
  Lsn next_lsn = 0;
  if (coord_lid && coord_lsn) {
    next_lid = *coord_lid;
    next_lsn = *coord_lsn;
    REGISTRO_DEBUG(kTarget, "starting log at recovered active offset {}, recovered lsn {}",
                    next_lid, next_lsn);
  } else if (coord_lsn) {
    next_lsn = *coord_lsn;
    auto off = sa->next(next_lsn);
    if (!off) return std::unexpected(std::move(off.error()));
    next_lid = *off;
    REGISTRO_DEBUG(kTarget, "starting log at clean offset {}, recovered lsn {}", next_lid, next_lsn);
  } else if (!coord_lid) {
    REGISTRO_DEBUG(kTarget, "starting log for a totally fresh system");
    auto off = sa->next(0);
    if (!off) return std::unexpected(std::move(off.error()));
    next_lid = *off;
    next_lsn = 0;
  } else {
    fatal("internal error: entered unreachable code");
  }
  if (next_lid > static_cast<LogOffset>(INT64_MAX)) fatal("IoBufs::start: lid beyond the Lsn range");
  if (next_lsn < static_cast<Lsn>(next_lid)) {
    fatal("assertion failed: next_lsn >= Lsn::try_from(next_lid).unwrap()");
  }
  REGISTRO_DEBUG(kTarget, "starting IoBufs with next_lsn: {} next_lid: {}", next_lsn, next_lid);

  auto block = arc::Arc<AlignedBuf>::make(static_cast<std::size_t>(s));
  const auto window_offset = static_cast<std::size_t>(next_lid % s);
  Lsn header_stable = -1;
  std::uint64_t word = 0;
  if (!snapshot.active_segment) {
    if (s - window_offset < SEG_HEADER_LEN) fatal("assertion failed: self.capacity >= SEG_HEADER_LEN");
    store_segment_header(*block, next_lsn, next_lsn - 1);
    header_stable = next_lsn - 1;
    word = SEG_HEADER_LEN;
  }
  IoBuf* first = make_raw(std::move(block), window_offset, next_lid, next_lsn,
                          static_cast<std::size_t>(s) - window_offset, header_stable, word);
  // Resuming inside a segment the file stops short of: it is grown at the first write,
  // not here (an open that writes nothing leaves the file alone).
  const std::uint64_t resumed_end = next_lid - next_lid % s + s;
  const bool grow = resumed_end > sa->written_end();
  auto ring = arc::Arc<IoBufs>::make(std::move(config), std::move(*sa), std::move(cleaner), first,
                                     next_lsn - 1);
  if (grow) ring->grow_before_write.store(resumed_end, std::memory_order_relaxed);
  return ring;
}

// ---- current buffer and errors -----------------------------------------------------------------

IoBufHandle IoBufs::current_iobuf() const {
  Guard guard = pin();
  IoBuf* p = buf.load(std::memory_order_acquire);
  // The ring's own handle stays alive until every thread pinned now has unpinned.
  IoBufHandle borrowed = IoBufHandle::from_raw(p);
  IoBufHandle out = borrowed;
  (void)std::move(borrowed).into_raw();
  return out;
}

void IoBufs::wake_waiters() {
  Wakeups wake;
  std::lock_guard lock(intervals_mu);
  wake_all_locked(wake);
}

void IoBufs::wake_one(std::atomic<std::uint32_t>* flag) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(flag), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void IoBufs::wait_for_swap(const IoBuf* sealed, std::uint32_t seen) {
  // Counted before the last look, as note_swap raises `swaps` before it counts: either
  // it sees this sleeper, or this sleeper sees the new value (the futex compares it too).
  swap_sleepers.fetch_add(1, std::memory_order_seq_cst);
  // The error check closes the other race: a sealer whose roll failed records the error
  // (raising `swaps`) after the caller's own error check but before it loaded `seen`, so
  // `seen` already holds that raise and the sealed buffer is never replaced. Recording
  // happens before the raise, so a sleeper whose count still reads `seen` sees it here.
  if (buf.load(std::memory_order_seq_cst) == sealed && swaps.load(std::memory_order_seq_cst) == seen &&
      global_error()) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&swaps), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
  swap_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void IoBufs::note_swap() {
  swaps.fetch_add(1, std::memory_order_seq_cst);
  if (swap_sleepers.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&swaps), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
            0);
  }
}

void IoBufs::sleep_until_woken(Lsn upto, bool for_turn, std::unique_lock<std::mutex>& lock) {
  StableWaiter* w = nullptr;
  if (free_waiter_slots.empty()) {
    w = &waiter_slots.emplace_back();
  } else {
    w = free_waiter_slots.back();
    free_waiter_slots.pop_back();
  }
  w->upto = upto;
  w->for_turn = for_turn;
  w->woken.store(0, std::memory_order_relaxed);
  stable_waiters.push_back(w);
  lock.unlock();
  while (w->woken.load(std::memory_order_acquire) == 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&w->woken), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
  lock.lock();
  free_waiter_slots.push_back(w);
}

namespace {
// Takes waiter `i` off the list (the mutex held) for `out` to signal.
void wake_at(std::vector<IoBufs::StableWaiter*>& list, std::size_t i, IoBufs::Wakeups& out) {
  IoBufs::StableWaiter* w = list[i];
  list[i] = list.back();
  list.pop_back();
  w->woken.store(1, std::memory_order_release);
  out.flags.push_back(&w->woken);
}
}  // namespace

void IoBufs::wake_all_locked(Wakeups& out) {
  while (!stable_waiters.empty()) wake_at(stable_waiters, stable_waiters.size() - 1, out);
}

void IoBufs::wake_covered_locked(Lsn through, Wakeups& out) {
  // An open batch holds the stable LSN back until its peg is written, and a waiter past
  // its manifest may have to seal the peg's buffer: each range written is news to all.
  if (!intervals.batches.empty()) return wake_all_locked(out);
  for (std::size_t i = 0; i < stable_waiters.size();) {
    if (stable_waiters[i]->upto <= through) {
      wake_at(stable_waiters, i, out);
    } else {
      ++i;
    }
  }
}

void IoBufs::wake_next_sealer_locked(Wakeups& out) {
  if (durable_writes_in_flight.load(std::memory_order_acquire) != 0) return;
  // All of them: the first to run seals for the rest (waking one alone would leave the
  // buffer waiting for that thread to be scheduled).
  for (std::size_t i = 0; i < stable_waiters.size();) {
    if (stable_waiters[i]->for_turn) {
      wake_at(stable_waiters, i, out);
    } else {
      ++i;
    }
  }
}

void IoBufs::set_global_error(Error e) {
  config_.inner.set_global_error(std::move(e));
  wake_waiters();
  // A buffer sealed before a failed roll is never replaced: its sleepers look again.
  note_swap();
}

std::string IoBufs::debug() const {
  return fmt::format("IoBufs {{ buf: {} }}", static_cast<const void*>(buf.load()));
}

// ---- encapsulate -------------------------------------------------------------------------------

Result<void> IoBufs::encapsulate(const LogItem& item, const logger::MessageHeader& hdr,
                                 std::span<std::uint8_t> window, std::optional<Lsn> blob_lsn) const {
  serialization::Out out = window;
  hdr.serialize_into(out);
  if (blob_lsn) {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(item.serialized_size()));
    serialization::Out p(payload);
    item.serialize_into(p);
    auto w = blob_io::write_blob(config_.inner, static_cast<std::uint8_t>(hdr.kind), *blob_lsn, payload);
    if (!w) return w;
    if (out.size() < 8) fatal("encapsulate: window too short for the blob pointer");
    serialization::write_i64(out, *blob_lsn);
  } else {
    item.serialize_into(out);
  }
  if (!out.empty()) {
    fatal(fmt::format("trying to serialize header {} and item {} but there were buffer leftovers at the end",
                      hdr.debug(), item.debug()));
  }
  return {};
}

// ---- sealing -------------------------------------------------------------------------------------

Result<std::size_t> roll_iobuf(const SharedIoBufs& iobufs) {
  if (auto e = iobufs->global_error(); !e) {
    iobufs->wake_waiters();
    return std::unexpected(std::move(e.error()));
  }
  IoBufHandle iobuf = iobufs->current_iobuf();
  const std::uint64_t h = iobuf->get_header();
  if (header::is_sealed(h)) {
    REGISTRO_TRACE(kTarget, "skipping roll_iobuf due to already-sealed header");
    return 0;
  }
  if (header::offset(h) == 0) {
    REGISTRO_TRACE(kTarget, "skipping roll_iobuf due to empty segment");
    return 0;
  }
  REGISTRO_TRACE(kTarget, "sealing ioubuf from  roll_iobuf");
  if (auto r = maybe_seal_and_write_iobuf(iobufs, iobuf, h, false); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return static_cast<std::size_t>(header::offset(h));
}

Result<void> roll_segment(const SharedIoBufs& iobufs) {
  IoBufHandle iobuf = iobufs->current_iobuf();
  if (auto r = maybe_seal_and_write_iobuf(iobufs, iobuf, iobuf->get_header(), true); !r) return r;
  // Everything before the fresh segment is made durable here, rather than left to the IO
  // pool: the header of the segment a later roll opens then records it, and the closed
  // segment can retire then. A flush would not wait for it (nothing is reserved in a
  // segment closed right after it was opened), and with the pool behind, the segments
  // closed one after the other stayed Active, each a whole segment of the file.
  const Lsn next = iobufs->current_iobuf()->lsn;
  auto protector = concurrency_control::read();
  if (auto w = make_stable_inner(iobufs, next - 1, false); !w) return std::unexpected(std::move(w.error()));
  return {};
}

Result<void> maybe_seal_and_write_iobuf(const SharedIoBufs& iobufs, const IoBufHandle& iobuf,
                                        std::uint64_t h, bool from_reserve, bool write_here,
                                        bool seal_for_waiters) {
  IoBufs& ring = *iobufs;
  // After a failed write nothing more is sealed: the stable LSN must not pass it.
  if (auto e = ring.global_error(); !e) {
    ring.wake_waiters();
    return e;
  }
  if (header::is_sealed(h)) return {};
  const LogOffset lid = iobuf->lid;
  const Lsn lsn = iobuf->lsn;
  const std::size_t capacity = iobuf->capacity;
  const std::uint64_t res_len = header::offset(h);
  if (res_len > capacity) return {};

  const bool maxed = from_reserve || capacity - res_len < RED_ZONE_LEN;
  if (maxed) REGISTRO_TRACE(kTarget, "setting maxed to true for iobuf with lsn {}", lsn);
  std::uint64_t expected = h;
  if (!iobuf->cas_header(expected, header::seal(h, maxed))) return {};
  REGISTRO_TRACE(kTarget, "sealed iobuf with lsn {}", lsn);

  if (capacity + SEG_HEADER_LEN < res_len) {
    fatal(fmt::format("res_len of {} higher than buffer capacity {}", res_len, capacity));
  }
  if (lid == UINT64_MAX) {
    fatal(fmt::format("sealing something that should never have been claimed (iobuf lsn {})\n{}",
                      lsn, ring.debug()));
  }

  const std::uint64_t s = ring.config_->segment_size;
  IoBuf* successor = nullptr;
  if (maxed) {
    const Lsn m = (lsn / static_cast<Lsn>(s) + 1) * static_cast<Lsn>(s);
    REGISTRO_DEBUG(kTarget, "rolling to new segment after clearing {}-{}", lid, lid + res_len);
    Result<LogOffset> next = [&] {
      std::lock_guard lock(ring.segment_accountant_mu);
      return ring.segment_accountant.next(m);
    }();
    if (!next) {
      ring.set_global_error(next.error());
      return std::unexpected(std::move(next.error()));
    }
    auto block = arc::Arc<AlignedBuf>::make(static_cast<std::size_t>(s));
    const Lsn header_stable = ring.stable();
    store_segment_header(*block, m, header_stable);
    successor = make_raw(std::move(block), 0, *next, m, static_cast<std::size_t>(s), header_stable,
                         SEG_HEADER_LEN);
  } else {
    REGISTRO_DEBUG(kTarget, "advancing offset within the current segment from {} to {}", lid,
                    lid + res_len);
    if (capacity == res_len) fatal("sealing a full buffer that is not maxed");
    successor = make_raw(iobuf->buf, iobuf->window_offset + res_len, lid + res_len,
                         lsn + static_cast<Lsn>(res_len), capacity - res_len, -1, 0);
  }

  {
    Guard guard = pin();
    IoBuf* old = nullptr;
    {
      std::lock_guard lock(ring.intervals_mu);
      old = ring.buf.exchange(successor, std::memory_order_acq_rel);
    }
    // Threads that loaded the old pointer while pinned may still take a handle on it.
    guard.defer([old] { (void)IoBufHandle::from_raw(old); });
  }
  ring.note_swap();
  // No wake-up: a waiter whose bytes the sealed buffer holds is woken when it is written.

  if (header::n_writers(h) != 0) return {};  // the last writer out starts the write
  if (auto e = ring.global_error(); !e) return e;
  if (write_here) {
    // The caller waits for this buffer to be durable anyway: writing it on its own
    // thread spares a pool worker's wake-up and then its own.
    REGISTRO_TRACE(kTarget, "writing iobuf with lsn {} to log on the sealing thread", lsn);
    ring.durable_writes_in_flight.fetch_add(1, std::memory_order_acq_rel);
    auto r = ring.write_to_log(*iobuf, true);
    // The durable writers that arrived meanwhile wait for their turn: this thread, which
    // is running already, seals and writes their buffer (no wake-up on the way), or they
    // are woken to do it.
    bool seal_next = false;
    {
      IoBufs::Wakeups wake;
      std::lock_guard lock(ring.intervals_mu);
      ring.durable_writes_in_flight.fetch_sub(1, std::memory_order_acq_rel);
      seal_next = r && seal_for_waiters && ring.durable_writes_in_flight.load(std::memory_order_acquire) == 0 &&
                  std::any_of(ring.stable_waiters.begin(), ring.stable_waiters.end(),
                              [](const IoBufs::StableWaiter* w) { return w->for_turn; });
      if (!seal_next) ring.wake_next_sealer_locked(wake);
    }
    if (seal_next) {
      IoBufHandle next = ring.current_iobuf();
      const std::uint64_t nh = next->get_header();
      if (header::offset(nh) != 0 && !header::is_sealed(nh) &&
          ring.durable_writes_in_flight.load(std::memory_order_acquire) == 0) {
        auto sealed = maybe_seal_and_write_iobuf(iobufs, next, nh, false, true, false);
        // A write made there woke them at its end, but the seal may have gone to another
        // thread, or the buffer to its last writer still filling a slot (a pool write,
        // which wakes no one waiting for a turn): either way they look again, or they
        // sleep on with nothing left to wake them.
        IoBufs::Wakeups wake;
        std::lock_guard lock(ring.intervals_mu);
        ring.wake_next_sealer_locked(wake);
        return sealed;
      }
      // Sealed by another thread: its write, or the one it waits for, wakes them.
      IoBufs::Wakeups wake;
      std::lock_guard lock(ring.intervals_mu);
      ring.wake_next_sealer_locked(wake);
    }
    if (!r) {
      registro::error(kTarget, "hit error while writing iobuf with lsn {}: {}", lsn, r.error().display());
      ring.set_global_error(r.error());
      return std::unexpected(std::move(r.error()));
    }
    return {};
  }
  REGISTRO_TRACE(kTarget, "asynchronously writing iobuf with lsn {} to log from maybe_seal", lsn);
  return submit_write(iobufs, iobuf, false);
}

// ---- write job ---------------------------------------------------------------------------------

SharedIoBufs share(IoBufs& ring) {
  SharedIoBufs borrowed = SharedIoBufs::from_raw(&ring);
  SharedIoBufs out = borrowed;
  (void)std::move(borrowed).into_raw();
  return out;
}

namespace {
// Writes a sealed buffer counted in `write_jobs` (counted out however it ends: a job that
// throws is unwound); a failure is logged and becomes the engine-wide error.
Result<void> run_write_job(IoBufs& ring, const IoBuf& iobuf, bool from_logger) {
  struct Ended {
    IoBufs& ring;
    ~Ended() {
      if (ring.write_jobs.fetch_sub(1, std::memory_order_release) == 1) ring.write_jobs.notify_all();
    }
  } ended{ring};
  auto r = ring.write_to_log(iobuf, false);
  if (!r) {
    registro::error(from_logger ? kLoggerTarget : kTarget, "hit error while writing iobuf with lsn {}: {}",
                    iobuf.lsn, r.error().display());
    ring.set_global_error(r.error());
  }
  return r;
}
}  // namespace

Result<void> submit_write(const SharedIoBufs& iobufs, IoBufHandle iobuf, bool from_logger) {
  IoBufs& ring = *iobufs;
  const std::uint32_t in_flight = ring.write_jobs.fetch_add(1, std::memory_order_relaxed);
  if (in_flight >= kMaxWritesInFlight) {
    // The pool is that far behind: the thread that filled this buffer writes it, and
    // fills no more until it is written. Writers that nothing waits for (no flush, no
    // durable write) would otherwise seal buffers faster than the pool writes them, each
    // buffer keeping its segment-sized block until its job has run.
    return run_write_job(ring, *iobuf, from_logger);
  }
  auto sent = threadpool::submit([ring = iobufs, iobuf = std::move(iobuf), from_logger]() mutable {
    (void)run_write_job(*ring, *iobuf, from_logger);
  });
  if (!sent) return std::unexpected(Error::reportable_bug(std::string(threadpool::kBrokenText)));
  return {};
}

void IoBufs::wait_for_write_jobs() const {
  for (std::uint32_t n = write_jobs.load(std::memory_order_acquire); n != 0;
       n = write_jobs.load(std::memory_order_acquire)) {
    write_jobs.wait(n, std::memory_order_acquire);
  }
}

// ---- write_to_log --------------------------------------------------------------------------------

Result<void> IoBufs::write_to_log(const IoBuf& b, bool sync) {
  const std::uint64_t s = config_->segment_size;
  const std::uint64_t h = b.get_header();
  if (b.lid % s != static_cast<std::uint64_t>(b.lsn) % s) fatal("write_to_log: lid and lsn disagree within their segment");
  if (b.lid == UINT64_MAX) fatal("created reservation for uninitialized slot");
  if (!header::is_sealed(h)) fatal("assertion failed: header::is_sealed(header)");
  const std::uint64_t res_len = header::offset(h);
  REGISTRO_TRACE(kTarget, "write_to_log log_offset {} lsn {} len {}", b.lid, b.lsn, res_len);

  if (res_len < b.first_message) fatal("write_to_log: buffer claimed less than its segment header");
  fill_checksums(b.get_mut_range(b.first_message, static_cast<std::size_t>(res_len) - b.first_message));

  const bool maxed = header::is_maxed(h);
  if (maxed) {
    const std::uint64_t tail = b.capacity - res_len;
    std::span<std::uint8_t> rest = b.get_mut_range(static_cast<std::size_t>(res_len),
                                                   static_cast<std::size_t>(tail));
    std::memset(rest.data(), 0, rest.size());
    if (tail >= RED_ZONE_LEN) {
      logger::MessageHeader cap;
      cap.kind = MessageKind::Cap;
      cap.segment_number.value = static_cast<std::uint64_t>(b.lsn) / s;
      cap.pid = UINT64_MAX;
      cap.len = tail - RED_ZONE_LEN;
      const std::uint64_t hl = cap.serialized_size();
      serialization::Out out = rest;
      cap.serialize_into(out);
      const std::uint32_t crc = calculate_message_crc32(
          Bytes(rest.data(), static_cast<std::size_t>(hl)),
          Bytes(rest.data() + hl, static_cast<std::size_t>(cap.len)));
      for (int i = 0; i < 4; ++i) rest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
  }
  const std::uint64_t total = maxed ? b.capacity : res_len;
  if (grow_before_write.load(std::memory_order_relaxed) != 0) {
    if (const std::uint64_t end = grow_before_write.exchange(0, std::memory_order_acq_rel); end != 0) {
      // Under the accountant's lock: a new segment at the tip is sized under it too, and
      // a length read here must not be outgrown before it is used.
      std::lock_guard lock(segment_accountant_mu);
      if (auto g = segment_accountant.grow_file(end); !g) return g;
    }
  }
  std::span<const std::uint8_t> bytes = b.get_mut_range(0, static_cast<std::size_t>(total));
  if (auto w = parallel_io::pwrite_all(**config_.file, bytes, b.lid); !w) return io_err(w.error());

  if (total > 0) {
    const Lsn complete = maxed ? (b.lsn / static_cast<Lsn>(s) + 1) * static_cast<Lsn>(s) - b.lsn
                               : static_cast<Lsn>(total);
    if (complete < 0) fatal("lost data cast while converting to usize");
    REGISTRO_DEBUG(kTarget, "wrote lsns {}-{} to disk at offsets {}-{}, maxed {} complete_len {}",
                    b.lsn, b.lsn + static_cast<Lsn>(total) - 1, b.lid, b.lid + total - 1, maxed,
                    complete);
    if (complete == 0) fatal(fmt::format("mark_interval called with an empty length at {}", b.lsn));
    const Unsynced mine{b.lsn, b.lsn + complete - 1, b.header_stable_lsn};
    // Decided under the mutex a thread takes before it sleeps for stability: either it
    // sees this range waiting and syncs it, or this write sees it and syncs.
    std::vector<Unsynced> covered;
    {
      std::lock_guard lock(intervals_mu);
      sync = sync || stability_waited_locked() || unsynced_bytes + total >= unsynced_limit();
      if (sync) {
        covered.swap(unsynced);
        unsynced_bytes = 0;
      } else {
        unsynced.push_back(mine);
        unsynced_bytes += total;
      }
    }
    if (sync) {
      // The data and the file's length are what a reader of the log needs; the inode's
      // times are not worth a second write per durable put.
      if (!config_->temporary) {
        if (auto f = (*config_.file)->sync_data(); !f) return io_err(f.error());
      }
      covered.push_back(mine);
      mark_synced(covered);
    }
  }

  Guard guard = pin();
  const Lsn hm = max_header_lsn->load(std::memory_order_acquire);
  std::lock_guard lock(segment_accountant_mu);
  segment_accountant.note_written(b.lid + total);
  if (auto r = apply_deferred_ops(guard); !r) return r;
  if (auto r = segment_accountant.stabilize(hm); !r) return r;
  segment_accountant.remove_stable_blobs(stable(), max_reserved());
  return {};
}

bool IoBufs::stability_waited_locked() const {
  return std::any_of(stable_waiters.begin(), stable_waiters.end(),
                     [](const StableWaiter* w) { return !w->for_turn; });
}

void IoBufs::mark_synced(const std::vector<Unsynced>& ranges) {
  Lsn header_stable = -1;
  {
    Wakeups wake;
    std::lock_guard lock(intervals_mu);
    Lsn through = stable_lsn.load(std::memory_order_relaxed);
    for (const Unsynced& u : ranges) {
      REGISTRO_DEBUG(kTarget, "mark_interval({}, {})", u.lo, u.hi);
      std::optional<Lsn> v = intervals.mark_interval(u.lo, u.hi);
      if (v && *v > stable_lsn.load(std::memory_order_relaxed)) {
        REGISTRO_TRACE(kTarget, "mark_interval new highest lsn {}", *v);
        stable_lsn.store(*v, std::memory_order_release);
      }
      through = std::max(through, u.hi);
      header_stable = std::max(header_stable, u.header_stable);
    }
    wake_covered_locked(std::max(stable_lsn.load(std::memory_order_relaxed), through), wake);
  }
  // A segment header counts once it is durable: its stable LSN lets the accountant
  // retire the segments before it.
  Lsn seen = synced_header_lsn.load(std::memory_order_relaxed);
  while (seen < header_stable &&
         !synced_header_lsn.compare_exchange_weak(seen, header_stable, std::memory_order_release)) {
  }
  Guard guard = pin();
  guard.defer([cell = max_header_lsn, header_stable] {
    REGISTRO_TRACE(kTarget, "bumping atomic header lsn to {}", header_stable);
    Lsn cur = cell->load(std::memory_order_acquire);
    while (cur < header_stable && !cell->compare_exchange_weak(cur, header_stable, std::memory_order_acq_rel)) {
    }
  });
  guard.flush();
}

Result<void> IoBufs::sync_written() {
  std::vector<Unsynced> covered;
  {
    std::lock_guard lock(intervals_mu);
    covered.swap(unsynced);
    unsynced_bytes = 0;
  }
  if (covered.empty()) return {};
  if (!config_->temporary) {
    if (auto f = (*config_.file)->sync_data(); !f) {
      Error e = Error::io(f.error());
      set_global_error(e);
      return std::unexpected(std::move(e));
    }
  }
  mark_synced(covered);
  return {};
}

Result<void> IoBufs::retire_covered_segments() {
  // Two epochs pass before a deferred action runs, one per collection at best: a few
  // tries are plenty unless some thread stays pinned.
  constexpr int kCollectTries = 64;
  const Lsn want = synced_header_lsn.load(std::memory_order_acquire);
  if (!ebr::is_pinned()) {
    for (int i = 0; i < kCollectTries && max_header_lsn->load(std::memory_order_acquire) < want; ++i) {
      if (i > 0) std::this_thread::yield();
      ebr::collect();
    }
  }
  Guard guard = pin();
  const Lsn hm = max_header_lsn->load(std::memory_order_acquire);
  std::lock_guard lock(segment_accountant_mu);
  if (auto r = apply_deferred_ops(guard); !r) return r;
  if (auto r = segment_accountant.stabilize(hm); !r) return r;
  segment_accountant.remove_stable_blobs(stable(), max_reserved());
  return {};
}

// ---- make_stable / flush -------------------------------------------------------------------------

Result<std::uint64_t> make_stable_inner(const SharedIoBufs& iobufs, Lsn t, bool partial) {
  IoBufs& ring = *iobufs;
  const Lsn first = ring.stable();
  if (first >= t) return 0;
  Lsn stable = first;
  // The buffers to seal: up to `t`, and up to the peg of any open write batch whose
  // manifest lies at or below `t` (such a batch holds the stable LSN below `t` until its
  // peg is written, and with no other writer the peg's buffer would never be sealed).
  Lsn seal_through = t;
  while (true) {
    if (auto e = ring.global_error(); !e) {
      ring.wake_waiters();
      return std::unexpected(std::move(e.error()));
    }
    // Woken because a write covered `t`: no need to take the mutex to see it.
    if (const Lsn now = ring.stable(); now >= t) {
      stable = now;
      break;
    }
    IoBufHandle iobuf = ring.current_iobuf();
    const std::uint64_t h = iobuf->get_header();
    if (header::offset(h) != 0 && !header::is_sealed(h) && iobuf->lsn <= seal_through) {
      if (ring.durable_writes_in_flight.load(std::memory_order_acquire) != 0) {
        // Group commit: another thread is writing and syncing its buffer. This buffer
        // goes once that is done, with every write that arrived meanwhile: sealed by the
        // thread whose write ends, or else by the first waiter woken for it (or a write
        // covers this one's bytes first).
        std::unique_lock lock(ring.intervals_mu);
        if (ring.durable_writes_in_flight.load(std::memory_order_acquire) != 0 && ring.global_error() &&
            ring.buf.load(std::memory_order_acquire) == iobuf.get() && ring.stable() < t) {
          ring.sleep_until_woken(t, true, lock);
        }
        continue;
      }
      if (auto r = maybe_seal_and_write_iobuf(iobufs, iobuf, h, false, true, true); !r) {
        return std::unexpected(std::move(r.error()));
      }
      stable = ring.stable();
    } else {
      std::unique_lock lock(ring.intervals_mu);
      if (auto e = ring.global_error(); !e) {
        IoBufs::Wakeups wake;
        ring.wake_all_locked(wake);
        lock.unlock();
        return std::unexpected(std::move(e.error()));
      }
      stable = ring.stable();
      bool done = false;
      if (partial) {
        if (ring.intervals.stable_lsn > t) done = true;
        for (const auto& [l, hi] : ring.intervals.fsynced_ranges) {
          if (l <= t && t < hi) done = true;
        }
      }
      if (done) break;
      if (!ring.unsynced.empty() && stable < t) {
        // Written ranges wait for a sync that no write job makes while no one waits:
        // this thread makes it (it would wait for it anyway), then looks again.
        lock.unlock();
        if (auto r = ring.sync_written(); !r) return std::unexpected(std::move(r.error()));
        continue;
      }
      Lsn reach = t;
      for (auto it = ring.intervals.batches.begin();
           it != ring.intervals.batches.end() && it->first <= t; ++it) {
        reach = std::max(reach, it->second);
      }
      if (stable >= t) {
        REGISTRO_DEBUG(kTarget, "make_stable({}) returning", t);
      } else if (reach > seal_through) {
        seal_through = reach;
        continue;  // look at the current buffer again before sleeping
      } else {
        REGISTRO_TRACE(kTarget, "waiting on cond var for make_stable({})", t);
        // Every range written wakes, under this mutex, each waiter at or below its end
        // or below the new stable LSN (all while a batch is open), and every recorded
        // error wakes all: the write of the buffer holding `t`, or of the batch peg
        // that holds it back, wakes this one.
        ring.sleep_until_woken(t, false, lock);
      }
    }
    if (stable >= t) break;
  }
  if (stable < first) fatal("lost data cast while converting to usize");
  return static_cast<std::uint64_t>(stable - first);
}

Result<std::uint64_t> flush(const SharedIoBufs& iobufs) {
  auto protector = concurrency_control::read();
  return make_stable_inner(iobufs, iobufs->max_reserved(), false);
}

// ---- accounting --------------------------------------------------------------------------------

Result<void> IoBufs::apply_deferred_ops(Guard& guard) {
  auto it = deferred_ops.take_iter(guard);
  while (const segment::SegmentOp* op = it.next()) {
    if (auto r = segment_accountant.apply_op(*op); !r) return r;
  }
  return {};
}

void IoBufs::sa_mark_link(PageId pid, const CacheInfo& info, Guard& guard) {
  deferred_ops.push(segment::SegmentOp{segment::SegmentOp::Link{pid, info}}, guard);
}

void IoBufs::sa_mark_links(std::vector<segment::SegmentOp::Link> links, Guard& guard) {
  if (links.empty()) return;
  deferred_ops.push(segment::SegmentOp{segment::SegmentOp::Links{std::move(links)}}, guard);
}

Result<void> IoBufs::sa_mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old_infos,
                                     const CacheInfo& new_info, Guard& guard) {
  std::unique_lock lock(segment_accountant_mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    deferred_ops.push(segment::SegmentOp{segment::SegmentOp::Replace{
                          pid, lsn, std::vector<CacheInfo>(old_infos.begin(), old_infos.end()), new_info}},
                      guard);
    return {};
  }
  if (auto r = segment_accountant.mark_replace(pid, lsn, old_infos, new_info); !r) return r;
  return apply_deferred_ops(guard);
}

}  // namespace kardo::pagecache::iobuf
