/*
 * Finds the icon for a text that holds a single symbol. The text is decoded to code points,
 * trimmed at its ends, and the one point left is searched for in a constant table. Anything else,
 * from empty text to two symbols, gives the None icon.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "pintra_icons/icons.hpp"

namespace pintra_icons {
namespace {

struct Glifo {
  std::uint32_t cp;
  Icon::Valor icono;
};

// Must stay in ascending order of cp, because from_glyph searches it by halves.
constexpr Glifo kGlifos[] = {
#include "glifos.inc"
};
static_assert(std::size(kGlifos) == 135);

// The code points of a UTF-8 text; a malformed sequence counts as one U+FFFD.
std::vector<UChar32> puntos(std::string_view t) {
  std::vector<UChar32> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
  const auto n = static_cast<std::int32_t>(t.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

bool espacio(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

Icon Icon::from_glyph(std::string_view text) {
  std::vector<UChar32> cps = puntos(text);
  // [a, b) is the part kept. Spaces go before selectors, so a space uncovered by removing U+FE0F
  // stays and the lookup fails.
  std::size_t a = 0, b = cps.size();
  while (a < b && espacio(cps[a])) ++a;
  while (b > a && espacio(cps[b - 1])) --b;
  while (b > a && cps[b - 1] == 0xFE0F) --b;
  if (b - a != 1) return Icon();
  const auto cp = static_cast<std::uint32_t>(cps[a]);
  const auto* it = std::lower_bound(std::begin(kGlifos), std::end(kGlifos), cp,
                                    [](const Glifo& g, std::uint32_t x) { return g.cp < x; });
  if (it == std::end(kGlifos) || it->cp != cp) return Icon();
  return Icon(it->icono);
}

}  // namespace pintra_icons
