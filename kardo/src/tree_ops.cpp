// Tree reads, single-key writes and read-modify-write.

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/concurrency_control.hpp"
#include "kardo/fatal.hpp"
#include "kardo/tree.hpp"

namespace kardo::tree {

namespace {
// Point reads, single-key writes, read-modify-write and the freeing of pages for a tree whose
// nodes live in a page cache. A write finds the leaf view for its key, reads the current value
// from that view, builds a set or delete `Link` and asks the cache to link it to that same view;
// if the page has changed since, nothing is written and the whole step starts over from a new
// view. Results are layered: the outer error is a real failure, the inner one a conflict to retry
// or a comparison that did not match. Subscribers are reserved before the link and completed once
// it has succeeded. The public writes pay for cache cleaning afterwards, when the guards of the
// write are gone.
constexpr std::string_view kTarget = "kardo::tree";
// Values up to this size are returned by `get` as copies instead of shares.
constexpr std::size_t kCopyOutValue = 256;
namespace cc = concurrency_control;

// An absent value matches only an absent one: a present value of zero bytes differs from no value.
bool same_value(const std::optional<IVec>& a, const std::optional<Bytes>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}
}  // namespace

// Flushes until a pass reports 0, since one pass may leave something behind. A destructor cannot
// return the error, so it is logged, and the loop stops there instead of repeating a failing flush
// forever.
TreeInner::~TreeInner() {
  for (;;) {
    auto flushed = context.pagecache->flush();
    if (!flushed) {
      registro::error(kTarget, "failed to flush data to disk: {}", flushed.error().debug());
      break;
    }
    if (*flushed == 0) break;
  }
}

// ---- reads ------------------------------------------------------------------------------

Result<std::optional<IVec>> Tree::get(Bytes key) const {
  Guard guard = pin();
  auto protector = cc::read();
  for (;;) {
    auto r = get_inner(key, guard);
    if (!r) return std::unexpected(std::move(r.error()));
    // The outer optional-like layer is the attempt, the inner one the answer: an absent key is a
    // finished attempt holding nullopt, not a reason to loop.
    if (r->has_value()) return std::move(**r);
  }
}

Result<Attempt<std::optional<IVec>>> Tree::get_inner(Bytes key, Guard& guard) const {
  REGISTRO_TRACE(kTarget, "getting key {}", ivec::debug_bytes(key));
  auto view = view_for_key(key, guard);
  if (!view) return std::unexpected(std::move(view.error()));
  std::optional<IVec> value;
  if (auto pair = (*view)->leaf_pair_for_key(key)) {
    // A small value is copied out: a share would be an atomic increment (a full barrier,
    // and a line written by every reader of the page) for bytes about as cheap to copy.
    const IVec& found = *pair->second;
    // The limit is inclusive: 256 bytes are copied, 257 are shared.
    value = found.size() <= kCopyOutValue ? IVec(found.bytes()) : found;
  }
  return Attempt<std::optional<IVec>>(std::move(value));
}

// Runs a full `get`, so a small value is copied just to be dropped.
Result<bool> Tree::contains_key(Bytes key) const {
  auto r = get(key);
  if (!r) return std::unexpected(std::move(r.error()));
  return r->has_value();
}

// ---- writes -----------------------------------------------------------------------------

void Tree::pay_cleaning() const {
  // The write stands whatever cleaning meets: its error is the log's, which the next
  // write reports.
  if (auto cleaned = cache().clean_after_write(); !cleaned) {
    registro::error(kTarget, "cleaning after a write failed: {}", cleaned.error().display());
  }
}

Result<std::optional<IVec>> Tree::insert(Bytes key, IVec value) const {
  // The lambda sets the lifetime of the guard and the protector: both are released when it
  // returns, before `pay_cleaning` runs. `value` is passed on as a copy, so it is still there for
  // another attempt after a conflict.
  auto written = [&]() -> Result<std::optional<IVec>> {
    Guard guard = pin();
    auto protector = cc::read();
    for (;;) {
      REGISTRO_TRACE(kTarget, "setting key {}", ivec::debug_bytes(key));
      auto r = insert_inner(key, value, guard);
      if (!r) return std::unexpected(std::move(r.error()));
      if (r->has_value()) return std::move(**r);
    }
  }();
  pay_cleaning();
  return written;
}

Result<std::optional<IVec>> Tree::remove(Bytes key) const {
  // Removal is `insert_inner` with no value, scoped as in `insert` so that cleaning runs after the
  // guards are released.
  auto written = [&]() -> Result<std::optional<IVec>> {
    Guard guard = pin();
    auto protector = cc::read();
    for (;;) {
      REGISTRO_TRACE(kTarget, "removing key {}", ivec::debug_bytes(key));
      auto r = insert_inner(key, std::nullopt, guard);
      if (!r) return std::unexpected(std::move(r.error()));
      if (r->has_value()) return std::move(**r);
    }
  }();
  pay_cleaning();
  return written;
}

// One attempt at setting `value`, or at deleting the key when it is nullopt. Yields the value held
// before, or Conflict when the page changed under the view, in which case the caller must call
// again for a new view.
Result<Attempt<std::optional<IVec>>> Tree::insert_inner(Bytes key, std::optional<IVec> value,
                                                        Guard& guard) const {
  using Out = Attempt<std::optional<IVec>>;
  auto view = view_for_key(key, guard, nullptr, Descent::Write);
  if (!view) return std::unexpected(std::move(view.error()));
  auto reservation = inner_->subscribers.reserve(key);
  node::LeafPlace place;
  auto [stored_key, current] = (*view)->node_kv_pair(key, place);
  const bool unchanged = value ? (current && *current == *value) : !current;
  // Nothing is linked and no event is sent. `value` equals the current state here, so returning it
  // still gives the previous value: setting "a" over "a" returns "a", removing an absent key
  // returns nullopt.
  if (unchanged) return Out(std::move(value));
  // `*value` is copied, not moved, because the event below needs it too.
  Link delta = value ? Link::set(std::move(stored_key), *value) : Link::del(std::move(stored_key));
  auto linked = cache().link(view->pid, view->page(), std::move(delta), place, guard);
  if (!linked) return std::unexpected(std::move(linked.error()));
  if (!linked->has_value()) return Out(std::unexpected(Conflict{}));
  // Reached only once the link is in place; the returns above drop the reservation without
  // completing it, so subscribers hear of no write that did not happen.
  if (reservation) {
    IVec caller_key(key);
    std::move(*reservation)
        .complete(value ? subscriber::Event::insert(caller_key, *value)
                        : subscriber::Event::remove(caller_key));
  }
  return Out(std::move(current));
}

Result<CasOutcome> Tree::compare_and_swap(Bytes key, std::optional<Bytes> old,
                                          std::optional<IVec> fresh) const {
  // Cleaning is paid whatever the outcome, a mismatch or an error included.
  auto swapped = compare_and_swap_once(key, old, std::move(fresh));
  pay_cleaning();
  return swapped;
}

Result<CasOutcome> Tree::compare_and_swap_once(Bytes key, std::optional<Bytes> old,
                                               std::optional<IVec> fresh) const {
  REGISTRO_TRACE(kTarget, "cas'ing key {}", ivec::debug_bytes(key));
  Guard guard = pin();
  auto protector = cc::read();
  for (;;) {
    auto view = view_for_key(key, guard, nullptr, Descent::Write);
    if (!view) return std::unexpected(std::move(view.error()));
    auto [stored_key, current] = (*view)->node_kv_pair(key);
    if (!same_value(current, old)) {
      // A mismatch ends the call without a retry. The caller gets back the value found, which
      // `update_and_fetch` uses for its next round, and its own unused `fresh`.
      return CasOutcome(std::unexpected(CompareAndSwapError{std::move(current), std::move(fresh)}));
    }
    auto reservation = inner_->subscribers.reserve(key);
    // `fresh` must survive a conflict for the next pass, so it is copied here.
    Link delta = fresh ? Link::set(std::move(stored_key), *fresh) : Link::del(std::move(stored_key));
    auto linked = cache().link(view->pid, view->page(), std::move(delta), guard);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (!linked->has_value()) continue;  // the page changed: try again
    if (reservation) {
      IVec caller_key(key);
      std::move(*reservation)
          .complete(fresh ? subscriber::Event::insert(caller_key, *fresh)
                          : subscriber::Event::remove(caller_key));
    }
    return CasOutcome();
  }
}

// `f` can run several times, once for each value it meets, so it should have no side effects that
// must happen once. When it returns nullopt the key is deleted.
Result<std::optional<IVec>> Tree::update_and_fetch(
    Bytes key, const std::function<std::optional<IVec>(std::optional<Bytes>)>& f) const {
  auto got = get(key);
  if (!got) return std::unexpected(std::move(got.error()));
  std::optional<IVec> current = std::move(*got);
  for (;;) {
    std::optional<Bytes> cur_bytes;
    // `cur_bytes` borrows from `current`, which must stay untouched until the swap has returned.
    if (current) cur_bytes = current->bytes();
    std::optional<IVec> next = f(cur_bytes);
    auto swapped = compare_and_swap(key, cur_bytes, next);
    if (!swapped) return std::unexpected(std::move(swapped.error()));
    if (swapped->has_value()) return next;
    // The failed swap already brought the newer value, so no second `get` is needed.
    current = std::move(swapped->error().current_value);
  }
}

// Counts in 8 big-endian bytes, so byte order is numeric order. Absent, or of any other length,
// starts at 1; the maximum stays where it is instead of wrapping to 0. Example: 00 00 00 00 00 00
// 00 FF reads as 255 and is written back as 00 00 00 00 00 00 01 00.
std::optional<IVec> increment_counter(std::optional<Bytes> old) {
  std::uint64_t n = 1;
  if (old && old->size() == 8) {
    std::uint64_t v = 0;
    for (std::uint8_t b : *old) v = (v << 8) | b;
    n = v == UINT64_MAX ? v : v + 1;
  }
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xFF);
    n >>= 8;
  }
  return IVec(out);
}

namespace {
// Takes the first or last pair and deletes it only if it still holds the value just read, so the
// pair returned is the one removed. If another writer got there first, a new iterator looks for
// the end again, as the key may be gone.
Result<std::optional<std::pair<IVec, IVec>>> pop_end(const Tree& tree, bool front) {
  for (;;) {
    Iter it = tree.iter();
    auto item = front ? it.next() : it.next_back();
    if (!item) return std::optional<std::pair<IVec, IVec>>();
    if (!*item) return std::unexpected(std::move(item->error()));
    auto [key, value] = std::move(**item);
    auto swapped = tree.compare_and_swap(key.bytes(), value.bytes(), std::nullopt);
    if (!swapped) return std::unexpected(std::move(swapped.error()));
    if (swapped->has_value()) return std::make_optional(std::make_pair(std::move(key), std::move(value)));
  }
}
}  // namespace

Result<std::optional<std::pair<IVec, IVec>>> Tree::pop_min() const { return pop_end(*this, true); }
Result<std::optional<std::pair<IVec, IVec>>> Tree::pop_max() const { return pop_end(*this, false); }

// Removes key by key, each an ordinary `remove` with its own events and cleaning. It is not
// atomic: an error midway leaves the earlier keys removed.
Result<void> Tree::clear() const {
  Iter it = iter();
  while (auto item = it.next()) {
    if (!*item) return std::unexpected(std::move(item->error()));
    auto removed = remove((*item)->first.bytes());
    if (!removed) return std::unexpected(std::move(removed.error()));
  }
  return {};
}

Result<std::uint64_t> Tree::flush() const {
  auto protector = cc::read();
  return cache().flush();
}

// Each pid starts a chain: the page is freed, then its right sibling, until a page has no `next`
// or is already free. The remaining pids are then handled the same way.
Result<void> Tree::gc_pages(std::vector<PageId> pids) const {
  Guard guard = pin();
  while (!pids.empty()) {
    PageId pid = pids.back();
    pids.pop_back();
    for (;;) {
      auto read = view_for_pid(pid, guard);
      if (!read) return std::unexpected(std::move(read.error()));
      if (!*read) {
        REGISTRO_TRACE(kTarget, "encountered Free node while GC'ing tree");
        break;
      }
      const View& view = **read;
      auto freed = cache().free(pid, view.page(), guard);
      if (!freed) return std::unexpected(std::move(freed.error()));
      // The page changed after it was read: the same pid is read again, so that `next` is taken
      // from the view whose page was really freed.
      if (!freed->has_value()) continue;
      if (!view->next) break;
      if (*view->next == pid) {
        fatal(fmt::format("assertion failed: `(left != right)` left: {}, right: {}", pid, pid));
      }
      pid = *view->next;
    }
  }
  return {};
}

void Tree::set_merge_operator(MergeOperator op) const {
  // Waits for running merges, which hold the lock shared. A merge operator must therefore not set
  // the operator of its own tree.
  std::unique_lock lock(inner_->merge_operator_lock);
  inner_->merge_operator = std::move(op);
}

Result<std::optional<IVec>> Tree::merge_inner(Bytes key, Bytes value) const {
  auto merged = merge_once(key, value);
  pay_cleaning();
  return merged;
}

Result<std::optional<IVec>> Tree::merge_once(Bytes key, Bytes value) const {
  REGISTRO_TRACE(kTarget, "merging key {}", ivec::debug_bytes(key));
  // Held over all attempts, so one merge uses one operator throughout, and released before
  // `merge_inner` pays for cleaning.
  std::shared_lock lock(inner_->merge_operator_lock);
  if (!inner_->merge_operator) {
    return std::unexpected(Error::unsupported(
        "must set a merge operator on this Tree before calling merge by calling "
        "Tree::set_merge_operator"));
  }
  for (;;) {
    Guard guard = pin();
    auto view = view_for_key(key, guard, nullptr, Descent::Write);
    if (!view) return std::unexpected(std::move(view.error()));
    auto [stored_key, current] = (*view)->node_kv_pair(key);
    std::optional<Bytes> cur;
    if (current) cur = current->bytes();
    // Runs again after each conflict, with the value then current; a nullopt result deletes the
    // key.
    std::optional<IVec> fresh = (*inner_->merge_operator)(key, cur, value);
    Link delta = fresh ? Link::set(std::move(stored_key), *fresh) : Link::del(std::move(stored_key));
    auto reservation = inner_->subscribers.reserve(key);
    auto linked = cache().link(view->pid, view->page(), std::move(delta), guard);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (!linked->has_value()) continue;
    if (reservation) {
      IVec k(key);
      std::move(*reservation)
          .complete(fresh ? subscriber::Event::insert(k, *fresh) : subscriber::Event::remove(k));
    }
    return fresh;
  }
}

subscriber::Subscriber Tree::watch_prefix(Bytes prefix) const {
  return inner_->subscribers.register_prefix(prefix);
}

}  // namespace kardo::tree
