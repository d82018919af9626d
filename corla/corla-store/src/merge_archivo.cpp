/*
 * Runs the structural three-way text merge for the store, reducing its list of conflicts to one
 * flag, and finds a dialect from a file name.
 */
#include "merge_archivo.hpp"

#include "corla_merge/texto.hpp"

namespace corla_store::merge_archivo {

std::optional<Fusion> fusionar(corla_core::parse::Dialect dialecto, std::string_view base, std::string_view izquierda,
                               std::string_view derecha, const corla_merge::Rotulos& rotulos) {
  auto r = corla_merge::merge_texto_con_rotulos(dialecto, base, izquierda, derecha, rotulos);
  if (!r) return std::nullopt;
  return Fusion{std::move(r->texto), std::move(r->texto_con_marcas), !r->conflictos.empty()};
}

std::optional<corla_core::parse::Dialect> dialecto_por_extension(std::string_view nombre) {
  auto punto = nombre.rfind('.');
  if (punto == std::string_view::npos) return std::nullopt;
  // "a.tar.gz" gives "gz"; a name ending in a dot passes an empty extension.
  return corla_core::parse::detect_by_extension(nombre.substr(punto + 1));
}

}  // namespace corla_store::merge_archivo
