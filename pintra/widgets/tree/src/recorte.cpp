#include "pintra_widget_tree/recorte.hpp"

#include <cmath>
#include <vector>

#include "pintra_text/typesetter.hpp"

namespace pintra_widget_tree {

namespace {
constexpr std::string_view kElipsis = "\u2026";

std::string_view sin_blancos_al_final(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string recortar_con(const Medida& medir, std::string_view texto, float size, float ancho) {
  if (texto.empty() || std::isnan(ancho) || medir(texto, size) <= ancho) return std::string(texto);
  // Ends of the prefixes of 1, 2, ... code points (the whole text is known not to fit).
  std::vector<std::size_t> fines;
  for (std::size_t i = 1; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) fines.push_back(i);
  }
  const auto con_elipsis = [&](std::size_t fin) {
    std::string s(sin_blancos_al_final(texto.substr(0, fin)));
    s += kElipsis;
    return s;
  };
  // The largest prefix that fits, by bisection over the code point count.
  std::size_t bajo = 0, alto = fines.size();  // prefixes [0, bajo) fit; none past alto is tried
  std::string mejor;
  while (bajo < alto) {
    const std::size_t medio = (bajo + alto + 1) / 2;  // 1 .. alto
    std::string s = con_elipsis(fines[medio - 1]);
    if (medir(s, size) <= ancho) {
      bajo = medio;
      mejor = std::move(s);
    } else {
      alto = medio - 1;
    }
  }
  if (!mejor.empty()) return mejor;
  return medir(kElipsis, size) <= ancho ? std::string(kElipsis) : std::string();
}

std::string recortar(std::string_view texto, float size, float ancho) {
  return recortar_con([](std::string_view t, float s) { return pintra_text::text_width(t, s); }, texto, size, ancho);
}

}  // namespace pintra_widget_tree
