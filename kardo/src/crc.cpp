#include "kardo/crc.hpp"

#include <zlib.h>

#include "kardo/fatal.hpp"

namespace kardo {

static uLong feed(uLong crc, Bytes bytes) {
  return bytes.empty() ? crc : crc32_z(crc, bytes.data(), bytes.size());
}

std::uint32_t crc32(Bytes bytes) { return static_cast<std::uint32_t>(feed(crc32_z(0, nullptr, 0), bytes)); }

std::uint32_t calculate_message_crc32(Bytes header, Bytes payload) {
  if (header.size() < 4) fatal("calculate_message_crc32: header shorter than 4 bytes");
  uLong crc = feed(crc32_z(0, nullptr, 0), payload);
  crc = feed(crc, header.subspan(4));
  return ~static_cast<std::uint32_t>(crc);
}

}  // namespace kardo
