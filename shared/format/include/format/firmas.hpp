#pragma once
// Records that carry signatures: the signed notebook, the multi-signed key revocation
// inside a versioned overlay, and the capability grant. Encoded and decoded only; no
// signature is made or checked here (the signed bytes are built in celdas.hpp). Errors
// are the family's static texts.
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "format/codec.hpp"
#include "format/firma.hpp"

namespace format::firma {

// Always 128 bytes.
struct CuadernoFirmado {
  std::array<std::uint8_t, 32> valor_a{};
  std::array<std::uint8_t, 32> valor_b{};
  Firma firma{};
  bool operator==(const CuadernoFirmado&) const = default;

  std::expected<codec::Bytes, std::string_view> serializar() const;
  // Fewer than 128 bytes fail; bytes after the 128th are ignored.
  static std::expected<CuadernoFirmado, std::string_view> deserializar(codec::ByteView bytes);
};

// One signer's signature on a revocation; 96 bytes, the same layout as CoFirma.
using FirmaRevocacion = CoFirma;

struct RevocacionFirmada {
  Clave clave{};            // the revoked key
  std::uint8_t motivo = 0;  // any value decodes
  std::uint64_t desde = 0;
  std::optional<std::uint64_t> hasta;
  std::vector<FirmaRevocacion> firmas;
  bool operator==(const RevocacionFirmada&) const = default;
};

struct OverlayRevocacion {
  std::uint32_t version = 1;
  std::vector<RevocacionFirmada> revocaciones;
  bool operator==(const OverlayRevocacion&) const = default;

  std::expected<codec::Bytes, std::string_view> serializar() const;  // writes any version
  // Decodes everything, then the version must be 1.
  static std::expected<OverlayRevocacion, std::string_view> deserializar(codec::ByteView bytes);
};

struct ConcesionCapacidad {
  std::array<std::uint8_t, 32> valor_a{};
  std::uint32_t capacidad = 0;
  std::array<std::uint8_t, 32> valor_b{};
  Firma firma{};
  bool operator==(const ConcesionCapacidad&) const = default;

  std::expected<codec::Bytes, std::string_view> serializar() const;
  static std::expected<ConcesionCapacidad, std::string_view> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const RevocacionFirmada& r);
codec::Status decode(codec::Reader& r, RevocacionFirmada& v);

}  // namespace format::firma
