#pragma once
// The identity family's verification error.
// Threads: a plain value.

#include <cstdint>
#include <string_view>

namespace fiduro_core {

enum class FiduroError : std::uint8_t {
  ClavePublicaInvalida = 0,    // the 32 bytes are not a valid Ed25519 public key
  FirmaInvalida = 1,           // the signature does not verify
  AtestadorNoCorresponde = 2,  // the declared issuer is not BLAKE3 of its key
};

// "clave pública ed25519 inválida", "firma inválida: no corresponde al mensaje y la clave",
// "el atestador declarado no corresponde a su clave pública".
std::string_view texto(FiduroError e);

}  // namespace fiduro_core
