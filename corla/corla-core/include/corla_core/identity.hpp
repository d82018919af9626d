#pragma once
// A user's Ed25519 identity: the public key `Did`, the key pair `Keypair` (secret seed
// held only inside OpenSSL, wiped on release, never printed), plain RFC 8032 signature
// checking, and the sealed key-file image that keeps the seed under a passphrase
// (Argon2id key derivation, AES-256-GCM).
// Threads: plain values; `Keypair` may be shared read-only between threads.
//
// Sections: Did and signatures / errors / derived keys / Keypair / randomness.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "format/codec.hpp"

namespace corla_core::identity {

using Signature = std::array<std::uint8_t, 64>;  // R then S
using Seed = std::array<std::uint8_t, 32>;
using Salt = std::array<std::uint8_t, 16>;

// ---- Did and signatures ----

// The raw 32-byte Ed25519 public key (compressed Edwards point).
struct Did {
  std::array<std::uint8_t, 32> bytes{};

  auto operator<=>(const Did&) const = default;
  bool operator==(const Did&) const = default;

  // "did:key:" followed by 64 lower-case hex digits.
  std::string to_string() const;

  // Plain RFC 8032 verification: canonical S, recomputed R equal to the signature's R;
  // small-order keys are not rejected beyond that. A key that does not decode as a
  // curve point gives false. Never fails otherwise.
  static bool verify(const Did& key, std::span<const std::uint8_t> message, const Signature& sig);
  bool verify(std::span<const std::uint8_t> message, const Signature& sig) const {
    return verify(*this, message, sig);
  }
};

// 32 raw bytes, no length.
void encode(codec::Writer& w, const Did& d);
codec::Status decode(codec::Reader& r, Did& d);

// ---- errors ----

struct KeypairCryptoError {
  enum class Kind : std::uint8_t {
    BadFormat,   // short image, wrong magic or version, plaintext not 32 bytes
    Decryption,  // authentication failed (wrong passphrase, altered image), cipher failure
    Argon2,      // key derivation failed; `detalle` holds the derivation's message
  };
  Kind kind = Kind::BadFormat;
  std::string detalle;

  bool operator==(const KeypairCryptoError&) const = default;
  std::string texto() const;  // display form
};

// ---- derived keys ----

// A 32-byte AES-256 key; move-only, wiped on destruction.
class AesKey {
 public:
  AesKey() = default;
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;
  AesKey(AesKey&& o) noexcept;
  AesKey& operator=(AesKey&& o) noexcept;
  ~AesKey();

  const std::array<std::uint8_t, 32>& bytes() const { return k_; }
  std::array<std::uint8_t, 32>& mutable_bytes() { return k_; }

 private:
  std::array<std::uint8_t, 32> k_{};
};

// Argon2id v0x13, 19456 KiB, 2 passes, parallelism 1, no secret or associated data,
// 32-byte output. Failure: KeypairCryptoError::Argon2 with the derivation's message.
std::expected<AesKey, KeypairCryptoError> derive_aes_key(std::span<const std::uint8_t> passphrase,
                                                         const Salt& salt);

// ---- Keypair ----

// Key-file image layout: "CORLAKEY", version 1, 16-byte salt, 12-byte nonce, then the
// AES-256-GCM ciphertext of the seed and its 16-byte tag (85 bytes when written here).
inline constexpr std::size_t kImagenCabecera = 37;
inline constexpr std::size_t kImagenLongitud = 85;

class Keypair {
 public:
  // Seed from the operating system's random source; cannot fail (aborts if the random
  // source is unusable).
  static Keypair generate();
  // The key pair of `seed` (deterministic).
  static Keypair from_seed(const Seed& seed);

  Keypair(const Keypair&) = delete;
  Keypair& operator=(const Keypair&) = delete;
  Keypair(Keypair&& o) noexcept;
  Keypair& operator=(Keypair&& o) noexcept;
  ~Keypair();

  const Did& did() const { return did_; }
  // The Ed25519 signature of `message` itself. Aborts on an internal signing failure.
  Signature sign(std::span<const std::uint8_t> message) const;

  // Seals the seed under `passphrase` with a fresh random salt and nonce.
  std::expected<codec::Bytes, KeypairCryptoError> encrypt(std::span<const std::uint8_t> passphrase) const;
  // Opens an image made by `encrypt`. Images under 37 bytes or with a wrong magic or
  // version: BadFormat; 37 to 52 bytes fail authentication (Decryption).
  static std::expected<Keypair, KeypairCryptoError> decrypt(std::span<const std::uint8_t> image,
                                                            std::span<const std::uint8_t> passphrase);

  // "Keypair { did: did:key:… }"; the seed is never shown.
  std::string debug() const;

 private:
  Keypair(void* pkey, const Did& did) : pkey_(pkey), did_(did) {}
  void* pkey_ = nullptr;  // EVP_PKEY*, owned; OpenSSL wipes the key when freeing it
  Did did_{};
};

// ---- randomness ----

// Fills `out` from the operating system's random source (getrandom); aborts with a fixed
// message when the source fails.
void bytes_aleatorios(std::span<std::uint8_t> out);

}  // namespace corla_core::identity
