/*
 * Builds the byte strings that records sign and hash, through chained appends after a
 * zero-terminated tag, and checks signatures over them.
 */
#include "corla_review/canonico.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "fiduro_core/ed25519.hpp"

namespace corla_review::canonico {

Escritor::Escritor(std::string_view tag) : out_(tag.begin(), tag.end()) { out_.push_back(0x00); }

Escritor& Escritor::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

// Appends the low `n` bytes, least significant first: 300 with `n` = 2 gives 2C 01.
Escritor& Escritor::le(std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

Escritor& Escritor::raw(const std::array<std::uint8_t, 32>& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

Escritor& Escritor::texto(const format::Texto& t) {
  // The length prefix has 32 bits; a longer text would be cut to a wrong length, so the process
  // stops instead.
  if (t.size() > std::numeric_limits<std::uint32_t>::max()) {
    std::fputs("corla_review: bytes_canonicos de un texto de más de 4 GiB\n", stderr);
    std::abort();
  }
  u32(static_cast<std::uint32_t>(t.size()));
  out_.insert(out_.end(), t.str().begin(), t.str().end());
  return *this;
}

bool firma_valida(const std::array<std::uint8_t, 32>& clave, std::span<const std::uint8_t> bytes,
                  const std::array<std::uint8_t, 64>& firma) {
  return fiduro_core::identity::verify_signature(clave, bytes, firma).has_value();
}

}  // namespace corla_review::canonico
