#pragma once
// pintra_base::FastHasher — a fast, non-cryptographic 64-bit hasher with a fixed seed,
// so that content hashes are the same in every run and on every machine. Not for
// anything an adversary controls (no DoS resistance). Value type; thread-compatible.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pintra_base {

class FastHasher {
 public:
  static constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;
  constexpr explicit FastHasher(std::uint64_t seed = kSeed) : state_(seed) {}

  constexpr void write_u64(std::uint64_t v) { state_ = (std::rotl(state_, 5) ^ v) * kMul; }
  constexpr void write_u32(std::uint32_t v) { write_u64(v); }
  constexpr void write_u8(std::uint8_t v) { write_u64(v); }
  // Floats hash by bit pattern (so 0.0 and -0.0 differ, equal NaN bits are equal).
  void write_f32(float v) { write_u32(std::bit_cast<std::uint32_t>(v)); }
  void write_f64(double v) { write_u64(std::bit_cast<std::uint64_t>(v)); }
  // Length-prefixed so that ("ab","c") and ("a","bc") differ.
  void write_bytes(const void* data, std::size_t n) {
    write_u64(n);
    const auto* p = static_cast<const unsigned char*>(data);
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      write_u64(w);
      p += 8;
      n -= 8;
    }
    if (n > 0) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      write_u64(w);
    }
  }
  void write_str(std::string_view s) { write_bytes(s.data(), s.size()); }

  // Final avalanche so that low bits are usable as bucket indices.
  constexpr std::uint64_t finish() const {
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  static constexpr std::uint64_t kMul = 0x517CC1B727220A95ull;
  std::uint64_t state_;
};

inline std::uint64_t hash_u64(std::uint64_t v, std::uint64_t seed = FastHasher::kSeed) {
  FastHasher h(seed);
  h.write_u64(v);
  return h.finish();
}

// Hash functor for unordered containers keyed by 64-bit ids; each map may carry its own seed.
struct U64Hash {
  std::uint64_t seed = FastHasher::kSeed;
  std::size_t operator()(std::uint64_t v) const noexcept { return static_cast<std::size_t>(hash_u64(v, seed)); }
};

}  // namespace pintra_base
