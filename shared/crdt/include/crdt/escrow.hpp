#pragma once
// Escrow: the proportional split of a quantity into shares.
// Threads: pure functions.

#include <cstdint>
#include <vector>

namespace crdt::escrow {

__extension__ typedef unsigned __int128 u128;

// floor(w * total / divisor) for every weight w, computed in 128 bits, each share kept as
// 64 bits (the product wraps modulo 2^128 and a quotient above 2^64 - 1 keeps its low 64
// bits; with the divisor equal to the sum of the weights and a 64-bit total neither
// happens). `divisor` must not be zero: zero aborts with a fixed message.
std::vector<std::uint64_t> repartir(const std::vector<std::uint64_t>& pesos, u128 total, u128 divisor);

}  // namespace crdt::escrow
