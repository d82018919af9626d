// Node memory: size classes over 2 MiB spans, a free list per thread and class, and per
// span lists of blocks given back, behind a lock per class.
//
// The region is reserved once (no memory committed); a span belongs to one size class
// while any of its blocks is out, and a table of span classes tells a free without a size
// which class a block belongs to. A thread keeps the blocks it frees for its own
// allocations up to a bound per class, then passes half of them back to their spans; an
// empty list takes a few blocks at once from the spans of its class that have some, or
// carves them from the class's current span. Each span counts its blocks out (a block on
// a thread's list is out), and one whose count falls to zero leaves the class for a pool
// any class takes spans from.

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

constexpr std::uint32_t kNoSpan = ~std::uint32_t{0};

// One span's bookkeeping, guarded by the lock of the class that holds the span (or by
// the pool's lock while no class does).
struct SpanMeta {
  FreeBlock* free = nullptr;  // blocks given back to the span, carved before
  std::uint32_t live = 0;     // blocks out of the span: in use or on a thread's list
  std::uint32_t carved = 0;   // blocks carved from its start
  std::uint32_t prev = kNoSpan, next = kNoSpan;  // in its class's list of spans with free blocks
  bool listed = false;
};

struct alignas(64) Shared {
  std::mutex mu;
  std::uint32_t current = kNoSpan;  // the span being carved (never listed)
  std::uint32_t head = kNoSpan;     // other spans with free blocks, given one last first
  std::uint32_t tail = kNoSpan;
  std::size_t spans = 0;  // spans this class took (its first keeps ordinary pages)
};

// Spans no class holds: the last few emptied stay mapped for the next taker, the rest
// are given back to the system and wait here, unmapped, to be faulted in again.
constexpr std::size_t kKeptWhole = 4;

struct Pool {
  std::mutex mu;
  std::uint32_t kept[kKeptWhole] = {};
  std::size_t kept_count = 0;
  std::uint32_t* returned = nullptr;  // a stack of span numbers, kSpans long
  std::size_t returned_count = 0;
  std::size_t next_fresh = 0;  // spans below it were handed out at least once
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
  std::atomic<std::uint8_t> span_class[kSpans] = {};
  SpanMeta meta[kSpans];
  Shared shared[kClasses];
  Pool pool;
  Ahead ahead;
  // Counters for usage(): spans held (by a class or kept whole), bytes of the blocks out
  // of spans, and bytes of the blocks given back to spans plus spans kept whole. Changed
  // under a class's lock, one sum per locked section.
  std::atomic<std::size_t> held_spans{0};
  std::atomic<std::size_t> out_bytes{0};
  std::atomic<std::int64_t> free_bytes{0};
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
  r->pool.returned = new std::uint32_t[kSpans];
  const auto raw = reinterpret_cast<std::uintptr_t>(at);
  r->base = (raw + kSpanBytes - 1) & ~(kSpanBytes - 1);
  // A child made by fork must not inherit a lock held by another thread.
  // (In the child the helper mapping spans ahead is gone; spans are then faulted in by
  // their first writer, as without it.)
  ::pthread_atfork(
      [] {
        for (Shared& s : region_ptr()->shared) s.mu.lock();
        region_ptr()->pool.mu.lock();
        region_ptr()->ahead.mu.lock();
      },
      [] {
        region_ptr()->ahead.mu.unlock();
        region_ptr()->pool.mu.unlock();
        for (Shared& s : region_ptr()->shared) s.mu.unlock();
      },
      [] {
        region_ptr()->ahead.mu.unlock();
        region_ptr()->pool.mu.unlock();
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

// Called when fresh span `taken` is handed out as a class's second or later: asks for
// the fresh spans after it to be mapped in as huge pages.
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

std::uintptr_t span_start(const Region& r, std::uint32_t span) { return r.base + span * kSpanBytes; }

// A span for class `idx` (whose lock is held), its blocks all uncarved; kNoSpan when the
// region is used up. Spans emptied lately come first, then fresh ones (the helper maps
// them in ahead of the taker), and once the region has none left, those given back to
// the system (faulted in again by their first writer).
std::uint32_t take_span(Region& r, std::size_t idx) {
  Pool& p = r.pool;
  std::uint32_t span = kNoSpan;
  bool fresh = false, kept = false;
  {
    std::lock_guard lock(p.mu);
    if (p.kept_count > 0) {
      span = p.kept[--p.kept_count];
      kept = true;
    } else if (p.next_fresh < kSpans) {
      span = static_cast<std::uint32_t>(p.next_fresh++);
      fresh = true;
    } else if (p.returned_count > 0) {
      span = p.returned[--p.returned_count];
    }
  }
  if (span == kNoSpan) return span;
  if (kept) {
    r.free_bytes.fetch_sub(static_cast<std::int64_t>(kSpanBytes), std::memory_order_relaxed);
  } else {
    r.held_spans.fetch_add(1, std::memory_order_relaxed);
  }
  r.span_class[span].store(static_cast<std::uint8_t>(idx), std::memory_order_release);
  r.meta[span] = SpanMeta{};
  if (++r.shared[idx].spans > 1) {
    // A hint: without huge pages the span still works, a fault per 4 KiB. (A span another
    // class emptied may have kept ordinary pages as that class's first.)
    (void)::madvise(reinterpret_cast<void*>(span_start(r, span)), kSpanBytes, MADV_HUGEPAGE);
    if (fresh) want_ahead(r, span);
  }
  return span;
}

// Span `span`, of class `idx` whose lock is held, has no block out: it leaves the class.
// It is kept whole for the next taker while few are; otherwise its memory goes back to the
// system (the range stays reserved, and reads as zeros when taken again). The change of
// free bytes: its carved blocks were free, a span kept whole is.
std::int64_t release_span(Region& r, std::size_t idx, std::uint32_t span) {
  Shared& s = r.shared[idx];
  SpanMeta& m = r.meta[span];
  if (m.listed) {
    if (m.prev != kNoSpan) r.meta[m.prev].next = m.next; else s.head = m.next;
    if (m.next != kNoSpan) r.meta[m.next].prev = m.prev; else s.tail = m.prev;
  }
  if (s.current == span) s.current = kNoSpan;
  const auto carved = static_cast<std::int64_t>(std::size_t{m.carved} * class_bytes(idx));
  m = SpanMeta{};
  Pool& p = r.pool;
  {
    std::lock_guard lock(p.mu);
    if (p.kept_count < kKeptWhole) {
      p.kept[p.kept_count++] = span;  // still held
      return static_cast<std::int64_t>(kSpanBytes) - carved;
    }
  }
  r.held_spans.fetch_sub(1, std::memory_order_relaxed);
  (void)::madvise(reinterpret_cast<void*>(span_start(r, span)), kSpanBytes, MADV_DONTNEED);
  std::lock_guard lock(p.mu);
  p.returned[p.returned_count++] = span;
  return -carved;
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

// Gives the list `first` (null-terminated, `n` blocks) of class `idx` back to the spans
// the blocks came from; a span left with no block out leaves the class.
void give_back(Region& r, std::size_t idx, FreeBlock* first, std::size_t n) {
  Shared& s = r.shared[idx];
  std::lock_guard lock(s.mu);
  auto freed = static_cast<std::int64_t>(n * class_bytes(idx));
  while (first != nullptr) {
    FreeBlock* b = first;
    first = b->next;
    const auto span = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(b) - r.base) / kSpanBytes);
    SpanMeta& m = r.meta[span];
    if (m.live == 0) fatal("nodemem deallocate: block of a span with no block out");
    b->next = m.free;
    m.free = b;
    if (--m.live == 0) {
      freed += release_span(r, idx, span);
      continue;
    }
    // The span given a block last goes first: its blocks are the likeliest in cache, and
    // spans given nothing lately are left to empty.
    if (span != s.current && span != s.head) {
      if (m.listed) {
        r.meta[m.prev].next = m.next;  // not the head, so it has a prev
        if (m.next != kNoSpan) r.meta[m.next].prev = m.prev; else s.tail = m.prev;
      }
      m.listed = true;
      m.prev = kNoSpan;
      m.next = s.head;
      if (s.head != kNoSpan) r.meta[s.head].prev = span; else s.tail = span;
      s.head = span;
    }
  }
  r.out_bytes.fetch_sub(n * class_bytes(idx), std::memory_order_relaxed);
  r.free_bytes.fetch_add(freed, std::memory_order_relaxed);
}

Cache::~Cache() {
  tls_cache_gone = true;
  Region& r = *region_ptr();
  for (std::size_t idx = 0; idx < kClasses; ++idx) {
    if (head[idx] == nullptr) continue;
    give_back(r, idx, head[idx], count[idx]);
    head[idx] = nullptr;
    count[idx] = 0;
  }
}

// Moves blocks given back to span `m` onto `got` until `n` reaches `want` or the span has
// none left; `n` and `reused` count them, and each is out again.
void take_freed(SpanMeta& m, std::size_t want, FreeBlock*& got, std::size_t& n, std::size_t& reused) {
  while (n < want && m.free != nullptr) {
    FreeBlock* b = m.free;
    m.free = b->next;
    b->next = got;
    got = b;
    ++n;
    ++reused;
    ++m.live;
  }
}

// Blocks of class `idx` for a thread whose list is empty: one is returned, the rest (up to
// kBatch - 1) go on `c`'s list when there is one. Blocks given back come first (from the
// span given one last), then the current span's unused part, then a new span. Null when
// the region is used up.
void* refill(Region& r, std::size_t idx, Cache* c) {
  const std::size_t size = class_bytes(idx);
  const auto per_span = static_cast<std::uint32_t>(kSpanBytes / size);
  const std::size_t want = c != nullptr ? kBatch : 1;
  FreeBlock* got = nullptr;
  std::size_t n = 0, reused = 0;
  Shared& s = r.shared[idx];
  {
    std::lock_guard lock(s.mu);
    while (n < want) {
      std::uint32_t span = s.head;
      if (span != kNoSpan) {
        SpanMeta& m = r.meta[span];
        take_freed(m, want, got, n, reused);
        if (m.free == nullptr) {
          s.head = m.next;
          if (s.head != kNoSpan) r.meta[s.head].prev = kNoSpan; else s.tail = kNoSpan;
          m.listed = false;
          m.prev = m.next = kNoSpan;
        }
        continue;
      }
      if (s.current == kNoSpan) {
        s.current = take_span(r, idx);
        if (s.current == kNoSpan) break;
      }
      span = s.current;
      SpanMeta& m = r.meta[span];
      take_freed(m, want, got, n, reused);
      while (n < want && m.carved < per_span) {
        auto* b = reinterpret_cast<FreeBlock*>(span_start(r, span) + std::size_t{m.carved} * size);
        ++m.carved;
        b->next = got;
        got = b;
        ++n;
        ++m.live;
      }
      // Used up: blocks given back to it from now on list it with the others.
      if (m.free == nullptr && m.carved == per_span) s.current = kNoSpan;
    }
  }
  if (got == nullptr) return nullptr;
  r.out_bytes.fetch_add(n * size, std::memory_order_relaxed);
  if (reused != 0) r.free_bytes.fetch_sub(static_cast<std::int64_t>(reused * size), std::memory_order_relaxed);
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
    give_back(r, idx, b, 1);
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
  cut->next = nullptr;
  give_back(r, idx, first, c->count[idx] - stay);
  c->count[idx] = stay;
}

Usage usage() noexcept {
  const Region& r = *region_ptr();
  const std::size_t held = r.held_spans.load(std::memory_order_relaxed) * kSpanBytes;
  const std::size_t out = std::min(r.out_bytes.load(std::memory_order_relaxed), held);
  const std::int64_t free = r.free_bytes.load(std::memory_order_relaxed);
  return Usage{held, out, std::min(free < 0 ? std::size_t{0} : static_cast<std::size_t>(free), held - out)};
}

void flush_thread() noexcept {
  Cache* c = cache();
  if (c == nullptr) return;
  Region& r = *region_ptr();
  for (std::size_t idx = 0; idx < kClasses; ++idx) {
    if (c->head[idx] == nullptr) continue;
    give_back(r, idx, c->head[idx], c->count[idx]);
    c->head[idx] = nullptr;
    c->count[idx] = 0;
  }
}

}  // namespace kardo::nodemem
