// Node memory: size classes over 2 MiB spans, a free list per thread and class, and
// shared lists per class behind a lock.
//
// The region is reserved once (no memory committed); spans are handed out in order, each
// to one size class, and a table of span classes tells a free without a size which class
// a block belongs to. A thread keeps the blocks it frees for its own allocations up to a
// bound per class, then passes half of them to the shared list of the class; an empty list
// takes a few blocks at once from there, or carves them from the class's current span.

#include "kardo/nodemem.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/mman.h>

#include "kardo/fatal.hpp"

namespace kardo::nodemem {

namespace {

constexpr std::size_t kClasses = 36;
constexpr std::size_t kSpanBytes = std::size_t{2} << 20;
constexpr std::size_t kRegionBytes = std::size_t{64} << 30;
constexpr std::size_t kSpans = kRegionBytes / kSpanBytes;
// Blocks moved between a thread's list and the shared one per trip.
constexpr std::size_t kBatch = 32;
// A thread keeps about this many bytes per class before passing half on.
constexpr std::size_t kKeptBytes = 256 * 1024;

// A class's first span uses ordinary pages, so a process that keeps little (a tool, a
// test, a short-lived child) faults in only what it touches; the spans a class takes after
// that ask for huge pages. Spans of that size are then mapped in by a helper thread ahead
// of the allocations that will take them: first touching fresh memory costs a page fault
// (a huge one included) that the writer taking the span would otherwise wait for.
constexpr std::size_t kSpansAhead = 4;

// Classes: 16-byte steps up to 128, then four per doubling up to kMaxPooled.
constexpr std::size_t class_index(std::size_t n) {
  if (n <= 128) return (n + 15) / 16 - 1;
  const std::size_t p = std::bit_width(n - 1);  // 2^(p-1) < n <= 2^p
  const std::size_t sub = (n - 1 - (std::size_t{1} << (p - 1))) >> (p - 3);
  return 8 + (p - 8) * 4 + sub;
}

constexpr std::size_t class_bytes(std::size_t idx) {
  if (idx < 8) return 16 * (idx + 1);
  const std::size_t p = 8 + (idx - 8) / 4;
  const std::size_t sub = (idx - 8) % 4;
  return (std::size_t{1} << (p - 1)) + (sub + 1) * (std::size_t{1} << (p - 3));
}

static_assert(class_index(kMaxPooled) == kClasses - 1 && class_bytes(kClasses - 1) == kMaxPooled);
static_assert(class_bytes(class_index(129)) == 160 && class_bytes(class_index(1536)) == 1536);

struct FreeBlock {
  FreeBlock* next;
};

struct alignas(64) Shared {
  std::mutex mu;
  FreeBlock* free = nullptr;
  std::size_t free_count = 0;
  std::uintptr_t bump = 0;  // the current span's unused part
  std::uintptr_t bump_end = 0;
  std::size_t spans = 0;  // taken by this class
};

// The helper's work: spans below `want` are to be mapped in, those below `done` are.
struct Ahead {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t want = 0;
  std::size_t done = 0;
  std::once_flag started;
};

struct Region {
  std::uintptr_t base = 0;  // 0: nothing reserved, every block from malloc
  std::atomic<std::size_t> next_span{0};
  std::atomic<std::uint8_t> span_class[kSpans] = {};
  Shared shared[kClasses];
  Ahead ahead;
};

Region* region_ptr();

Region* make_region() {
  auto* r = new Region();  // never destroyed: blocks may be freed during exit
#if defined(__SANITIZE_ADDRESS__)
  return r;
#else
  void* at = ::mmap(nullptr, kRegionBytes + kSpanBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return r;
  const auto raw = reinterpret_cast<std::uintptr_t>(at);
  r->base = (raw + kSpanBytes - 1) & ~(kSpanBytes - 1);
  // A child made by fork must not inherit a list lock held by another thread.
  // (In the child the helper mapping spans ahead is gone; spans are then faulted in by
  // their first writer, as without it.)
  ::pthread_atfork(
      [] {
        for (Shared& s : region_ptr()->shared) s.mu.lock();
        region_ptr()->ahead.mu.lock();
      },
      [] {
        region_ptr()->ahead.mu.unlock();
        for (Shared& s : region_ptr()->shared) s.mu.unlock();
      },
      [] {
        region_ptr()->ahead.mu.unlock();
        for (Shared& s : region_ptr()->shared) s.mu.unlock();
      });
  return r;
#endif
}

Region* region_ptr() {
  static Region* const r = make_region();
  return r;
}

void map_ahead_loop(Region& r) {
  std::unique_lock lock(r.ahead.mu);
  for (;;) {
    r.ahead.cv.wait(lock, [&] { return r.ahead.want > r.ahead.done; });
    const std::size_t from = r.ahead.done, to = r.ahead.want;
    lock.unlock();
#ifdef MADV_POPULATE_WRITE
    // Only faults the pages in: concurrent writers of a span keep what they wrote.
    void* at = reinterpret_cast<void*>(r.base + from * kSpanBytes);
    (void)::madvise(at, (to - from) * kSpanBytes, MADV_HUGEPAGE);
    (void)::madvise(at, (to - from) * kSpanBytes, MADV_POPULATE_WRITE);
#endif
    lock.lock();
    r.ahead.done = std::max(r.ahead.done, to);
  }
}

// Called when span `taken` is handed out as a class's second or later: asks for the
// spans after it to be mapped in as huge pages.
void want_ahead(Region& r, std::size_t taken) {
#ifdef MADV_POPULATE_WRITE
  std::call_once(r.ahead.started, [&r] { std::thread([&r] { map_ahead_loop(r); }).detach(); });
  const std::size_t want = std::min(kSpans, taken + 1 + kSpansAhead);
  {
    std::lock_guard lock(r.ahead.mu);
    if (want <= r.ahead.want) return;
    // Spans handed out before are in use as they are (a class's first span stays small).
    r.ahead.done = std::max(r.ahead.done, taken + 1);
    r.ahead.want = want;
  }
  r.ahead.cv.notify_one();
#else
  (void)r;
  (void)taken;
#endif
}

bool in_region(const Region& r, const void* p) {
  return r.base != 0 && reinterpret_cast<std::uintptr_t>(p) - r.base < kRegionBytes;
}

void* from_malloc(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) fatal("nodemem: out of memory");
  return p;
}

thread_local bool tls_cache_gone = false;

struct Cache {
  FreeBlock* head[kClasses] = {};
  std::size_t count[kClasses] = {};
  ~Cache();
};

Cache* cache() {
  if (tls_cache_gone) return nullptr;
  static thread_local Cache c;
  return &c;
}

// Splices the list [first, last] of `n` blocks onto the shared list of class `idx`.
void give_shared(Region& r, std::size_t idx, FreeBlock* first, FreeBlock* last, std::size_t n) {
  Shared& s = r.shared[idx];
  std::lock_guard lock(s.mu);
  last->next = s.free;
  s.free = first;
  s.free_count += n;
}

Cache::~Cache() {
  tls_cache_gone = true;
  Region& r = *region_ptr();
  for (std::size_t idx = 0; idx < kClasses; ++idx) {
    if (head[idx] == nullptr) continue;
    FreeBlock* last = head[idx];
    while (last->next != nullptr) last = last->next;
    give_shared(r, idx, head[idx], last, count[idx]);
    head[idx] = nullptr;
    count[idx] = 0;
  }
}

// Blocks of class `idx` for a thread whose list is empty: one is returned, the rest (up to
// kBatch - 1) go on `c`'s list when there is one. Null when the region is used up.
void* refill(Region& r, std::size_t idx, Cache* c) {
  const std::size_t size = class_bytes(idx);
  const std::size_t want = c != nullptr ? kBatch : 1;
  FreeBlock* got = nullptr;
  std::size_t n = 0;
  Shared& s = r.shared[idx];
  {
    std::lock_guard lock(s.mu);
    while (n < want && s.free != nullptr) {
      FreeBlock* b = s.free;
      s.free = b->next;
      b->next = got;
      got = b;
      ++n;
    }
    s.free_count -= n;
    while (n < want) {
      if (s.bump + size > s.bump_end) {
        const std::size_t span = r.next_span.fetch_add(1, std::memory_order_relaxed);
        if (span >= kSpans) break;
        r.span_class[span].store(static_cast<std::uint8_t>(idx), std::memory_order_release);
        s.bump = r.base + span * kSpanBytes;
        s.bump_end = s.bump + kSpanBytes;
        if (++s.spans > 1) {
          // A hint: without huge pages the span still works, a fault per 4 KiB.
          (void)::madvise(reinterpret_cast<void*>(s.bump), kSpanBytes, MADV_HUGEPAGE);
          want_ahead(r, span);
        }
      }
      auto* b = reinterpret_cast<FreeBlock*>(s.bump);
      s.bump += size;
      b->next = got;
      got = b;
      ++n;
    }
  }
  if (got == nullptr) return nullptr;
  FreeBlock* first = got;
  if (c != nullptr && n > 1) {
    c->head[idx] = first->next;
    c->count[idx] = n - 1;
  }
  return first;
}

}  // namespace

std::size_t class_size(std::size_t bytes) noexcept {
  if (bytes > kMaxPooled) return 0;
  return class_bytes(class_index(bytes == 0 ? 1 : bytes));
}

bool pooled(const void* block) noexcept { return in_region(*region_ptr(), block); }

void* allocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  Region& r = *region_ptr();
  if (bytes > kMaxPooled || r.base == 0) return from_malloc(bytes);
  const std::size_t idx = class_index(bytes);
  Cache* c = cache();
  if (c != nullptr && c->head[idx] != nullptr) {
    FreeBlock* b = c->head[idx];
    c->head[idx] = b->next;
    --c->count[idx];
    return b;
  }
  if (void* p = refill(r, idx, c)) return p;
  return from_malloc(bytes);
}

void deallocate(void* block, std::size_t) noexcept { deallocate(block); }

void deallocate(void* block) noexcept {
  if (block == nullptr) return;
  Region& r = *region_ptr();
  if (!in_region(r, block)) {
    std::free(block);
    return;
  }
  const std::size_t span = (reinterpret_cast<std::uintptr_t>(block) - r.base) / kSpanBytes;
  const std::size_t idx = r.span_class[span].load(std::memory_order_acquire);
  auto* b = static_cast<FreeBlock*>(block);
  Cache* c = cache();
  if (c == nullptr) {
    b->next = nullptr;
    give_shared(r, idx, b, b, 1);
    return;
  }
  b->next = c->head[idx];
  c->head[idx] = b;
  const std::size_t keep = std::max<std::size_t>(kBatch, kKeptBytes / class_bytes(idx));
  if (++c->count[idx] <= keep) return;
  // Pass the older half on: the blocks freed last stay, as they are likeliest in cache.
  const std::size_t stay = c->count[idx] / 2;
  FreeBlock* cut = c->head[idx];
  for (std::size_t i = 1; i < stay; ++i) cut = cut->next;
  FreeBlock* first = cut->next;
  FreeBlock* last = first;
  while (last->next != nullptr) last = last->next;
  cut->next = nullptr;
  give_shared(r, idx, first, last, c->count[idx] - stay);
  c->count[idx] = stay;
}

}  // namespace kardo::nodemem
