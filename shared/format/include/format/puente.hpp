#pragma once
// Small wire formats between processes: the 12-byte cable header ("AS"), bridge frames
// ("PR", 16-byte header, at most 1400 payload bytes, at most 64 frames a message) with
// their in-order reassembler, bridge requests and responses, and records padded to
// 512-byte blocks. Every writer checks the buffer first and writes nothing when it is too
// small; every parser returns nothing on bad input and never reads past it.
// Threads: pure functions; an ArmadorPuente is a plain value, one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/codec.hpp"

namespace format::cable {

inline constexpr std::size_t kCabeceraCable = 12;
inline constexpr std::size_t kCabeceraPuente = 16;
inline constexpr std::size_t kCargaPorMarco = 1400;
inline constexpr std::size_t kMarcosMax = 64;
inline constexpr std::size_t kBloqueRegistro = 512;

// "AS", 0x00, tipo, valor (u64 big-endian): 12, or nothing when `buf` is shorter.
std::optional<std::size_t> escribir_cabecera_cable(std::span<std::uint8_t> buf, std::uint8_t tipo,
                                                   std::uint64_t valor);
// "PR", 0x00, tipo, id (u64 BE), indice (u16 BE), total (u16 BE): 16, or nothing.
std::optional<std::size_t> escribir_cabecera_puente(std::span<std::uint8_t> buf, std::uint8_t tipo, std::uint64_t id,
                                                    std::uint16_t indice, std::uint16_t total);
// The frames of one message (header then payload each; an empty message is one frame);
// nothing when it needs more than 64 frames. The kind is not validated.
std::optional<std::vector<codec::Bytes>> trocear_puente(std::uint8_t tipo, std::uint64_t id,
                                                        std::span<const std::uint8_t> mensaje);

struct Absorcion {
  enum class Tipo : std::uint8_t { Rechazada = 0, Parcial = 1, Completa = 2, Desborde = 3 };
  Tipo tipo = Tipo::Rechazada;
  std::uint16_t clase = 0;    // Completa: the message kind
  std::uint64_t id = 0;       // Completa: the message id
  std::size_t longitud = 0;   // Completa: the message is the first `longitud` bytes of the buffer
  bool operator==(const Absorcion&) const = default;
};

// Puts one message back together from its frames, in order, into a buffer the caller
// passes on every call and keeps between calls. Allocates nothing.
struct ArmadorPuente {
  std::uint64_t id = 0;
  std::uint16_t tipo = 0;
  std::uint16_t total = 0;
  std::uint16_t siguiente = 0;
  std::size_t escritos = 0;
  bool activo = false;

  // Bad magic, short frame or a kind other than 1 to 3: Rechazada, state untouched. A
  // frame count outside 1..64, a frame out of order, of another message or with another
  // count: Rechazada and the message is dropped. Index 0 always starts a new message.
  // Payload past the end of `destino`: Desborde, message dropped.
  Absorcion absorber(std::span<const std::uint8_t> marco, std::span<std::uint8_t> destino);
};

// A parsed request refers into the bytes it was read from: the views are valid only while
// those bytes live unchanged.
struct SolicitudPuente {
  std::uint8_t tipo = 0;  // 1 to 5 when read; written unchanged
  std::string_view primer_texto;
  std::string_view segundo_texto;
  std::span<const std::uint8_t> cuerpo;
};
struct RespuestaPuente {
  std::uint16_t estado = 0;
  std::string_view texto;
  std::span<const std::uint8_t> cuerpo;
};

std::optional<SolicitudPuente> leer_solicitud_puente(std::span<const std::uint8_t> bytes);
// Nothing when a text is over 65,535 bytes or not UTF-8 (the reader would refuse it), or
// the buffer is too short; else the bytes written.
std::optional<std::size_t> escribir_solicitud_puente(std::span<std::uint8_t> buf, const SolicitudPuente& s);
std::optional<RespuestaPuente> leer_respuesta_puente(std::span<const std::uint8_t> bytes);
std::optional<std::size_t> escribir_respuesta_puente(std::span<std::uint8_t> buf, const RespuestaPuente& r);

// u32 little-endian length, the payload, zeros up to a multiple of 512. Nothing for a
// payload of 2^32 bytes or more (the length field could not hold it).
std::optional<codec::Bytes> componer_registro(std::span<const std::uint8_t> carga);

}  // namespace format::cable
