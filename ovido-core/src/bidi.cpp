// Isolating outside names in our sentences (Unicode bidirectional classes through ICU).
#include "ovido_core/bidi.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ovido_core::bidi {

std::string aislar(std::string_view nombre) {
  // A name of left-to-right and neutral characters cannot disturb its neighbours: kept
  // byte for byte, as every text without such a name stays.
  constexpr std::string_view kAbre = "\u2068";   // first strong isolate
  constexpr std::string_view kCierra = "\u2069"; // pop directional isolate
  bool hace_falta = false;
  std::string dentro;
  dentro.reserve(nombre.size() + 2 * kAbre.size());
  std::size_t abiertos = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(nombre.data());
  const auto n = static_cast<std::int32_t>(nombre.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t desde = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    const std::string_view trozo = nombre.substr(static_cast<std::size_t>(desde), static_cast<std::size_t>(i - desde));
    if (c < 0) {
      dentro.append(trozo);
      continue;
    }
    switch (u_charDirection(c)) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
      case U_LEFT_TO_RIGHT_EMBEDDING:
      case U_LEFT_TO_RIGHT_OVERRIDE:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_POP_DIRECTIONAL_FORMAT: hace_falta = true; break;
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
        hace_falta = true;
        ++abiertos;
        break;
      case U_POP_DIRECTIONAL_ISOLATE:
        hace_falta = true;
        // One that closes nothing of the name would close the isolate around it.
        if (abiertos == 0) continue;
        --abiertos;
        break;
      default: break;
    }
    dentro.append(trozo);
  }
  if (!hace_falta) return std::string(nombre);
  std::string out;
  out.reserve(dentro.size() + (abiertos + 2) * kAbre.size());
  out.append(kAbre).append(dentro);
  for (; abiertos > 0; --abiertos) out.append(kCierra);
  out.append(kCierra);
  return out;
}

}  // namespace ovido_core::bidi
