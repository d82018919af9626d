/*
 * Decodes UTF-8 strictly, one scalar value at a time, and uses that to trim white space from
 * either end of a string view. Trimming at the start walks forward with the decoder, while
 * trimming at the end first looks back for the start of the last sequence. The results are views
 * into the caller's bytes, with nothing copied.
 */
#include "texto_unicode.hpp"

#include <unicode/uchar.h>

namespace corla_core::detail {

bool es_espacio(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool es_minuscula(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

// i must not exceed s.size(), since the remaining length is an unsigned subtraction. On failure c
// may already hold partial bits, so only the return value counts.
bool decodificar(std::string_view s, std::size_t i, char32_t& c, std::size_t& len) {
  len = 0;
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  std::size_t n = s.size() - i;
  if (n == 0) return false;
  std::uint8_t b0 = b(0);
  if (b0 < 0x80) {
    c = b0;
    len = 1;
    return true;
  }
  std::size_t need;
  // Only the second byte has narrower bounds. They reject overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4); for example, ED A0 80 would be
  // U+D800.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (n < need) return false;
  for (std::size_t k = 1; k < need; ++k) {
    std::uint8_t x = b(k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return false;
    c = (c << 6) | (x & 0x3F);
  }
  len = need;
  return true;
}

bool ultimo(std::string_view s, char32_t& c) {
  if (s.empty()) return false;
  // Steps back over at most three continuation bytes, as a sequence has no more than four bytes in
  // total.
  std::size_t i = s.size() - 1;
  while (i > 0 && s.size() - i < 4 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  std::size_t len;
  if (decodificar(s, i, c, len) && i + len == s.size()) return true;
  c = 0xFFFD;  // not valid at the end: not white space either
  return true;
}

std::string_view recortar_inicio(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t len;
    if (!decodificar(s, i, c, len) || !es_espacio(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view recortar(std::string_view s) {
  s = recortar_inicio(s);
  while (!s.empty()) {
    char32_t c;
    if (!ultimo(s, c) || !es_espacio(c)) break;
    // The decoder accepts only shortest forms, so the value gives the byte length: U+00A0 takes 2
    // bytes and U+3000 takes 3.
    std::size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace corla_core::detail
