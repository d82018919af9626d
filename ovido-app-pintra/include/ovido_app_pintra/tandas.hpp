#pragma once
// Which batches become cards in the right panel. Pure functions; UI thread.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"

namespace ovido_app_pintra::tandas {

inline constexpr std::size_t kTarjetasMax = 200;

// The cards (newest first, at most 200) and the count of matching batches left out.
std::pair<std::vector<Tarjeta>, std::uint64_t> tarjetas(const Modelo& m);
// The touched entity (path, symbol) lies inside, or is, the node (nivel, clave).
bool cae(std::string_view ruta, std::string_view simbolo, Nivel nivel, std::string_view clave);

}  // namespace ovido_app_pintra::tandas
