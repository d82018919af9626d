#include "ovido_core/evento.hpp"

#include <string_view>

namespace ovido_core::evento {
namespace {
// Byte-wise comparison with only the ASCII upper-case letters folded; `palabra` is
// lower-case ASCII.
bool igual_ascii(std::string_view texto, std::string_view palabra) {
  if (texto.size() != palabra.size()) return false;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != palabra[i]) return false;
  }
  return true;
}
}  // namespace

bool Tocado::nace() const { return igual_ascii(accion, "nace"); }
bool Tocado::muere() const { return igual_ascii(accion, "muere"); }

}  // namespace ovido_core::evento
