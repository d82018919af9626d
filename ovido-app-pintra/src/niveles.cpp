/*
 * Measures, fits and shortens UTF-8 labels by counting code points instead of bytes, so accented
 * text is neither overcounted nor cut inside a character.
 */
#include "ovido_app_pintra/niveles.hpp"

namespace ovido_app_pintra::niveles {
namespace {
bool es_continuacion(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += es_continuacion(c) ? 0 : 1;
  return n;
}

bool cabe_en(std::string_view texto, float ancho) {
  return ancho >= static_cast<float>(caracteres(texto)) * 12.0f * 0.62f;
}

// The ellipsis takes one of the n places: with n = 4, "pintra" becomes "pin…". Text that already
// fits comes back unchanged.
std::string recortar(std::string_view texto, std::size_t n) {
  if (caracteres(texto) <= n) return std::string(texto);
  if (n <= 1) return "…";
  // Byte offset where character n - 1 starts.
  std::size_t vistos = 0;
  std::size_t i = 0;
  for (; i < texto.size(); ++i) {
    if (!es_continuacion(texto[i])) {
      if (vistos == n - 1) break;
      ++vistos;
    }
  }
  return std::string(texto.substr(0, i)) + "…";
}

}  // namespace ovido_app_pintra::niveles
