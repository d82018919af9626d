#pragma once
// kardo::pagecache — the page store of the engine: page id -> page, changed only by
// compare-and-swap of whole page states in the page table, so readers never wait.
//
// Durable: `start` recovers the page table from the on-disk log (recovery.hpp) and every
// change is written to the log through `DurableLog` (pagecache_durable_log.hpp), so pages
// can be paged out and read back. `start_with_log` runs the cache over another log (the
// volatile `InMemoryLog`, test doubles), starting empty.
//
// Sections: pages and views; the cache (pagecache.cpp); reserved pages, id generator and
// write batches (pagecache_reserved.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <sys/types.h>
#include <vector>

#include "kardo/arc.hpp"
#include "kardo/config.hpp"
#include "kardo/ebr.hpp"
#include "kardo/link.hpp"
#include "kardo/lru.hpp"
#include "kardo/meta.hpp"
#include "kardo/node.hpp"
#include "kardo/cache_info.hpp"
#include "kardo/nodemem.hpp"
#include "kardo/pagecache_log.hpp"
#include "kardo/pagetable.hpp"

namespace kardo::pagecache::snapshot {
struct Snapshot;
}

namespace kardo::pagecache {

// META_PAGE_ID, COUNTER_PAGE_ID and BATCH_MANIFEST_PAGE_ID come from log_format.hpp.
// Consolidate a page instead of linking once it holds this many fragments. Measured at 16
// on a random fill of 1M entries in batches of 1000 (one thread, three alternating pairs):
// no faster (0.218-0.263 M/s against 0.224-0.298), and the directory after the fill and a
// sync grew from 146-151 MiB to 182-193 MiB (longer chains leave more garbage per page).
// Letting a leaf within reach of its split limit link on up to 20 fragments (its split
// writes it whole anyway) halved the consolidations of random batches of 1000 into a
// tree of 300 k but saved 1.6 % of the instructions per entry, and measured alike on
// two processors: 2.87-4.87 ms per batch against 3.15-4.16 (five alternating pairs,
// tree of 1M), and 0.292-0.322 M/s against 0.298-0.313 on a random fill of 1M (three).
inline constexpr std::size_t kMaxFragments = 10;
// Cleaning owed per byte of replaced fragments, in percent (see PageCache::clean_owed).
// Segments are cleaned once at most half live, so freeing one costs at least as much
// moving as it frees; measured on a random fill of 1M entries in batches: 100 left the
// log at 1.66x the data, 150 at 1.37x, 200 at 1.31x, 300 at 1.28x.
inline constexpr std::uint64_t kCleanPercentOfGarbage = 150;
// The background cleaner's pace. Measured on a random fill of 100 k entries in batches of
// 1000 in one thread (instructions per entry, and the directory after the fill and close):
//   owed bound (segments)  0       1             2       4             8
//   writing thread         12.02k  11.15-11.31k  10.95k  10.93k        10.91k
//   all threads            12.23k  12.23k        12.34k  12.31-12.35k  12.38k
//   directory (x raw)      1.48    1.47-1.53     1.56    1.56-1.64     1.60
// (The bound is a fixed amount, 2 MiB at 4: at 1 M entries it is under 2 % of the data.)
// Wake points from 1/4 to 1/64 of a segment and stretches from 8 to 128 pages moved
// the instructions by under 0.5 % and the directory within its noise; neither these
// nor the bound changed the peak memory of a 1 M or 4 M fill.
//
// The cleaner is woken once this many bytes of cleaning are owed, in 1/n of a segment:
// waking it for every write would cost a context switch each.
inline constexpr std::uint64_t kCleanerWakeDivisor = 16;
// Back-pressure: past this much owed, in segments, a writer cleans the excess itself, so
// that garbage stays bounded when the cleaner cannot keep up (a loaded or small machine).
// Lower bounds buy a little directory with writer time, which the random fill is short
// of; 2 and 4 measure alike, and 4 leaves a lagging cleaner more room on a small machine.
inline constexpr std::uint64_t kCleanerBoundSegments = 4;
// Pages the cleaner moves under one protector. In lock mode it holds the group side, which
// keeps readers and single writers out meanwhile: a short stretch keeps that wait short,
// and a longer one does not pay (a protector costs little next to a page move).
inline constexpr std::uint64_t kCleanerPagesPerStretch = 32;

// ---- pages and fragments ------------------------------------------------------------


// The content of a page (or of one fragment).
class Update {
 public:
  enum class Kind : std::uint8_t { Link, Node, Free, Counter, Meta };
  static Update link(Link l) { return Update(std::move(l)); }
  static Update node(node::Node n) { return Update(std::move(n)); }
  static Update free() { return Update(std::monostate{}); }
  static Update counter(std::uint64_t c) { return Update(c); }
  static Update meta(meta::Meta m) { return Update(std::move(m)); }
  // A node moved straight into place: one move of the node (a node is large, and every
  // page swap builds one of these).
  Update(std::in_place_type_t<node::Node>, node::Node&& n) : v_(std::in_place_type<node::Node>, std::move(n)) {}
  // An empty node, for content built in place (as_node_mut).
  explicit Update(std::in_place_type_t<node::Node>) : v_(std::in_place_type<node::Node>) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_free() const { return kind() == Kind::Free; }
  // The node, or null for other content. Inline: a descent asks at every level.
  const node::Node* node_if() const noexcept { return std::get_if<node::Node>(&v_); }
  // Each stops the program with its fixed message on the wrong variant.
  const node::Node& as_node() const;
  node::Node& as_node_mut();
  const Link& as_link() const;
  std::uint64_t as_counter() const;
  const meta::Meta& as_meta() const;
  // "Link(..)", "Node(..)", "Free", "Counter(5)", "Meta(..)"
  std::string debug() const;
  // The log kind of a base write of this content; a Link stops the program.
  LogKind log_kind() const;
  // Length of the encoded payload.
  std::uint64_t serialized_size() const;

 private:
  using V = std::variant<Link, node::Node, std::monostate, std::uint64_t, meta::Meta>;
  template <class T>
  explicit Update(T value) : v_(std::move(value)) {}
  V v_;
};

// A page state; never changed after it is published in a slot. `cache_infos` is final
// once the page is constructed (build the list first): the newest `ts` is taken from it
// then, so a reader of the page's version needs no load from the list.
struct Page {
  std::optional<Update> update;
  Fragments cache_infos;

  Page() = default;
  Page(std::optional<Update> u, Fragments infos)
      : update(std::move(u)), cache_infos(std::move(infos)), last_ts_(newest_ts(cache_infos)) {}
  // The content moved in once (the form above moves it twice more).
  Page(Update&& u, Fragments infos)
      : update(std::in_place, std::move(u)), cache_infos(std::move(infos)), last_ts_(newest_ts(cache_infos)) {}
  Page(node::Node&& n, Fragments infos)
      : update(std::in_place, std::in_place_type<node::Node>, std::move(n)),
        cache_infos(std::move(infos)),
        last_ts_(newest_ts(cache_infos)) {}
  // A page whose node (empty here) and fragments are filled in before it is published.
  explicit Page(std::in_place_type_t<node::Node>) : update(std::in_place, std::in_place_type<node::Node>) {}
  // Copies and moves take the fields; the remembered log size is worked out again.
  Page(const Page& other)
      : update(other.update), cache_infos(other.cache_infos), last_ts_(newest_ts(cache_infos)) {}
  Page(Page&& other) noexcept
      : update(std::move(other.update)),
        cache_infos(std::move(other.cache_infos)),
        last_ts_(newest_ts(cache_infos)) {}
  // Every change makes a page and frees the one it replaced, the latter in bursts (a
  // guard's expired bag at once): the blocks come from node memory (nodemem.hpp), whose
  // per-thread lists take such bursts, not from the heap, whose bins take them slowly.
  // Any thread; a block freed on one thread is kept by that one.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* block, std::size_t bytes) noexcept;
  Page& operator=(const Page& other) {
    update = other.update;
    cache_infos = other.cache_infos;
    last_ts_ = newest_ts(cache_infos);
    log_size_.store(kUnknownLogSize, std::memory_order_relaxed);
    return *this;
  }
  Page& operator=(Page&& other) noexcept {
    update = std::move(other.update);
    cache_infos = std::move(other.cache_infos);
    last_ts_ = newest_ts(cache_infos);
    log_size_.store(kUnknownLogSize, std::memory_order_relaxed);
    return *this;
  }

  // The sum of the fragments' log sizes. Worked out on the first call and remembered:
  // every read of a page asks for it, and summing would touch the fragment list each
  // time. Call it only once `cache_infos` is final (a published page never changes).
  std::uint64_t log_size() const {
    const std::uint64_t known = log_size_.load(std::memory_order_relaxed);
    return known != kUnknownLogSize ? known : sum_log_sizes();
  }
  bool is_free() const { return update && update->is_free(); }
  // A paged-out page stands in its slot as a stub (pagetable.hpp): its fragment infos
  // only, 8 + 48 bytes a fragment, where a Page without content takes about 500 with its
  // list. `make_stub` gives a new one, owned by the caller until a slot takes it;
  // `from_stub` makes the Page it stands for (no content, the same fragments).
  static void* make_stub(std::span<const CacheInfo> infos);
  static Page* from_stub(const void* stub);
  static void free_stub(void* stub) noexcept;
  static std::span<const CacheInfo> stub_infos(const void* stub);
  // The page's version: `ts` of its newest fragment (0 without fragments), as the list
  // stood when the page was constructed, copied or moved.
  std::uint64_t last_ts() const { return last_ts_; }
  // Gives a page not yet published its fragment list (its version taken from it).
  void set_fragments(Fragments infos) {
    cache_infos = std::move(infos);
    last_ts_ = newest_ts(cache_infos);
  }
  std::string debug() const;

 private:
  static constexpr std::uint64_t kUnknownLogSize = ~std::uint64_t{0};
  static std::uint64_t newest_ts(const Fragments& infos) {
    return infos.empty() ? 0 : infos.back().ts;
  }
  std::uint64_t sum_log_sizes() const;
  std::uint64_t last_ts_ = 0;
  // Any thread may fill it in; all of them store the same value.
  mutable std::atomic<std::uint64_t> log_size_{kUnknownLogSize};
};

using PageTable = pagetable::PageTable<Page>;
using Slot = pagetable::Slot<Page>;

// Asks for every cache line of `page` ahead of its use: a resident page's fields (node
// header, bounds, entries, fragment list) span its whole object, and asking for all at
// once overlaps the misses a reader would otherwise take one after another. Reads
// nothing: `page` may be stale or freed (a hint).
inline void prefetch_page(const void* page) {
  const char* p = static_cast<const char*>(page);
  for (std::size_t off = 0; off < sizeof(Page); off += 64) __builtin_prefetch(p + off);
  __builtin_prefetch(p + sizeof(Page) - 1);
}

// A page as read from its slot: the expected old value of the next swap. Valid while the
// guard under which it was read lives.
struct PageView {
  const Page* read = nullptr;
  Slot entry;
  const Page& operator*() const { return *read; }
  const Page* operator->() const { return read; }
  std::string debug() const;
};

// A view of a tree page; dereferencing yields its node.
struct NodeView {
  PageView view;
  // Inline: a descent dereferences its view several times a level; a page that holds no
  // node stops the program (out of line).
  const node::Node& operator*() const {
    const Page& page = *view;
    if (page.update) [[likely]] {
      if (const node::Node* n = page.update->node_if()) [[likely]] return *n;
    }
    not_a_node();
  }
  const node::Node* operator->() const { return &**this; }

 private:
  [[noreturn]] void not_a_node() const;
};

// A view of the META page; dereferencing yields the directory.
struct MetaView {
  PageView view;
  const meta::Meta& operator*() const;
  const meta::Meta* operator->() const { return &**this; }
};

// Result of a change: the new view, or the lost race with the page's current view and
// the caller's value handed back, or a lost race holding nothing (the page holds no
// content any more: freed).
template <class T>
using CasResult = kardo::expected<PageView, std::optional<std::pair<PageView, T>>>;
// Result of `free`: the freed page's view, or the current view (none when already free).
using FreeResult = kardo::expected<PageView, std::optional<PageView>>;

// For signed values a negative one stops the program ("lost data cast while converting
// to usize").
std::uint64_t assert_usize(std::int64_t value);
inline std::uint64_t assert_usize(std::uint64_t value) { return value; }

class PageCache;

// Guard of one write batch's place in the log's batch window. The batches applied at the
// same time share one window (one manifest): the first to pin the log opens it, the last
// to leave seals it, so that every window lies wholly before or after every other and
// recovery, which cuts the log at the manifest of a window whose end is torn, never cuts
// into another window (see PageCache::pin_log). Seal it after the batch's writes;
// dropping it unsealed leaves the window without sealing (a window all of whose batches
// left so is written as canceled; a failure of that becomes the engine-wide error).
// Move-only; used by one thread.
class RecoveryGuard {
 public:
  RecoveryGuard(RecoveryGuard&& other) noexcept;
  RecoveryGuard& operator=(RecoveryGuard&&) = delete;
  ~RecoveryGuard();
  Result<void> seal_batch() &&;

 private:
  friend class PageCache;
  explicit RecoveryGuard(PageCache* cache) : cache_(cache) {}
  PageCache* cache_;
};

// While it lives, the segment accounting of the links the calling thread makes in
// `cache` is collected and handed to the log together when it ends (accounted at once
// when the accountant is free, else queued as one operation), instead of link by link
// (each queued on its own, an allocation and a later free, while the accountant is
// busy). End or drop it before the epoch guard the links were made under: that guard
// keeps each link's segment from being deactivated until the link is accounted. Opens
// nothing when the thread has one open already (that one collects). Used by one thread.
class LinkRun {
 public:
  explicit LinkRun(PageCache& cache);
  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;
  ~LinkRun() { end(); }
  // Hands the links over now (nothing when it opened nothing or has ended).
  void end();

 private:
  PageCache* cache_;
  bool open_;
};

// ---- the cache ------------------------------------------------------------------------

// Every operation may be called from any thread under the caller's epoch guard. Lost
// swaps are retried inside only when the page merely moved (same last ts); otherwise they
// are handed back. Freed page ids are reused, largest first, only after every guard that
// could have seen the freed page is gone.
class PageCache {
 public:
  // Starts a cache over `config` on the durable log: recovers the snapshot (see
  // recovery.hpp), starts the log on it and installs every recovered page (paged out,
  // except the two reserved pages, which are read back at once). Errors: recovery's
  // (Io, Corruption), the log's.
  // A new database writes its reserved pages, makes them durable and writes its first
  // snapshot during this call.
  static Result<arc::Arc<PageCache>> start(config::RunningConfig config);
  // Starts a cache over a given log (the real log, or a test double).
  static Result<arc::Arc<PageCache>> start_with_log(config::RunningConfig config,
                                                    std::unique_ptr<PageLog> log);

  PageCache(config::RunningConfig config, std::unique_ptr<PageLog> log);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  // A cache started by `start` (not temporary) writes a snapshot of its page table on the
  // way out (`snapshot_at_close`), so the next open reads no more than one segment of log.
  ~PageCache();

  // Makes every write durable, then writes the snapshot of the current page table,
  // rolled over the last segment of the log (see recovery.hpp `roll_forward`); nothing
  // when no message was reserved since the newest snapshot file was made current (a
  // read-only session closes without a flush or a log scan), nor when the log has not
  // advanced since that file. Only by the last holder, while no page or log write is
  // under way and no other thread uses the cache.
  // A cache that is not on the durable log (or a temporary one) does nothing. Errors:
  // the flush's, recovery's.
  Result<void> snapshot_at_close();

  // None for a free or never-written page id; Unsupported for 0, 1 and the manifest id.
  Result<std::optional<PageView>> get(PageId pid, Guard& guard);
  // Asks for the lines of page `pid` without reading it or telling the eviction policy,
  // for a reader that will `get` it soon; nothing for a reserved, out-of-range or empty id.
  void prefetch(PageId pid, Guard& guard);
  // Asks for the line of the page table slot of `pid` only (reads nothing), for a reader
  // that will `prefetch` or `get` it later; nothing for a reserved or out-of-range id.
  void prefetch_slot(PageId pid, Guard& guard);
  // The page `pid` as it is in memory, without reading it back or telling the eviction
  // policy: for a reader looking ahead at a page it may `get` soon. None for a reserved,
  // out-of-range, empty, free or paged-out id. Valid while `guard` is.
  const Page* peek(PageId pid, Guard& guard);
  // Base write of any content except a Link.
  Result<CasResult<Update>> cas_page(PageId pid, PageView old, Update update, bool is_rewrite,
                                     Guard& guard);
  Result<CasResult<Link>> link(PageId pid, PageView old, Link link, Guard& guard);
  // The same for a Set or Del of a leaf's key whose place node_kv_pair found in the node
  // `old` holds (that very node): the new node is built without searching for the key again.
  Result<CasResult<Link>> link(PageId pid, PageView old, Link link, const node::LeafPlace& place, Guard& guard);
  // Several deltas of one page in one swap (pagecache_link_all.cpp): `node` is the
  // page's content with every one of `links` applied, in order; each delta is a message
  // of its own, as `link` writes it. A page that would then hold more than
  // kMaxFragments fragments takes `node` whole instead (`replace`). Results as `replace`.
  Result<CasResult<node::Node>> link_all(PageId pid, PageView old, node::Node node,
                                         std::span<const Link> links, Guard& guard);
  Result<CasResult<node::Node>> replace(PageId pid, PageView old, node::Node node, Guard& guard);
  Result<FreeResult> free(PageId pid, PageView old, Guard& guard);
  // Installs `node` as a new page: a freed id when there is one, else an id never used.
  // Threads allocate at once without waiting on each other (the ids they take are
  // installed in any order). Errors: the log's.
  Result<std::pair<PageId, PageView>> allocate(node::Node node, Guard& guard);
  Result<std::pair<PageId, PageView>> allocate_inner(Update update, Guard& guard);
  // Drops the in-memory content of the listed pages (only with a log that keeps them).
  Result<void> page_out(const std::vector<PageId>& pids, Guard& guard);
  Result<Update> pull(PageId pid, Lsn lsn, DiskPtr pointer);
  // Makes every write durable. Never called by a thread holding an unsealed write batch
  // (that stops the program: it would wait for the batch forever).
  Result<std::uint64_t> flush();
  Result<std::uint64_t> size_on_disk();
  // Segment cleaning: rewrites one page queued by the segment cleaner at the log's tip;
  // false when nothing was queued. Errors: those of the rewrite.
  Result<bool> attempt_gc();
  // Cleaning paced by the garbage the writes made: every replaced fragment adds its
  // bytes to what is owed, every page moved out of a segment being cleaned pays its new
  // size; this rewrites queued pages while anything is owed and something is queued.
  // Each page is moved under a fresh guard and the shared side of the concurrency
  // control, so the caller must hold neither guard nor protector (a writer past the
  // bound calls it once its write is done, see clean_after_write). With
  // `caller_protected` the caller holds a write protector (group or exclusive) for the
  // whole call instead, and still no guard: a batch cleans before it leaves its group,
  // since the shared side taken per page would keep the next batches out until the
  // group had emptied. Returns the pages moved. Errors:
  // those of the rewrites.
  Result<std::uint64_t> clean_owed(bool caller_protected = false);
  // clean_owed, stopping once no more than `target` bytes are owed.
  Result<std::uint64_t> clean_owed_down_to(std::int64_t target, bool caller_protected);
  // `clean_owed` after a write, for a cache without a background cleaner: nothing
  // (without a lock) unless something is owed and garbage was made since cleaning last
  // found nothing queued.
  // Same conditions and errors as clean_owed.
  Result<std::uint64_t> clean_owed_if_due();
  // What a writer does about cleaning once its write or batch is done (same conditions on
  // guard and protector as clean_owed). A cache started by `start` records the debt
  // only and wakes its background cleaner (a thread started on first need, stopped and
  // joined by the destructor before anything else goes), which works it off page by
  // page; the writer itself cleans only what is owed past kCleanerBoundSegments
  // segments. A cache over another log, a cache whose cleaner failed and a process
  // forked off the one that started the cleaner clean as clean_owed_if_due. Returns the
  // pages the caller moved. Errors: those of the caller's rewrites.
  Result<std::uint64_t> clean_after_write(bool caller_protected = false);
  // Bytes of cleaning owed (diagnostics and tests).
  std::int64_t cleaning_owed() const { return gc_owed_.load(std::memory_order_relaxed); }
  // Pages moved by the background cleaner, and by writers past the bound (tests and
  // diagnostics; any thread).
  struct CleaningCounts {
    std::uint64_t by_cleaner = 0;
    std::uint64_t by_writers = 0;
  };
  CleaningCounts cleaning_counts() const;
  // Whether an explicit compaction is under way, from its start to the moment it lets the
  // cleaner go again (tests and diagnostics; any thread).
  bool compaction_under_way() const { return cleaner_.compactions.load(std::memory_order_seq_cst) != 0; }
  // Test hooks, any thread. A paused cleaner moves nothing (a pass under way stops after
  // its current page) until resumed. The step hook, when set, is called by the cleaner
  // before each page it moves, under the cleaner's protector (so it must take none); an error it returns counts as
  // that move's error (the cleaner stops and the error becomes the engine-wide error,
  // which the next flush reports).
  void pause_cleaner(bool paused);
  // The debt in bytes past which writers clean the excess themselves (kCleanerBoundSegments
  // segments unless set).
  void set_cleaning_bound(std::uint64_t bytes);
  // Wakes the cleaner (starting it if need be) and waits until it has worked off
  // everything owed while anything is queued, as a pass begun after this call saw it,
  // including what the log writes under way when it was called queue. While writers are
  // quiet; a paused cleaner is asked once; returns at once for a cache without a cleaner
  // or a failed one.
  void wait_for_cleaner();
  void set_cleaner_step_hook(std::function<Result<void>()> hook);
  // Explicit compaction, in rounds: makes the log durable and retires the segments being
  // written, queues every complete segment with at most `live_percent` % live bytes (80 %
  // while the complete segments hold less than 10/11 live bytes together) and
  // the file's last segments (where free segments below can take their pages), and
  // rewrites every queued page as one whole fragment, the last segments first; stops after
  // two rounds in a row found nothing to do (the segments a round's moves emptied are freed
  // by the next round's rolls) or when the file has stopped shrinking, and returns once
  // the file has been cut back to its last used segment. Returns the rewrite attempts
  // made.
  // Each round closes a few segments early (their rest is capped). The background cleaner
  // moves nothing meanwhile and looks again once it returns; what was owed before the
  // compaction counts as paid, only garbage made meanwhile past what it moved stays owed
  // (none on a quiet database). Runs beside writers;
  // never call it while holding an unsealed write batch (the flushes would wait for it).
  Result<std::uint64_t> compact(std::uint64_t live_percent);
  // Makes sure `pid` has no fragment in the segment starting at `segment_start` (writes
  // its current content again, keeping its ts, when it still has one there).
  Result<void> rewrite_page(PageId pid, LogOffset segment_start, Guard& guard);
  Result<bool> rewrite_blob_page(PageId pid, PageView old, Guard& guard);
  Result<void> settle_replace(PageId pid, Reservation& res, std::span<const CacheInfo> old_infos,
                              const CacheInfo& fresh_info, const Page& fresh, Guard& guard);
  // size_on_disk / (resident size of every page + segment size).
  Result<double> space_amplification();

  // Reserved pages.
  Result<MetaView> get_meta(Guard& guard);
  Result<PageId> meta_pid_for_name(Bytes name, Guard& guard);
  // Success, or the root found when it differed from `old`.
  Result<kardo::expected<void, std::optional<PageId>>> cas_root_in_meta(
      Bytes name, std::optional<PageId> old, std::optional<PageId> fresh, Guard& guard);
  Result<std::pair<PageView, std::uint64_t>> get_idgen(Guard& guard);
  Result<std::uint64_t> generate_id_inner();
  // Puts the calling thread's write batch into the log's batch window, opening one when
  // none is open. A window stays open while any batch in it is unsealed; its manifest
  // then holds the buffer it lies in, so no flush or durable write acknowledges anything
  // written after the window opened until the window is sealed, and the seal's peg is the
  // highest LSN reserved by then, covering every batch of the window. Callers keep
  // windows from being open forever: batches pin the log under the group protector,
  // which lets readers in (and so the window close) between groups.
  Result<RecoveryGuard> pin_log(Guard& guard);

  // Whether records the 0.34 format lacks (Link::needs_current_format) may be written:
  // true when the directory's "conf" names the current format (a new or temporary
  // database, one on another log, or one upgraded earlier). For a 0.34 directory the first
  // call rewrites "conf" to the current version first, so such a record never lies in a
  // log whose "conf" names 0.34; false when that fails (the caller writes the older kinds
  // instead). Any thread.
  bool allow_current_format();

  bool was_recovered() const { return was_recovered_; }
  const config::RunningConfig& config() const { return config_; }
  PageLog& log() { return *log_; }
  // "PageCache { max: 7 free: [5, 3] }\n"
  std::string debug();

 private:
  friend class RecoveryGuard;
  struct FreeHeap {
    std::mutex mu;
    std::vector<PageId> heap;  // max-heap
  };
  // The open batch window (see pin_log).
  struct BatchWindow {
    std::mutex mu;
    std::optional<Reservation> manifest;
    std::uint32_t members = 0;
    bool any_sealed = false;  // some member sealed (else the window is canceled)
  };
  // A member leaves the window; the last one seals or cancels it.
  Result<void> leave_window(bool sealed);

  // `link`, with the key's place in the node when the caller found it (else null).
  Result<CasResult<Link>> link_at(PageId pid, PageView old, Link&& link, const node::LeafPlace* place, Guard& guard);
  // Tells the eviction policy of an access (and pages out what it names).
  Result<void> report_access(PageId pid, const Page& page, Guard& guard);
  // The same for a read of a resident page; repeated reads of a page by one thread are
  // told only now and then (see pagecache.cpp).
  Result<void> report_read(PageId pid, const Page& page, Guard& guard);
  // The same for a link to a resident page: while its shard is far from full, told only
  // now and then (see pagecache.cpp).
  Result<void> report_link(PageId pid, const Page& page, Guard& guard);
  // `get` for a page whose fragments are not in memory: reads them back and installs the
  // rebuilt page.
  Result<std::optional<PageView>> page_in(PageId pid, Guard& guard);
  Result<void> create_reserved_pages(Guard& guard);
  // Cleaning accounts of a successful page swap (see clean_owed).
  void owe_cleaning(std::span<const CacheInfo> replaced, const CacheInfo& fresh, bool is_rewrite);
  // Installs the reserved pages of `snap` and keeps it, so that every other page is made
  // from it on first use (`make_snapshot_page`).
  Result<void> load_snapshot(snapshot::Snapshot snap, Guard& guard);
  static Page* make_snapshot_page(const void* context, PageId pid);

  // Destroyed last: the dropping thread's kept node-memory blocks, most of them from the
  // pages just dropped, go back to their spans, which would otherwise stay mapped with
  // a block or two each on that thread's list.
  struct GiveBackNodeMemory {
    GiveBackNodeMemory() = default;
    GiveBackNodeMemory(const GiveBackNodeMemory&) = delete;
    GiveBackNodeMemory& operator=(const GiveBackNodeMemory&) = delete;
    ~GiveBackNodeMemory() { nodemem::flush_thread(); }
  } give_back_node_memory_;
  config::RunningConfig config_;
  std::uint64_t id_;  // unique in the process
  // The snapshot the cache started from; the pages not looked up yet are made from it.
  // Never changed after start (read by any thread through the page table).
  std::unique_ptr<const snapshot::Snapshot> snapshot_pages_;
  PageTable page_table_;
  // What every read looks at (the fields above; the pointers from `free_` on) and what
  // writers and the cleaner change all the time (the batch window and page allocation;
  // the cleaning counters from `gc_owed_` on) start lines of their own, so that where
  // the cache happens to be placed never puts the two on one line.
  alignas(64) BatchWindow window_;
  // The lowest page id never handed out. Taken by a fetch-and-add only: a page is
  // inserted and installed after its id is taken, so an id below this may still have no
  // page (its install under way, or lost to an error or a crash). Whoever walks the ids
  // below it takes an empty slot for a page never written (see allocate_inner).
  std::atomic<PageId> next_pid_to_allocate_{0};
  alignas(64) arc::Arc<FreeHeap> free_;
  std::unique_ptr<PageLog> log_;
  std::unique_ptr<lru::Lru> lru_;
  arc::Arc<std::atomic<std::uint64_t>> idgen_;
  arc::Arc<std::atomic<std::uint64_t>> idgen_persists_;
  arc::Arc<std::mutex> idgen_persist_mutex_;
  bool was_recovered_ = false;
  // See allow_current_format; false only while a 0.34 directory is not yet upgraded.
  std::atomic<bool> format_current_{true};
  // See clean_owed: bytes of cleaning owed, may go negative after moves that paid ahead.
  alignas(64) std::atomic<std::int64_t> gc_owed_{0};
  // See clean_owed_if_due: garbage was made since the queue was last found empty.
  std::atomic<bool> gc_due_{false};
  // The background cleaner (pagecache_cleaner.cpp); only a cache started by `start`
  // has one.
  struct Cleaner {
    std::mutex mu;  // starting and stopping the thread; the step hook
    std::thread thread;
    ::pid_t owner = 0;                   // the process that started the thread
    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> asleep{false};     // waits on `wakeups`
    std::atomic<bool> paused{false};
    // Explicit compactions under way: they move what is queued themselves, and moves of
    // the cleaner beside them land in segments written after their last retiring rolls.
    std::atomic<std::uint32_t> compactions{0};
    std::atomic<bool> failed{false};     // its error became the engine-wide error
    std::atomic<bool> orphaned{false};   // in a forked child: the thread is not here
    std::atomic<bool> has_hook{false};
    std::atomic<std::uint32_t> wakeups{0};
    std::atomic<std::uint32_t> settled{0};  // `wakeups` as the cleaner last went to sleep
    // The cleaning queue's generation when the cleaner last found it empty: a writer
    // wakes it only once pages were queued since.
    std::atomic<std::uint64_t> empty_at{~std::uint64_t{0}};
    std::atomic<std::uint64_t> by_cleaner{0};
    std::atomic<std::uint64_t> by_writers{0};
    std::function<Result<void>()> hook;
  };
  bool background_cleaning_ = false;
  std::atomic<std::int64_t> cleaning_bound_{0};  // see set_cleaning_bound
  Cleaner cleaner_;
  void wake_cleaner();
  // Called when pages were queued (any thread, under the queue's lock): wakes a sleeping
  // cleaner when enough is owed.
  void wake_cleaner_for_queued();
  // Paused by a test or held by a compaction: moves nothing.
  bool cleaner_held() const;
  // Makes a started cleaner look again at once.
  void resume_cleaner();
  void start_cleaner();
  void stop_cleaner();
  void cleaner_loop();
  // One stretch of the cleaner's work under one protector; true when more is owed and
  // queued.
  Result<bool> cleaner_pass();
  // Owed and queued since the cleaner last found the queue empty, enough to wake it.
  bool cleaner_has_work() const;
  std::mutex format_mu_;
  // Set by `start`: the cache writes a snapshot when it closes.
  bool snapshot_on_close_ = false;
  // Stable LSN of the newest snapshot file, as recovery left it.
  std::optional<Lsn> snapshot_stable_;
  // The log's highest reserved LSN when the snapshot file was last made current; while
  // the log still answers the same, nothing was written since and the file stands.
  std::optional<Lsn> reserved_at_snapshot_;
  static Result<arc::Arc<PageCache>> start_once(const config::RunningConfig& config);
};

// Stops the program when the calling thread holds an unsealed write batch (`operation`
// would wait for that batch's own unfinished manifest).
void assert_no_open_batch(const char* operation);

// Raises `atomic` to `lsn` unless it already holds at least that; the previous value.
Lsn bump_atomic_lsn(std::atomic<Lsn>& atomic, Lsn lsn);

}  // namespace kardo::pagecache
