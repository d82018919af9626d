// Trimming of Unicode white space (UTF-8).
#include "recortar.hpp"

#include <cstdint>

namespace sabro_config::detail {

namespace {

// Code points with the Unicode White_Space property.
bool es_espacio_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the white-space code point that starts at `i`, or 0. Only the encodings
// of the code points above matter, so malformed UTF-8 simply never matches.
std::size_t espacio_al_inicio(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::size_t resto = s.size() - i;
  if (resto >= 1 && b(i) < 0x80) return es_espacio_unicode(b(i)) ? 1 : 0;
  if (resto >= 2 && (b(i) & 0xE0) == 0xC0 && (b(i + 1) & 0xC0) == 0x80) {
    char32_t c = (char32_t(b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return es_espacio_unicode(c) ? 2 : 0;
  }
  if (resto >= 3 && (b(i) & 0xF0) == 0xE0 && (b(i + 1) & 0xC0) == 0x80 &&
      (b(i + 2) & 0xC0) == 0x80) {
    char32_t c = (char32_t(b(i) & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) |
                 (b(i + 2) & 0x3F);
    return es_espacio_unicode(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space code point that ends at `fin` (exclusive), or 0.
std::size_t espacio_al_final(std::string_view s, std::size_t fin) {
  for (std::size_t n = 1; n <= 3 && n <= fin; ++n) {
    if (espacio_al_inicio(s.substr(0, fin), fin - n) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view recortar(std::string_view s) {
  std::size_t ini = 0, fin = s.size();
  while (ini < fin) {
    std::size_t n = espacio_al_inicio(s.substr(0, fin), ini);
    if (n == 0) break;
    ini += n;
  }
  while (fin > ini) {
    std::size_t n = espacio_al_final(s.substr(ini), fin - ini);
    if (n == 0) break;
    fin -= n;
  }
  return s.substr(ini, fin - ini);
}

}  // namespace sabro_config::detail
