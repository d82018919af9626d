#pragma once
// Helpers private to this library's record sources: fixed-width little-endian integers
// appended to signed layouts, and one-record decoding into a static error text.

#include <cstdint>
#include <expected>
#include <string_view>

#include "format/codec.hpp"

namespace format::apoyo {

// Appends the low `n` bytes of `v`, least significant first.
inline void le(codec::Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One record from the start of `bytes` (trailing bytes ignored), or `fallo`.
template <class T>
std::expected<T, std::string_view> leer(codec::ByteView bytes, std::string_view fallo) {
  auto v = codec::decodificar<T>(bytes);
  if (!v) return std::unexpected(fallo);
  return std::move(*v);
}

}  // namespace format::apoyo
