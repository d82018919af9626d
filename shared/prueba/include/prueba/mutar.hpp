#pragma once
// Test support: one round of damage to an encoded record, as the hostile-input tests of
// the decoders use it. Tests only.

#include <cstddef>
#include <cstdint>

namespace prueba {

// Makes 1 to 3 edits to `bytes` (a vector of bytes), each a flipped bit, an inserted byte
// or a removed byte at a place `rng` picks; stops early if the bytes run out. The same
// generator state gives the same edits.
template <class Bytes, class Rng>
void mutar(Bytes& bytes, Rng& rng) {
  for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n && !bytes.empty(); ++k) {
    const auto pos = static_cast<std::ptrdiff_t>(rng() % bytes.size());
    switch (rng() % 3) {
      case 0: bytes[static_cast<std::size_t>(pos)] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: bytes.insert(bytes.begin() + pos, static_cast<std::uint8_t>(rng())); break;
      default: bytes.erase(bytes.begin() + pos); break;
    }
  }
}

}  // namespace prueba
