#pragma once
// Epoch-based reclamation for the engine.
//
// `kardo::pin` marks the calling thread as a reader of shared engine memory (page-table
// entries, pages, IO buffers, queued segment operations) and returns a `kardo::Guard`.
// Memory that a thread unlinks is handed to the guard's deferred destruction; it is
// destroyed only once every thread that was pinned at that moment has unpinned.
//
// Threads register on their first pin and keep the registration until they end. Guards
// nest. Deferred actions collect in a per-thread bag of 64; a full bag or `Guard::flush`
// seals it into the thread's own queue, which that thread collects (running the actions
// whose epoch has passed) when it next unpins after sealing, every 128th outermost pin,
// on a flush, and along the way in an operation that seals 64 bags; memory is thus
// mostly freed by the thread that unlinked it. `ebr::collect`/`ebr::barrier` reach every
// thread's queue; a thread's end hands its bag and queue to a shared queue that every
// collection reaches. Node memory freed by collecting the shared queue or other threads'
// queues goes straight back to its spans (see nodemem::PassBack), not onto the
// collecting thread's list. Nothing here ever waits for other threads except `ebr::barrier`,
// which must not be called while pinned.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace kardo {

namespace ebr {
struct Local;  // one thread's registration (opaque)
}  // namespace ebr

class Guard;

// Pins the calling thread (registering it on first use) and returns its guard. Never
// fails. A thread that is ending and has already given up its registration gets a
// temporary one that lives as long as this guard. May run expired deferred actions of
// any thread, so do not take the outermost guard while holding a lock that a deferred
// action takes.
Guard pin();

// A guard that protects nothing: its deferred actions run at once. Only for memory that
// no other thread can reach (single-owner teardown, tests).
Guard unprotected();

// The engine's epoch guard plus two lists of page ids a caller may keep with it (moved
// along with the guard), both empty at first; the engine's writes fill neither. A guard
// belongs to the thread that pinned it and must be dropped there; it may be moved (a
// moved-from guard protects nothing and may not defer).
class Guard {
 public:
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  // False for `unprotected()` and moved-from guards.
  bool is_protected() const noexcept { return kind_ == Kind::Pinned; }

  // Runs `action` (called once, must not throw) once every thread pinned now has
  // unpinned, normally on this thread (see above); at once for an unprotected guard.
  template <class F>
  void defer(F&& action);

  // Deletes `object` (allocated with `new`) the same way.
  template <class T>
  void defer_destroy(T* object) {
    defer_raw(+[](void* p) { delete static_cast<T*>(p); }, object);
  }

  // The untyped form: `call(data)` later.
  void defer_raw(void (*call)(void*), void* data);

  // Hands this thread's pending deferred actions to the global queue at once and runs
  // whatever has expired. No effect on an unprotected guard.
  void flush();

  std::vector<std::uint64_t> read_list;
  std::vector<std::uint64_t> write_list;

 private:
  friend Guard pin();
  friend Guard unprotected();
  enum class Kind : std::uint8_t { Pinned, Unprotected, Moved };
  Guard(ebr::Local* local, Kind kind) noexcept : local_(local), kind_(kind) {}

  ebr::Local* local_;
  Kind kind_;
};

template <class F>
void Guard::defer(F&& action) {
  using Fn = std::decay_t<F>;
  if (kind_ == Kind::Unprotected) {
    Fn fn(std::forward<F>(action));
    fn();
    return;
  }
  auto* boxed = new Fn(std::forward<F>(action));
  defer_raw(
      +[](void* p) {
        auto* fn = static_cast<Fn*>(p);
        (*fn)();
        delete fn;
      },
      boxed);
}

namespace ebr {

// True while the calling thread holds at least one guard of its own registration.
bool is_pinned() noexcept;

// Tries once to advance the epoch and runs every queued action that has expired, in
// every thread's queue. Never waits for other threads. Returns the number of actions run.
std::size_t collect();

// Seals the caller's pending actions into its queue, then keeps advancing the epoch and
// collecting every queue until no queued action is left. Blocks while any thread stays pinned or
// keeps queueing; for tests and orderly shutdown. Calling it while pinned would wait for
// ever and stops the program ("kardo::ebr::barrier called while pinned"). Actions still
// in the bag of another live thread are not waited for until that thread flushes or ends.
void barrier();

}  // namespace ebr
}  // namespace kardo
