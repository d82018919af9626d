#pragma once
// kardo::nodemem — memory for node contents (entry lists, search aids, stored byte
// strings): blocks of up to kMaxPooled bytes in size classes, carved from 2 MiB spans of
// one reserved region. Every write to a node copies its lists and every insert brings a
// new value, so the engine allocates and frees these sizes all the time: a block freed is
// kept on the freeing thread's list of its class for the next allocation of that size,
// and a class that outgrows its first span grows a huge page at a time (mapped in ahead by
// a helper thread) instead of taking a page fault per 4 KiB. A span with no block out
// (every block freed and passed back from the threads' lists) leaves its class -- but for
// the class's first span, which stays with it on ordinary pages -- and stays mapped for
// the next class that needs a span; spans that stay unused over a period (the
// return delay) go back to the system, all but the last few emptied, so memory follows
// use without the system zeroing the same memory again at every close and reopen.
//
// Any thread may allocate and free, and a block may be freed on a thread other than the
// one that allocated it. Larger sizes, and every size when the region cannot be reserved
// or under AddressSanitizer (which checks malloc'd memory only), go to malloc. Allocation
// never fails: exhaustion stops the program ("nodemem: out of memory").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>

namespace kardo::nodemem {

// 32 KiB: the entry lists of a leaf that takes a batch of 1000 writes in key order before
// it is cut (about 25 KiB each) are kept and reused by the writing thread, instead of a
// fresh block of the system's allocator on every batch.
inline constexpr std::size_t kMaxPooled = 32 * 1024;

// A block of at least `bytes` bytes (1 byte for 0), aligned to 16. Contents unspecified.
void* allocate(std::size_t bytes);
// Gives back a block from `allocate` (null: nothing); `bytes` is the size asked for.
void deallocate(void* block, std::size_t bytes) noexcept;
// The same when the size is not at hand: a pooled block's class is known from its span.
void deallocate(void* block) noexcept;

// What node memory holds, from counters (no scan). Blocks on a thread's list count as
// out: they go back to their spans when the list overflows, the thread ends or calls
// flush_thread().
// The counters are read one by one while other threads may change them: each is a value
// it held lately.
struct Usage {
  std::size_t held_bytes = 0;  // spans held by a class or kept whole for reuse
  std::size_t out_bytes = 0;   // blocks handed out of those spans (at most held_bytes)
  // Free blocks inside held spans plus the spans kept whole: memory touched and kept for
  // reuse (the spans' parts never carved are not counted). At most held - out.
  std::size_t free_bytes = 0;
  std::size_t whole_bytes = 0;        // spans no class holds, kept mapped (part of free_bytes)
  std::size_t peak_held_bytes = 0;    // the most held_bytes so far
  std::uint64_t spans_populated = 0;  // spans faulted in from the system (zeroed by it)
  std::uint64_t spans_given_back = 0;  // spans whose memory went back to the system
};
Usage usage() noexcept;

// How long spans emptied beyond the last few stay mapped and unused before their memory
// goes back to the system (default 1 s, at least 1 ms; a helper thread gives them back,
// half of the idle ones a period). Any thread; the period in progress starts again.
void set_return_delay(std::chrono::milliseconds delay) noexcept;

// Passes the calling thread's kept blocks back to their spans (a thread that has freed
// much and will allocate little). Any thread, for its own list.
void flush_thread() noexcept;

// While one lives, blocks the calling thread frees go straight back to their spans
// instead of onto its list: for memory freed on behalf of another owner (garbage of a
// thread that ended), which this thread's own allocations would not take back soon and
// which would stay out while the thread lives. Scopes nest; one thread.
class PassBack {
 public:
  PassBack() noexcept;
  ~PassBack();
  PassBack(const PassBack&) = delete;
  PassBack& operator=(const PassBack&) = delete;
};

// Whether `block` lies in the pooled region (for tests).
bool pooled(const void* block) noexcept;
// The size class a request of `bytes` is served from, in bytes; 0 above kMaxPooled.
std::size_t class_size(std::size_t bytes) noexcept;

// Standard allocator over `allocate` and `deallocate`, for the entry lists of nodes.
// Stateless: every instance equals every other.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: rebinding is implicit by design
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(nodemem::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { nodemem::deallocate(p, n * sizeof(T)); }
  friend bool operator==(const Allocator&, const Allocator&) noexcept { return true; }
};

}  // namespace kardo::nodemem
