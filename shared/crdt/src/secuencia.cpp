/*
 * Cuts texts into lines and pairs the lines of an old and a new text, which is how `aplicar_texto`
 * decides what to keep, tombstone or insert. Lines are handled as views, so the text they came
 * from must outlive them. Pairs come out increasing on both sides, an order the caller relies on
 * when it chains new lines after kept ones.
 */
#include "crdt/secuencia.hpp"

namespace crdt::secuencia {

void encode(codec::Writer& w, const Id& id) {
  codec::encode(w, id.contador);
  codec::encode(w, id.replica);
}

codec::Status decode(codec::Reader& r, Id& id) {
  CODEC_TRY(codec::decode(r, id.contador));
  return codec::decode(r, id.replica);
}

// "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> out;
  while (!texto.empty()) {
    std::size_t fin = texto.find('\n');
    if (fin == std::string_view::npos) {
      out.push_back(texto);  // a trailing "\r" without "\n" stays
      break;
    }
    std::string_view l = texto.substr(0, fin);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    texto.remove_prefix(fin + 1);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> emparejar(const std::vector<std::string_view>& viejas,
                                                           const std::vector<std::string_view>& nuevas) {
  const std::size_t n = viejas.size(), m = nuevas.size();
  std::vector<std::pair<std::size_t, std::size_t>> pares;
  if (n <= kLimiteLcs && m <= kLimiteLcs) {
    // L[i][j]: the longest common subsequence of viejas[i..] and nuevas[j..].
    const std::size_t ancho = m + 1;
    // The extra row and column stay zero as the empty-suffix cases. At the limit of 4000 lines a
    // side this takes about 64 MB.
    std::vector<std::uint32_t> L((n + 1) * ancho, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return L[i * ancho + j]; };
    // Filled from the end because each cell reads the next row and the next column.
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        at(i, j) = viejas[i] == nuevas[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      if (viejas[i] == nuevas[j]) {
        pares.emplace_back(i++, j++);
      } else if (at(i + 1, j) < at(i, j + 1)) {
        ++j;  // the new line is an insertion
      } else {
        // With old a, b and new b, a both moves score 1, so a is dropped and b is kept as pair (1,
        // 0).
        ++i;  // the old line is a deletion (ties too)
      }
    }
    return pares;
  }
  std::size_t k = 0;
  while (k < n && k < m && viejas[k] == nuevas[k]) pares.emplace_back(k, k), ++k;
  std::size_t s = 0;
  // Keeps the suffix from reusing lines the prefix already paired, as when one repeated line fills
  // both texts.
  const std::size_t max_s = std::min(n - k, m - k);
  while (s < max_s && viejas[n - 1 - s] == nuevas[m - 1 - s]) ++s;
  for (std::size_t t = 0; t < s; ++t) pares.emplace_back(n - s + t, m - s + t);
  return pares;
}

}  // namespace crdt::secuencia
