// ComputedLayout: linear probing over a power-of-two table, at most 7/8 full.
#include "pintra_layout/computed_layout.hpp"

#include <bit>

#include "pintra_base/hash.hpp"

namespace pintra_layout {
namespace {
// For 7 entries 8 slots are enough; 15 entries start at 16, but 16 * 7 / 8 is only 14, so they get
// 32.
std::size_t slots_for(std::size_t entries) {
  if (entries == 0) return 0;
  // At least one slot always stays empty, so every probe ends.
  std::size_t s = std::bit_ceil(entries + 1);
  while (s * 7 / 8 < entries) s *= 2;
  return s;
}
}  // namespace

// Needs a non-empty table, or the mask wraps; get and insert see to that first. Yields the slot
// holding the id, else the free slot where it belongs.
std::size_t ComputedLayout::find(std::uint64_t id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = pintra_base::hash_u64(id) & mask;
  while (slots_[i].used && slots_[i].key != id) i = (i + 1) & mask;
  return i;
}

std::optional<LayoutRect> ComputedLayout::get(std::uint64_t id) const {
  if (size_ == 0) return std::nullopt;
  const Slot& s = slots_[find(id)];
  if (!s.used) return std::nullopt;
  return s.rect;
}

void ComputedLayout::insert(std::uint64_t id, const LayoutRect& r) {
  // Growth comes before the lookup because a rebuild replaces the slots.
  if (slots_.empty() || size_ + 1 > capacity()) rebuild(slots_for(std::max<std::size_t>(size_ + 1, 2 * size_)));
  Slot& s = slots_[find(id)];
  if (!s.used) {
    s.used = true;
    s.key = id;
    ++size_;
  }
  s.rect = r;
}

void ComputedLayout::reserve(std::size_t n) {
  if (n > capacity()) rebuild(slots_for(n));
}

void ComputedLayout::rebuild(std::size_t slot_count) {
  std::vector<Slot> old;
  // The old slots are swapped out first so that insert fills the new table and counts from zero.
  old.swap(slots_);
  slots_.assign(slot_count, Slot{});
  size_ = 0;
  for (const Slot& s : old)
    if (s.used) insert(s.key, s.rect);
}

void ComputedLayout::limpiar() {
  const std::size_t n = std::max<std::size_t>(size_, 1);
  // An oversized table shrinks: 10 entries under a capacity above 40 leave slots_for(20), 32
  // slots.
  if (capacity() > 4 * n) {
    std::vector<Slot> fresh(slots_for(2 * n));
    slots_.swap(fresh);
    size_ = 0;
    return;
  }
  for (Slot& s : slots_) s.used = false;
  size_ = 0;
}

// With equal sizes and unique keys, finding a's entries in b is enough; slot order does not
// matter.
bool operator==(const ComputedLayout& a, const ComputedLayout& b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  a.for_each([&](std::uint64_t k, const LayoutRect& r) {
    auto o = b.get(k);
    if (!o || !(*o == r)) same = false;
  });
  return same;
}

}  // namespace pintra_layout
