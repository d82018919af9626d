// Eviction policy: per-shard access queues and the locked recency bookkeeping.

#include "kardo/lru.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "kardo/dll.hpp"
#include "kardo/fastlock.hpp"
#include "kardo/fatal.hpp"

namespace kardo::lru {

namespace {

struct AccessBlock {
  std::atomic<std::uint64_t> items[kBlockSlots]{};
  std::atomic<std::uint64_t> len{0};    // claimed slots; grows past 64 once full
  std::atomic<std::uint64_t> bytes{0};  // the counted sizes of the accesses written
  AccessBlock* next = nullptr;          // next (older) full block
};

struct Entry {
  dll::Node* node = nullptr;  // its node in the recency list, none when not resident
  std::uint64_t size = 0;     // size last counted for it
};

class Shard {
 public:
  explicit Shard(std::uint64_t capacity) : capacity_(capacity) {
    if (capacity == 0) fatal("shard capacity must be non-zero");
  }

  // Applies a full block's accesses in order, as `take` one by one would. Its pages'
  // entries and list nodes lie anywhere in memory, and taken one by one each access
  // waits for them in turn: their lines are asked for a few accesses ahead instead.
  // `reserved` bytes of the capacity are taken by memory outside the pages.
  void take_block(const std::uint64_t (&items)[kBlockSlots], std::uint64_t shard_no, std::uint64_t reserved,
                  std::vector<std::uint64_t>& out) {
    constexpr std::size_t kEntryAhead = 16, kNodeAhead = 10, kLinksAhead = 5;
    for (std::size_t i = 0; i < kEntryAhead; ++i) prefetch_entry(items[i]);
    for (std::size_t i = 0; i < kBlockSlots; ++i) {
      if (i + kEntryAhead < kBlockSlots) prefetch_entry(items[i + kEntryAhead]);
      if (i + kNodeAhead < kBlockSlots) {
        if (const dll::Node* n = node_of(items[i + kNodeAhead])) __builtin_prefetch(n, 1);
      }
      if (i + kLinksAhead < kBlockSlots) {
        if (const dll::Node* n = node_of(items[i + kLinksAhead])) {
          if (n->prev != nullptr) __builtin_prefetch(n->prev, 1);
          if (n->next != nullptr) __builtin_prefetch(n->next, 1);
        }
      }
      take(items[i], shard_no, reserved, out);
    }
  }

  // More than half the capacity counted.
  bool past_half() const { return size_ > capacity_ / 2; }

  // Applies one access; appends the victims (as page ids) to `out`.
  void take(std::uint64_t item, std::uint64_t shard_no, std::uint64_t reserved, std::vector<std::uint64_t>& out) {
    if (item == kSkippedSlot) return;
    const std::uint64_t room = capacity_ - std::min(reserved, capacity_ / 2);
    const Access a = decode_access(item);
    if (entries_.size() <= a.index) entries_.resize(a.index + 1);
    Entry& e = entries_[a.index];
    size_ -= e.size;
    e.size = std::uint64_t{1} << a.size_class;
    size_ += e.size;
    if (e.node != nullptr) {
      list_.promote(e.node);
    } else {
      e.node = list_.push_head(a.index);
    }
    while (size_ > room && list_.len() > 1) {
      const std::uint64_t j = *list_.pop_tail();
      Entry& victim = entries_[j];
      victim.node = nullptr;
      size_ -= victim.size;
      victim.size = 0;
      out.push_back(j * kShards + shard_no);
    }
  }

 private:
  void prefetch_entry(std::uint64_t item) const {
    const std::uint64_t i = decode_access(item).index;
    if (i < entries_.size()) __builtin_prefetch(&entries_[i], 1);
  }
  const dll::Node* node_of(std::uint64_t item) const {
    const std::uint64_t i = decode_access(item).index;
    return i < entries_.size() ? entries_[i].node : nullptr;
  }

  std::vector<Entry> entries_;
  dll::DoublyLinkedList list_;
  std::uint64_t capacity_;
  std::uint64_t size_ = 0;
};

void spin_pause(unsigned& k) {
  if (k < 6) {
    for (unsigned i = 0; i < (1u << k); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } else {
    std::this_thread::yield();
  }
  if (k < 11) ++k;
}

}  // namespace

// The line a reader checks on most reads (`pressed`, through Lru::pressed) and the one
// that reporters swap blocks on stay apart from the drained bookkeeping, which a drain
// rewrites, and from the neighbouring shards' queues.
struct alignas(64) ShardQueue {
  explicit ShardQueue(std::uint64_t capacity) : shard(Shard(capacity)) {}
  ShardQueue(const ShardQueue&) = delete;
  ShardQueue& operator=(const ShardQueue&) = delete;
  ~ShardQueue() {
    delete writing.load(std::memory_order_relaxed);
    AccessBlock* b = full_list.load(std::memory_order_relaxed);
    while (b != nullptr) {
      AccessBlock* next = b->next;
      delete b;
      b = next;
    }
  }

  std::atomic<AccessBlock*> writing{new AccessBlock};  // never null
  std::atomic<AccessBlock*> full_list{nullptr};        // most recently filled first
  std::atomic<bool> pressed{false};                    // Shard::past_half at the last drain
  std::uint64_t close_bytes = 0;                       // see kCloseDivisor
  alignas(64) fastlock::FastLock<Shard> shard;
};

Lru::Lru(std::uint64_t cache_capacity, std::function<std::uint64_t()> kept_bytes, std::uint64_t close_divisor)
    : kept_bytes_(std::move(kept_bytes)) {
  if (cache_capacity < kShards) {
    fatal("Please configure the cache capacity to be at least 256 bytes");
  }
  shards_.reserve(kShards);
  for (std::uint64_t i = 0; i < kShards; ++i) {
    shards_.push_back(std::make_unique<ShardQueue>(cache_capacity / kShards));
    shards_.back()->close_bytes = close_divisor == 0 ? ~std::uint64_t{0}
                                                     : std::max<std::uint64_t>(1, cache_capacity / kShards / close_divisor);
  }
}

Lru::~Lru() = default;

std::vector<std::uint64_t> Lru::accessed(std::uint64_t pid, std::uint64_t size, Guard& guard) {
  const std::uint64_t shard_no = pid % kShards;
  const std::uint64_t item = encode_access(pid / kShards, size);
  ShardQueue& q = *shards_[shard_no];

  AccessBlock* cur = q.writing.load(std::memory_order_acquire);
  std::uint64_t k = cur->len.fetch_add(1, std::memory_order_acq_rel);
  bool installed = false;
  if (k < kBlockSlots) {
    cur->items[k].store(item, std::memory_order_release);
    const std::uint64_t counted = std::uint64_t{1} << decode_access(item).size_class;
    if (cur->bytes.fetch_add(counted, std::memory_order_relaxed) + counted < q.close_bytes) return {};
    // The block queued its shard's share of bytes: it is closed now, the slots left
    // skipped, so that large pages are counted (and others evicted) before they pile up.
    const std::uint64_t left = cur->len.fetch_add(kBlockSlots, std::memory_order_acq_rel);
    if (left >= kBlockSlots) return {};  // full or closed already: its closer drains it
    for (std::uint64_t i = left; i < kBlockSlots; ++i) cur->items[i].store(kSkippedSlot, std::memory_order_release);
    auto* fresh = new AccessBlock;
    AccessBlock* expected = cur;
    if (!q.writing.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
      delete fresh;  // a thread that found the block full installed one first, and drains
      return {};
    }
    AccessBlock* head = q.full_list.load(std::memory_order_relaxed);
    do {
      cur->next = head;
    } while (!q.full_list.compare_exchange_weak(head, cur, std::memory_order_release, std::memory_order_relaxed));
    installed = true;
  }

  // The block is full: install a fresh one (or use the one another thread installed).
  while (!installed) {
    auto* fresh = new AccessBlock;
    AccessBlock* expected = cur;
    if (q.writing.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      AccessBlock* head = q.full_list.load(std::memory_order_relaxed);
      do {
        cur->next = head;
      } while (!q.full_list.compare_exchange_weak(head, cur, std::memory_order_release,
                                                  std::memory_order_relaxed));
      installed = true;
      cur = fresh;
    } else {
      delete fresh;  // never published
      cur = expected;
    }
    k = cur->len.fetch_add(1, std::memory_order_acq_rel);
    if (k < kBlockSlots) {
      cur->items[k].store(item, std::memory_order_release);
      const std::uint64_t counted = std::uint64_t{1} << decode_access(item).size_class;
      cur->bytes.fetch_add(counted, std::memory_order_relaxed);
      break;
    }
  }
  if (!installed) return {};

  // Drain, unless another thread is already at it.
  auto locked = q.shard.try_lock();
  if (!locked) return {};
  std::vector<std::uint64_t> victims;
  const std::uint64_t reserved = kept_bytes_ ? kept_bytes_() / kShards : 0;
  AccessBlock* chain = q.full_list.exchange(nullptr, std::memory_order_acquire);
  while (chain != nullptr) {
    std::uint64_t items[kBlockSlots];
    for (std::uint64_t i = 0; i < kBlockSlots; ++i) {
      std::uint64_t v = chain->items[i].load(std::memory_order_acquire);
      unsigned backoff = 0;
      while (v == 0) {  // claimed, its writer has not stored yet
        spin_pause(backoff);
        v = chain->items[i].load(std::memory_order_acquire);
      }
      items[i] = v;
    }
    (*locked)->take_block(items, shard_no, reserved, victims);
    AccessBlock* next = chain->next;
    guard.defer_destroy(chain);
    chain = next;
  }
  q.pressed.store((*locked)->past_half(), std::memory_order_relaxed);
  return victims;
}

bool Lru::pressed(std::uint64_t pid) const {
  return shards_[pid % kShards]->pressed.load(std::memory_order_relaxed);
}

}  // namespace kardo::lru
