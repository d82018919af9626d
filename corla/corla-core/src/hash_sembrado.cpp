/*
 * Hashes a 32-byte content hash for use in hash tables, mixing in four random words drawn once per
 * process. The result therefore differs between runs and must not be stored or sent.
 */
#include "corla_core/hash_sembrado.hpp"

#include <array>
#include <cstring>

#include "corla_core/identity.hpp"

namespace corla_core {

const std::uint64_t* semilla_de_proceso() {
  static const std::array<std::uint64_t, 4> semilla = [] {
    std::array<std::uint64_t, 4> s{};
    identity::bytes_aleatorios(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(s.data()), sizeof s));
    return s;
  }();
  return semilla.data();
}

std::size_t HashSembrado::operator()(const cas::ContentHash& h) const noexcept {
  const std::uint64_t* k = semilla_de_proceso();
  std::uint64_t acc = k[0] ^ 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t w;
    std::memcpy(&w, h.bytes.data() + 8 * i, 8);
    // multiply-xorshift rounds keyed per word (wyhash-style folding)
    __uint128_t m = static_cast<__uint128_t>(w ^ k[i]) * (acc | 1);
    // Folding in the high half keeps product bits that 64 bits would drop; the index wraps, so the
    // last round takes k[0].
    acc = static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64) ^ k[(i + 1) & 3];
  }
  acc ^= acc >> 29;
  acc *= 0xBF58476D1CE4E5B9ull;
  acc ^= acc >> 32;
  return static_cast<std::size_t>(acc);
}

}  // namespace corla_core
