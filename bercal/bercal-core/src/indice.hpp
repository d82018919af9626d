#pragma once
// Reading a variant index with its range check, shared by the record decoders.

#include "format/codec.hpp"

namespace bercal_core::detail {

// The next variant index, or DeCustom when it exceeds `maximo`.
inline codec::Status leer_indice(codec::Reader& r, std::uint32_t maximo, std::uint32_t& out) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  if (*v > maximo) return std::unexpected(codec::Error::DeCustom);
  out = *v;
  return {};
}

}  // namespace bercal_core::detail
