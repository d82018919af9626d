#pragma once
// kardo-bench: the entries every engine stores. Entry i has a 16-byte key that sorts as
// i does — 12 decimal digits of i / 100 then 4 of i % 100 — so a 12-byte prefix names a
// group of 100 consecutive entries; its 100-byte value is pseudo-random (incompressible)
// bytes derived from i, so every read can be checked.

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kbench {

inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kValueSize = 100;
inline constexpr std::size_t kPrefixSize = 12;
inline constexpr std::uint64_t kGroup = 100;  // entries under one 12-byte prefix

struct Key {
  std::array<char, kKeySize> b;
  std::string_view view() const { return {b.data(), b.size()}; }
};

struct Value {
  std::array<char, kValueSize> b;
  std::string_view view() const { return {b.data(), b.size()}; }
};

inline void put_digits(char* out, std::size_t width, std::uint64_t n) {
  for (std::size_t p = width; p-- > 0;) {
    out[p] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

inline Key key_of(std::uint64_t i) {
  Key k;
  put_digits(k.b.data(), kPrefixSize, i / kGroup);
  put_digits(k.b.data() + kPrefixSize, kKeySize - kPrefixSize, i % kGroup);
  return k;
}

inline std::string prefix_of_group(std::uint64_t group) {
  std::string p(kPrefixSize, '0');
  put_digits(p.data(), kPrefixSize, group);
  return p;
}

inline std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline Value value_of(std::uint64_t i) {
  Value v;
  std::uint64_t s = i * 0x2545F4914F6CDD1Dull + 1;
  for (std::size_t at = 0; at < kValueSize; at += 8) {
    const std::uint64_t w = splitmix(s);
    for (std::size_t j = 0; j < 8 && at + j < kValueSize; ++j) v.b[at + j] = static_cast<char>(w >> (8 * j));
  }
  return v;
}

// Whether `v` could be entry i's value: its length and first 8 bytes (a cheap check for
// full scans, where generating every value would cost as much as the scan itself).
inline bool value_head_matches(std::uint64_t i, std::string_view v) {
  if (v.size() != kValueSize) return false;
  std::uint64_t s = i * 0x2545F4914F6CDD1Dull + 1;
  const std::uint64_t w = splitmix(s);
  for (std::size_t j = 0; j < 8; ++j) {
    if (v[j] != static_cast<char>(w >> (8 * j))) return false;
  }
  return true;
}

// 0 .. n-1 in a seeded random order.
inline std::vector<std::uint32_t> shuffled(std::uint64_t n, std::uint64_t seed) {
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937_64 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// 0 .. n-1 in order.
inline std::vector<std::uint32_t> sequential(std::uint64_t n) {
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

}  // namespace kbench
