// The page cache: start, reads with paging in, the three kinds of change, allocation
// with reuse of freed ids, paging out.
//
// Sections: start; get and pull; cas_page; link, replace, free; allocation; page_out.

#include <algorithm>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/fatal.hpp"
#include "kardo/pagecache.hpp"
#include "kardo/pagecache_durable_log.hpp"
#include "kardo/recovery.hpp"
#include "kardo/segment.hpp"

namespace kardo::pagecache {

namespace {
constexpr std::string_view kTarget = "kardo::pagecache";

bool reserved(PageId pid) {
  return pid == META_PAGE_ID || pid == COUNTER_PAGE_ID || pid == BATCH_MANIFEST_PAGE_ID;
}

// A page holding no content a caller could change (free or not yet filled).
bool holds_nothing(const Page& page) { return !page.update || page.update->is_free(); }

// Ids of caches, never reused, so per-thread notes about one cache never apply to another.
std::atomic<std::uint64_t> next_cache_id{1};
}  // namespace

// ---- start ------------------------------------------------------------------------------

PageCache::PageCache(config::RunningConfig config, std::unique_ptr<PageLog> log)
    : config_(std::move(config)), id_(next_cache_id.fetch_add(1, std::memory_order_relaxed)),
      log_(std::move(log)) {
  // Node memory kept for reuse counts against the capacity like the pages do.
  if (log_->retains_fragments()) {
    lru_ = std::make_unique<lru::Lru>(config_->cache_capacity, [] { return nodemem::usage().free_bytes; });
  }
}

PageCache::~PageCache() {
  // No page moves once the close begins: the snapshot below must see the table still.
  stop_cleaner();
  if (!snapshot_on_close_) return;
  auto written = snapshot_at_close();
  if (!written) {
    // The next open replays the log instead; nothing is lost.
    registro::warn(kTarget, "no snapshot written at close: {}", written.error().debug());
  }
}

Result<void> PageCache::snapshot_at_close() {
  if (!snapshot_on_close_ || config_->temporary) return {};
  // Nothing reserved since the snapshot file was made current: there is nothing to
  // flush, and rolling forward would find the same stable point and write nothing.
  if (reserved_at_snapshot_ && log_->reserved_through() == reserved_at_snapshot_) return {};
  for (;;) {
    auto flushed = flush();
    if (!flushed) return std::unexpected(std::move(flushed.error()));
    if (*flushed == 0) break;
  }
  if (auto global = config_.inner.global_error(); !global) return std::unexpected(std::move(global.error()));
  // Every page's fragments as the table holds them; every message below the newest one
  // they name is reflected, so recovery starts at that message's segment and re-applies
  // only what follows (re-applying a message the table reflects changes nothing).
  snapshot::Snapshot snap;
  Lsn newest = 0;
  {
    Guard guard = pin();
    // No write is under way (see the contract): every id below the counter is installed,
    // or was lost to an error and holds an empty page or none, which the walk skips.
    const PageId end = next_pid_to_allocate_.load(std::memory_order_acquire);
    snap.pt.resize(end);
    for (PageId pid = 0; pid < end; ++pid) {
      // A page not looked up since the open stands as the snapshot it came from holds it.
      const Slot slot = page_table_.traverse_as_is(pid, guard);
      if (const void* stub = slot.load_stub()) {
        // Paged out: present, with the fragments its stub keeps.
        const auto infos = Page::stub_infos(stub);
        auto frag = [](const CacheInfo& ci) { return snapshot::Fragment{ci.lsn, ci.pointer, ci.log_size}; };
        snap.pt.set_present(pid, frag(infos.front()));
        for (std::size_t i = 1; i < infos.size(); ++i) snap.pt.append_delta(pid, frag(infos[i]));
        for (const CacheInfo& ci : infos) newest = std::max(newest, ci.lsn);
        continue;
      }
      const Page* page = slot.load();
      if (page == nullptr && page_table_.made_lazily(pid)) {
        const snapshot::PageStates& from = snapshot_pages_->pt;
        const auto frags = from.fragments(pid);
        if (from.kind(pid) == snapshot::PageStates::Kind::Present) {
          snap.pt.set_present(pid, frags[0]);
          for (std::size_t i = 1; i < frags.size(); ++i) snap.pt.append_delta(pid, frags[i]);
        } else if (from.kind(pid) == snapshot::PageStates::Kind::Free) {
          snap.pt.set_free(pid, frags[0].lsn, frags[0].ptr);
        }
        for (const auto& f : frags) newest = std::max(newest, f.lsn);
        continue;
      }
      if (page == nullptr || page->cache_infos.empty()) continue;
      const auto& infos = page->cache_infos;
      auto frag = [](const CacheInfo& ci) { return snapshot::Fragment{ci.lsn, ci.pointer, ci.log_size}; };
      if (page->is_free()) {
        snap.pt.set_free(pid, infos.back().lsn, infos.back().pointer);
      } else {
        snap.pt.set_present(pid, frag(infos.front()));
        for (std::size_t i = 1; i < infos.size(); ++i) snap.pt.append_delta(pid, frag(infos[i]));
      }
      for (const CacheInfo& ci : infos) newest = std::max(newest, ci.lsn);
    }
  }
  snap.stable_lsn = config_->normalize(newest);
  auto rolled = snapshot::roll_forward(config_, std::move(snap), snapshot_stable_);
  if (!rolled) return std::unexpected(std::move(rolled.error()));
  snapshot_stable_ = rolled->stable_lsn;
  reserved_at_snapshot_ = log_->reserved_through();
  return {};
}

Result<arc::Arc<PageCache>> PageCache::start(config::RunningConfig config) {
  REGISTRO_TRACE(kTarget, "starting pagecache");
  config.inner.reset_global_error();
  auto cache = start_once(config);
  if (!cache || (*cache)->was_recovered_ || config->temporary) return cache;
  // A new database: make its reserved pages durable and let recovery write the first
  // snapshot now. Otherwise the next open would write it, and after a crash that cut
  // the creating open short, the open that recovers would not leave the directory as
  // the open after it finds it. Nothing else writes yet, and the log ends exactly where
  // the flush left the file, so recovery has nothing to cut or zero.
  auto flushed = (*cache)->flush();
  if (!flushed) return std::unexpected(std::move(flushed.error()));
  auto first = snapshot::read_snapshot_or_default(config);
  if (!first) return std::unexpected(std::move(first.error()));
  (*cache)->snapshot_stable_ = first->stable_lsn;
  (*cache)->reserved_at_snapshot_ = (*cache)->log_->reserved_through();
  return cache;
}

Result<arc::Arc<PageCache>> PageCache::start_once(const config::RunningConfig& config) {
  auto snap = snapshot::read_snapshot_or_default(config);
  if (!snap) return std::unexpected(std::move(snap.error()));
  auto log = logger::Log::start(config, *snap);
  if (!log) return std::unexpected(std::move(log.error()));
  auto cache = arc::Arc<PageCache>::make(config, std::make_unique<DurableLog>(std::move(*log)));
  Guard guard = pin();
  cache->snapshot_stable_ = snap->stable_lsn;
  auto loaded = cache->load_snapshot(std::move(*snap), guard);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto persisted = config::read_persisted(config->get_path());
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  if (*persisted && (*persisted)->version < config->version) cache->format_current_ = false;
  // Recovery just made the snapshot file current; the reserved pages made below, when
  // missing, count as writes.
  cache->reserved_at_snapshot_ = cache->log_->reserved_through();
  cache->snapshot_on_close_ = !config->temporary;
  cache->background_cleaning_ = true;
  cache->cleaning_bound_.store(static_cast<std::int64_t>(kCleanerBoundSegments * config->segment_size),
                               std::memory_order_relaxed);
  auto made = cache->create_reserved_pages(guard);
  if (!made) return std::unexpected(std::move(made.error()));
  REGISTRO_TRACE(kTarget, "pagecache started");
  return cache;
}

namespace {
// The page of a snapshot entry, as it is installed at start: a present page with its
// fragments (numbered from 1) and no content in memory, a free page, or for a page id
// the log never wrote an empty page.
Page page_of(const snapshot::PageStates& pt, PageId pid) {
  const auto frags = pt.fragments(pid);
  switch (pt.kind(pid)) {
    case snapshot::PageStates::Kind::Present: {
      Fragments infos;
      infos.reserve(frags.size());
      std::uint64_t ts = 0;
      for (const auto& f : frags) infos.push_back(CacheInfo{++ts, f.lsn, f.ptr, f.size});
      return Page{std::nullopt, std::move(infos)};
    }
    case snapshot::PageStates::Kind::Free:
      return Page{Update::free(), {CacheInfo{0, frags[0].lsn, frags[0].ptr, segment::FREED_PAGE_SIZE}}};
    case snapshot::PageStates::Kind::Uninitialized:
      break;
  }
  return Page{};
}
}  // namespace

Page* PageCache::make_snapshot_page(const void* context, PageId pid) {
  const auto* cache = static_cast<const PageCache*>(context);
  return new Page(page_of(cache->snapshot_pages_->pt, pid));
}

Result<void> PageCache::load_snapshot(snapshot::Snapshot snap, Guard& guard) {
  REGISTRO_DEBUG(kTarget, "load_snapshot loading pages from 0..{}", snap.pt.size());
  if (!snap.pt.empty() && !pagetable::pid_in_range(snap.pt.size() - 1)) {
    registro::error(kTarget, "snapshot holds {} pages, more than a page table can", snap.pt.size());
    return std::unexpected(Error::corruption());
  }
  // The directory and the counter are always held in memory, so they are read now.
  for (PageId pid : {META_PAGE_ID, COUNTER_PAGE_ID}) {
    if (pid >= snap.pt.size() || !snap.pt.is_present(pid)) continue;
    Page page = page_of(snap.pt, pid);
    std::optional<Update> built;
    for (const CacheInfo& ci : page.cache_infos) {
      auto u = pull(pid, ci.lsn, ci.pointer);
      if (!u) return std::unexpected(std::move(u.error()));
      built = std::move(*u);
    }
    if (page.cache_infos.size() != 1 || (pid == META_PAGE_ID && built->kind() != Update::Kind::Meta) ||
        (pid == COUNTER_PAGE_ID && built->kind() != Update::Kind::Counter)) {
      registro::error(kTarget, "reserved page {} recovered with unexpected content", pid);
      return std::unexpected(Error::corruption());
    }
    page_table_.insert(pid, Page{std::move(built), std::move(page.cache_infos)}, guard);
  }
  // Every other page is made when it is first looked up: a page that is not in memory
  // costs a cell and its fragment list, and building tens of thousands of them took
  // most of an open. A free page id or one the log never wrote is reusable now.
  std::vector<PageId> gaps_and_frees;
  for (PageId pid = 0; pid < snap.pt.size(); ++pid) {
    if (!snap.pt.is_present(pid) && !reserved(pid)) gaps_and_frees.push_back(pid);
  }
  next_pid_to_allocate_.store(snap.pt.size(), std::memory_order_relaxed);
  snapshot_pages_ = std::make_unique<const snapshot::Snapshot>(std::move(snap));
  page_table_.make_lazily(snapshot_pages_->pt.size(), &PageCache::make_snapshot_page, this);
  std::lock_guard lock(free_->mu);
  for (PageId pid : gaps_and_frees) {
    free_->heap.push_back(pid);
    std::push_heap(free_->heap.begin(), free_->heap.end());
  }
  return {};
}

Result<arc::Arc<PageCache>> PageCache::start_with_log(config::RunningConfig config,
                                                      std::unique_ptr<PageLog> log) {
  REGISTRO_TRACE(kTarget, "starting pagecache");
  config.inner.reset_global_error();
  // The snapshot of the durable log is loaded here once the log is joined; the volatile
  // log has none, so the table starts empty.
  auto cache = arc::Arc<PageCache>::make(std::move(config), std::move(log));
  REGISTRO_DEBUG(kTarget, "load_snapshot loading pages from 0..{}", 0);
  Guard guard = pin();
  auto made = cache->create_reserved_pages(guard);
  if (!made) return std::unexpected(std::move(made.error()));
  REGISTRO_TRACE(kTarget, "pagecache started");
  return cache;
}

Result<void> PageCache::create_reserved_pages(Guard& guard) {
  bool created = false;
  auto meta = get_meta(guard);
  if (!meta) {
    if (meta.error().kind() == Error::Kind::ReportableBug) {
      auto got = allocate_inner(Update::meta(meta::Meta()), guard);
      if (!got) return std::unexpected(std::move(got.error()));
      if (got->first != META_PAGE_ID) {
        fatal(fmt::format("we expect the meta page to have pid {}, but it had pid {} instead",
                          META_PAGE_ID, got->first));
      }
      created = true;
    }
  }
  auto counter = get_idgen(guard);
  if (!counter) {
    if (counter.error().kind() == Error::Kind::ReportableBug) {
      auto got = allocate_inner(Update::counter(0), guard);
      if (!got) return std::unexpected(std::move(got.error()));
      if (got->first != COUNTER_PAGE_ID) {
        fatal(fmt::format("we expect the counter to have pid {}, but it had pid {} instead",
                          COUNTER_PAGE_ID, got->first));
      }
      created = true;
    }
  }
  was_recovered_ = !created;
  // Id generator from the counter page.
  auto idgen = get_idgen(guard);
  if (!idgen) return std::unexpected(std::move(idgen.error()));
  const std::uint64_t c = idgen->second;
  const std::uint64_t i = config_->idgen_persist_interval;
  idgen_->store(was_recovered_ ? c + 2 * i : 0);
  idgen_persists_->store(c - (c % i));
  return {};
}

// ---- get and pull -----------------------------------------------------------------------

namespace {
// Per thread, the page last reported in each of 64 places (by page id): a read of the
// same page at the same size within a run of reads is told to the eviction policy only
// once every kReportEvery times. The root and upper index nodes are read by every
// descent; reporting each read costs a shared atomic and list work for no new
// information (the page is already at the head of its recency list). Pages installed
// or changed are always reported, so every resident page is in the policy's lists.
struct RecentReport {
  std::uint64_t cache = 0;  // PageCache::id_ of the reporting cache; 0 = empty
  PageId pid = 0;
  std::uint64_t size = 0;  // the log size it was reported at: one grown since is reported again
  std::uint32_t skipped = 0;
};
constexpr std::size_t kRecentReports = 64;
constexpr std::uint32_t kReportEvery = 64;
thread_local RecentReport tls_recent[kRecentReports];
// While a page's policy shard is far from full no eviction is near: of the reads of
// pages already counted at their size, each thread reports one in kUnpressedReadEvery
// (each report is a locked add on a queue line the other threads' reports also write).
// A shard past half its capacity gets every read again.
constexpr std::uint32_t kUnpressedReadEvery = 8;
thread_local std::uint32_t tls_unpressed_reads = 0;
// The same for links while the shard is far from full: each thread reports one link in
// kUnpressedLinkEvery. A link grows a page by one fragment; the page counted short by
// the links not reported is counted again at its next reported one, at the latest when
// it is written whole (every kMaxFragments fragments; always reported), so the policy's
// count lags the resident bytes by a few fragments of some pages, below half capacity
// only. Pages are reported when installed or read back, so each is in the lists.
constexpr std::uint32_t kUnpressedLinkEvery = 8;
thread_local std::uint32_t tls_unpressed_links = 0;

// A resident page as the eviction policy counts it, what memory holds for it: the page
// (its node inside) and its fragment list; per leaf entry a key slot, a value slot and a
// search-aid cell, per index entry a key slot, a child id and a cell; and the bytes: a
// leaf's keys and values as its node holds them (known to the node once worked out, and
// for a value kept in a blob file nothing in the log's size tells them), other pages'
// as logged.
std::uint64_t resident_size(const Page& page) {
  constexpr std::uint64_t kLeafEntry = 2 * sizeof(ivec::IVec) + sizeof(std::uint64_t);
  constexpr std::uint64_t kIndexEntry = sizeof(ivec::IVec) + 2 * sizeof(std::uint64_t);
  std::uint64_t size = sizeof(Page) + page.cache_infos.capacity() * sizeof(CacheInfo);
  if (page.update && page.update->kind() == Update::Kind::Node) {
    const node::Node& n = page.update->as_node();
    const node::Data& d = n.data;
    size += d.len() * (d.is_leaf() ? kLeafEntry : kIndexEntry);
    return size + (d.is_leaf() ? n.leaf_bytes() : page.log_size());
  }
  return size + page.log_size();
}
}  // namespace

Result<void> PageCache::report_access(PageId pid, const Page& page, Guard& guard) {
  if (!lru_) return {};
  RecentReport& r = tls_recent[pid % kRecentReports];
  r = RecentReport{id_, pid, page.log_size(), 0};
  std::vector<PageId> victims = lru_->accessed(pid, resident_size(page), guard);
  if (victims.empty()) return {};
  return page_out(victims, guard);
}

Result<void> PageCache::report_read(PageId pid, const Page& page, Guard& guard) {
  if (!lru_) return {};
  RecentReport& r = tls_recent[pid % kRecentReports];
  if (r.cache == id_ && r.pid == pid && r.size == page.log_size() && ++r.skipped < kReportEvery) {
    return {};
  }
  if (++tls_unpressed_reads % kUnpressedReadEvery != 0 && !lru_->pressed(pid)) return {};
  return report_access(pid, page, guard);
}

Result<void> PageCache::report_link(PageId pid, const Page& page, Guard& guard) {
  if (!lru_) return {};
  if (++tls_unpressed_links % kUnpressedLinkEvery != 0 && !lru_->pressed(pid)) return {};
  return report_access(pid, page, guard);
}

Result<std::optional<PageView>> PageCache::get(PageId pid, Guard& guard) {
  REGISTRO_TRACE(kTarget, "getting page iterator for pid {}", pid);
  if (reserved(pid)) {
    return std::unexpected(Error::unsupported(
        "you are not able to iterate over the first couple pages, which are reserved for "
        "storing metadata and monotonic ID generator info"));
  }
  Slot slot = page_table_.traverse(pid, guard);
  const Page* page = slot.load();
  if (page == nullptr) return std::optional<PageView>();
  prefetch_page(page);
  if (!page->update) return page_in(pid, guard);
  if (page->update->is_free() || page->cache_infos.empty()) return std::optional<PageView>();
  auto acc = report_read(pid, *page, guard);
  if (!acc) return std::unexpected(std::move(acc.error()));
  return std::optional<PageView>(PageView{page, slot});
}

void PageCache::prefetch(PageId pid, Guard& guard) {
  if (reserved(pid)) return;
  auto slot = page_table_.traverse_checked(pid, guard);
  if (!slot) return;
  if (const Page* page = slot->load_cell()) prefetch_page(page);
}

void PageCache::prefetch_slot(PageId pid, Guard& guard) {
  if (reserved(pid)) return;
  if (auto slot = page_table_.traverse_checked(pid, guard)) __builtin_prefetch(slot->address());
}

const Page* PageCache::peek(PageId pid, Guard& guard) {
  if (reserved(pid)) return nullptr;
  auto slot = page_table_.traverse_checked(pid, guard);
  if (!slot) return nullptr;
  const Page* page = slot->load_cell();  // a stub is not resident
  if (page == nullptr || !page->update || page->update->is_free() || page->cache_infos.empty()) return nullptr;
  return page;
}

Result<std::optional<PageView>> PageCache::page_in(PageId pid, Guard& guard) {
  std::optional<std::pair<CacheInfo, Error>> last_failure;
  for (;;) {
    Slot slot = page_table_.traverse(pid, guard);
    const Page* page = slot.load();
    if (page == nullptr) return std::optional<PageView>();
    if (page->update) {
      if (page->update->is_free() || page->cache_infos.empty()) return std::optional<PageView>();
      auto acc = report_read(pid, *page, guard);
      if (!acc) return std::unexpected(std::move(acc.error()));
      return std::optional<PageView>(PageView{page, slot});
    }
    if (page->cache_infos.empty()) return std::optional<PageView>();

    // Paged out: read every fragment back.
    if (last_failure && last_failure->first == page->cache_infos.front()) {
      return std::unexpected(std::move(last_failure->second));
    }
    std::vector<Update> updates;
    std::optional<Error> failed;
    for (const CacheInfo& ci : page->cache_infos) {
      auto u = pull(pid, ci.lsn, ci.pointer);
      if (!u) {
        failed = std::move(u.error());
        break;
      }
      updates.push_back(std::move(*u));
    }
    if (failed) {
      last_failure.emplace(page->cache_infos.front(), std::move(*failed));
      continue;
    }
    node::Node rebuilt = std::move(updates.front().as_node_mut());
    for (std::size_t k = 1; k < updates.size(); ++k) rebuilt.apply(updates[k].as_link());
    auto* fresh = new Page{Update::node(std::move(rebuilt)), page->cache_infos};
    const Page* expected = page;
    Page* exp_mut = const_cast<Page*>(expected);
    if (slot.compare_exchange(exp_mut, fresh)) {
      REGISTRO_TRACE(kTarget, "fix-up for pid {} succeeded", pid);
      guard.defer_destroy(const_cast<Page*>(page));
      auto acc = report_access(pid, *fresh, guard);
      if (!acc) return std::unexpected(std::move(acc.error()));
      return std::optional<PageView>(PageView{fresh, slot});
    }
    REGISTRO_TRACE(kTarget, "fix-up for pid {} failed", pid);
    delete fresh;
    return get(pid, guard);
  }
}

Result<Update> PageCache::pull(PageId pid, Lsn lsn, DiskPtr pointer) {
  REGISTRO_TRACE(kTarget, "pulling pid {} lsn {} pointer {} from disk", pid, lsn, pointer.debug());
  (void)assert_usize(lsn);
  auto got = log_->read(pid, lsn, pointer);
  if (!got) {
    REGISTRO_DEBUG(kTarget, "failed to read page: {}", got.error().debug());
  } else if (got->kind() == Update::Kind::Link && got->as_link().needs_current_format() &&
             !format_current_.load(std::memory_order_acquire)) {
    // The directory's "conf" names a format without this kind: the record cannot be ours.
    registro::error(kTarget, "pid {}: {} found in a log of an older format", pid, got->as_link().debug());
    return std::unexpected(Error::corruption(pointer));
  }
  return got;
}

bool PageCache::allow_current_format() {
  if (format_current_.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(format_mu_);
  if (format_current_.load(std::memory_order_acquire)) return true;
  auto persisted = config::read_persisted(config_->get_path());
  if (!persisted || !*persisted) {
    registro::warn(kTarget, "format upgrade skipped: {}", persisted ? "no settings file" : persisted.error().debug());
    return false;
  }
  config::StorageParameters params = **persisted;
  params.version = config_->version;
  if (auto w = config::write_persisted(config_->get_path(), params); !w) {
    registro::warn(kTarget, "format upgrade failed: {}", w.error().debug());
    return false;
  }
  REGISTRO_DEBUG(kTarget, "directory upgraded to format {}.{}", params.version.first, params.version.second);
  format_current_.store(true, std::memory_order_release);
  return true;
}

Result<std::uint64_t> PageCache::flush() {
  assert_no_open_batch("flush");
  // A background failure (a failed write or fsync) means earlier writes may not be
  // durable: every later flush reports it.
  if (auto e = config_.inner.global_error(); !e) return std::unexpected(std::move(e.error()));
  return log_->flush();
}
Result<std::uint64_t> PageCache::size_on_disk() { return log_->size_on_disk(); }

// ---- cas_page ---------------------------------------------------------------------------

// After a won swap of a whole page: the message is finished first, then handed to the
// segment accountant while the guard still pins the old fragments' segments.
Result<void> PageCache::settle_replace(PageId pid, Reservation& res, std::span<const CacheInfo> old_infos,
                                       const CacheInfo& fresh_info, const Page& fresh, Guard& guard) {
  auto done = log_->complete(res);
  if (!done) return std::unexpected(std::move(done.error()));
  auto marked = log_->mark_replace(pid, fresh_info.lsn, old_infos, fresh_info);
  if (!marked) return std::unexpected(std::move(marked.error()));
  return report_access(pid, fresh, guard);
}

Result<CasResult<Update>> PageCache::cas_page(PageId pid, PageView old, Update update,
                                              bool is_rewrite, Guard& guard) {
  REGISTRO_TRACE(kTarget, "cas_page called on pid {} to {} with old ts {}", pid, update.debug(),
                  old->last_ts());
  const LogKind kind = update.log_kind();
  for (;;) {
    auto res = log_->reserve_update(kind, pid, update);
    if (!res) return std::unexpected(std::move(res.error()));
    const std::uint64_t old_ts = old->last_ts();
    CacheInfo ci{is_rewrite ? old_ts : old_ts + 1, res->lsn, res->pointer, res->log_size};
    auto* fresh = new Page{std::move(update), {ci}};
    Page* expected = const_cast<Page*>(old.read);
    if (old.entry.compare_exchange(expected, fresh)) {
      guard.defer_destroy(const_cast<Page*>(old.read));
      REGISTRO_TRACE(kTarget, "cas_page succeeded on pid {}", pid);
      owe_cleaning(old->cache_infos, ci, is_rewrite);
      auto settled = settle_replace(pid, *res, old->cache_infos, ci, *fresh, guard);
      if (!settled) return std::unexpected(std::move(settled.error()));
      return CasResult<Update>(PageView{fresh, old.entry});
    }
    update = std::move(*fresh->update);
    delete fresh;
    REGISTRO_TRACE(kTarget, "cas_page failed on pid {}", pid);
    auto aborted = log_->abort(*res);
    if (!aborted) return std::unexpected(std::move(aborted.error()));
    PageView current{expected, old.entry};
    if (!is_rewrite && expected->last_ts() == old_ts) {
      REGISTRO_TRACE(kTarget, "retrying CAS on pid {} with same ts of {}", pid, old_ts);
      old = current;
      continue;
    }
    return CasResult<Update>(std::unexpected(std::make_optional(std::make_pair(current, std::move(update)))));
  }
}

// ---- link, replace, free ----------------------------------------------------------------

Result<CasResult<Link>> PageCache::link(PageId pid, PageView old, Link link, Guard& guard) {
  return link_at(pid, old, std::move(link), nullptr, guard);
}

Result<CasResult<Link>> PageCache::link(PageId pid, PageView old, Link link, const node::LeafPlace& place,
                                        Guard& guard) {
  return link_at(pid, old, std::move(link), &place, guard);
}

Result<CasResult<Link>> PageCache::link_at(PageId pid, PageView old, Link&& link, const node::LeafPlace* place,
                                           Guard& guard) {
  REGISTRO_TRACE(kTarget, "linking pid {} with {}", pid, link.debug());
  if (!old->update) fatal("called as_node on non-Node: None");
  if (link.needs_current_format() && !format_current_.load(std::memory_order_acquire)) {
    fatal("link: " + link.debug() + " into a directory of an older format");
  }
  if (old->cache_infos.size() >= kMaxFragments) {
    // The node is written whole: the slots and this Set are merged into its lists at once
    // (the search aid and byte count carried over, not built again by the next write), and
    // its values (mostly one buffer each after single inserts) are gathered into one, so
    // the copies the next links make update one count for them. Gathering here costs
    // about 1.5 % of the instructions of a random batch; leaving it out measured
    // alike on two processors (random batches of 1000 into a tree of 1M, six alternating
    // pairs: 3.09-4.14 ms per batch against 2.99-3.67).
    const node::Node& from = old->update->as_node();
    node::Node copy = place != nullptr ? from.consolidated(link, *place) : from.consolidated(link);
    auto replaced = replace(pid, old, std::move(copy), guard);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    if (replaced->has_value()) return CasResult<Link>(**replaced);
    if (!replaced->error()) return CasResult<Link>(std::unexpected(std::nullopt));
    return CasResult<Link>(std::unexpected(std::make_optional(
        std::make_pair(replaced->error()->first, std::move(link)))));
  }

  // The new content is built in the page that will hold it, which serves every attempt:
  // the node is neither moved into the page nor back out if the swap is lost.
  // The copy counts a share of each list, of the search aid and of each slot's value,
  // and freeing the replaced page gives them back, mostly on lines out of cache. Copying
  // those words without counting (and leaking the replaced page's, a bound on what
  // handing the shares over could save) measured no faster on two processors: 3.25-4.51
  // ms per random batch of 1000 into a tree of 1M against 2.91-4.63 (four pairs).
  std::unique_ptr<Page> fresh(new Page(std::in_place_type<node::Node>));
  old->update->as_node().applied_into(link, false, place, fresh->update->as_node_mut());
  for (;;) {
    auto res = log_->reserve_link(pid, link);
    if (!res) return std::unexpected(std::move(res.error()));
    const std::uint64_t old_ts = old->last_ts();
    CacheInfo ci{old_ts + 1, res->lsn, res->pointer, res->log_size};
    // Room for exactly one more fragment: the list is copied per link anyway, and a
    // doubled one would stay resident with the page.
    Fragments infos;
    infos.reserve(old->cache_infos.size() + 1);
    infos.insert(infos.end(), old->cache_infos.begin(), old->cache_infos.end());
    infos.push_back(ci);
    fresh->set_fragments(std::move(infos));
    Page* expected = const_cast<Page*>(old.read);
    if (old.entry.compare_exchange(expected, fresh.get())) {
      Page* linked = fresh.release();
      REGISTRO_TRACE(kTarget, "link of pid {} succeeded", pid);
      guard.defer_destroy(const_cast<Page*>(old.read));
      if (!old->cache_infos.empty() && old->cache_infos.back().lsn == 0) {
        fatal("assertion failed: `(left != right)` left: 0, right: 0 (link after an lsn-0 fragment)");
      }
      auto done = log_->complete(*res);
      if (!done) return std::unexpected(std::move(done.error()));
      log_->mark_link(pid, ci);
      auto acc = report_link(pid, *linked, guard);
      if (!acc) return std::unexpected(std::move(acc.error()));
      return CasResult<Link>(PageView{linked, old.entry});
    }
    auto aborted = log_->abort(*res);
    if (!aborted) return std::unexpected(std::move(aborted.error()));
    PageView current{expected, old.entry};
    if (expected->last_ts() == old_ts && !expected->is_free()) {
      REGISTRO_TRACE(kTarget, "link of pid {} failed due to movement, retrying", pid);
      old = current;
      continue;
    }
    REGISTRO_TRACE(kTarget, "link of pid {} failed due to new update", pid);
    if (holds_nothing(*expected)) return CasResult<Link>(std::unexpected(std::nullopt));
    return CasResult<Link>(std::unexpected(std::make_optional(std::make_pair(current, std::move(link)))));
  }
}

Result<CasResult<node::Node>> PageCache::replace(PageId pid, PageView old, node::Node node,
                                                 Guard& guard) {
  REGISTRO_TRACE(kTarget, "replacing pid {} with {}", pid, node.debug());
  auto r = cas_page(pid, old, Update::node(std::move(node)), false, guard);
  if (!r) return std::unexpected(std::move(r.error()));
  // The garbage a replace makes is owed to cleaning (owe_cleaning) and paid by the
  // writer once its write is done (clean_owed, clean_owed_if_due), not under this swap.
  if (r->has_value()) return CasResult<node::Node>(**r);
  auto& lost = r->error();
  if (!lost || holds_nothing(*lost->first)) return CasResult<node::Node>(std::unexpected(std::nullopt));
  return CasResult<node::Node>(std::unexpected(std::make_optional(
      std::make_pair(lost->first, std::move(lost->second.as_node_mut())))));
}

Result<FreeResult> PageCache::free(PageId pid, PageView old, Guard& guard) {
  REGISTRO_TRACE(kTarget, "attempting to free pid {}", pid);
  if (reserved(pid)) {
    return std::unexpected(Error::unsupported(
        "you are not able to free the first couple pages, which are allocated for system "
        "internal purposes"));
  }
  auto r = cas_page(pid, old, Update::free(), false, guard);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->has_value()) {
    arc::Arc<FreeHeap> heap = free_;
    guard.defer([heap, pid] {
      std::lock_guard lock(heap->mu);
      if (std::find(heap->heap.begin(), heap->heap.end(), pid) != heap->heap.end()) {
        fatal(fmt::format("pid {} was double-freed", pid));
      }
      heap->heap.push_back(pid);
      std::push_heap(heap->heap.begin(), heap->heap.end());
    });
    return FreeResult(**r);
  }
  auto& lost = r->error();
  if (!lost || holds_nothing(*lost->first)) return FreeResult(std::unexpected(std::nullopt));
  return FreeResult(std::unexpected(std::make_optional(lost->first)));
}

// ---- allocation -------------------------------------------------------------------------

Result<std::pair<PageId, PageView>> PageCache::allocate(node::Node node, Guard& guard) {
  return allocate_inner(Update::node(std::move(node)), guard);
}

Result<std::pair<PageId, PageView>> PageCache::allocate_inner(Update update, Guard& guard) {
  std::optional<PageId> reused;
  {
    std::lock_guard lock(free_->mu);
    if (!free_->heap.empty()) {
      std::pop_heap(free_->heap.begin(), free_->heap.end());
      reused = free_->heap.back();
      free_->heap.pop_back();
    }
  }
  auto install = [&](PageId pid, PageView old) -> Result<std::pair<PageId, PageView>> {
    auto r = cas_page(pid, old, std::move(update), false, guard);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!r->has_value()) {
      fatal(fmt::format(
          "should always be able to install a new page during allocation, but failed for pid {}: {}",
          pid, r->error() ? r->error()->first.debug() : std::string("None")));
    }
    return std::make_pair(pid, **r);
  };
  if (reused) {
    const PageId pid = *reused;
    REGISTRO_TRACE(kTarget, "re-allocating pid {}", pid);
    auto slot = page_table_.get(pid, guard);
    if (!slot) fatal(fmt::format("expected to find existing stack for re-allocated pid {}", pid));
    const Page* page = slot->load();
    PageView view{page, *slot};
    if (!(page->is_free() || page->cache_infos.empty())) {
      fatal(fmt::format("failed to re-allocate pid {} which contained unexpected state {}", pid,
                        view.debug()));
    }
    return install(pid, view);
  }
  // Only the id is shared; the page is inserted and installed by this thread alone, so
  // allocating threads do not wait for each other's log reservations. An id taken and
  // never installed (an error below, or a crash before its message is durable) is a gap:
  // a snapshot records it as never written, and the next open hands it out again.
  // Installs of ids taken at once reach the log in any order, which recovery takes as
  // it takes a freed id reused: a page id is whatever its newest message makes it.
  const PageId pid = next_pid_to_allocate_.fetch_add(1, std::memory_order_relaxed);
  REGISTRO_TRACE(kTarget, "allocating pid {} for the first time", pid);
  auto [slot, cell] = page_table_.insert(pid, Page{}, guard);
  return install(pid, PageView{cell, slot});
}

// ---- segment cleaning and space statistics ------------------------------------------------

Result<bool> PageCache::attempt_gc() {
  Guard guard = pin();
  auto protector = concurrency_control::read();
  auto cand = log_->pop_cleaning_candidate();
  if (!cand) return false;
  auto rw = rewrite_page(cand->first, cand->second, guard);
  if (!rw) return std::unexpected(std::move(rw.error()));
  return true;
}

void PageCache::owe_cleaning(std::span<const CacheInfo> replaced, const CacheInfo& fresh, bool is_rewrite) {
  if (is_rewrite) {
    gc_owed_.fetch_sub(static_cast<std::int64_t>(fresh.log_size), std::memory_order_relaxed);
    return;
  }
  std::uint64_t garbage = 0;
  for (const CacheInfo& ci : replaced) garbage += ci.log_size;
  if (garbage == 0) return;
  // Sequentially consistent: the sleeping cleaner's last look and a waker's check of it
  // pair on it (see wake_cleaner).
  gc_owed_.fetch_add(static_cast<std::int64_t>(garbage * kCleanPercentOfGarbage / 100), std::memory_order_seq_cst);
  // Garbage may have brought a segment under the cleaning threshold: worth a look.
  if (!gc_due_.load(std::memory_order_relaxed)) gc_due_.store(true, std::memory_order_relaxed);
}

Result<std::uint64_t> PageCache::clean_owed_if_due() {
  if (gc_owed_.load(std::memory_order_relaxed) <= 0 || !gc_due_.load(std::memory_order_relaxed)) return 0;
  return clean_owed();
}

Result<std::uint64_t> PageCache::clean_owed(bool caller_protected) {
  return clean_owed_down_to(0, caller_protected);
}

Result<std::uint64_t> PageCache::clean_owed_down_to(std::int64_t target, bool caller_protected) {
  // What is owed while nothing is queued (the garbage lies in segments still being
  // written or above the threshold) is kept up to one segment, so that a queue that
  // appears later is worked off at once, but a long quiet stretch does not turn into a
  // long pause.
  const auto cap = static_cast<std::int64_t>(config_->segment_size);
  std::uint64_t moved = 0;
  while (gc_owed_.load(std::memory_order_relaxed) > target) {
    Guard guard = pin();
    std::optional<concurrency_control::Protector> protector;
    if (!caller_protected) protector.emplace(concurrency_control::read());
    auto cand = log_->pop_cleaning_candidate();
    if (!cand) {
      // Nothing to clean until more garbage is made (a later swap sets it again).
      gc_due_.store(false, std::memory_order_relaxed);
      std::int64_t owed = gc_owed_.load(std::memory_order_relaxed);
      while (owed > cap && !gc_owed_.compare_exchange_weak(owed, cap, std::memory_order_relaxed)) {
      }
      break;
    }
    if (auto rw = rewrite_page(cand->first, cand->second, guard); !rw) return std::unexpected(std::move(rw.error()));
    ++moved;
  }
  return moved;
}

Result<std::uint64_t> PageCache::compact(std::uint64_t live_percent) {
  // Rounds: retire the segments being written (so that segments emptied by earlier
  // rounds are freed and the file's free end is cut off), queue what is worth moving and
  // move it, the file's last segments first. Each round moves only what was queued when
  // it began: pages moved land in fresh segments that the automatic rules may queue
  // again, and popping those first would starve the old ones. The rounds end when
  // nothing is left to move or wait for, or when the file has stopped shrinking.
  constexpr int kMaxRounds = 256;
  constexpr int kRetireRolls = 4;
  constexpr int kStaleRounds = 4;
  // The background cleaner holds off meanwhile (see Cleaner::compactions), and looks
  // again once this is done.
  cleaner_.compactions.fetch_add(1, std::memory_order_seq_cst);
  struct Release {
    PageCache& cache;
    ~Release() {
      cache.cleaner_.compactions.fetch_sub(1, std::memory_order_seq_cst);
      cache.resume_cleaner();
    }
  } release{*this};
  // What writers owed as the compaction began: paid by its moves (see below).
  const std::int64_t owed_before = std::max<std::int64_t>(gc_owed_.load(std::memory_order_relaxed), 0);
  std::uint64_t rewritten = 0;
  std::optional<std::uint64_t> smallest;
  int stale = 0;
  bool idle_before = false;
  for (int round = 0; round < kMaxRounds && stale < kStaleRounds; ++round) {
    // A segment is retired once a later segment's header, which records how far the log
    // was durable when that segment began, covers its end: a few closed segments on.
    if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
    // Each fresh segment's header is made durable before the next roll, so the header
    // after it covers it, and the covered segments retire at once rather than at a log
    // write that may never come.
    for (int retire = 0; retire < kRetireRolls; ++retire) {
      if (auto r = log_->roll_segment(); !r) return std::unexpected(std::move(r.error()));
      if (auto r = log_->retire_covered_segments(); !r) return std::unexpected(std::move(r.error()));
      if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
    }
    auto size = size_on_disk();
    if (!size) return std::unexpected(std::move(size.error()));
    stale = smallest && *size >= *smallest ? stale + 1 : 0;
    if (!smallest || *size < *smallest) smallest = *size;
    auto step = log_->queue_segments_below(live_percent);
    if (!step) return std::unexpected(std::move(step.error()));
    auto queue = log_->take_cleaning_queue();
    std::uint64_t moved = 0;
    for (auto seg = queue.rbegin(); seg != queue.rend(); ++seg) {
      for (PageId pid : seg->second) {
        Guard guard = pin();
        auto protector = concurrency_control::read();
        if (auto r = rewrite_page(pid, seg->first, guard); !r) return std::unexpected(std::move(r.error()));
        ++moved;
      }
    }
    rewritten += moved;
    // A segment emptied by this round's moves is freed only once the segments the moves
    // went to are retired, which the next round's rolls do: stop after a round that found
    // nothing to do and followed another such round, not right after the last moves.
    const bool idle = step->queued == 0 && moved == 0 && step->draining == 0;
    if (idle && idle_before) break;
    idle_before = idle;
  }
  // Writers owe again only for garbage they made meanwhile, past what the compaction
  // moved. What they owed before it is paid: it moved every page worth moving, and a debt
  // left over let the cleaner loose on the compacted file, which moved the pages of its
  // last segments, once later writes retired them, to the segment at its end. Moves past
  // the debt are not kept as credit either: that would leave writers hundreds of
  // megabytes of garbage in credit.
  std::int64_t owed = gc_owed_.load(std::memory_order_relaxed);
  while (!gc_owed_.compare_exchange_weak(owed, std::max<std::int64_t>(owed - owed_before, 0),
                                         std::memory_order_relaxed)) {
  }
  if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
  // The last round's moves may have opened segments since its rolls: those covered now
  // retire too, rather than wait for the next log write.
  if (auto r = log_->retire_covered_segments(); !r) return std::unexpected(std::move(r.error()));
  // The segments freed at the file's end are cut off by a thread of their own: the file
  // has not shrunk until those are done, and a size taken as soon as this returns would
  // count the segments still waiting (under load, tens of them).
  if (auto w = log_->wait_truncations(); !w) return std::unexpected(std::move(w.error()));
  return rewritten;
}

Result<void> PageCache::rewrite_page(PageId pid, LogOffset segment_start, Guard& guard) {
  REGISTRO_TRACE(kTarget, "rewriting pid {}", pid);
  const std::uint64_t seg = config_->segment_size;
  const std::uint64_t purge = segment_start / seg;
  for (;;) {
    auto slot = page_table_.get(pid, guard);
    if (!slot || slot->load() == nullptr) fatal(fmt::format("rewriting pid {} failed (no longer exists)", pid));
    const Page* page = slot->load();
    const bool there = std::any_of(page->cache_infos.begin(), page->cache_infos.end(),
                                   [&](const CacheInfo& ci) { return ci.pointer.lid() / seg == purge; });
    if (!there) return {};
    if (page->cache_infos.size() == 1 && page->cache_infos[0].pointer.is_blob()) {
      auto moved = rewrite_blob_page(pid, PageView{page, *slot}, guard);
      if (!moved) return std::unexpected(std::move(moved.error()));
      if (*moved) return {};
      continue;  // lost the swap: look at the page again
    }
    REGISTRO_TRACE(kTarget, "rewriting page with pid {}", pid);
    std::optional<Update> content;
    std::optional<PageView> view;
    if (pid == META_PAGE_ID) {
      auto m = get_meta(guard);
      if (!m) return std::unexpected(std::move(m.error()));
      content = Update::meta(**m);
      view = m->view;
    } else if (pid == COUNTER_PAGE_ID) {
      auto c = get_idgen(guard);
      if (!c) return std::unexpected(std::move(c.error()));
      content = Update::counter(c->second);
      view = c->first;
    } else {
      auto got = get(pid, guard);
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got) {
        // The copy shares the lists, and so their search aid, which a copy would leave to
        // the next write to build again; written whole, it takes its slots into its lists.
        const node::Node& was = (**got)->update->as_node();
        node::Node copy = was;
        copy.data.aid.share(was.data.aid);
        copy.fold_recent();
        content = Update::node(std::move(copy));
        view = **got;
      } else {
        auto again = page_table_.get(pid, guard);
        if (!again || again->load() == nullptr) fatal("expected page missing in rewrite");
        const Page* p = again->load();
        if (!(p->is_free() || p->cache_infos.empty())) {
          REGISTRO_DEBUG(kTarget, "when rewriting pid {} we encountered a rewritten node that we previously witnessed a Free for", pid);
          return {};
        }
        content = Update::free();
        view = PageView{p, *again};
      }
    }
    auto r = cas_page(pid, *view, std::move(*content), true, guard);
    if (!r) return std::unexpected(std::move(r.error()));
    REGISTRO_TRACE(kTarget, "rewriting pid {} success: {}", pid, r->has_value());
    if (r->has_value()) return {};
  }
}

// A page held in one blob leaves the segment as a new message naming the same blob
// file: the blob itself is not copied. True when the swap succeeded.
Result<bool> PageCache::rewrite_blob_page(PageId pid, PageView old, Guard& guard) {
  REGISTRO_TRACE(kTarget, "rewriting blob with pid {}", pid);
  const CacheInfo& was = old->cache_infos.front();
  auto res = log_->reserve_blob_pointer(pid, was.pointer.blob().lsn);
  if (!res) return std::unexpected(std::move(res.error()));
  CacheInfo ci{was.ts, res->lsn, res->pointer, res->log_size};
  auto* fresh = new Page{old->update, {ci}};
  Page* expected = const_cast<Page*>(old.read);
  if (!old.entry.compare_exchange(expected, fresh)) {
    delete fresh;
    auto aborted = log_->abort(*res);
    if (!aborted) return std::unexpected(std::move(aborted.error()));
    REGISTRO_TRACE(kTarget, "rewriting pid {} failed", pid);
    return false;
  }
  guard.defer_destroy(const_cast<Page*>(old.read));
  auto settled = settle_replace(pid, *res, old->cache_infos, ci, *fresh, guard);
  if (!settled) return std::unexpected(std::move(settled.error()));
  REGISTRO_TRACE(kTarget, "rewriting pid {} succeeded", pid);
  return true;
}

Result<double> PageCache::space_amplification() {
  auto on_disk = size_on_disk();
  if (!on_disk) return std::unexpected(std::move(on_disk.error()));
  Guard guard = pin();
  auto meta = get_meta(guard);
  if (!meta) return std::unexpected(std::move(meta.error()));
  std::uint64_t resident = (**meta).rss() + 8;
  // Ids taken but not yet installed read as no page.
  const PageId end = next_pid_to_allocate_.load(std::memory_order_acquire);
  for (PageId pid = 2; pid < end; ++pid) {
    auto got = get(pid, guard);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got) resident += (**got)->update->as_node().rss();
  }
  return static_cast<double>(*on_disk) / static_cast<double>(resident + config_->segment_size);
}

// ---- page_out ---------------------------------------------------------------------------

Result<void> PageCache::page_out(const std::vector<PageId>& pids, Guard& guard) {
  for (PageId pid : pids) {
    if (reserved(pid)) continue;
    for (;;) {
      Slot slot = page_table_.traverse(pid, guard);
      const Page* page = slot.load_cell();  // null for a stub: paged out already
      if (page == nullptr || page->is_free() || page->cache_infos.empty() || !page->update) break;
      // The page leaves its fragment list only, as a stub: a Page kept for it would cost
      // about 500 bytes, which no capacity bounds, for every page ever paged out.
      void* stub = Page::make_stub(page->cache_infos);
      if (slot.replace_with_stub(const_cast<Page*>(page), stub)) {
        guard.defer_destroy(const_cast<Page*>(page));
        break;
      }
      Page::free_stub(stub);
    }
  }
  return {};
}

std::string PageCache::debug() {
  std::vector<PageId> heap;
  {
    std::lock_guard fl(free_->mu);  // never held together with another lock
    heap = free_->heap;
  }
  std::string list = "[";
  for (std::size_t i = 0; i < heap.size(); ++i) list += (i ? ", " : "") + std::to_string(heap[i]);
  list += "]";
  return fmt::format("PageCache {{ max: {} free: {} }}\n", next_pid_to_allocate_.load(std::memory_order_relaxed), list);
}

}  // namespace kardo::pagecache
