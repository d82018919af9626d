#pragma once
// The family's canonical records in the compact encoding: the channel `Canal` with its
// signed roots, the application manifest with its entries and its signed form, the
// superblock (which carries an epoch seal), the settings record, and the five named
// service classes. Errors are the family's static texts ("canal :: ..."); nothing is
// logged, and a failed decode hands out no partial record.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "format/codec.hpp"
#include "format/sello.hpp"
#include "format/texto.hpp"

namespace format::firma {

// One signed root of a channel: 8-byte varint number, 32 raw bytes, 64-byte signature.
struct RaizFirmada {
  std::uint64_t numero = 0;
  std::array<std::uint8_t, 32> raiz{};
  std::array<std::uint8_t, 64> firma{};
  bool operator==(const RaizFirmada&) const = default;
};
void encode(codec::Writer& w, const RaizFirmada& r);
codec::Status decode(codec::Reader& r, RaizFirmada& v);

}  // namespace format::firma

namespace format::tipos {

using Error = std::string_view;  // a static text, valid for the whole program
using Opcional32 = std::optional<std::array<std::uint8_t, 32>>;

inline constexpr std::size_t kCanalNombreTope = 64;

struct Canal {
  std::uint32_t version = 1;
  Texto nombre;  // at most 64 bytes
  std::array<std::uint8_t, 32> valor{};
  std::vector<firma::RaizFirmada> raices;
  bool operator==(const Canal&) const = default;

  // Refuses a name over 64 bytes ("canal :: nombre demasiado largo"); writes any version.
  std::expected<codec::Bytes, Error> serializar() const;
  // Version must be 1, then the name at most 64 bytes (tested in that order).
  static std::expected<Canal, Error> deserializar(codec::ByteView bytes);
};

struct EntradaApp {
  Texto texto;
  std::array<std::uint8_t, 32> valor{};
  std::uint32_t numero_a = 0, numero_b = 0, numero_c = 0, numero_d = 0, numero_e = 0, numero_f = 0;
  Opcional32 opcional_a;
  std::uint32_t numero_g = 0;
  Opcional32 opcional_b;
  bool operator==(const EntradaApp&) const = default;
};

struct Manifiesto {
  std::uint32_t version = 7;
  std::vector<EntradaApp> entradas;
  Opcional32 valor_a, valor_b, valor_c;
  bool operator==(const Manifiesto&) const = default;

  std::expected<codec::Bytes, Error> serializar() const;  // writes any version
  static std::expected<Manifiesto, Error> deserializar(codec::ByteView bytes);  // version 7 only
};

// Always 128 bytes: two raw 32-byte values and a 64-byte signature.
struct ManifiestoFirmado {
  std::array<std::uint8_t, 32> valor_a{};
  std::array<std::uint8_t, 32> valor_b{};
  std::array<std::uint8_t, 64> firma{};
  bool operator==(const ManifiestoFirmado&) const = default;

  std::expected<codec::Bytes, Error> serializar() const;
  static std::expected<ManifiestoFirmado, Error> deserializar(codec::ByteView bytes);  // under 128 bytes fails
};

// Nothing is tested on decoding; the embedded seal is not verified.
struct SuperBloque {
  std::array<std::uint8_t, 8> marca{};
  std::uint32_t numero_a = 0;
  std::uint64_t numero_b = 0, numero_c = 0;
  Opcional32 opcional_a, opcional_b;
  std::uint64_t numero_d = 0, numero_e = 0;
  std::optional<SelloEpoca> sello;
  bool operator==(const SuperBloque&) const = default;

  std::expected<codec::Bytes, Error> serializar() const;
  static std::expected<SuperBloque, Error> deserializar(codec::ByteView bytes);
};

struct Configuracion {
  std::uint32_t version = 1;
  std::uint16_t numero = 0;
  std::array<std::uint8_t, 20> datos{};
  bool operator==(const Configuracion&) const = default;

  std::expected<codec::Bytes, Error> serializar() const;  // writes any version
  static std::expected<Configuracion, Error> deserializar(codec::ByteView bytes);  // version 1 only
};

// The name of a set holding exactly one of bits 8 to 12 ("dns", "tls-certs", "random",
// "tz", "syslog"); nothing otherwise.
std::optional<std::string_view> nombre_de_clase_servicio(std::uint32_t conjunto);
// The bit value of an exact, case-sensitive name; nothing otherwise.
std::optional<std::uint32_t> clase_servicio_desde_nombre(std::string_view nombre);

}  // namespace format::tipos
