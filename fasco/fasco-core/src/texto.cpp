#include "fasco_core/texto.hpp"

#include <cstdint>

namespace fasco_core {
namespace {

bool blanco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; 0 bytes when it is not a white-space
// candidate we can read (malformed sequences count as non-blank).
std::size_t blanco_en(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return blanco(c) ? 1 : 0;
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return blanco(cp) ? len : 0;
}

// Length of the white-space code point that ends at s[end-1], or 0.
std::size_t blanco_antes(std::string_view s, std::size_t end) {
  std::size_t start = end;
  // Step back over at most three continuation bytes to the lead byte.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<std::uint8_t>(s[start]) & 0xC0) != 0x80) break;
  }
  std::size_t n = blanco_en(s, start);
  return (n != 0 && start + n == end) ? n : 0;
}

}  // namespace

std::string_view recortar(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = blanco_en(s, i);
    if (n == 0) break;
    i += n;
  }
  std::size_t j = s.size();
  while (j > i) {
    std::size_t n = blanco_antes(s, j);
    if (n == 0) break;
    j -= n;
  }
  return s.substr(i, j - i);
}

bool en_blanco(std::string_view s) { return recortar(s).empty(); }

}  // namespace fasco_core
