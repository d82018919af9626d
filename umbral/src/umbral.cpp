/*
 * Each vote passes the key filter before any counter moves.
 */
#include "umbral/umbral.hpp"

#include <algorithm>

namespace umbral {

bool Contador::aceptada(const Clave& k) const {
  if (!aceptadas_) return true;
  return std::find(aceptadas_->begin(), aceptadas_->end(), k) != aceptadas_->end();
}

void Contador::votar(const Clave& k, bool a_favor) {
  if (!aceptada(k)) return;
  if (a_favor) {
    ++a_favor_;
    // The set ignores a repeated key, though a_favor_ still grew.
    distintos_.insert(k);
  } else {
    ++en_contra_;
  }
}

}  // namespace umbral
