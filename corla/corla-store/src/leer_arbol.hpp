#pragma once
// Private: reading a stored tree for the diff, merge and materialiser, with the error
// text each of them names for an absent tree.

#include <string_view>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"
#include "format/grafo.hpp"

namespace corla_store::detalle {

// The tree under `h`: absent or unreadable gives StoreError::Objeto `ausente` (a static
// text); undecodable, the decoder's text.
inline error::Resultado<format::grafo::Arbol> leer_arbol_o(const corla_object::ObjetoStore& store,
                                                           const corla_object::Hash& h, std::string_view ausente) {
  auto a = corla_object::leer_arbol(store, h);
  if (!a) return std::unexpected(error::StoreError::objeto(ausente));
  if (!*a) return std::unexpected(error::StoreError::objeto(format::texto(a->error())));
  return std::move(**a);
}

}  // namespace corla_store::detalle
