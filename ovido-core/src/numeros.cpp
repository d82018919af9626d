/*
 * Reads signed and unsigned decimal integers: each reader strips the sign it accepts and leaves
 * digits and range to one helper.
 */
#include "numeros.hpp"

#include <limits>

namespace ovido_core::detalle {
namespace {
// Digits only, at least one; the magnitude must not exceed `tope`.
std::optional<std::uint64_t> digitos(std::string_view s, std::uint64_t tope) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so `v` cannot wrap: with a limit of 255 and v = 25, digit 5
    // passes (25 > 25 is false) and digit 6 fails (25 > 24).
    if (v > (tope - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}
}  // namespace

std::optional<std::int64_t> leer_i64(std::string_view s) {
  bool negativo = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negativo = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  auto v = digitos(s, negativo ? max + 1 : max);
  if (!v) return std::nullopt;
  if (negativo) return static_cast<std::int64_t>(0 - *v);  // two's complement; -2^63 fits
  return static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> leer_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto v = digitos(s, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace ovido_core::detalle
