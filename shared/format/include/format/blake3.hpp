#pragma once
// BLAKE3 hashing (32-byte digests) for every content hash of the family.
// Threads: a Hasher is a plain value, one thread at a time; the free functions are pure.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <blake3.h>

namespace format::blake3 {

using Digest = std::array<std::uint8_t, 32>;

// Streaming hasher; copyable, so a common prefix can be hashed once and forked.
class Hasher {
 public:
  Hasher();
  Hasher& update(std::span<const std::uint8_t> bytes);
  Hasher& update(std::string_view text);
  Hasher& update_u8(std::uint8_t b) { return update(std::span<const std::uint8_t>(&b, 1)); }
  Digest finalize() const;  // does not consume; more updates may follow

 private:
  blake3_hasher state_;
};

Digest hash(std::span<const std::uint8_t> bytes);
Digest hash(std::string_view text);

// 64 lower-case hex digits.
std::string hex(const Digest& d);

}  // namespace format::blake3
