#pragma once
// kardo::pagecache::segment::PidSet — the ordered set of page ids a segment holds.
//
// Built for the accountant's pattern: while a segment is written every fragment adds
// its page (the same few pages again and again), then the set is read once in order and
// loses members one by one. A flat array that is appended to and sorted lazily, with a
// bitmap of removed members, costs no allocation per insert (a node-based set costs one
// per page write) and a few bytes per page instead of a tree node; while a segment is
// written, a 4 KiB filter of recently added pages skips most repeats outright.
//
// Not thread-safe (the accountant's mutex guards it). Reads sort the array on demand,
// hence the `mutable` storage behind the const readers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kardo/log_format.hpp"

namespace kardo::pagecache::segment {

class PidSet {
 public:
  PidSet() = default;
  PidSet(std::initializer_list<PageId> pids);

  // Amortised O(1); a page already present stays once.
  void insert(PageId pid);
  // Inserts every page of `pids`; taken whole, without sorting or the filter, when the
  // set is empty and `pids` strictly ascending.
  void insert_ascending(std::vector<PageId>&& pids);
  // Removes `pid` if present (O(log n)); true when it was present.
  bool erase(PageId pid);
  // Removes `pid` if present, as `erase`, but only notes it (O(1), no search of the
  // array): the notes are applied together at the next read or insert. For a set that
  // loses members one by one on a hot path and is read rarely.
  void erase_later(PageId pid);
  bool contains(PageId pid) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Removes every member of `other` (the relative complement).
  void erase_all(const PidSet& other);
  // The members in ascending order.
  std::vector<PageId> to_vector() const;
  // Drops the memory that speeds up inserts (for a set that will only shrink now).
  void release_filter() { std::vector<PageId>().swap(recent_); }

  template <class F>
  void for_each(F&& f) const {
    normalize();
    for (std::size_t i = 0; i < v_.size(); ++i) {
      if (!is_dead(i)) f(v_[i]);
    }
  }

 private:
  void normalize() const;
  void apply_later() const;
  bool is_dead(std::size_t i) const { return !dead_.empty() && ((dead_[i / 64] >> (i % 64)) & 1U) != 0; }

  // Pages inserted recently, by pid modulo its size: a repeat found here is not appended
  // again (a segment sees the same hot pages over and over). Allocated on the first
  // insert, released once the set is read in order (`release_filter`).
  std::vector<PageId> recent_;
  mutable std::vector<PageId> v_;        // sorted and unique up to `sorted_`, appended after
  mutable std::vector<std::uint64_t> dead_;  // removed members of the sorted array (empty: none)
  mutable std::size_t sorted_ = 0;
  mutable std::size_t live_ = 0;         // members of the sorted part not removed
  mutable std::vector<PageId> later_;    // removals noted by `erase_later`, not yet applied
};

}  // namespace kardo::pagecache::segment
