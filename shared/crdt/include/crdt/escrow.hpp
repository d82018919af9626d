#pragma once
// Escrow: the proportional split of a quantity into shares.
// Threads: pure functions.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace crdt::escrow {

__extension__ typedef unsigned __int128 u128;

enum class EscrowError : std::uint8_t {
  DivisorCero,  // the divisor is zero
  Desborde,     // a product needs more than 128 bits or a share more than 64
};

// "divisor cero" or "reparto desbordado".
std::string_view texto(EscrowError e);

// floor(w * total / divisor) for every weight w, computed in 128 bits, each share a
// 64-bit number, in the order of the weights. A zero divisor is DivisorCero; a product
// or a share that does not fit is Desborde (never a wrapped value). With the divisor
// equal to the sum of the weights and a 64-bit total neither error happens.
std::expected<std::vector<std::uint64_t>, EscrowError> repartir(const std::vector<std::uint64_t>& pesos, u128 total,
                                                                u128 divisor);

}  // namespace crdt::escrow
