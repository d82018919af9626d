#pragma once
// Two containers for storage that must never move once written, so that views and
// pointers into it stay valid while more is added: a growable sequence of elements kept
// in blocks (none copied when it grows) and a store of texts in large shared blocks.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace ovido_core::detalle {

// A sequence indexed like a vector whose elements stay where they were made: block k
// holds 64·2^k elements, so index i is found with a few bit operations, growth copies
// nothing, and capacity past the last element is never written (the unused tail of a
// large block is address space the system backs with memory only once written).
template <class T>
class Tramos {
 public:
  Tramos() = default;
  // Delegates, so that a throw part-way destroys what was copied.
  Tramos(const Tramos& o) : Tramos() {
    for (std::size_t i = 0; i < o.n_; ++i) emplace_back(o[i]);
  }
  Tramos& operator=(const Tramos& o) {
    if (this != &o) {
      Tramos t(o);
      swap(t);
    }
    return *this;
  }
  // The moved-from sequence is empty; the elements keep their addresses in the new one.
  Tramos(Tramos&& o) noexcept : bloques_(std::exchange(o.bloques_, {})), n_(std::exchange(o.n_, 0)) {}
  Tramos& operator=(Tramos&& o) noexcept {
    if (this != &o) {
      Tramos t(std::move(o));
      swap(t);
    }
    return *this;
  }
  ~Tramos() { vaciar(); }

  void swap(Tramos& o) noexcept {
    bloques_.swap(o.bloques_);
    std::swap(n_, o.n_);
  }

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& operator[](std::size_t i) { return *lugar(i); }
  const T& operator[](std::size_t i) const { return *lugar(i); }

  template <class... A>
  T& emplace_back(A&&... a) {
    const auto [b, o] = ubicar(n_);
    if (b == bloques_.size()) bloques_.push_back(std::allocator<T>{}.allocate(kPrimero << b));
    T* p = std::construct_at(bloques_[b] + o, std::forward<A>(a)...);
    ++n_;
    return *p;
  }

 private:
  static constexpr std::size_t kPrimero = 64;
  static constexpr int kBitsPrimero = 6;
  static std::pair<std::size_t, std::size_t> ubicar(std::size_t i) {
    const std::size_t j = i + kPrimero;
    const auto b = static_cast<std::size_t>(std::bit_width(j)) - 1 - kBitsPrimero;
    return {b, j - (kPrimero << b)};
  }
  T* lugar(std::size_t i) const {
    const auto [b, o] = ubicar(i);
    return bloques_[b] + o;
  }
  void vaciar() noexcept {
    for (std::size_t i = n_; i-- > 0;) std::destroy_at(lugar(i));
    for (std::size_t b = 0; b < bloques_.size(); ++b) std::allocator<T>{}.deallocate(bloques_[b], kPrimero << b);
    bloques_.clear();
    n_ = 0;
  }
  std::vector<T*> bloques_;
  std::size_t n_ = 0;
};

// Texts copied into shared blocks and never moved or freed one by one: a stored text
// costs its bytes and no allocation of its own. Views stay valid until the store is
// destroyed (a move hands the blocks over, views included).
class Textos {
 public:
  Textos() = default;
  Textos(const Textos&) = delete;
  Textos& operator=(const Textos&) = delete;
  Textos(Textos&& o) noexcept
      : bloques_(std::exchange(o.bloques_, {})), libre_(std::exchange(o.libre_, nullptr)),
        queda_(std::exchange(o.queda_, 0)), siguiente_(std::exchange(o.siguiente_, kMinimo)) {}
  Textos& operator=(Textos&& o) noexcept {
    if (this != &o) {
      bloques_ = std::exchange(o.bloques_, {});
      libre_ = std::exchange(o.libre_, nullptr);
      queda_ = std::exchange(o.queda_, 0);
      siguiente_ = std::exchange(o.siguiente_, kMinimo);
    }
    return *this;
  }

  // A copy of `s` in the store.
  std::string_view guardar(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > queda_) {
      // Blocks grow from 4 KiB to 1 MiB, so a small graph stays small; a text longer than
      // a block gets a block of its own.
      const std::size_t tam = std::max(s.size(), siguiente_);
      siguiente_ = std::min(siguiente_ * 2, kMaximo);
      bloques_.push_back(std::make_unique_for_overwrite<char[]>(tam));
      libre_ = bloques_.back().get();
      queda_ = tam;
    }
    char* p = libre_;
    std::memcpy(p, s.data(), s.size());
    libre_ += s.size();
    queda_ -= s.size();
    return {p, s.size()};
  }

 private:
  static constexpr std::size_t kMinimo = std::size_t{4} << 10;
  static constexpr std::size_t kMaximo = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> bloques_;
  char* libre_ = nullptr;
  std::size_t queda_ = 0;
  std::size_t siguiente_ = kMinimo;
};

}  // namespace ovido_core::detalle
