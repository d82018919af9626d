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
// any class takes spans from -- except the class's first span, which stays its home.

#include "kardo/nodemem.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>

#include "kardo/fatal.hpp"

namespace kardo::nodemem {

namespace {

constexpr std::size_t kClasses = 40;
constexpr std::size_t kSpanBytes = std::size_t{2} << 20;
constexpr std::size_t kRegionBytes = std::size_t{64} << 30;
constexpr std::size_t kSpans = kRegionBytes / kSpanBytes;
// Where the full region cannot be reserved (a limit on address space, or a profiler that
// serves a program less of it) halves of it are tried down to this size, rather than
// leaving every block to malloc: a profile then shows the allocator the engine runs with.
constexpr std::size_t kLeastRegionBytes = std::size_t{4} << 30;
// Blocks moved between a thread's list and the shared one per trip.
constexpr std::size_t kBatch = 32;
// A thread keeps about this many bytes per class before passing half on.
constexpr std::size_t kKeptBytes = 256 * 1024;

// A class's first span uses ordinary pages and stays with the class, so a process (or a
// class) that keeps little faults in only what it touches; the spans a class takes beside
// it ask for huge pages. Spans of that size are then mapped in by a helper thread ahead
// of the allocations that will take them: first touching fresh memory costs a page fault
// (a huge one included) that the writer taking the span would otherwise wait for.
//
// The helper takes the spans it maps in out of the fresh ones and faults them in by
// touching them, and the region is marked for huge pages once, when it is reserved. A
// huge page may need the system to compact memory first (tens of milliseconds on a busy
// machine); a fault holds only the region's own lock meanwhile, whereas an madvise to
// populate or mark a span holds the process's address-space lock, and every heap growth
// or mapping of the writers (malloc's included) would wait for it.
constexpr std::size_t kSpansAhead = 2;
constexpr std::size_t kTouchStride = 4096;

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
  // The class's first span, taken from the region's top (never mapped in ahead): it keeps
  // ordinary pages and stays with the class when it empties, so a class that keeps little
  // never holds a whole huge page for it.
  std::uint32_t home = kNoSpan;
};

// Spans no class holds stay mapped for the next taker: giving one back and taking a
// fresh one later makes the system zero it again, which costs about as much as writing
// it. The last few emptied stay whatever happens. Beyond those, the helper thread looks at
// the pool once a period: of the spans that stayed unused the whole period, it keeps
// enough for kDemandPeriods periods of the spans taken meanwhile and gives half of the
// rest back to the system (they wait, unmapped, to be faulted in again). So a close
// followed by an open, or a class emptying spans while another grows, reuses the same
// memory, and an idle pool still shrinks by half every period.
constexpr std::size_t kKeptWhole = 4;
constexpr std::size_t kDemandPeriods = 4;
constexpr std::int64_t kDefaultReturnDelayMs = 1000;

enum class Helper : std::uint8_t { None, Running, Failed };

// The pool of spans no class holds, and the helper thread's work (both under `mu`).
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::uint32_t* kept = nullptr;  // kSpans long: emptied and mapped, the oldest first
  std::size_t kept_count = 0;
  std::size_t kept_low = 0;  // the fewest kept since the helper's last look
  std::size_t taken = 0;     // kept spans taken since then
  std::uint32_t* returned = nullptr;  // kSpans long: given back to the system
  std::size_t returned_count = 0;
  std::size_t next_fresh = 0;  // spans below it were handed out at least once
  std::size_t next_home = kSpans;  // classes' first spans are handed out from the top
  // Fresh spans the helper mapped in, handed out before other fresh ones; `filling`: the
  // helper is mapping one in (taken out of the fresh ones, so nobody else touches it).
  // `ahead`: a class has taken a span beside its first, so the helper keeps spans ready.
  std::uint32_t ready[kSpansAhead] = {};
  std::size_t ready_count = 0;
  std::size_t filling = 0;
  bool ahead = false;
  Helper helper = Helper::None;
  bool new_delay = false;  // the helper starts its period again
};

struct Region {
  std::uintptr_t base = 0;  // 0: nothing reserved, every block from malloc
  std::size_t bytes = 0;    // reserved from `base` on: kRegionBytes, or a half of it
  std::atomic<std::uint8_t> span_class[kSpans] = {};
  SpanMeta meta[kSpans];
  Shared shared[kClasses];
  Pool pool;
  std::atomic<std::int64_t> return_delay_ms{kDefaultReturnDelayMs};
  // Counters for usage(): spans held (by a class or kept whole), bytes of the blocks out
  // of spans, and bytes of the blocks given back to spans plus spans kept whole. Changed
  // under a class's lock, one sum per locked section.
  std::atomic<std::size_t> held_spans{0};
  std::atomic<std::size_t> out_bytes{0};
  std::atomic<std::int64_t> free_bytes{0};
  // Traffic with the system, for usage(): the most spans held at once, spans faulted in
  // (fresh or given back before) and spans given back.
  std::atomic<std::size_t> peak_held_spans{0};
  std::atomic<std::size_t> whole_spans{0};  // Pool::kept_count, for usage()
  std::atomic<std::uint64_t> populated{0};
  std::atomic<std::uint64_t> given_back{0};
};

Region* region_ptr();

Region* make_region() {
  auto* r = new Region();  // never destroyed: blocks may be freed during exit
#if defined(__SANITIZE_ADDRESS__)
  return r;
#else
  void* at = MAP_FAILED;
  std::size_t bytes = kRegionBytes;
  for (; bytes >= kLeastRegionBytes; bytes /= 2) {
    at = ::mmap(nullptr, bytes + kSpanBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                -1, 0);
    if (at != MAP_FAILED) break;
  }
  if (at == MAP_FAILED) return r;
  r->bytes = bytes;
  r->pool.next_home = bytes / kSpanBytes;
  r->pool.kept = new std::uint32_t[kSpans];
  r->pool.returned = new std::uint32_t[kSpans];
  const auto raw = reinterpret_cast<std::uintptr_t>(at);
  r->base = (raw + kSpanBytes - 1) & ~(kSpanBytes - 1);
  // Every span but the classes' first ones (at the top of what was reserved, see
  // Pool::next_home) asks for huge pages; a hint: without them a span still works, a
  // fault per 4 KiB.
  (void)::madvise(reinterpret_cast<void*>(r->base), bytes - kClasses * kSpanBytes, MADV_HUGEPAGE);
  // A child made by fork must not inherit a lock held by another thread. The helper
  // thread is not copied into the child: it starts its own when it needs one.
  ::pthread_atfork(
      [] {
        for (Shared& s : region_ptr()->shared) s.mu.lock();
        region_ptr()->pool.mu.lock();
      },
      [] {
        region_ptr()->pool.mu.unlock();
        for (Shared& s : region_ptr()->shared) s.mu.unlock();
      },
      [] {
        Pool& p = region_ptr()->pool;
        if (p.helper == Helper::Running) p.helper = Helper::None;
        // A span the parent's helper was mapping in is left out of the child's.
        p.filling = 0;
        // The copy of the condition variable still counts the parent's helper among its
        // waiters, and a notify would wait for that thread forever: a fresh one.
        new (&p.cv) std::condition_variable();
        p.mu.unlock();
        for (Shared& s : region_ptr()->shared) s.mu.unlock();
      });
  return r;
#endif
}

Region* region_ptr() {
  static Region* const r = make_region();
  return r;
}

std::uintptr_t span_start(const Region& r, std::uint32_t span) { return r.base + span * kSpanBytes; }

// Gives `count` spans taken out of the pool back to the system and lists them as returned.
void give_back_spans(Region& r, const std::uint32_t* spans, std::size_t count) {
  if (count == 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    (void)::madvise(reinterpret_cast<void*>(span_start(r, spans[i])), kSpanBytes, MADV_DONTNEED);
  }
  r.held_spans.fetch_sub(count, std::memory_order_relaxed);
  r.free_bytes.fetch_sub(static_cast<std::int64_t>(count * kSpanBytes), std::memory_order_relaxed);
  r.given_back.fetch_add(count, std::memory_order_relaxed);
  std::lock_guard lock(r.pool.mu);
  for (std::size_t i = 0; i < count; ++i) r.pool.returned[r.pool.returned_count++] = spans[i];
}

std::chrono::milliseconds return_delay(const Region& r) {
  return std::chrono::milliseconds(r.return_delay_ms.load(std::memory_order_relaxed));
}

// The helper has spans to map in ahead (`p.mu` held).
bool wants_fill(const Pool& p) {
  return p.ahead && p.ready_count + p.filling < kSpansAhead && p.next_fresh < p.next_home;
}

// Faults in span `span`, which no one else holds: a write per page (one fault per huge page).
void fault_in(const Region& r, std::uint32_t span) {
  auto* at = reinterpret_cast<volatile std::uint8_t*>(span_start(r, span));
  for (std::size_t off = 0; off < kSpanBytes; off += kTouchStride) at[off] = 0;
}

// The helper: maps fresh spans in ahead of their takers and, while more than kKeptWhole
// spans are kept, looks at the pool once a period and gives back those that stayed
// unused since its last look (the oldest emptied go first).
void helper_loop(Region& r) {
  Pool& p = r.pool;
  std::unique_lock lock(p.mu);
  auto next_look = std::chrono::steady_clock::now();
  bool decaying = false;
  std::vector<std::uint32_t> gone;
  for (;;) {
    if (p.new_delay) {
      p.new_delay = false;
      decaying = false;
    }
    if (wants_fill(p)) {
      const auto span = static_cast<std::uint32_t>(p.next_fresh++);
      ++p.filling;
      lock.unlock();
      fault_in(r, span);
      lock.lock();
      --p.filling;
      p.ready[p.ready_count++] = span;
      continue;
    }
    if (p.kept_count <= kKeptWhole) {
      decaying = false;
      p.cv.wait(lock, [&] { return wants_fill(p) || p.kept_count > kKeptWhole; });
      continue;
    }
    if (!decaying) {  // a period from now, the first look
      decaying = true;
      p.kept_low = p.kept_count;
      p.taken = 0;
      next_look = std::chrono::steady_clock::now() + return_delay(r);
      continue;
    }
    if (std::chrono::steady_clock::now() < next_look) {
      p.cv.wait_until(lock, next_look, [&] { return p.new_delay || wants_fill(p); });
      continue;
    }
    const std::size_t unused = p.kept_low > kKeptWhole ? p.kept_low - kKeptWhole : 0;
    const std::size_t reserve = kDemandPeriods * p.taken;
    const std::size_t n = unused > reserve ? (unused - reserve + 1) / 2 : 0;
    gone.assign(p.kept, p.kept + n);
    std::copy(p.kept + n, p.kept + p.kept_count, p.kept);
    p.kept_count -= n;
    r.whole_spans.store(p.kept_count, std::memory_order_relaxed);
    p.kept_low = p.kept_count;
    p.taken = 0;
    next_look = std::chrono::steady_clock::now() + return_delay(r);
    if (n == 0) continue;
    lock.unlock();
    give_back_spans(r, gone.data(), gone.size());
    lock.lock();
  }
}

// Starts the helper unless it runs (`p.mu` held). False when no thread can be made.
bool helper_running(Region& r) {
  Pool& p = r.pool;
  if (p.helper == Helper::None) {
    try {
      std::thread([&r] { helper_loop(r); }).detach();
      p.helper = Helper::Running;
    } catch (...) {
      p.helper = Helper::Failed;
    }
  }
  return p.helper == Helper::Running;
}

// Called (`p.mu` held) when a fresh span is handed out as a class's second or later:
// from then on the helper keeps kSpansAhead fresh spans mapped in. True: wake it.
bool want_ahead(Region& r) {
  Pool& p = r.pool;
  p.ahead = true;
  return helper_running(r) && wants_fill(p);
}

bool in_region(const Region& r, const void* p) {
  return r.base != 0 && reinterpret_cast<std::uintptr_t>(p) - r.base < r.bytes;
}

void* from_malloc(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) fatal("nodemem: out of memory");
  return p;
}

// A span for class `idx` (whose lock is held), its blocks all uncarved; kNoSpan when the
// region is used up. A class's first comes from the region's top; for the others, spans
// emptied lately come first, then fresh ones (the helper maps them in ahead of the taker),
// and once the region has none left, those given back to the system (faulted in again by
// their first writer).
std::uint32_t take_span(Region& r, std::size_t idx) {
  Pool& p = r.pool;
  Shared& s = r.shared[idx];
  const bool home = s.home == kNoSpan;
  std::uint32_t span = kNoSpan;
  bool fresh = false, kept = false, wake = false;
  {
    std::lock_guard lock(p.mu);
    if (home && p.next_home > p.next_fresh) {
      span = static_cast<std::uint32_t>(--p.next_home);
    } else if (p.kept_count > 0) {
      span = p.kept[--p.kept_count];
      r.whole_spans.store(p.kept_count, std::memory_order_relaxed);
      p.kept_low = std::min(p.kept_low, p.kept_count);
      ++p.taken;
      kept = true;
    } else if (p.ready_count > 0) {
      span = p.ready[--p.ready_count];
      fresh = true;
    } else if (p.next_fresh < p.next_home) {
      span = static_cast<std::uint32_t>(p.next_fresh++);
      fresh = true;
    } else if (p.returned_count > 0) {
      span = p.returned[--p.returned_count];
    }
    // A class growing beside its first span: from now on the helper keeps spans ready.
    if (fresh && !home) wake = want_ahead(r);
  }
  if (wake) p.cv.notify_one();
  if (span == kNoSpan) return span;
  if (kept) {
    r.free_bytes.fetch_sub(static_cast<std::int64_t>(kSpanBytes), std::memory_order_relaxed);
  } else {
    const std::size_t held = r.held_spans.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t peak = r.peak_held_spans.load(std::memory_order_relaxed);
    while (peak < held && !r.peak_held_spans.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    r.populated.fetch_add(1, std::memory_order_relaxed);
  }
  r.span_class[span].store(static_cast<std::uint8_t>(idx), std::memory_order_release);
  r.meta[span] = SpanMeta{};
  if (home) s.home = span;
  return span;
}

// Span `span`, of class `idx` whose lock is held, has no block out: it leaves the class
// and is kept whole for the next taker (the helper gives it back to the system once it
// has stayed unused long enough; without a helper, at once beyond the few). The change of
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
  bool keep = false, wake = false;
  {
    std::lock_guard lock(p.mu);
    keep = p.kept_count < kKeptWhole || helper_running(r);
    if (keep) {
      p.kept[p.kept_count++] = span;  // still held
      r.whole_spans.store(p.kept_count, std::memory_order_relaxed);
      wake = p.kept_count == kKeptWhole + 1;
    }
  }
  if (!keep) {  // no helper to give it back later
    // give_back_spans takes a kept span's bytes off the free count: this one was never on it.
    r.free_bytes.fetch_add(static_cast<std::int64_t>(kSpanBytes), std::memory_order_relaxed);
    give_back_spans(r, &span, 1);
    return -carved;
  }
  if (wake) p.cv.notify_one();
  return static_cast<std::int64_t>(kSpanBytes) - carved;
}

thread_local bool tls_cache_gone = false;
// Nonzero while the thread frees memory on behalf of another owner (see PassBack).
thread_local unsigned tls_pass_back = 0;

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
    if (--m.live == 0 && span != s.home) {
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
  Cache* c = tls_pass_back == 0 ? cache() : nullptr;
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
  Usage u{held, out, std::min(free < 0 ? std::size_t{0} : static_cast<std::size_t>(free), held - out)};
  u.whole_bytes = std::min(r.whole_spans.load(std::memory_order_relaxed) * kSpanBytes, u.free_bytes);
  u.peak_held_bytes = std::max(held, r.peak_held_spans.load(std::memory_order_relaxed) * kSpanBytes);
  u.spans_populated = r.populated.load(std::memory_order_relaxed);
  u.spans_given_back = r.given_back.load(std::memory_order_relaxed);
  return u;
}

void set_return_delay(std::chrono::milliseconds delay) noexcept {
  Region& r = *region_ptr();
  r.return_delay_ms.store(std::max<std::int64_t>(1, delay.count()), std::memory_order_relaxed);
  {
    std::lock_guard lock(r.pool.mu);
    r.pool.new_delay = true;
  }
  r.pool.cv.notify_one();
}

PassBack::PassBack() noexcept { ++tls_pass_back; }
PassBack::~PassBack() { --tls_pass_back; }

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
