#pragma once
// Helpers for the canonical (signed and hashed) byte layouts of the forge records: an
// ASCII domain tag and 0x00, then fixed-width little-endian integers, raw hashes, texts as
// a u32 byte length and the bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/texto.hpp"

namespace corla_review::canonico {

class Escritor {
 public:
  explicit Escritor(std::string_view tag);
  Escritor& u8(std::uint8_t v);
  Escritor& u16(std::uint16_t v) { return le(v, 2); }
  Escritor& u32(std::uint32_t v) { return le(v, 4); }
  Escritor& u64(std::uint64_t v) { return le(v, 8); }
  Escritor& raw(const std::array<std::uint8_t, 32>& b);
  // u32 byte length, then the bytes; a text longer than u32 cannot be represented and
  // stops the program with a fixed message.
  Escritor& texto(const format::Texto& t);
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  Escritor& le(std::uint64_t v, int n);
  std::vector<std::uint8_t> out_;
};

// The signature check of every forge record: RFC 8032 point decoding of the signer key
// (a non-canonical or off-curve encoding is refused), then plain verification (canonical
// S, R recomputed and compared; small-order keys and R are not rejected).
bool firma_valida(const std::array<std::uint8_t, 32>& clave, std::span<const std::uint8_t> bytes,
                  const std::array<std::uint8_t, 64>& firma);

}  // namespace corla_review::canonico
