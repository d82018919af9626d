#pragma once
// Cell lists and the exact byte strings built for signing: a key rotation, a key
// revocation, a capability, and a message of bytes, a number and a 32-byte value. The
// message builders write fixed-width little-endian integers (never varints) and cannot
// fail; they are rebuilt and compared, never decoded.
// Threads: pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/codec.hpp"

namespace format::grafo {

struct CeldaSabro {
  std::uint32_t numero = 0;
  std::array<std::uint8_t, 32> valor{};
  std::optional<std::array<std::uint8_t, 32>> opcional;
  std::optional<std::int32_t> entero;  // zigzag varint when present
  bool bandera = false;
  bool operator==(const CeldaSabro&) const = default;
};

void encode(codec::Writer& w, const CeldaSabro& c);
codec::Status decode(codec::Reader& r, CeldaSabro& c);

// A varint count then the cells; no version. Errors: "celdas :: serializacion fallida",
// "celdas :: deserializacion fallida" (static texts).
std::expected<codec::Bytes, std::string_view> serializar_celdas(std::span<const CeldaSabro> celdas);
std::expected<std::vector<CeldaSabro>, std::string_view> deserializar_celdas(codec::ByteView bytes);

using Clave32 = std::array<std::uint8_t, 32>;

// "fiduro-key-rotation", 0x01, old key, new key, time (u64): the tag plus 73 bytes.
codec::Bytes mensaje_rotacion_clave(const Clave32& vieja, const Clave32& nueva, std::uint64_t tiempo);
// "fiduro-revocation", 0x01, key, reason, start (u64), 0x00 | 0x01 + end (u64): the tag
// plus 43 or 51 bytes.
codec::Bytes mensaje_revocacion_clave(const Clave32& clave, std::uint8_t motivo, std::uint64_t desde,
                                      std::optional<std::uint64_t> hasta);
// The 32 bytes then the u32 capability: 36 bytes.
codec::Bytes mensaje_capacidad(const Clave32& valor, std::uint32_t capacidad);
// The bytes, the u64, the 32 bytes: the string's length plus 40, in one allocation.
codec::Bytes mensaje_a_firmar(std::span<const std::uint8_t> bytes, std::uint64_t numero, const Clave32& valor);

}  // namespace format::grafo
