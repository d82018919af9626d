#pragma once
// Ed25519 for the identity family: key pairs from a seed, plain RFC 8032 verification
// (canonical S, R recomputed and compared; small-order keys and R are not rejected) and
// the point-decoding check that tells an invalid key from an invalid signature.
// Threads: `Keypair` may be shared read-only; the functions are pure.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "fiduro_core/error.hpp"
#include "fiduro_core/identity.hpp"
#include "fork_proof/ed25519.hpp"

namespace fiduro_core::identity {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// True when the 32 bytes decode to a point of the curve (RFC 8032 §5.1.3): y below p, and
// x² = (y² − 1)/(d·y² + 1) has a root by Euler's criterion, with x = 0 only for sign 0.
bool clave_decodifica(const PublicKey& clave);

// ClavePublicaInvalida when the key does not decode, FirmaInvalida when the signature
// does not verify over `mensaje` itself.
std::expected<void, FiduroError> verify_signature(const PublicKey& clave, std::span<const std::uint8_t> mensaje,
                                                  const Signature& firma);

// An Ed25519 signing key: the family's key pair (fork_proof::ParClaves). Move-only; the
// secret lives inside the crypto library, which wipes it when the pair is destroyed.
// `debug` shows only the public key.
class Keypair {
 public:
  static Keypair from_seed(const std::array<std::uint8_t, 32>& seed) {
    return Keypair(fork_proof::ParClaves::de_semilla(seed));
  }
  // A seed from the operating system's random source; aborts when the source fails.
  static Keypair generate();

  const PublicKey& public_key() const { return par_.publica(); }
  IdentityId identity_id() const { return IdentityId::from_public_key(par_.publica()); }
  // Deterministic signature of the message bytes themselves; aborts on an internal failure.
  Signature sign(std::span<const std::uint8_t> mensaje) const { return par_.firmar(mensaje); }
  // "Keypair { public_key: <64 hex digits> }".
  std::string debug() const;

 private:
  explicit Keypair(fork_proof::ParClaves par) : par_(std::move(par)) {}
  fork_proof::ParClaves par_;
};

}  // namespace fiduro_core::identity
