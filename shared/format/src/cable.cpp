/*
 * Names a byte string by its BLAKE3 digest in one call.
 */
#include "format/cable.hpp"

#include "format/blake3.hpp"

namespace format::cable {

Hash hash(std::span<const std::uint8_t> bytes) { return format::blake3::hash(bytes); }

}  // namespace format::cable
