// Epoch-based reclamation.
//
// Sections: global state · registration · advancing and collecting · pin and guard ·
// public helpers.
//
// Scheme: a global epoch counter; each registered thread publishes (epoch << 1 | pinned)
// in its `state`. The epoch advances from e to e + 1 only when every pinned thread is
// pinned at e. A bag sealed at epoch s holds memory unlinked while its thread was pinned,
// so any reader that can still see it pinned at s or earlier; once the global epoch
// reaches s + 2 every such reader has unpinned and the bag's actions may run.
//
// Ordering: pinning is a sequentially consistent exchange (plus a fence off x86), and an
// advance starts with a sequentially consistent read-modify-write of the epoch, which
// gives the store-load ordering the scheme needs. Unpinning is a release store, read with
// acquire by the advancer, and the advance is a read-modify-write the collector reads with
// acquire: that chain orders every reader's accesses before the actions that free the
// memory, in a form ThreadSanitizer can follow.

#include "kardo/ebr.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "kardo/fatal.hpp"
#include "kardo/nodemem.hpp"

namespace kardo {
namespace ebr {

namespace {

constexpr std::size_t kBagCapacity = 64;
constexpr std::uint64_t kCollectEveryPins = 128;
constexpr std::size_t kBagsPerOpportunisticCollect = 16;
constexpr std::size_t kBagsBeforeCollectWhilePinned = 64;
constexpr std::size_t kAllBags = static_cast<std::size_t>(-1);
// An unpin that finds garbage still waiting for other threads tries to advance the epoch
// only every this many times: each try is a locked operation on the shared epoch and a
// read of every thread's state line, and readers unpin a few times per operation.
constexpr std::uint32_t kUnpinsPerAdvance = 16;

struct Deferred {
  void (*call)(void*);
  void* data;
};

struct SealedBag {
  std::uint64_t epoch = 0;
  SealedBag* next = nullptr;
  std::size_t len = 0;
  Deferred items[kBagCapacity];
};

// On a line of its own: every pin reads the epoch, and a neighbour written by another
// thread (whatever the linker puts beside it) would cost readers a miss per pin.
struct alignas(64) Global {
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<Local*> locals{nullptr};      // push-only; records are reused, never freed
  std::atomic<SealedBag*> queue{nullptr};   // sealed bags of ended threads
  std::atomic<std::int64_t> outstanding{0}; // actions queued globally and not yet run
};

constinit Global g;

inline void full_fence() {
#if !defined(__x86_64__) && !defined(__i386__)
  // On x86 the exchange that publishes the pin is already a full barrier (and
  // ThreadSanitizer does not model fences), so the fence is only needed elsewhere.
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace

struct alignas(128) Local {
  std::atomic<std::uint64_t> state{0};  // epoch << 1 | pinned
  std::atomic<bool> in_use{false};
  // Bags this thread sealed, waiting for their epoch to pass. The owner collects them,
  // so memory goes back to the allocator on the thread that allocated most of it (a free
  // from another thread contends for the allocating thread's heap); `collect` and
  // `barrier` reach every queue.
  std::atomic<SealedBag*> queue{nullptr};
  Local* next = nullptr;
  // Touched only by the owning thread (handed over through `in_use`).
  std::uint64_t guards = 0;
  std::uint64_t pins = 0;
  bool temporary = false;  // lives as long as one guard of an ending thread
  bool orphaned = false;   // its thread ended while a guard was still alive
  SealedBag* bag = nullptr;
  std::size_t sealed = 0;  // bags this thread queued since it last collected its queue
  // No bag in `queue` is older than this (UINT64_MAX: none known): an unpin looks through
  // the queue only once the oldest bag can have expired.
  std::uint64_t oldest = UINT64_MAX;
  // Outermost unpins since this thread last tried to advance the epoch (see ~Guard).
  std::uint32_t unpins_since_advance = 0;
};

namespace {

// ---- registration --------------------------------------------------------------

thread_local Local* tls_local = nullptr;
thread_local bool tls_exited = false;

void push_sealed(std::atomic<SealedBag*>& queue, SealedBag* first, SealedBag* last) {
  SealedBag* head = queue.load(std::memory_order_relaxed);
  do {
    last->next = head;
  } while (!queue.compare_exchange_weak(head, first, std::memory_order_release,
                                        std::memory_order_relaxed));
}

void seal_bag(Local* l) {
  SealedBag* bag = l->bag;
  if (bag == nullptr || bag->len == 0) return;
  l->bag = nullptr;
  // A read-modify-write reads the newest epoch and orders the unlinks before it.
  bag->epoch = g.epoch.fetch_add(0, std::memory_order_seq_cst);
  g.outstanding.fetch_add(static_cast<std::int64_t>(bag->len), std::memory_order_relaxed);
  if (l->temporary || l->orphaned) {
    push_sealed(g.queue, bag, bag);
  } else {
    push_sealed(l->queue, bag, bag);
    ++l->sealed;
    if (bag->epoch < l->oldest) l->oldest = bag->epoch;
  }
}

Local* acquire_local() {
  for (Local* p = g.locals.load(std::memory_order_acquire); p != nullptr; p = p->next) {
    bool free = false;
    if (!p->in_use.load(std::memory_order_relaxed) &&
        p->in_use.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      p->guards = 0;
      p->pins = 0;
      p->temporary = false;
      p->orphaned = false;
      p->sealed = 0;
      p->oldest = 0;  // bags a collection put back after the last owner left may wait here
      return p;
    }
  }
  auto* fresh = new Local;
  fresh->in_use.store(true, std::memory_order_relaxed);
  Local* head = g.locals.load(std::memory_order_relaxed);
  do {
    fresh->next = head;
  } while (!g.locals.compare_exchange_weak(head, fresh, std::memory_order_release,
                                           std::memory_order_relaxed));
  return fresh;
}

void release_local(Local* l) {
  seal_bag(l);
  // Nobody collects for an ended thread: its waiting bags go to the shared queue.
  SealedBag* left = l->queue.exchange(nullptr, std::memory_order_acquire);
  if (left != nullptr) {
    SealedBag* last = left;
    while (last->next != nullptr) last = last->next;
    push_sealed(g.queue, left, last);
  }
  l->state.store(l->state.load(std::memory_order_relaxed) & ~std::uint64_t{1},
                 std::memory_order_release);
  l->in_use.store(false, std::memory_order_release);
}

struct Registration {
  bool armed = false;
  ~Registration() {
    tls_exited = true;
    Local* l = tls_local;
    tls_local = nullptr;
    if (l == nullptr) return;
    if (l->guards > 0) {
      l->orphaned = true;  // the last guard gives the record back
      return;
    }
    release_local(l);
  }
};

Local* register_thread() {
  Local* l = acquire_local();
  if (tls_exited) {
    l->temporary = true;
    return l;
  }
  static thread_local Registration registration;
  registration.armed = true;
  tls_local = l;
  return l;
}

// ---- advancing and collecting ---------------------------------------------------

std::uint64_t try_advance() {
  // The read-modify-write is the full barrier that orders the caller's unlinks before
  // the reads of the participants' states.
  const std::uint64_t e = g.epoch.fetch_add(0, std::memory_order_seq_cst);
  full_fence();
  for (Local* p = g.locals.load(std::memory_order_acquire); p != nullptr; p = p->next) {
    const std::uint64_t s = p->state.load(std::memory_order_seq_cst);
    if ((s & 1) != 0 && (s >> 1) != e) return e;
  }
  std::uint64_t expected = e;
  if (g.epoch.compare_exchange_strong(expected, e + 1, std::memory_order_seq_cst)) return e + 1;
  return expected;
}

// Runs up to `max_bags` expired bags of one queue; the rest go back to it, and
// `*oldest_kept` (when given) becomes the oldest epoch among them (UINT64_MAX: none).
std::size_t collect_queue(std::atomic<SealedBag*>& queue, std::uint64_t e, std::size_t max_bags,
                          std::uint64_t* oldest_kept = nullptr) {
  if (oldest_kept != nullptr) *oldest_kept = UINT64_MAX;
  SealedBag* chain = queue.exchange(nullptr, std::memory_order_acquire);
  if (chain == nullptr) return 0;
  SealedBag* run = nullptr;
  SealedBag* keep_first = nullptr;
  SealedBag* keep_last = nullptr;
  std::size_t taken = 0;
  while (chain != nullptr) {
    SealedBag* next = chain->next;
    if (chain->epoch + 2 <= e && taken < max_bags) {
      chain->next = run;
      run = chain;
      ++taken;
    } else {
      if (oldest_kept != nullptr && chain->epoch < *oldest_kept) *oldest_kept = chain->epoch;
      chain->next = keep_first;
      keep_first = chain;
      if (keep_last == nullptr) keep_last = chain;
    }
    chain = next;
  }
  if (keep_first != nullptr) push_sealed(queue, keep_first, keep_last);
  std::size_t ran = 0;
  while (run != nullptr) {
    SealedBag* next = run->next;
    // Freeing a page replaced by a write takes about 13 first-level misses per entry of a
    // random batch; asking for the lines of the object two items ahead before each call
    // measured alike on two processors (random batches of 1000 into a tree of 1M, six
    // alternating pairs: 2.72-3.96 ms per batch against 2.87-3.70).
    for (std::size_t i = 0; i < run->len; ++i) run->items[i].call(run->items[i].data);
    ran += run->len;
    g.outstanding.fetch_sub(static_cast<std::int64_t>(run->len), std::memory_order_release);
    delete run;
    run = next;
  }
  return ran;
}

// The shared queue: garbage of threads that ended. What it frees goes straight back to
// node memory's spans: kept on the collecting thread's list, it would stay counted out
// for as long as that thread lives (a long-lived worker collecting for writers that come
// and go), and the ended thread will not allocate it again.
std::size_t collect_shared(std::uint64_t e, std::size_t max_bags) {
  const nodemem::PassBack not_ours;
  return collect_queue(g.queue, e, max_bags);
}

// The calling thread's own queue and the shared one. Two tries to advance: a caller that
// is not pinned itself can then free at once what it unlinked during its last pin,
// unless another thread is still pinned from before.
std::size_t collect_own(Local* self, std::size_t max_bags) {
  try_advance();
  const std::uint64_t e = try_advance();
  std::size_t ran = 0;
  if (self != nullptr) {
    self->sealed = 0;
    if (self->oldest != UINT64_MAX && self->oldest + 2 <= e) {
      ran = collect_queue(self->queue, e, max_bags, &self->oldest);
    }
  }
  if (g.queue.load(std::memory_order_relaxed) != nullptr) ran += collect_shared(e, max_bags);
  return ran;
}

// Every queue, the other threads' included. (Bags it puts back into another thread's
// queue are not in that owner's `oldest`: the owner reaches them with its next bag's, or
// the next `collect`/`barrier` does.)
std::size_t collect_all() {
  const std::uint64_t e = try_advance();
  std::size_t ran = collect_shared(e, kAllBags);
  const nodemem::PassBack not_ours;
  for (Local* p = g.locals.load(std::memory_order_acquire); p != nullptr; p = p->next) {
    if (p->queue.load(std::memory_order_relaxed) != nullptr) {
      ran += collect_queue(p->queue, e, kAllBags);
    }
  }
  return ran;
}

}  // namespace
}  // namespace ebr

// ---- pin and guard ----------------------------------------------------------------

Guard pin() {
  ebr::Local* l = ebr::tls_local;
  if (l == nullptr) l = ebr::register_thread();
  if (l->guards++ == 0) {
    const std::uint64_t e = ebr::g.epoch.load(std::memory_order_acquire);
    l->state.exchange((e << 1) | 1, std::memory_order_seq_cst);
    ebr::full_fence();
    if (++l->pins % ebr::kCollectEveryPins == 0) {
      ebr::collect_own(l, ebr::kBagsPerOpportunisticCollect);
    }
  }
  return Guard(l, Guard::Kind::Pinned);
}

Guard unprotected() { return Guard(nullptr, Guard::Kind::Unprotected); }

Guard::Guard(Guard&& other) noexcept
    : read_list(std::move(other.read_list)),
      write_list(std::move(other.write_list)),
      local_(other.local_),
      kind_(other.kind_) {
  other.local_ = nullptr;
  other.kind_ = Kind::Moved;
}

Guard::~Guard() {
  if (kind_ != Kind::Pinned) return;
  ebr::Local* l = local_;
  if (--l->guards == 0) {
    l->state.store(l->state.load(std::memory_order_relaxed) & ~std::uint64_t{1},
                   std::memory_order_release);
    if (l->temporary || l->orphaned) {
      ebr::release_local(l);
    } else if (l->oldest != UINT64_MAX) {
      // This thread has queued garbage: free what has expired of it. Right after sealing
      // a bag, try to advance (a thread alone frees at once); while older bags only wait
      // for the others, look at the epoch they advance and try only now and then.
      if (l->sealed > 0 || ++l->unpins_since_advance >= ebr::kUnpinsPerAdvance) {
        l->unpins_since_advance = 0;
        ebr::collect_own(l, ebr::kAllBags);
      } else if (const std::uint64_t e = ebr::g.epoch.load(std::memory_order_acquire); l->oldest + 2 <= e) {
        ebr::collect_queue(l->queue, e, ebr::kAllBags, &l->oldest);
      }
    }
  }
}

void Guard::defer_raw(void (*call)(void*), void* data) {
  if (kind_ == Kind::Unprotected) {
    call(data);
    return;
  }
  if (kind_ == Kind::Moved) fatal("kardo::Guard::defer called on a moved-from guard");
  ebr::Local* l = local_;
  if (l->bag == nullptr) l->bag = new ebr::SealedBag;
  l->bag->items[l->bag->len++] = ebr::Deferred{call, data};
  if (l->bag->len == ebr::kBagCapacity) {
    ebr::seal_bag(l);
    // Normally the queue is collected when the thread unpins, after the operation (and
    // outside any lock it held); one long operation collects along the way, so that its
    // queue stays bounded.
    if (l->sealed >= ebr::kBagsBeforeCollectWhilePinned) ebr::collect_own(l, ebr::kAllBags);
  }
}

void Guard::flush() {
  if (kind_ == Kind::Unprotected) return;
  if (kind_ == Kind::Moved) fatal("kardo::Guard::flush called on a moved-from guard");
  ebr::seal_bag(local_);
  ebr::collect_own(local_, ebr::kBagsPerOpportunisticCollect);
}

// ---- public helpers ---------------------------------------------------------------

namespace ebr {

bool is_pinned() noexcept { return tls_local != nullptr && tls_local->guards > 0; }

std::size_t collect() { return collect_all(); }

void barrier() {
  if (is_pinned()) fatal("kardo::ebr::barrier called while pinned");
  if (tls_local != nullptr) seal_bag(tls_local);
  unsigned rounds = 0;
  for (;;) {
    collect_all();
    if (g.outstanding.load(std::memory_order_acquire) == 0) return;
    if (++rounds < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

}  // namespace ebr
}  // namespace kardo
