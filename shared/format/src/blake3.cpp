#include "format/blake3.hpp"

namespace format::blake3 {

namespace {

// The C library picks its SIMD code on first use and keeps the choice in a plain global:
// two threads hashing for the first time at once would race on it. Hashing once under a
// function-local static makes the choice before any hasher exists.
void elegir_simd_una_vez() {
  static const bool elegido = [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    return true;
  }();
  (void)elegido;
}

}  // namespace

Hasher::Hasher() {
  elegir_simd_una_vez();
  blake3_hasher_init(&state_);
}

Hasher& Hasher::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
  return *this;
}

Hasher& Hasher::update(std::string_view text) {
  blake3_hasher_update(&state_, text.data(), text.size());
  return *this;
}

Digest Hasher::finalize() const {
  Digest out{};
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

Digest hash(std::span<const std::uint8_t> bytes) { return Hasher().update(bytes).finalize(); }
Digest hash(std::string_view text) { return Hasher().update(text).finalize(); }

std::string hex(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(64, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    s[2 * i] = kDigits[d[i] >> 4];
    s[2 * i + 1] = kDigits[d[i] & 0xF];
  }
  return s;
}

}  // namespace format::blake3
