// Several deltas of one page swapped in at once: one copy of the node for all of them.

#include <registro/registro.hpp>

#include "kardo/fatal.hpp"
#include "kardo/pagecache.hpp"

namespace kardo::pagecache {

namespace {
constexpr std::string_view kLinkAllTarget = "kardo::pagecache";
}  // namespace

Result<CasResult<node::Node>> PageCache::link_all(PageId pid, PageView old, node::Node node,
                                                  std::span<const Link> links, Guard& guard) {
  // This function logs the links but doesn't apply them to the node, so the caller must pass a
  // node that already contains every delta.
  if (links.empty()) fatal("link_all: no deltas");
  for (const Link& l : links) {
    if (l.needs_current_format()) fatal("link_all: " + l.debug() + " is not a leaf delta");
  }
  for (;;) {
    // Links that would push the page past kMaxFragments are not logged at all: the node is written
    // whole by replace, which covers the same changes.
    if (old->cache_infos.size() + links.size() > kMaxFragments) {
      node.pack_values();
      return replace(pid, old, std::move(node), guard);
    }
    // Reserved anew on each pass, because a lost swap aborts the reservations of the pass before.
    std::vector<Reservation> reserved;
    reserved.reserve(links.size());
    std::optional<Error> failed;
    for (const Link& l : links) {
      auto r = log_->reserve_link(pid, l);
      if (!r) {
        failed = std::move(r.error());
        break;
      }
      reserved.push_back(*r);
    }
    // Goes through all reservations even after a failure and keeps only the first error.
    auto abort_all = [&]() -> Result<void> {
      Result<void> out;
      for (Reservation& r : reserved) {
        if (auto a = log_->abort(r); !a && out) out = std::move(a);
      }
      return out;
    };
    if (failed) {
      (void)abort_all();
      return std::unexpected(std::move(*failed));
    }
    // The new fragments continue the old page's timestamps: with a last timestamp of 7, three
    // links get 8, 9 and 10.
    const std::uint64_t old_ts = old->last_ts();
    Fragments infos;
    infos.reserve(old->cache_infos.size() + links.size());
    infos.insert(infos.end(), old->cache_infos.begin(), old->cache_infos.end());
    for (std::size_t i = 0; i < reserved.size(); ++i) {
      infos.push_back(CacheInfo{old_ts + 1 + i, reserved[i].lsn, reserved[i].pointer, reserved[i].log_size});
    }
    auto* fresh = new Page{std::move(node), std::move(infos)};
    Page* expected = const_cast<Page*>(old.read);
    // A lost swap writes the page that is there now into expected, and the code after this block
    // relies on that.
    if (old.entry.compare_exchange(expected, fresh)) {
      REGISTRO_TRACE(kLinkAllTarget, "{} links of pid {} succeeded", links.size(), pid);
      // Other threads may still be reading the old page, so it is handed to the guard instead of
      // being deleted here.
      guard.defer_destroy(const_cast<Page*>(old.read));
      // Every message is completed, even after a failure, so no buffer waits for ever.
      Result<void> done;
      for (Reservation& r : reserved) {
        if (auto c = log_->complete(r); !c && done) done = std::move(c);
      }
      // The swap is not undone here: the caller gets an error although the new page is already
      // visible.
      if (!done) return std::unexpected(std::move(done.error()));
      // The new infos sit at the end: 3 old ones and 2 links make 5, so the first new one is at
      // index 3.
      const std::size_t first = fresh->cache_infos.size() - reserved.size();
      for (std::size_t i = 0; i < reserved.size(); ++i) log_->mark_link(pid, fresh->cache_infos[first + i]);
      auto acc = report_access(pid, *fresh, guard);
      if (!acc) return std::unexpected(std::move(acc.error()));
      return CasResult<node::Node>(PageView{fresh, old.entry});
    }
    // The node was moved into the page that lost, so it has to be taken back before that page is
    // deleted.
    node = std::move(fresh->update->as_node_mut());
    delete fresh;
    if (auto aborted = abort_all(); !aborted) return std::unexpected(std::move(aborted.error()));
    PageView current{expected, old.entry};
    // An unchanged last timestamp on a page that isn't free lets the same node be tried again on
    // the current page.
    if (expected->last_ts() == old_ts && !expected->is_free()) {
      old = current;
      continue;
    }
    if (!expected->update || expected->update->is_free()) return CasResult<node::Node>(std::unexpected(std::nullopt));
    // The node goes back with the current view, so the caller can reuse it.
    return CasResult<node::Node>(std::unexpected(std::make_optional(std::make_pair(current, std::move(node)))));
  }
}

}  // namespace kardo::pagecache
