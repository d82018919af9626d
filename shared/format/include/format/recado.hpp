#pragma once
// The family's signed message: a body sent by one key to a destination under a dotted
// name with a payload, then a 64-byte signature. Its id is the BLAKE3 digest of the
// encoded body. No signature is made or checked here.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "format/codec.hpp"
#include "format/texto.hpp"

namespace format::recado {

using Bytes32 = std::array<std::uint8_t, 32>;

struct ErrorRecado {
  enum class Tipo : std::uint8_t { VersionDesconocida, NumeroCero, NombreInvalido, Codificacion };
  Tipo tipo = Tipo::Codificacion;
  std::uint8_t version = 0;  // VersionDesconocida: the version byte found
  bool operator==(const ErrorRecado&) const = default;
};

// Variant index = alternative index: Clave (one recipient key), Nombre, Difusion.
struct Difusion { bool operator==(const Difusion&) const = default; };
using Destino = std::variant<Bytes32, Texto, Difusion>;

// Contains a '.' whose first occurrence is neither the first nor the last byte.
bool nombre_punteado(std::string_view nombre);

struct CuerpoRecado {
  std::uint8_t version = 1;
  Bytes32 remitente{};
  Destino destino = Difusion{};
  Texto nombre;  // a dotted name
  codec::Bytes carga;
  std::uint32_t numero = 0;  // never 0
  std::optional<Bytes32> referencia_a;
  std::optional<Bytes32> referencia_b;
  bool operator==(const CuerpoRecado&) const = default;

  std::expected<Bytes32, ErrorRecado> id() const;
  // Version, then numero, then nombre.
  std::expected<void, ErrorRecado> validar() const;
};

struct Recado {
  CuerpoRecado cuerpo;
  std::array<std::uint8_t, 64> firma{};
  bool operator==(const Recado&) const = default;

  std::expected<Bytes32, ErrorRecado> id() const { return cuerpo.id(); }
  std::expected<codec::Bytes, ErrorRecado> serializar() const;
  // Codificacion when the bytes do not decode, then the checks of `validar`.
  static std::expected<Recado, ErrorRecado> deserializar(codec::ByteView bytes);
};

// "En cola" states of a queued message; no byte form is fixed for them.
struct Pendiente { bool operator==(const Pendiente&) const = default; };
struct Ejecutado {
  std::uint64_t cuando = 0;  // Unix seconds
  std::int32_t codigo = 0;   // the executor's result code
  bool operator==(const Ejecutado&) const = default;
};
struct Fallido { Texto motivo; bool operator==(const Fallido&) const = default; };
using Estado = std::variant<Pendiente, Ejecutado, Fallido>;

struct RecadoEnCola {
  Recado recado;
  Estado estado;
  std::uint32_t intentos = 0;
  bool operator==(const RecadoEnCola&) const = default;
};

void encode(codec::Writer& w, const CuerpoRecado& c);
codec::Status decode(codec::Reader& r, CuerpoRecado& c);

}  // namespace format::recado
