#pragma once
// Grants: who may do what, on which names, during which window. The fabric grant (a key
// may use a name or a family of names, with its pattern grammar), the agent grant
// (permission bits on one name or on every name) and the unit grant (permission bits on
// one unit), each in the compact encoding; the agent and unit grants also have a signed
// byte layout with an ASCII tag. No signature is made or checked here.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "format/codec.hpp"
#include "format/texto.hpp"

namespace format::concesion_tejido {

struct ErrorConcesion {
  enum class Tipo : std::uint8_t { VersionDesconocida, VentanaVacia, PatronInvalido, Codificacion };
  Tipo tipo = Tipo::Codificacion;
  std::uint8_t version = 0;  // VersionDesconocida: the version byte found
  bool operator==(const ErrorConcesion&) const = default;
};

// "*"; a prefix without '.' or '*' followed by ".*"; or an exact name with no '*' whose
// first '.' is neither first nor last.
bool patron_bien_formado(std::string_view patron);
// "*" covers everything; "p.*" covers names "p." followed by at least one byte; any other
// pattern only the identical name. Byte-exact.
bool patron_cubre(std::string_view patron, std::string_view nombre);

struct CuerpoConcesion {
  std::uint8_t version = 1;
  std::array<std::uint8_t, 32> sujeto{};  // the key the grant is for
  Texto patron;
  std::uint64_t desde = 0;  // first valid second
  std::uint64_t hasta = 0;  // first second no longer valid
  std::array<std::uint8_t, 32> emisor{};
  bool operator==(const CuerpoConcesion&) const = default;

  bool permite(const std::array<std::uint8_t, 32>& clave, std::string_view nombre, std::uint64_t ahora) const;
  // Version, then window, then pattern.
  std::expected<void, ErrorConcesion> validar() const;
  // BLAKE3 of the body's encoding (the signature is never part of it).
  std::expected<std::array<std::uint8_t, 32>, ErrorConcesion> id() const;
};

struct ConcesionTejido {
  CuerpoConcesion cuerpo;
  std::array<std::uint8_t, 64> firma{};
  bool operator==(const ConcesionTejido&) const = default;

  std::expected<std::array<std::uint8_t, 32>, ErrorConcesion> id() const { return cuerpo.id(); }
  std::expected<codec::Bytes, ErrorConcesion> serializar() const;
  // Codificacion when the bytes do not decode, then the checks of `validar`.
  static std::expected<ConcesionTejido, ErrorConcesion> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const CuerpoConcesion& c);
codec::Status decode(codec::Reader& r, CuerpoConcesion& c);

}  // namespace format::concesion_tejido

namespace format::agente {

struct ConcesionAgente {
  Texto agente;
  std::uint32_t permisos = 0;
  Texto patron;  // "*" or one exact name
  std::uint64_t desde = 0;
  std::optional<std::uint64_t> hasta;  // absent: never expires
  std::array<std::uint8_t, 32> clave{};
  std::array<std::uint8_t, 64> firma{};
  bool operator==(const ConcesionAgente&) const = default;

  // The low 8 bits of `permisos` when the window holds and the pattern is "*" or `nombre`;
  // else 0.
  std::uint8_t concede(std::string_view nombre, std::uint64_t ahora) const;
  // The signed layout; nothing only for a text of 2^32 bytes or more.
  std::optional<codec::Bytes> mensaje() const;
  std::expected<codec::Bytes, std::string_view> serializar() const;
  static std::expected<ConcesionAgente, std::string_view> deserializar(codec::ByteView bytes);
};

// "velantor-agent-grant", 0x01, u32 len + agente, permisos, u32 len + patron, desde,
// 0x00 | 0x01 + hasta; little-endian. Nothing when a text is 2^32 bytes or longer (its
// length field could not hold it) or is not UTF-8.
std::optional<codec::Bytes> mensaje_concesion_agente(std::string_view agente, std::uint32_t permisos,
                                                     std::string_view patron, std::uint64_t desde,
                                                     std::optional<std::uint64_t> hasta);

void encode(codec::Writer& w, const ConcesionAgente& c);
codec::Status decode(codec::Reader& r, ConcesionAgente& c);

}  // namespace format::agente

namespace format::unidad {

struct ConcesionUnidad {
  Texto unidad;
  std::uint32_t permisos = 0;
  std::uint64_t desde = 0;
  std::optional<std::uint64_t> hasta;
  std::array<std::uint8_t, 32> clave{};
  std::array<std::uint8_t, 64> firma{};
  bool operator==(const ConcesionUnidad&) const = default;

  std::optional<codec::Bytes> mensaje() const;
  std::expected<codec::Bytes, std::string_view> serializar() const;
  static std::expected<ConcesionUnidad, std::string_view> deserializar(codec::ByteView bytes);
};

// "velantor-unit-grant", 0x01, u32 len + unidad, permisos, desde, 0x00 | 0x01 + hasta.
// Nothing when the text is 2^32 bytes or longer or not UTF-8.
std::optional<codec::Bytes> mensaje_concesion_unidad(std::string_view unidad, std::uint32_t permisos,
                                                     std::uint64_t desde, std::optional<std::uint64_t> hasta);

void encode(codec::Writer& w, const ConcesionUnidad& c);
codec::Status decode(codec::Reader& r, ConcesionUnidad& c);

}  // namespace format::unidad
