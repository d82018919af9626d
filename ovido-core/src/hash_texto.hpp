#pragma once
// A quick 64-bit hash of a key or path for the in-memory tables of this library, eight
// bytes a step, with a final mix so that the low bits (the slot index) depend on every
// byte. Never stored, never compared across processes.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ovido_core::detalle {

inline std::uint64_t hash_texto(std::string_view s) {
  constexpr std::uint64_t kK = 0x517cc1b727220a95ull;
  std::uint64_t h = s.size() * 0x9e3779b97f4a7c15ull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, 8);
    h = (std::rotl(h, 5) ^ w) * kK;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (std::rotl(h, 5) ^ w) * kK;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 33);
}

}  // namespace ovido_core::detalle
