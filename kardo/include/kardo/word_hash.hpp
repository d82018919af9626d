#pragma once
// kardo::word_hash — a 64-bit hash of a byte string, eight bytes at a time, for the
// in-memory tables of a write batch (never stored: values may change between builds).
// The seed and the length go in first, so strings that differ only in trailing zero
// bytes still hash apart; the last steps mix every input bit into the top bits.

#include <cstdint>
#include <cstring>
#include <span>

namespace kardo {

inline std::uint64_t word_hash(std::uint64_t seed, std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(bytes.size()) * 0x9e3779b97f4a7c15ULL);
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  if (at < bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, bytes.size() - at);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace kardo
