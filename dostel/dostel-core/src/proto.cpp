/*
 * An event passes only if both tests hold; an empty class list or absent prefix accepts
 * everything.
 */
#include "dostel_core/proto.hpp"

#include <algorithm>

namespace dostel_core::proto {

bool Filtro::deja_pasar(const Evento& e) const {
  if (!clases.empty() && std::find(clases.begin(), clases.end(), e.clase) == clases.end()) return false;
  if (!prefijo) return true;
  return e.origen.view().starts_with(*prefijo);
}

}  // namespace dostel_core::proto
