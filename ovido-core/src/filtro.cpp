// The batch filter: substring matches after full Unicode lower-casing (ICU).
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ovido_core/evento.hpp"
#include "ovido_core/seleccion.hpp"

namespace ovido_core::seleccion {
namespace {
// Full (not simple) lower-case mapping, language-neutral. Ill-formed UTF-8 becomes
// U+FFFD on both sides, so it can still match itself.
std::string minusculas(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool contiene_min(std::string_view pajar, std::string_view aguja) {
  return minusculas(pajar).find(minusculas(aguja)) != std::string::npos;
}
}  // namespace

bool Filtro::pasa(const evento::Evento& e) const {
  if (!texto.empty() && !contiene_min(e.descripcion, texto)) return false;
  if (!tipo.empty()) {
    auto t = tipo_de(e.descripcion);
    if (!t || *t != tipo) return false;
  }
  if (!autor.empty() && !contiene_min(e.autor, autor)) return false;
  return true;
}

}  // namespace ovido_core::seleccion
