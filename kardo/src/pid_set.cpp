// The segment accountant's page-id set: append, sort lazily, remove by bitmap.

#include "kardo/pid_set.hpp"

#include <algorithm>
#include <functional>

namespace kardo::pagecache::segment {

PidSet::PidSet(std::initializer_list<PageId> pids) {
  for (PageId p : pids) insert(p);
}

namespace {
constexpr std::size_t kRecent = 512;
constexpr PageId kNone = ~PageId{0};  // never a page id (they are handed out from 0 up)
}  // namespace

void PidSet::insert(PageId pid) {
  // A removal noted earlier must not take away the page inserted now.
  if (!later_.empty()) normalize();
  if (recent_.empty()) recent_.assign(kRecent, kNone);
  PageId& slot = recent_[pid % kRecent];
  if (slot == pid) return;  // appended since the last removal, so still a member
  slot = pid;
  v_.push_back(pid);
  // Bound the unsorted tail so that repeats of the same pages cannot pile up.
  if (v_.size() - sorted_ > std::max<std::size_t>(1024, sorted_)) normalize();
}

void PidSet::insert_ascending(std::vector<PageId>&& pids) {
  if (v_.empty() && std::adjacent_find(pids.begin(), pids.end(), std::greater_equal<>()) == pids.end()) {
    v_ = std::move(pids);
    dead_.clear();
    sorted_ = v_.size();
    live_ = v_.size();
    return;
  }
  for (PageId p : pids) insert(p);
}

void PidSet::normalize() const {
  if (!later_.empty()) apply_later();
  if (sorted_ == v_.size()) return;  // removals alone keep the order
  if (!dead_.empty()) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < v_.size(); ++i) {
      if (i >= sorted_ || !is_dead(i)) v_[out++] = v_[i];
    }
    v_.resize(out);
    dead_.clear();
  }
  std::sort(v_.begin(), v_.end());
  v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
  sorted_ = v_.size();
  live_ = v_.size();
}

void PidSet::erase_later(PageId pid) {
  // As `erase`: a removed page must be appended again when inserted again.
  if (!recent_.empty() && recent_[pid % kRecent] == pid) recent_[pid % kRecent] = kNone;
  later_.push_back(pid);
  // Notes of pages no longer (or never) members are bounded by the array they refer to.
  if (later_.size() > std::max<std::size_t>(1024, v_.size())) normalize();
}

// Applies the noted removals in one ascending walk of the array: the sorted part's
// members are marked dead, the unsorted tail (none in a set that only shrinks) is
// sorted into it first.
void PidSet::apply_later() const {
  std::vector<PageId> later;
  later.swap(later_);
  if (sorted_ != v_.size()) normalize();
  std::sort(later.begin(), later.end());
  std::size_t i = 0;
  for (PageId p : later) {
    while (i < v_.size() && v_[i] < p) ++i;
    if (i == v_.size()) break;
    if (v_[i] != p || is_dead(i)) continue;
    if (dead_.empty()) dead_.assign((v_.size() + 63) / 64, 0);
    dead_[i / 64] |= std::uint64_t{1} << (i % 64);
    --live_;
  }
}

bool PidSet::erase(PageId pid) {
  normalize();
  // A removed page must be appended again when inserted again.
  if (!recent_.empty() && recent_[pid % kRecent] == pid) recent_[pid % kRecent] = kNone;
  auto it = std::lower_bound(v_.begin(), v_.end(), pid);
  if (it == v_.end() || *it != pid) return false;
  const auto i = static_cast<std::size_t>(it - v_.begin());
  if (is_dead(i)) return false;
  if (dead_.empty()) dead_.assign((v_.size() + 63) / 64, 0);
  dead_[i / 64] |= std::uint64_t{1} << (i % 64);
  --live_;
  return true;
}

bool PidSet::contains(PageId pid) const {
  normalize();
  auto it = std::lower_bound(v_.begin(), v_.end(), pid);
  return it != v_.end() && *it == pid && !is_dead(static_cast<std::size_t>(it - v_.begin()));
}

std::size_t PidSet::size() const {
  normalize();
  return live_;
}

void PidSet::erase_all(const PidSet& other) {
  other.for_each([this](PageId p) { erase(p); });
}

std::vector<PageId> PidSet::to_vector() const {
  std::vector<PageId> out;
  out.reserve(size());
  for_each([&out](PageId p) { out.push_back(p); });
  return out;
}

}  // namespace kardo::pagecache::segment
