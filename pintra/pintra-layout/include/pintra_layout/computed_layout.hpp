#pragma once
// pintra_layout::ComputedLayout — the absolute rectangle of every laid-out node, keyed by
// node id (64 bits; synthetic ids from the top of the range are welcome too). An
// open-addressing hash map with a fixed-seed hasher whose storage is kept across frames:
// `limpiar` empties it without giving the storage back unless it is far too large.
// Not thread-safe; owned by whoever asked for the computation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pintra_layout {

// Absolute position (relative to the root's top-left corner) and size, in logical pixels.
struct LayoutRect {
  float x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

class ComputedLayout {
 public:
  ComputedLayout() = default;

  std::optional<LayoutRect> get(std::uint64_t id) const;
  // Inserts or replaces the entry of `id`.
  void insert(std::uint64_t id, const LayoutRect& r);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entries it can hold before it grows.
  std::size_t capacity() const { return slots_.size() * 7 / 8; }
  // Grows (never shrinks) so that `n` entries fit without growing again.
  void reserve(std::size_t n);
  // Empties the map; when its capacity exceeds 4 x max(size, 1) it first shrinks to
  // room for 2 x max(size, 1), so one huge frame does not pin memory for good, while a
  // steady size never reallocates.
  void limpiar();

  template <class F>
  void for_each(F&& f) const {
    for (const auto& s : slots_)
      if (s.used) f(s.key, s.rect);
  }
  friend bool operator==(const ComputedLayout& a, const ComputedLayout& b);

 private:
  struct Slot {
    std::uint64_t key = 0;
    LayoutRect rect{};
    bool used = false;
  };
  void rebuild(std::size_t slot_count);
  std::size_t find(std::uint64_t id) const;  // slot index of id or of the empty slot ending its probe
  std::vector<Slot> slots_;  // power-of-two count (or empty)
  std::size_t size_ = 0;
};

}  // namespace pintra_layout
