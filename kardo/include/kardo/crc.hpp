#pragma once
// The engine's checksums (standard IEEE CRC-32, as zlib computes it). Pure functions.

#include <cstdint>

#include "kardo/ivec.hpp"

namespace kardo {

// Standard CRC-32 (reflected 0xEDB88320, init and final NOT). crc32("123456789") =
// 0xCBF43926. Used for "conf", snapshots and blob files.
std::uint32_t crc32(Bytes bytes);
// The CRC-32 of `first` followed by `then`, without joining them.
std::uint32_t crc32(Bytes first, Bytes then);

// Log message checksum: the bitwise NOT of the CRC-32 over the payload followed by the
// header from byte 4 on (the first four header bytes are the CRC field). Stops the
// program when the header is shorter than 4 bytes.
std::uint32_t calculate_message_crc32(Bytes header, Bytes payload);

}  // namespace kardo
