#pragma once
// The single BLAKE3 entry point of the family's records: bytes in, 32 bytes out.
// Threads: pure functions.

#include <array>
#include <cstdint>
#include <span>

namespace format::cable {

using Hash = std::array<std::uint8_t, 32>;

Hash hash(std::span<const std::uint8_t> bytes);

}  // namespace format::cable
