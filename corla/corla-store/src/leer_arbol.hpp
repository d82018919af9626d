#pragma once
// Private: reading stored trees for the diff, merge, rename search and materialiser, with the error
// text each of them names for an absent tree.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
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

// Trees read side by side on a walk (one per side, absent ones skipped): each is entered on
// its side's path first (a tree met again below itself is StoreError::hash_mismatch), then
// read into `leidos`; `mapas` indexes its entries by name (views into `leidos`) and
// `nombres` gathers every name once, in name order.
template <std::size_t N>
error::Resultado<void> leer_a_la_par(const corla_object::ObjetoStore& store, const std::optional<corla_object::Hash> (&arboles)[N],
                                     std::set<corla_object::Hash> (&camino)[N], std::string_view ausente,
                                     format::grafo::Arbol (&leidos)[N],
                                     std::map<std::string_view, const format::grafo::EntradaArbol*> (&mapas)[N],
                                     std::set<std::string_view>& nombres) {
  for (std::size_t k = 0; k < N; ++k) {
    if (!arboles[k]) continue;
    if (!camino[k].insert(*arboles[k]).second) return std::unexpected(error::StoreError::hash_mismatch());
    auto a = leer_arbol_o(store, *arboles[k], ausente);
    if (!a) return std::unexpected(std::move(a.error()));
    leidos[k] = std::move(*a);
    for (const auto& e : leidos[k].entradas) mapas[k].emplace(e.nombre.view(), &e);
  }
  for (const auto& mp : mapas)
    for (const auto& [n, _] : mp) nombres.insert(n);
  return {};
}

}  // namespace corla_store::detalle
