#pragma once
// kardo::pagecache::iobuf — the IO buffer ring: where log bytes are put together in
// memory before they reach the file, and how callers learn that their bytes are stable.
//
// Exactly one buffer is current. Writers claim slots in it with one compare-and-swap on
// its packed header word (offset 24 bits, writers 7 bits, sealed, maxed). A buffer is
// sealed when a claim does not fit, when it is rolled, or when a make-stable request
// needs its bytes; sealing installs the successor (the rest of the same segment, or a
// new segment from the accountant) and, once the last writer left, a job on the IO pool
// writes the buffer (a thread that waits for it writes it itself). A written range is
// stable once a sync that began after its write has returned: syncs are made for the
// threads that wait for stability, and every four segments written, not per buffer.
// The ring's stable LSN advances over the contiguous synced prefix, held back by open
// write batches.
//
// Errors: a failed write, sync or segment allocation becomes the engine-wide error
// (first failure wins); from then on every seal, wait and flush returns it, every
// waiter is woken, and the stable LSN never passes the failed buffer.
//
// Threads: everything here may be called from any thread. Locks: `intervals` (stability
// bookkeeping and the swap of the current buffer) and `segment_accountant`; never held
// together.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/cache_info.hpp"
#include "kardo/config.hpp"
#include "kardo/ebr.hpp"
#include "kardo/log_format.hpp"
#include "kardo/segment.hpp"
#include "kardo/serialization.hpp"
#include "kardo/stack.hpp"

namespace kardo::pagecache::snapshot {
struct Snapshot;
}

namespace kardo::pagecache::iobuf {

// One segment-sized block of memory, aligned to 8192, contents undefined (it may be a
// reused block). Shared by every buffer window cut from it; freed with the last of them.
struct AlignedBuf {
  explicit AlignedBuf(std::size_t len);  // stops the program when allocation fails
  ~AlignedBuf();
  AlignedBuf(const AlignedBuf&) = delete;
  AlignedBuf& operator=(const AlignedBuf&) = delete;
  std::uint8_t* ptr;
  std::size_t len;
};

// Blocks held in this process (by buffers being filled, waiting for their write or
// being written, and by buffers not yet reclaimed), and the most held at once since the
// last `reset_block_peak`: diagnostics and tests.
struct BlockCount {
  std::uint64_t held = 0;
  std::uint64_t peak = 0;
};
BlockCount block_count();
void reset_block_peak();

// The packed header word of a buffer.
namespace header {
inline constexpr std::uint64_t OFFSET_MASK = 0xFF'FFFF;
// The largest offset the word can carry: a claim never ends beyond it.
inline constexpr std::uint64_t MAX_OFFSET = OFFSET_MASK;
inline constexpr std::uint64_t WRITER_UNIT = 1ull << 24;
inline constexpr std::uint64_t MAX_WRITERS = 127;
inline constexpr std::uint64_t SEALED_BIT = 1ull << 31;
inline constexpr std::uint64_t MAXED_BIT = 1ull << 32;
inline std::uint64_t offset(std::uint64_t h) { return h & OFFSET_MASK; }
inline std::uint64_t n_writers(std::uint64_t h) { return (h >> 24) & 0x7F; }
inline bool is_sealed(std::uint64_t h) { return (h & SEALED_BIT) != 0; }
inline bool is_maxed(std::uint64_t h) { return (h & MAXED_BIT) != 0; }
inline std::uint64_t seal(std::uint64_t h, bool maxed) { return h | SEALED_BIT | (maxed ? MAXED_BIT : 0); }
}  // namespace header

// One window of a block: the unit that is claimed in, sealed and written. The header
// word sits alone on its cache line.
struct alignas(128) IoBuf {
  std::atomic<std::uint64_t> header{0};
  alignas(128) arc::Arc<AlignedBuf> buf;
  std::size_t window_offset = 0;  // = the window's position inside its segment
  LogOffset lid = 0;
  Lsn lsn = 0;
  std::size_t capacity = 0;       // S - window_offset
  Lsn header_stable_lsn = -1;     // stable LSN stored in the segment header; -1 mid-segment
  // Where the window's first message starts: after the segment header, if it holds one.
  std::size_t first_message = 0;

  IoBuf(arc::Arc<AlignedBuf> block, std::size_t window_offset, LogOffset lid, Lsn lsn,
        std::size_t capacity, Lsn header_stable_lsn, std::uint64_t header_word);

  std::uint64_t get_header() const { return header.load(std::memory_order_acquire); }
  // One compare-and-swap; on failure `expected` holds the word found.
  bool cas_header(std::uint64_t& expected, std::uint64_t desired) {
    return header.compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }
  // The `len` bytes of the window from `at` (fatal when beyond the block).
  std::span<std::uint8_t> get_mut_range(std::size_t at, std::size_t len) const;
  // "\n\tIoBuf { lid: 0, n_writers: 0, offset: 20, sealed: false }"
  std::string debug() const;
};
using IoBufHandle = arc::Arc<IoBuf>;

// Fills in the checksum of every message in `bytes` (whole messages, back to back, each
// with the checksum field still to fill), which a buffer's write does for all of them at
// once: computed as each writer leaves its slot, it was a twentieth of a single-threaded
// random fill's foreground work, while the IO pool that writes the buffer idles. Stops
// the program when a message runs past the end (the claimed bytes are always whole
// messages).
void fill_checksums(std::span<std::uint8_t> bytes);

// What goes into a message's payload, without templates: a record (node, delta,
// directory), a varint counter, 8 raw LSN bytes (batch manifest, blob pointer), or
// nothing (page free).
struct LogItem {
  enum class Kind : std::uint8_t { None, Counter, Lsn8, Record };
  Kind kind = Kind::None;
  std::uint64_t scalar = 0;  // Counter value or the LSN bits
  const void* record = nullptr;
  std::uint64_t (*record_size)(const void*) = nullptr;
  void (*record_write)(const void*, serialization::Out&) = nullptr;

  static LogItem none() { return {}; }
  static LogItem counter(std::uint64_t v) { return {Kind::Counter, v, nullptr, nullptr, nullptr}; }
  static LogItem lsn8(Lsn v) { return {Kind::Lsn8, static_cast<std::uint64_t>(v), nullptr, nullptr, nullptr}; }
  // `r` must outlive the item.
  template <class T>
  static LogItem of(const T& r) {
    return {Kind::Record, 0, &r,
            +[](const void* p) -> std::uint64_t { return static_cast<const T*>(p)->serialized_size(); },
            +[](const void* p, serialization::Out& out) { static_cast<const T*>(p)->serialize_into(out); }};
  }
  std::uint64_t serialized_size() const;
  void serialize_into(serialization::Out& out) const;
  std::string debug() const;
};

// Written and synced LSN ranges not yet contiguous with the stable prefix, open write
// batches, and the stable LSN of the ranges. Guarded by the ring's `intervals` mutex.
struct StabilityIntervals {
  explicit StabilityIntervals(Lsn stable) : stable_lsn(stable) {}
  std::vector<std::pair<Lsn, Lsn>> fsynced_ranges;  // inclusive, descending
  std::map<Lsn, Lsn> batches;                        // manifest LSN -> peg
  Lsn stable_lsn;

  // Records the written range [lo, hi]; returns the ring's new stable LSN when there
  // is one. Completed batches are removed. When the first incomplete batch starts above
  // the folded stable LSN, the folded stable LSN is the answer (not an older peg, not
  // nothing), so waiters below it are released.
  std::optional<Lsn> mark_interval(Lsn lo, Lsn hi);
  // Opens a write batch: (manifest LSN, peg). The manifest LSN must lie above stable_lsn.
  void mark_batch(std::pair<Lsn, Lsn> interval);
};

class IoBufs {
 public:
  // Use `start`.
  IoBufs(config::RunningConfig config, segment::SegmentAccountant accountant,
         segment::SharedCleaner cleaner, IoBuf* first, Lsn stable);
  ~IoBufs();
  IoBufs(const IoBufs&) = delete;
  IoBufs& operator=(const IoBufs&) = delete;

  // Starts the accountant on the snapshot and the first buffer at the snapshot's resume
  // coordinates (a new segment header when there is no active segment). Errors: the
  // accountant's.
  static Result<arc::Arc<IoBufs>> start(config::RunningConfig config,
                                        const snapshot::Snapshot& snapshot);

  // A new handle on the current buffer (safe against concurrent replacement).
  IoBufHandle current_iobuf() const;
  Lsn stable() const { return stable_lsn.load(std::memory_order_acquire); }
  Lsn max_reserved() const { return max_reserved_lsn.load(std::memory_order_acquire); }
  const config::RunningConfig& config() const { return config_; }
  // The engine-wide error, if any.
  Result<void> global_error() const { return config_.inner.global_error(); }
  // Records `e` as the engine-wide error (first wins) and wakes every waiter.
  void set_global_error(Error e);
  // Takes and releases `intervals`, then wakes every waiter.
  void wake_waiters();

  // Writes one message (header with crc 0, then payload) into a claimed slot; with a
  // blob LSN the item goes to that blob file and the slot gets the 8-byte pointer.
  // Errors: the blob write's.
  Result<void> encapsulate(const LogItem& item, const logger::MessageHeader& header,
                           std::span<std::uint8_t> window, std::optional<Lsn> blob_lsn) const;

  // Writes a sealed buffer (with the segment's Cap when maxed), then hands queued
  // accounting to the accountant. The checksums of the buffer's messages are filled in
  // here, off the threads that wrote them (see fill_checksums). The file is synced when
  // `sync` (the caller waits for the buffer to be durable), when a thread waits for
  // stability, or once the buffers written unsynced reach `unsynced_limit()` bytes; the
  // sync makes stable this buffer's range and every range written before it. Otherwise
  // the range waits in `unsynced` for the next sync. Errors: the write's, the sync's, the accountant's.
  Result<void> write_to_log(const IoBuf& iobuf, bool sync);

  // Waits until every write job handed to the IO pool (or made by a sealing thread, see
  // submit_write) so far has ended, its accounting (the segments it retires, the pages it
  // queues for cleaning) done. While other threads keep writing this waits as long as
  // they do: tests and cleaning waits only.
  void wait_for_write_jobs() const;
  // Write jobs handed to the IO pool or made by a sealing thread, not ended.
  std::atomic<std::uint32_t> write_jobs{0};

  // Syncs the file when a written range waits for a sync, and marks those ranges stable.
  // Errors: the sync's (then recorded as the engine-wide error).
  Result<void> sync_written();
  // Retires the segments that the durable segment headers cover, without waiting for a
  // later write job to do it: that job may never come while the log is idle, and every
  // closed segment would stay Active, neither cleaned nor freed. The mark of a durable
  // header waits for the threads pinned when it became durable (their accounting of what
  // they wrote into the covered segments must come first); this collects until it has
  // taken effect, for a bounded number of tries (a thread pinned all along leaves it to
  // the next write job), then applies the queued accounting and retires. Not while
  // pinned or holding the accountant's mutex. Errors: the accountant's.
  Result<void> retire_covered_segments();
  // Bytes written without a sync after which a write job syncs: four segments. The
  // stable LSN, and with it the retiring and cleaning of segments, trails the writes by
  // that much: with sixteen a random fill of 1M entries left the folder ~10 MiB larger
  // after its final sync (160-163 MiB against 143-159, the limit being 166).
  std::uint64_t unsynced_limit() const { return 4 * config_->segment_size; }

  // Page-cache accounting: queued (never waits) / applied at once when the accountant
  // is free, else queued.
  void sa_mark_link(PageId pid, const CacheInfo& info, Guard& guard);
  // Several links queued as one operation (never waits); none: nothing queued.
  void sa_mark_links(std::vector<segment::SegmentOp::Link> links, Guard& guard);
  Result<void> sa_mark_replace(PageId pid, Lsn lsn, std::span<const CacheInfo> old_infos,
                               const CacheInfo& new_info, Guard& guard);

  // Runs `f(accountant)` under the accountant mutex (tests, cleaning, shutdown).
  template <class F>
  auto with_accountant(F&& f) {
    std::lock_guard lock(segment_accountant_mu);
    return f(segment_accountant);
  }
  segment::SharedCleaner cleaner() const { return segment_cleaner; }
  std::string debug() const;

  // ---- state (see the header comment for the locking rules) ----
  config::RunningConfig config_;
  std::atomic<IoBuf*> buf{nullptr};  // the ring's own handle (Arc::into_raw)
  // Raised each time `buf` is replaced, and when an error is recorded. A writer that finds
  // the current buffer sealed sleeps on it until the sealing thread installs the next
  // one: that thread may have been descheduled in between (or wait for the accountant),
  // and yielding in a loop meanwhile gives the writer's time slices away on a loaded
  // machine for nothing. A plain futex, as for the stability waiters.
  std::atomic<std::uint32_t> swaps{0};
  std::atomic<std::uint32_t> swap_sleepers{0};
  // Sleeps while `sealed` is the current buffer, `swaps` still reads `seen` (loaded
  // before the caller found `sealed` current) and no error is recorded; returns at once
  // otherwise, and the caller looks at the error again.
  void wait_for_swap(const IoBuf* sealed, std::uint32_t seen);
  // Raises `swaps` and wakes every thread asleep in wait_for_swap.
  void note_swap();
  std::mutex intervals_mu;
  StabilityIntervals intervals;
  // A thread asleep in make_stable, listed in `stable_waiters` under `intervals_mu` and
  // woken alone: by the write that covers `upto` or lands at or past it (or any write
  // while a write batch is open), or, `for_turn` (it waits to seal its buffer), when the
  // last durable write in flight ends and its thread does not seal that buffer itself. A
  // waker sets `woken` and takes it off the list under the mutex; every recorded error
  // wakes them all.
  // A sleeper waits on `woken` without the mutex (a condition variable would hand each
  // woken thread the mutex marked as contended: one more system call per wake-up), as a
  // plain futex: std::atomic::wait spins and yields first, and on a loaded machine the
  // yields cost a woken writer its turn.
  // Slots live as long as the ring and are reused, so a waker may signal one after
  // releasing the mutex (a reused slot's sleeper sees a spurious wake-up).
  struct StableWaiter {
    Lsn upto = 0;
    bool for_turn = false;
    std::atomic<std::uint32_t> woken{0};
  };
  // Wakes the thread asleep on `flag` (a StableWaiter's `woken`), if any.
  static void wake_one(std::atomic<std::uint32_t>* flag);
  // Signals, when it goes, the waiters a waker took off the list: declared before the
  // lock guard, so that the woken threads do not find the mutex held.
  struct Wakeups {
    std::vector<std::atomic<std::uint32_t>*> flags;
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups() {
      for (std::atomic<std::uint32_t>* f : flags) wake_one(f);
    }
  };
  std::deque<StableWaiter> waiter_slots;
  std::vector<StableWaiter*> free_waiter_slots;
  std::vector<StableWaiter*> stable_waiters;
  // With `lock` held on `intervals_mu`: lists a waiter for (`upto`, `for_turn`) and
  // sleeps, the mutex released, until it is woken; returns with it held.
  void sleep_until_woken(Lsn upto, bool for_turn, std::unique_lock<std::mutex>& lock);
  // With `intervals_mu` held: takes off the list into `out` every waiter / those a
  // written range through `through` may release / those waiting for their turn to seal
  // (none while a durable write is in flight: its end wakes them).
  void wake_all_locked(Wakeups& out);
  void wake_covered_locked(Lsn through, Wakeups& out);
  void wake_next_sealer_locked(Wakeups& out);
  // A buffer written but not synced: [lo, hi] and the stable LSN its segment header
  // records (-1 mid-segment). A range counts as stable only after a sync that began
  // after its write returned: a write that no one waits for does not sync (a fill would
  // otherwise sync once per buffer), and the next sync, whoever makes it, covers it.
  struct Unsynced {
    Lsn lo = 0;
    Lsn hi = 0;
    Lsn header_stable = -1;
  };
  // Under `intervals_mu`; a thread about to sleep for stability syncs them first.
  std::vector<Unsynced> unsynced;
  std::uint64_t unsynced_bytes = 0;
  // With `intervals_mu` held: true when a thread sleeps until a range is stable (a
  // waiter for its turn to seal is woken by the durable write it waits for).
  bool stability_waited_locked() const;
  // Marks `ranges`, written before a sync that has returned, stable: folds them into the
  // stable LSN, wakes the waiters they cover and raises the highest durable segment
  // header's stable LSN.
  void mark_synced(const std::vector<Unsynced>& ranges);
  std::atomic<Lsn> stable_lsn;
  std::atomic<Lsn> max_reserved_lsn;
  // Buffers being written and synced by the threads that wait for them (group commit:
  // while one is, later durable writers wait for it and then one of them seals their
  // buffer for all). Lowered under `intervals_mu`; at 0 the next sealer is woken.
  std::atomic<std::uint32_t> durable_writes_in_flight{0};
  arc::Arc<std::atomic<Lsn>> max_header_lsn;
  // The highest stable LSN recorded in a durable segment header, raised as soon as the
  // sync returns; `max_header_lsn` reaches it once the threads pinned then have unpinned.
  std::atomic<Lsn> synced_header_lsn{-1};
  // The end of the segment the ring resumed in when the file stops short of it; the
  // first write job grows the file to it (see SegmentAccountant::grow_file). 0: none.
  std::atomic<std::uint64_t> grow_before_write{0};
  std::mutex segment_accountant_mu;
  segment::SegmentAccountant segment_accountant;
  segment::SharedCleaner segment_cleaner;
  stack::Stack<segment::SegmentOp> deferred_ops;

 private:
  Result<void> apply_deferred_ops(Guard& guard);
};
using SharedIoBufs = arc::Arc<IoBufs>;

// Seals the current buffer unless it is sealed or empty; returns the bytes it held.
Result<std::size_t> roll_iobuf(const SharedIoBufs& iobufs);

// Closes the current segment (seals its buffer as maxed, so the rest of the segment is
// capped), moves the ring to a fresh one and returns once everything before the fresh
// segment is durable; the closed segment can then be deactivated once the header of a
// segment opened later is durable. The sealing is skipped when the buffer is already
// sealed (another thread is moving the ring on). Never call it while holding an unsealed
// write batch. Errors: as maybe_seal_and_write_iobuf and make_stable.
Result<void> roll_segment(const SharedIoBufs& iobufs);

// Seals `iobuf` (loaded word `header_word`), installs its successor and starts its write
// when no writer is left: on the IO pool, or with `write_here` (a thread that waits for it
// to be durable) written and synced on the calling thread. With `seal_for_waiters` too,
// a thread whose write ends with durable writers asleep waiting for their turn seals and
// writes their buffer as well (once), rather than waking one of them to do it. A lost
// race is success. Errors: the engine-wide error, the accountant's `next` (then recorded
// as the engine-wide error), a broken IO pool; with `write_here`, the write's (also
// recorded).
Result<void> maybe_seal_and_write_iobuf(const SharedIoBufs& iobufs, const IoBufHandle& iobuf,
                                        std::uint64_t header_word, bool from_reserve,
                                        bool write_here = false, bool seal_for_waiters = false);

// A new handle on `ring` (every ring is held by the handle `IoBufs::start` returned; call
// this only while that one, or another, is alive).
SharedIoBufs share(IoBufs& ring);

// Write jobs of one ring in flight (on the IO pool or written by the sealing thread, see
// submit_write) past which a sealed buffer is written by the thread that hands it over.
// Each job keeps the block of its buffer (one segment) until it ends: this bounds that
// memory to about this many segments plus one per writing thread. A 1M-entry random
// fill never has more than ~20 in flight.
inline constexpr std::uint32_t kMaxWritesInFlight = 32;

// Hands a sealed buffer with no writers to the IO pool, or, while `kMaxWritesInFlight`
// writes are in flight already, writes it on the calling thread (back-pressure on writers
// that outrun the file). `from_logger` picks the target of the failure record. Errors: a
// broken IO pool; a write made here: its error (also recorded as the engine-wide error).
Result<void> submit_write(const SharedIoBufs& iobufs, IoBufHandle iobuf, bool from_logger);

// Waits until everything up to `lsn` is stable (sealing the current buffer when it holds
// bytes at or below `lsn` and no other waiter's buffer is being written and synced: while
// one is, the current buffer keeps collecting the writes that arrive, and one thread
// seals and syncs them all once it is done; or at or below the peg of an open write batch whose manifest
// lies at or below `lsn`: that batch holds the stable LSN back until its peg is written); with `partial_durability`, also returns as soon as `lsn`
// lies inside a written range. Returns how far the stable LSN moved meanwhile. Errors:
// the engine-wide error (including one recorded while waiting).
Result<std::uint64_t> make_stable_inner(const SharedIoBufs& iobufs, Lsn lsn, bool partial_durability);
inline Result<std::uint64_t> make_stable(const SharedIoBufs& iobufs, Lsn lsn) {
  return make_stable_inner(iobufs, lsn, false);
}
inline Result<std::uint64_t> make_durable(const SharedIoBufs& iobufs, Lsn lsn) {
  return make_stable_inner(iobufs, lsn, true);
}
// Waits until every reservation made so far is stable (under the tree layer's read
// protector).
Result<std::uint64_t> flush(const SharedIoBufs& iobufs);

}  // namespace kardo::pagecache::iobuf
