#pragma once
// The page table: page id -> one atomic slot holding the page's current in-memory cell.
//
// Two fixed levels: a top level of 2^19 block pointers (created with the table) and
// lazily created second-level blocks of 2^18 slots, both zero-filled; page ids run from
// 0 to 2^37 - 1. No locks; a block, once installed, and a slot, once filled, are never
// removed. Callers hold an epoch guard while they use a slot or the page it points to;
// a page replaced by compare-and-swap is destroyed through the guard's deferred
// destruction, so readers may keep using what they loaded.
//
// Stubs: a page type P may declare a compact stand-in for cells it rarely needs in full
// (`P::from_stub(const void*)` returning a new cell, `P::free_stub(void*)`). A slot then
// may hold a stub, tagged in its low bit; every typed access (`load`, a failed
// `compare_exchange`) first makes the full cell of it and installs it in the stub's
// place, the stub freed through an epoch guard, so callers only ever see cells.
//
// Out-of-range page ids: `traverse`, `get` and `insert` stop the program (an engine
// invariant). A page id read from disk must be checked first with `pid_in_range` or
// `traverse_checked`, and an out-of-range one reported by the caller as Corruption.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "kardo/ebr.hpp"

namespace kardo::pagecache::pagetable {

inline constexpr unsigned kPidBits = 37;
inline constexpr unsigned kSlotBits = 18;
inline constexpr std::uint64_t kTopEntries = std::uint64_t{1} << (kPidBits - kSlotBits);
inline constexpr std::uint64_t kBlockSlots = std::uint64_t{1} << kSlotBits;
inline constexpr std::uint64_t kMaxPid = (std::uint64_t{1} << kPidBits) - 1;

// True for page ids the table can hold (0 to 2^37 - 1).
constexpr bool pid_in_range(std::uint64_t pid) { return pid <= kMaxPid; }

namespace detail {

[[noreturn]] void fail_insert();  // "assertion failed: old.is_null()"

// The untyped two-level structure behind `PageTable<P>`.
class Levels {
 public:
  Levels();
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  ~Levels();

  // The slot of `pid`, creating its block when missing; stops the program for pids out
  // of range ("trying to access key of {pid}, which is higher than 2 ^ 37").
  std::atomic<void*>& traverse(std::uint64_t pid) {
    // Every descent looks up a few pages: a pid below the highest looked up whose block
    // is installed takes two loads here instead of a call.
    if (pid < end_.load(std::memory_order_relaxed)) {
      if (std::atomic<void*>* block = top_[pid >> kSlotBits].load(std::memory_order_acquire)) {
        return block[pid & (kBlockSlots - 1)];
      }
    }
    return traverse_slow(pid);
  }
  // Calls `destroy(cell)` for every filled slot. Only when no other thread uses the table.
  void destroy_cells(void (*destroy)(void*));
  // Number of second-level blocks installed.
  std::size_t block_count() const;

 private:
  std::atomic<void*>& traverse_slow(std::uint64_t pid);

  std::atomic<std::atomic<void*>*>* top_;
  // One past the highest pid ever looked up: no block or filled slot lies beyond it, so
  // teardown visits only that much of the table (the rest was never touched, and reading
  // it would fault in megabytes of zero pages).
  std::atomic<std::uint64_t> end_{0};
};

inline bool is_stub(const void* raw) { return (reinterpret_cast<std::uintptr_t>(raw) & 1) != 0; }
inline void* untag(void* raw) { return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(raw) & ~std::uintptr_t{1}); }

}  // namespace detail

// A page type with stubs (see the top of this file).
template <class P>
concept HasStubs = requires(const void* stub, void* owned) {
  { P::from_stub(stub) } -> std::same_as<P*>;
  P::free_stub(owned);
};

// One slot of the table, typed: an atomic pointer to a page cell of type P (null = empty).
template <class P>
class Slot {
 public:
  explicit Slot(std::atomic<void*>& raw) : raw_(&raw) {}
  // The cell (a stub is made a cell first).
  P* load() const {
    void* raw = raw_->load(std::memory_order_acquire);
    if constexpr (HasStubs<P>) {
      if (detail::is_stub(raw)) [[unlikely]] return expand(raw);
    }
    return static_cast<P*>(raw);
  }
  // The cell, or null when the slot is empty or holds a stub (nothing is made).
  P* load_cell() const {
    void* raw = raw_->load(std::memory_order_acquire);
    return detail::is_stub(raw) ? nullptr : static_cast<P*>(raw);
  }
  // The stub the slot holds, untagged, or null (a cell or empty).
  const void* load_stub() const {
    void* raw = raw_->load(std::memory_order_acquire);
    return detail::is_stub(raw) ? detail::untag(raw) : nullptr;
  }
  // On failure `expected` receives the current cell (a stub found is made a cell first).
  bool compare_exchange(P*& expected, P* desired) {
    void* e = expected;
    const bool ok = raw_->compare_exchange_strong(e, desired, std::memory_order_acq_rel,
                                                  std::memory_order_acquire);
    if constexpr (HasStubs<P>) {
      if (!ok && detail::is_stub(e)) {
        expected = expand(e);
        return false;
      }
    }
    expected = static_cast<P*>(e);
    return ok;
  }
  // Replaces the cell `expected` with the stub `stub` (aligned to 2 at least; owned by the
  // slot once installed). False, the stub not taken, when the slot held anything else.
  bool replace_with_stub(P* expected, void* stub)
    requires HasStubs<P>
  {
    void* e = expected;
    void* tagged = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(stub) | 1);
    return raw_->compare_exchange_strong(e, tagged, std::memory_order_acq_rel, std::memory_order_acquire);
  }
  P* exchange(P* desired) {
    return static_cast<P*>(raw_->exchange(desired, std::memory_order_acq_rel));
  }
  // The slot's identity (two lookups of one pid give the same address).
  const void* address() const { return raw_; }

 private:
  // Installs the cell made of the stub `raw` (tagged) in its place, or takes the cell
  // another thread installed first.
  P* expand(void* raw) const {
    for (;;) {
      P* made = P::from_stub(detail::untag(raw));
      void* e = raw;
      if (raw_->compare_exchange_strong(e, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // Other readers may still be making their cell of it.
        Guard guard = pin();
        guard.defer_raw(+[](void* stub) { P::free_stub(stub); }, detail::untag(raw));
        return made;
      }
      delete made;
      if (!detail::is_stub(e)) return static_cast<P*>(e);
      raw = e;
    }
  }

  std::atomic<void*>* raw_;
};

// The table, generic over the page type. Owns every cell it holds: dropping the table
// (only when no other thread uses it) destroys every page and both levels.
template <class P>
class PageTable {
 public:
  PageTable() = default;
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;
  ~PageTable() {
    levels_.destroy_cells(+[](void* cell) {
      if constexpr (HasStubs<P>) {
        if (detail::is_stub(cell)) return P::free_stub(detail::untag(cell));
      }
      delete static_cast<P*>(cell);
    });
  }

  // Makes the pages of pids below `end` on first use instead of up front: an empty slot
  // of such a pid is filled, when it is looked up, with the cell `make(context, pid)`
  // returns (a new cell, owned by the table once installed). Set once, before any other
  // thread uses the table; `make` must give the same content for every call with one
  // pid and may run on any thread.
  using Maker = P* (*)(const void* context, std::uint64_t pid);
  void make_lazily(std::uint64_t end, Maker make, const void* context) {
    maker_ = make;
    maker_context_ = context;
    lazy_end_ = end;
  }

  // The slot of `pid`, creating its block when missing (and its page, for a pid made
  // lazily). Stops the program for a pid out of range.
  Slot<P> traverse(std::uint64_t pid, Guard& /*guard*/) {
    std::atomic<void*>& raw = levels_.traverse(pid);
    if (pid < lazy_end_ && raw.load(std::memory_order_acquire) == nullptr) make_cell(pid, raw);
    return Slot<P>(raw);
  }

  // The slot of `pid` as it stands: empty for a lazily made page not looked up yet.
  Slot<P> traverse_as_is(std::uint64_t pid, Guard& /*guard*/) { return Slot<P>(levels_.traverse(pid)); }
  // True for pids whose page is made on first use (see `make_lazily`).
  bool made_lazily(std::uint64_t pid) const { return pid < lazy_end_; }

  // As `traverse`, but none for a pid out of range (the caller reports Corruption).
  std::optional<Slot<P>> traverse_checked(std::uint64_t pid, Guard& guard) {
    if (!pid_in_range(pid)) return std::nullopt;
    return traverse(pid, guard);
  }

  // The slot of `pid` when it holds a page, else none (may create the block).
  std::optional<Slot<P>> get(std::uint64_t pid, Guard& guard) {
    Slot<P> slot = traverse(pid, guard);
    if (slot.load() == nullptr) return std::nullopt;
    return slot;
  }

  // Moves `page` into a new cell and installs it in the empty slot of `pid`; a filled
  // slot stops the program ("assertion failed: old.is_null()").
  std::pair<Slot<P>, P*> insert(std::uint64_t pid, P page, Guard& /*guard*/) {
    Slot<P> slot(levels_.traverse(pid));
    auto* cell = new P(std::move(page));
    if (slot.exchange(cell) != nullptr) detail::fail_insert();
    return {slot, cell};
  }

  std::size_t block_count() const { return levels_.block_count(); }

 private:
  void make_cell(std::uint64_t pid, std::atomic<void*>& raw) {
    P* cell = maker_(maker_context_, pid);
    void* expected = nullptr;
    // Another thread may have made (and installed) the page first; its cell stands.
    if (!raw.compare_exchange_strong(expected, cell, std::memory_order_acq_rel, std::memory_order_acquire)) {
      delete cell;
    }
  }

  detail::Levels levels_;
  std::uint64_t lazy_end_ = 0;
  Maker maker_ = nullptr;
  const void* maker_context_ = nullptr;
};

}  // namespace kardo::pagecache::pagetable
