// Reserved pages (the directory of trees, the id counter), the id generator and write
// batches.

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/fatal.hpp"
#include "kardo/pagecache.hpp"

namespace kardo::pagecache {

namespace {
constexpr std::string_view kTarget = "kardo::pagecache";
}

// Write batches this thread holds unsealed: a flush would wait for the batch's own
// unfinished manifest, forever.
thread_local int open_batches_on_thread = 0;

// The count is per thread, so batches held by other threads don't trigger this.
void assert_no_open_batch(const char* operation) {
  if (open_batches_on_thread > 0) {
    fatal(fmt::format("{} called while this thread holds an unsealed write batch", operation));
  }
}

Result<MetaView> PageCache::get_meta(Guard& guard) {
  REGISTRO_TRACE(kTarget, "getting page iter for META");
  Slot slot = page_table_.traverse(META_PAGE_ID, guard);
  const Page* page = slot.load();
  // A page whose content is not in memory counts as missing too, since the view needs the update
  // to dereference.
  if (page != nullptr && page->update) return MetaView{PageView{page, slot}};
  return std::unexpected(
      Error::reportable_bug("failed to retrieve META page which should always be present"));
}

// The counter is read from the same page the view refers to, so a later cas_page on that view
// fails if the value has been replaced since.
Result<std::pair<PageView, std::uint64_t>> PageCache::get_idgen(Guard& guard) {
  REGISTRO_TRACE(kTarget, "getting page iter for idgen");
  Slot slot = page_table_.traverse(COUNTER_PAGE_ID, guard);
  const Page* page = slot.load();
  if (page != nullptr && page->update) {
    return std::make_pair(PageView{page, slot}, page->update->as_counter());
  }
  return std::unexpected(
      Error::reportable_bug("failed to retrieve counter page which should always be present"));
}

Result<PageId> PageCache::meta_pid_for_name(Bytes name, Guard& guard) {
  auto meta = get_meta(guard);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto root = (**meta).get_root(name)) return *root;
  return std::unexpected(Error::collection_not_found(IVec(name)));
}

// The outer error is a failure of the page cache; the inner one means the name's root was not old,
// and carries the actual root. If old is 5 and the root is 7, the inner error holds 7. An empty
// old expects the name to be absent, and an empty fresh removes it.
Result<kardo::expected<void, std::optional<PageId>>> PageCache::cas_root_in_meta(
    Bytes name, std::optional<PageId> old, std::optional<PageId> fresh, Guard& guard) {
  using Out = kardo::expected<void, std::optional<PageId>>;
  auto meta = get_meta(guard);
  if (!meta) return std::unexpected(std::move(meta.error()));
  for (;;) {
    const std::optional<PageId> current = (**meta).get_root(name);
    if (current != old) return Out(std::unexpected(current));
    // Other threads may be reading the current META content, so the change is made to a copy.
    meta::Meta copy = **meta;
    if (fresh) {
      copy.set_root(IVec(name), *fresh);
    } else {
      copy.del_root(name);
    }
    auto r = cas_page(META_PAGE_ID, meta->view, Update::meta(std::move(copy)), false, guard);
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->has_value()) return Out();
    // An inner error without a page means META does not exist, so trying again would be pointless.
    if (!r->error()) {
      return std::unexpected(Error::reportable_bug(
          "replacing the META page has failed because the pagecache does not think it "
          "currently exists."));
    }
    // The swap also fails when a different name was changed, so the root is compared again on the
    // new page before giving up.
    meta = get_meta(guard);
    if (!meta) return std::unexpected(std::move(meta.error()));
  }
}

// Hands out the next ID and records progress on the counter page in steps of the persist interval.
// With an interval of 100, ID 250 needs a persisted count of at least 200, so most calls return
// without taking the lock.
Result<std::uint64_t> PageCache::generate_id_inner() {
  const std::uint64_t ret = idgen_->fetch_add(1);
  REGISTRO_TRACE(kTarget, "generating ID {}", ret);
  const std::uint64_t interval = config_->idgen_persist_interval;
  if (interval == 0) fatal("attempt to calculate the remainder with a divisor of zero");
  const std::uint64_t necessary = ret - (ret % interval);
  if (idgen_persists_->load() >= necessary) return ret;

  std::lock_guard lock(*idgen_persist_mutex_);
  for (;;) {
    // Read again under the mutex, because another thread may have persisted far enough while this
    // one waited.
    const std::uint64_t persisted = idgen_persists_->load();
    if (persisted >= necessary) break;
    REGISTRO_TRACE(kTarget, "persisting ID gen, as persist count {} is below necessary persists {}",
                    persisted, necessary);
    Guard guard = pin();
    auto idgen = get_idgen(guard);
    if (!idgen) return std::unexpected(std::move(idgen.error()));
    // The counter page and the in-memory count must agree whenever the mutex is held; a difference
    // stops the program.
    if (idgen->second != persisted) {
      fatal(fmt::format("assertion failed: `(left == right)` left: {}, right: {} (counter page)",
                        idgen->second, persisted));
    }
    const std::uint64_t swapped = idgen_persists_->exchange(necessary);
    if (swapped != persisted) {
      fatal(fmt::format("assertion failed: `(left == right)` left: {}, right: {} (persisted count)",
                        swapped, persisted));
    }
    // Taken from the page before the swap, so make_stable below is asked for the previous counter
    // write, not the one made now.
    const Lsn prev_lsn =
        idgen->first->cache_infos.empty() ? 0 : idgen->first->cache_infos.back().lsn;
    auto r = cas_page(COUNTER_PAGE_ID, idgen->first, Update::counter(necessary), false, guard);
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->has_value()) {
      auto stable = log_->make_stable(prev_lsn);
      if (!stable) return std::unexpected(std::move(stable.error()));
    }
  }
  return ret;
}

// Joins the open batch window or starts one with a new manifest. The returned guard stands for one
// member and must be sealed or dropped to leave the window.
Result<RecoveryGuard> PageCache::pin_log(Guard& /*guard*/) {
  std::lock_guard lock(window_.mu);
  if (window_.manifest) {
    // One window for every batch applied meanwhile: a window of its own, opened inside
    // this one, would end after it, and a tear between the two ends would cut this
    // window at the inner one's manifest, half-way through batches already sealed.
    log_->join_batch(*window_.manifest);
  } else {
    auto res = log_->begin_batch();
    if (!res) return std::unexpected(std::move(res.error()));
    window_.manifest = *res;
    window_.any_sealed = false;
  }
  // Counted only after begin_batch succeeded, so a failure leaves no member behind.
  ++window_.members;
  ++open_batches_on_thread;
  return RecoveryGuard(this);
}

// Only the last member to leave finishes the manifest. If three leave with false, true and false,
// the first two just call leave_batch and the third seals, because one of them was sealed.
Result<void> PageCache::leave_window(bool sealed) {
  std::lock_guard lock(window_.mu);
  if (!window_.manifest || window_.members == 0) fatal("PageCache::leave_window: no batch window is open");
  // The counter is thread-local, so a guard has to end on the thread that obtained it.
  --open_batches_on_thread;
  window_.any_sealed = window_.any_sealed || sealed;
  if (--window_.members > 0) {
    log_->leave_batch(*window_.manifest);
    return {};
  }
  Reservation manifest = *window_.manifest;
  // Cleared before the manifest is finished, so the next pin_log starts a new window even if
  // sealing returns an error.
  window_.manifest.reset();
  // Sealed now, with every batch of the window applied: the peg covers them all.
  return window_.any_sealed ? log_->seal_batch(manifest) : log_->cancel_batch(manifest);
}

// The source is left without a cache, so its destructor doesn't leave the window a second time.
RecoveryGuard::RecoveryGuard(RecoveryGuard&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)) {}

// A guard dropped without seal_batch leaves its window unsealed. A destructor can't return an
// error, so it is recorded as the global error.
RecoveryGuard::~RecoveryGuard() {
  if (cache_ == nullptr) return;
  auto r = cache_->leave_window(false);
  if (!r) cache_->config_.inner.set_global_error(std::move(r.error()));
}

Result<void> RecoveryGuard::seal_batch() && {
  // Emptying cache_ first keeps the destructor from leaving the window again.
  return std::exchange(cache_, nullptr)->leave_window(true);
}

LinkRun::LinkRun(PageCache& cache) : cache_(&cache), open_(cache.log().begin_link_run()) {}

// May be called repeatedly: open_ is cleared first, and nothing happens if begin_link_run reported
// no run.
void LinkRun::end() {
  if (!open_) return;
  open_ = false;
  cache_->log().end_link_run();
}

}  // namespace kardo::pagecache
