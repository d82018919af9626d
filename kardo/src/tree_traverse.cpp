// Tree traversal and structure changes: page reads, the descent, splits, root hoists and
// merges. No locks: every change is a compare-and-swap of one page.

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/core.h>
#include <registro/registro.hpp>

#include "kardo/fatal.hpp"
#include "kardo/tree.hpp"
#include "tree_internal.hpp"

namespace kardo::tree {

namespace {
constexpr std::string_view kTarget = "kardo::tree";

View make_view(const pagecache::PageView& pv, PageId pid) {
  return View{pagecache::NodeView{pv}, pid, pv->log_size()};
}

// `log_size` (the page's bytes on disk, its deltas included) is at least about the
// leaf's own bytes: only a page that large is measured entry by entry.
bool should_split(const node::Node& n, std::uint64_t log_size, const LeafLimits& limits) {
  if (n.merging_child || n.merging) return false;
  if (n.data.is_index()) return n.data.len() > kIndexSplit;
  if (n.data.len() > limits.split_entries) return true;
  // Within the entry limit a leaf is cut only when its bytes exceed the limit: measured
  // first without merging a leaf's recent writes into its lists.
  return log_size > limits.split_bytes && n.leaf_bytes() > limits.split_bytes && leaf_cut(n, limits).has_value();
}

// The children of `x` from the one `step` chose on, with the page addresses hinted for
// them (read relaxed: another descent may be writing them).
void note_run(const node::Index& x, const node::Node::ChildStep& step, LeafRun& run) {
  run.pos = 0;
  run.count = std::min(LeafRun::kMax, x.pointers.size() - step.pos);
  for (std::size_t i = 0; i < run.count; ++i) {
    run.pids[i] = x.pointers[step.pos + i];
    run.pages[i] = run.values[i] = 0;
    if (step.hint == nullptr) continue;
    std::uint64_t* cells = step.hint + i * node::SearchAid::kChildHints;
    run.pages[i] = std::atomic_ref<std::uint64_t>(cells[0]).load(std::memory_order_relaxed);
    run.values[i] = std::atomic_ref<std::uint64_t>(cells[2]).load(std::memory_order_relaxed);
  }
}

bool should_merge(const node::Node& n, const LeafLimits& limits) {
  if (n.data.is_index()) return n.data.len() < kIndexMerge;
  return leaf_below_floor(n, limits);
}

}  // namespace

std::size_t leaf_bytes(const node::Leaf& leaf, std::size_t from, std::size_t to) {
  std::size_t bytes = 0;
  for (std::size_t i = from; i < to; ++i) bytes += leaf.keys[i].size() + leaf.values[i].size();
  return bytes;
}

bool leaf_below_floor(const node::Node& n, const LeafLimits& limits) {
  const std::size_t len = n.data.len();
  return len < limits.merge_entries && n.leaf_bytes() < limits.merge_bytes;
}

std::optional<std::size_t> leaf_cut(const node::Node& n, const LeafLimits& limits) {
  const node::Leaf& leaf = n.data.leaf();
  const std::size_t len = leaf.keys.size();
  const bool last = n.hi.empty();
  if (len > limits.split_entries) {
    return last && len > 2 * limits.merge_entries ? len - limits.merge_entries : len / 2 + 1;
  }
  if (len < 3) return std::nullopt;  // Node::split_at needs three
  const std::size_t total = leaf_bytes(leaf, 0, len);
  if (total <= limits.split_bytes) return std::nullopt;
  auto clear = [&](std::size_t entries, std::size_t bytes) {
    return entries >= limits.merge_entries || bytes >= limits.merge_bytes;
  };
  std::size_t at = len - 1;
  std::size_t left = total - leaf.keys[at].size() - leaf.values[at].size();
  if (last) {
    // The right half takes entries from the end until it is clear of the floor.
    while (at > 1 && !clear(len - at, total - left)) {
      --at;
      left -= leaf.keys[at].size() + leaf.values[at].size();
    }
  } else {
    // The first cut that gives the left half at least half the bytes.
    left = 0;
    at = 0;
    while (at < len - 1 && 2 * left < total) {
      left += leaf.keys[at].size() + leaf.values[at].size();
      ++at;
    }
  }
  if (!clear(at, left) || !clear(len - at, total - left)) return std::nullopt;
  // Each half's keys are stored without its own prefix, which can be longer than this
  // node's: measured as they will be stored, so that a half cut here clear of the floor is
  // not found below it (and merged back) once it is a node of its own.
  const auto [left_pl, right_pl] = n.split_prefixes(at);
  const std::size_t left_stored = left - at * (left_pl - n.prefix_len);
  const std::size_t right_stored = total - left - (len - at) * (right_pl - n.prefix_len);
  if (!clear(at, left_stored) || !clear(len - at, right_stored)) return std::nullopt;
  return at;
}

void detail::pack_values(node::Node& n) { n.pack_values(); }

Error descent_runaway_error(const DescentTally& tally, std::string_view op) {
  auto at = [&](DescentRestart why) { return tally.restarts[static_cast<std::size_t>(why)]; };
  const std::uint64_t own_restarts =
      at(DescentRestart::AfterSplit) + at(DescentRestart::AfterRootHoist) + at(DescentRestart::AfterMergeStart);
  std::uint64_t met = tally.sibling_steps;
  for (std::uint64_t n : tally.restarts) met += n;
  met -= own_restarts;
  if (own_restarts + tally.changed_under > met) {
    return Error::reportable_bug(fmt::format("{}: the engine's own splits and merges did not settle", op));
  }
  return Error::corruption();
}

TreeHooks& hooks() {
  static thread_local TreeHooks h;
  return h;
}

Result<std::optional<View>> Tree::view_for_pid(PageId pid, Guard& guard) const {
  for (;;) {
    auto got = cache().get(pid, guard);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return std::optional<View>();
    View view = make_view(**got, pid);
    if (view->merging_child) {
      auto merged = merge_node(view, *view->merging_child, guard);
      if (!merged) return std::unexpected(std::move(merged.error()));
      continue;
    }
    return std::optional<View>(std::move(view));
  }
}

Result<View> Tree::view_for_key(Bytes key, Guard& guard, LeafRun* run, Descent who,
                                std::optional<View>* parent_out, std::optional<View>* grandparent_out) const {
  const bool writer = who == Descent::Write;
  const LeafLimits limits = leaf_limits();
  if (run != nullptr) run->count = 0;
  PageId cursor = inner_->root.load(std::memory_order_acquire);
  PageId root_id = cursor;
  std::optional<View> parent;
  std::optional<View> grandparent;  // kept only when asked for
  std::optional<View> unsplit_parent;
  bool leftmost = false;
  std::uint64_t passes = 0;
  DescentTally tally;
  // The parent's hint for the page of `cursor` (see SearchAid): asked for together with
  // the page table slot, then set to the page found. Never trusted.
  std::uint64_t* hint_cell = nullptr;

  auto restart = [&](DescentRestart why) {
    REGISTRO_TRACE(kTarget, "retrying ({}) when cursor was {}", static_cast<int>(why), cursor);
    if (const TreeHooks& h = hooks(); h.on_restart) h.on_restart(why);
    ++tally.restarts[static_cast<std::size_t>(why)];
    cursor = root_id = inner_->root.load(std::memory_order_acquire);
    parent.reset();
    grandparent.reset();
    unsplit_parent.reset();
    leftmost = false;
    hint_cell = nullptr;
    if (run != nullptr) run->count = 0;
  };

  for (;;) {
    if (++passes > kMaxDescentPasses) {
      // Restarts of a sound tree end long before this: either the page graph is damaged
      // or the engine's own changes do not settle; the tally tells which.
      const auto& r = tally.restarts;
      registro::error(kTarget, "view_for_key found no end for key {} (at pid {}): {} sibling steps, restarts "
                      "freed {} merging {} below-low {} split {} hoist {} separator-lost {} merge {}",
                      ivec::debug_bytes(key), cursor, tally.sibling_steps, r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
      return std::unexpected(descent_runaway_error(tally));
    }
    std::uint64_t hinted[node::SearchAid::kChildHints] = {};
    if (hint_cell != nullptr) {
      for (std::size_t i = 0; i < node::SearchAid::kChildHints; ++i) {
        hinted[i] = std::atomic_ref<std::uint64_t>(hint_cell[i]).load(std::memory_order_relaxed);
      }
      if (hinted[0] != 0) pagecache::prefetch_page(reinterpret_cast<const void*>(hinted[0]));
      // The first lines of the child's search aid and of a leaf's value list: a leaf's
      // whole aid, and where an index node's search starts.
      for (std::size_t i = 1; i < node::SearchAid::kChildHints; ++i) {
        if (hinted[i] == 0) continue;
        const char* p = reinterpret_cast<const char*>(hinted[i]);
        // An aid's array follows two header words (an index search reads the first: the
        // bytes its prefixes skip), which may lie on the line before.
        if (i == 1) __builtin_prefetch(p - 16);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
      }
    }
    auto read = view_for_pid(cursor, guard);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) {
      restart(DescentRestart::PageFreed);
      continue;
    }
    View view = std::move(**read);
    const node::Node& n = *view;
    if (hint_cell != nullptr) {
      const std::uint64_t found[node::SearchAid::kChildHints] = {
          reinterpret_cast<std::uint64_t>(view.page().read), n.data.aid.address(),
          n.data.is_leaf() ? reinterpret_cast<std::uint64_t>(n.data.base_leaf().values.data()) : 0};
      for (std::size_t i = 0; i < node::SearchAid::kChildHints; ++i) {
        if (found[i] != hinted[i]) {
          std::atomic_ref<std::uint64_t>(hint_cell[i]).store(found[i], std::memory_order_relaxed);
        }
      }
      hint_cell = nullptr;
    }
    if (n.merging) {
      restart(DescentRestart::NodeMerging);
      continue;
    }
    if (fastcmp(key, n.lo.bytes()) < 0) {
      restart(DescentRestart::KeyBelowLowBound);
      continue;
    }
    if (writer && should_split(n, view.size, limits)) {
      auto split = split_node(view, parent, root_id, guard);
      if (!split) return std::unexpected(std::move(split.error()));
      restart(DescentRestart::AfterSplit);
      continue;
    }
    if (!n.hi.empty() && fastcmp(key, n.hi.bytes()) >= 0) {
      if (!n.next) {
        registro::error(kTarget, "page {} has a high bound but no right sibling, suspected disk corruption",
                        view.pid);
        return std::unexpected(Error::corruption());
      }
      const PageId next = *n.next;
      if (!unsplit_parent && parent) unsplit_parent = parent;
      if (writer && !parent && n.lo.empty()) {
        if (unsplit_parent) fatal("assertion failed: unsplit_parent.is_none()");
        if (view.pid != root_id) {
          fatal(fmt::format("assertion failed: `(left == right)` left: {}, right: {} (root split)",
                            view.pid, root_id));
        }
        auto hoisted = root_hoist(root_id, next, n.hi, guard);
        if (!hoisted) return std::unexpected(std::move(hoisted.error()));
        if (*hoisted) {
          restart(DescentRestart::AfterRootHoist);
          continue;
        }
      }
      cursor = next;
      ++tally.sibling_steps;
      continue;
    }
    if (writer && unsplit_parent) {
      View up = std::move(*unsplit_parent);
      unsplit_parent.reset();
      auto added = add_separator(up, n.lo, cursor, guard);
      if (!added) return std::unexpected(std::move(added.error()));
      if (!added->first) {
        restart(DescentRestart::ParentSplitLost);
        continue;
      }
      // A lost swap is left to a later descent.
      if (added->second && parent && parent->pid == up.pid) parent = make_view(*added->second, up.pid);
    }
    if (writer && parent && !leftmost && should_merge(n, limits)) {
      if ((*parent)->merging_child) fatal("assertion failed: parent.merging_child.is_none()");
      if (!(*parent)->merging) {
        auto linked = cache().link(parent->pid, parent->page(),
                                   Link::parent_merge_intention(cursor), guard);
        if (!linked) return std::unexpected(std::move(linked.error()));
        if (linked->has_value()) {
          View announced = make_view(**linked, parent->pid);
          auto merged = merge_node(announced, cursor, guard);
          if (!merged) return std::unexpected(std::move(merged.error()));
          restart(DescentRestart::AfterMergeStart);
          continue;
        }
      }
    }
    if (n.data.is_index()) {
      const node::Node::ChildStep step = n.index_child(key);
      leftmost = step.pos == 0;
      const PageId child = step.child;
      hint_cell = step.hint;
      if (run != nullptr) note_run(n.data.index(), step, *run);
      if (grandparent_out != nullptr) grandparent = std::move(parent);
      parent = std::move(view);
      unsplit_parent.reset();
      cursor = child;
      if (const TreeHooks& h = hooks(); h.before_child_read) h.before_child_read(child);
      continue;
    }
    if (parent_out != nullptr) *parent_out = std::move(parent);
    if (grandparent_out != nullptr) *grandparent_out = std::move(grandparent);
    return view;
  }
}

Result<void> Tree::split_node(const View& view, const std::optional<View>& parent, PageId root,
                              Guard& guard) const {
  REGISTRO_TRACE(kTarget, "splitting node {}", view.pid);
  // The left half starts as the node's whole entries: for a leaf with Recent slots, the
  // merged copy the split check built and keeps with the node (a copy of the node would
  // merge its slots again, once to find the cut and once to make it).
  node::Node left;
  left.copy_header(*view);
  if (view->data.is_leaf()) {
    left.data.v = view->data.leaf();
  } else {
    left.data.v = view->data.index();
  }
  // The last node of its level mostly grows at its end (appends, sequential fills): it
  // keeps all but what a right half needs to stay clear of merging, so the nodes an
  // append leaves behind are full instead of half full.
  const std::size_t len = left.data.len();
  std::optional<std::size_t> at;
  if (left.data.is_leaf()) {
    at = leaf_cut(left, leaf_limits());
  } else if (left.hi.empty() && len > 2 * kIndexMerge) {
    at = len - kIndexMerge;
  }
  node::Node right = at ? left.split_at(*at) : left.split();
  detail::pack_values(left);
  detail::pack_values(right);
  IVec separator = right.lo;
  auto allocated = cache().allocate(std::move(right), guard);
  if (!allocated) return std::unexpected(std::move(allocated.error()));
  const auto [new_pid, new_view] = *allocated;
  left.next = new_pid;
  auto replaced = cache().replace(view.pid, view.page(), std::move(left), guard);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  if (!replaced->has_value()) {
    auto freed = cache().free(new_pid, new_view, guard);
    if (!freed) return std::unexpected(std::move(freed.error()));
    if (!freed->has_value()) fatal("could not free allocated page");
    return {};
  }
  if (!parent) {
    auto hoisted = root_hoist(root, new_pid, separator, guard);
    if (!hoisted) return std::unexpected(std::move(hoisted.error()));
    return {};
  }
  auto added = add_separator(*parent, separator, new_pid, guard);
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

Result<std::pair<bool, std::optional<pagecache::PageView>>> Tree::add_separator(const View& parent, const IVec& at,
                                                                                PageId to, Guard& guard) const {
  using Out = std::pair<bool, std::optional<pagecache::PageView>>;
  if (cache().allow_current_format()) {
    // A delta of a few bytes instead of the whole parent, consolidated with the page's
    // other deltas every few fragments.
    if (parent->has_separator(at.bytes())) return Out{false, std::nullopt};
    auto linked = cache().link(parent.pid, parent.page(), Link::parent_split(at, to), guard);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (!linked->has_value()) return Out{true, std::nullopt};
    return Out{true, **linked};
  }
  node::Node copy = *parent;
  if (!copy.parent_split(at.bytes(), to)) return Out{false, std::nullopt};
  auto replaced = cache().replace(parent.pid, parent.page(), std::move(copy), guard);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  if (!replaced->has_value()) return Out{true, std::nullopt};
  return Out{true, **replaced};
}

Result<bool> Tree::root_hoist(PageId from, PageId to, IVec at, Guard& guard) const {
  node::Node fresh = node::Node::new_hoisted_root(from, std::move(at), to);
  auto allocated = cache().allocate(std::move(fresh), guard);
  if (!allocated) return std::unexpected(std::move(allocated.error()));
  const auto [new_pid, new_view] = *allocated;
  REGISTRO_DEBUG(kTarget, "allocated pid {} in root_hoist", new_pid);
  auto swapped = cache().cas_root_in_meta(inner_->name.bytes(), from, new_pid, guard);
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  if (swapped->has_value()) {
    REGISTRO_DEBUG(kTarget, "root hoist from {} to {} successful", from, new_pid);
    for (;;) {
      PageId expected = from;
      if (inner_->root.compare_exchange_weak(expected, new_pid, std::memory_order_acq_rel)) break;
    }
    return true;
  }
  REGISTRO_DEBUG(kTarget, "root hoist from {} to {} failed: {}", from, new_pid,
                  swapped->error() ? fmt::format("Some({})", *swapped->error()) : "None");
  auto freed = cache().free(new_pid, new_view, guard);
  if (!freed) return std::unexpected(std::move(freed.error()));
  if (!freed->has_value()) fatal("could not free allocated page");
  return false;
}

Result<void> Tree::merge_node(const View& parent, PageId child, Guard& guard) const {
  REGISTRO_TRACE(kTarget, "merging child pid {} of parent pid {}", child, parent.pid);

  // 1. Cap the child: from now on it takes no more entries.
  std::optional<View> capped;
  while (!capped) {
    auto read = view_for_pid(child, guard);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return {};
    const View& cv = **read;
    if (cv->merging) {
      REGISTRO_TRACE(kTarget, "child pid {} already merging", child);
      capped = cv;
      break;
    }
    auto linked = cache().link(child, cv.page(), Link::child_merge_cap(), guard);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (linked->has_value()) {
      REGISTRO_TRACE(kTarget, "child pid {} merge capped", child);
      capped = make_view(**linked, child);
    } else if (!linked->error()) {
      REGISTRO_TRACE(kTarget, "child pid {} already freed", child);
      return {};
    } else {
      REGISTRO_TRACE(kTarget, "child pid {} merge cap failed, retrying", child);
    }
  }

  if (const TreeHooks& h = hooks(); h.after_merge_cap) h.after_merge_cap(child);

  // 2. Let the left sibling absorb it.
  if (!parent->data.is_index()) fatal("merge_node: the parent of a merging child is not an Index node");
  const auto& pointers = parent->data.index().pointers;
  std::size_t pos = 0;
  while (pos < pointers.size() && pointers[pos] != child) ++pos;
  if (pos == pointers.size()) fatal("merge_node: the merging child is not among its parent's children");
  if (pos == 0) fatal("merging child must not be the leftmost child of its parent");
  std::size_t taken = pos - 1;
  PageId cursor = pointers[taken];
  for (;;) {
    REGISTRO_TRACE(kTarget, "cursor_pid is {} while looking for left sibling", cursor);
    auto read = view_for_pid(cursor, guard);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) {
      REGISTRO_TRACE(kTarget,
                      "couldn't retrieve frags for freed (possibly outdated) prospective left "
                      "sibling with pid {}",
                      cursor);
      if (taken == 0) {
        REGISTRO_TRACE(kTarget,
                        "failed to find any left sibling for merging pid {}, which means this "
                        "merge must have already completed.",
                        child);
        return {};
      }
      cursor = pointers[--taken];
      continue;
    }
    const View& cand = **read;
    if (cand->next == child) {
      REGISTRO_TRACE(kTarget, "found left sibling pid {} points to merging node pid {}", cursor, child);
      node::Node merged = cand->receive_merge(**capped);
      auto replaced = cache().replace(cursor, cand.page(), std::move(merged), guard);
      if (!replaced) return std::unexpected(std::move(replaced.error()));
      if (replaced->has_value()) {
        REGISTRO_TRACE(kTarget, "merged node pid {} into left sibling pid {}", child, cursor);
        break;
      }
      if (!replaced->error()) {
        REGISTRO_TRACE(kTarget, "failed to merge pid {} into pid {} since pid {} doesn't exist anymore",
                        child, cursor, cursor);
        return {};
      }
      REGISTRO_TRACE(kTarget, "failed to merge pid {} into pid {} due to cas failure", child, cursor);
      continue;
    }
    if (!cand->hi.empty() && fastcmp(cand->hi.bytes(), (*capped)->lo.bytes()) < 0) {
      if (cand->next) {
        REGISTRO_TRACE(kTarget, "traversing from cursor pid {} to right sibling pid {}", cursor,
                        *cand->next);
        cursor = *cand->next;
        continue;
      }
      REGISTRO_TRACE(kTarget,
                      "hit the right side of the tree without finding a left sibling for merging "
                      "child pid {}",
                      child);
      break;
    }
    REGISTRO_TRACE(kTarget, "cursor pid {} has hi key {}, which is >= merging child pid {}'s lo key of {}, breaking",
                    cursor, cand->hi.debug(), child, (*capped)->lo.debug());
    break;
  }

  // 3. The parent forgets the child.
  REGISTRO_TRACE(kTarget, "trying to install parent merge confirmation of merged child pid {} for parent pid {}",
                  child, parent.pid);
  pagecache::PageView parent_page = parent.page();
  for (;;) {
    auto linked = cache().link(parent.pid, parent_page, Link::parent_merge_confirm(), guard);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (linked->has_value()) {
      REGISTRO_TRACE(kTarget, "ParentMergeConfirm succeeded on parent pid {}, now freeing child pid {}",
                      parent.pid, child);
      break;
    }
    if (!linked->error()) {
      REGISTRO_TRACE(kTarget, "ParentMergeConfirm failed on (now freed) parent pid {}", parent.pid);
      return {};
    }
    auto again = cache().get(parent.pid, guard);
    if (!again) return std::unexpected(std::move(again.error()));
    if (!*again) {
      REGISTRO_TRACE(kTarget, "failed to confirm merge on parent pid {}, which was freed", parent.pid);
      return {};
    }
    REGISTRO_TRACE(kTarget, "failed to confirm merge on parent pid {}, trying again", parent.pid);
    const node::Node& fresh = *pagecache::NodeView{**again};
    if (fresh.merging_child != child) {
      REGISTRO_TRACE(kTarget,
                      "someone else must have already completed the merge, and now the merging "
                      "child for parent pid {} is {}",
                      parent.pid, fresh.merging_child ? fmt::format("Some({})", *fresh.merging_child) : "None");
      return {};
    }
    parent_page = **again;
  }

  // 4. Free the child's page.
  auto freed = cache().free(child, capped->page(), guard);
  if (!freed) return std::unexpected(std::move(freed.error()));
  if (freed->has_value()) {
    REGISTRO_TRACE(kTarget, "freed merged pid {}", child);
  } else if (!freed->error()) {
    REGISTRO_TRACE(kTarget, "someone else freed merged pid {}", child);
  } else {
    REGISTRO_TRACE(kTarget, "someone was able to reuse freed merged pid {}", child);
    fatal("somehow the merging child was reused before all threads that witnessed its previous "
          "merge have left their epoch");
  }
  REGISTRO_TRACE(kTarget, "finished with merge of pid {}", child);
  return {};
}

}  // namespace kardo::tree
