/*
 * Reads environment settings as words with the outer blanks cut off and ASCII letters lowercased,
 * so callers can compare them directly. palabra fetches the variable and normalizar walks it one
 * code point at a time, rejecting the whole text at the first invalid sequence. A result of
 * nullopt means unset or invalid UTF-8, while a blank variable gives an empty string.
 */
#include "pintra_hal/entorno.hpp"

#include <cstdlib>
#include <cstdint>

namespace pintra_hal::entorno {

namespace {

// Decodes one UTF-8 code point at i; -1 when the sequence is invalid.
long decodificar(std::string_view s, std::size_t i, std::size_t& largo) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    largo = 1;
    return b;
  }
  int n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  // Lead bytes from 0xF5 up were given length 3 above, and the n != 4 test rejects them.
  if (n == 0 || (b >= 0xF0 && n != 4) || i + static_cast<std::size_t>(n) > s.size()) return -1;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4.
  long cp = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode; E0 80 80, for instance, decodes
  // to 0, which is below 0x800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  largo = static_cast<std::size_t>(n);
  return cp;
}

bool es_blanco(long c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> normalizar(std::string_view s) {
  // Validate and find the first and one-past-last non-blank code points.
  std::size_t ini = s.size(), fin = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    auto cp = decodificar(s, i, n);
    if (cp < 0) return std::nullopt;
    if (!es_blanco(cp)) {
      if (ini == s.size()) ini = i;
      fin = i + n;
    }
    i += n;
  }
  std::string out = ini < fin ? std::string(s.substr(ini, fin - ini)) : std::string();
  // Bytes of multi-byte characters are 0x80 or higher, so this loop leaves them intact.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> palabra(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v) return std::nullopt;
  return normalizar(v);
}

}  // namespace pintra_hal::entorno
