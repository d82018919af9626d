// Cleaning of batch descriptions for display: hash-like words become "…" and outer
// Unicode white space (the White_Space property, via ICU) is trimmed.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ovido_core/proyeccion.hpp"

namespace ovido_core::proyeccion {
namespace {
bool alnum_ascii(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ICU's macros yield a negative code point for ill-formed bytes, which therefore count as text and
// end the trimming.
bool blanco(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Length of the leading run of white-space code points; ill-formed bytes stop it.
std::size_t blancos_al_inicio(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    std::int32_t j = i;
    UChar32 c = 0;
    U8_NEXT(p, j, n, c);
    if (!blanco(c)) break;
    i = j;
  }
  return static_cast<std::size_t>(i);
}

std::size_t blancos_al_final(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t i = static_cast<std::int32_t>(s.size());
  while (i > 0) {
    std::int32_t j = i;
    UChar32 c = 0;
    U8_PREV(p, 0, j, c);
    if (!blanco(c)) break;
    i = j;
  }
  return s.size() - static_cast<std::size_t>(i);
}
}  // namespace

// Needs at least seven characters and one letter, so plain numbers survive: "1234567" is kept,
// "abc1234" is taken for a hash, and so is a word such as "defaced".
bool parece_hex(std::string_view w) {
  if (w.size() <= 6) return false;
  bool letra = false;
  for (char c : w) {
    if (c >= '0' && c <= '9') continue;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      letra = true;
      continue;
    }
    return false;
  }
  return letra;
}

// Only runs of ASCII letters and digits are tested; bytes of other characters pass through one by
// one, unchanged. "fix a1b2c3d\n" becomes "fix … " and, once trimmed, "fix …".
std::string limpiar(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const char c = texto[i];
    if (!alnum_ascii(c)) {
      // Tabs and line breaks would split a cell or row in `a_tsv`.
      out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < texto.size() && alnum_ascii(texto[j])) ++j;
    const std::string_view palabra = texto.substr(i, j - i);
    if (parece_hex(palabra)) out += "…";
    else out += palabra;
    i = j;
  }
  std::string_view v = out;
  const std::size_t ini = blancos_al_inicio(v);
  v.remove_prefix(ini);
  // Measured after the prefix is gone, so an all-blank text is not trimmed twice.
  v.remove_suffix(blancos_al_final(v));
  return std::string(v);
}

}  // namespace ovido_core::proyeccion
