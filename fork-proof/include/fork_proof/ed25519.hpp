#pragma once
// Ed25519 (RFC 8032) for the signed logs: a key pair held inside the crypto library, and
// plain signature checks. The secret seed never leaves the pair and is wiped on release.
// Threads: `ParClaves` may be shared read-only between threads; the free functions are pure.

#include <array>
#include <cstdint>
#include <span>

namespace fork_proof {

using Clave = std::array<std::uint8_t, 32>;    // Ed25519 public key
using Firma = std::array<std::uint8_t, 64>;    // Ed25519 signature (R then S)
using Semilla = std::array<std::uint8_t, 32>;  // Ed25519 seed (the secret)

// Overwrites `bytes` with zeros in a way the compiler cannot drop (OPENSSL_cleanse).
void limpiar(std::span<std::uint8_t> bytes);

// A seed this library drew or derived itself, held only here: wiped with `limpiar` when
// destroyed, and a moved-from one is wiped at once. Move-only; callers read it by
// reference through `bytes()` and never copy it into a plain array of their own.
class SemillaPropia {
 public:
  SemillaPropia() = default;
  SemillaPropia(const SemillaPropia&) = delete;
  SemillaPropia& operator=(const SemillaPropia&) = delete;
  SemillaPropia(SemillaPropia&& o) noexcept;
  SemillaPropia& operator=(SemillaPropia&& o) noexcept;
  ~SemillaPropia();

  const Semilla& bytes() const { return b_; }
  Semilla& bytes() { return b_; }

 private:
  Semilla b_{};
};

// An Ed25519 key pair made from a 32-byte seed. Move-only.
class ParClaves {
 public:
  // The pair of `semilla` used directly as the RFC 8032 seed (deterministic).
  static ParClaves de_semilla(const Semilla& semilla);

  ParClaves(const ParClaves&) = delete;
  ParClaves& operator=(const ParClaves&) = delete;
  ParClaves(ParClaves&& o) noexcept;
  ParClaves& operator=(ParClaves&& o) noexcept;
  ~ParClaves();

  const Clave& publica() const { return publica_; }
  // Deterministic signature of `mensaje` itself (not hashed first). An internal failure of
  // the crypto library is not a result: it aborts with a fixed message naming the call.
  Firma firmar(std::span<const std::uint8_t> mensaje) const;

 private:
  ParClaves(void* pkey, const Clave& publica) : pkey_(pkey), publica_(publica) {}
  void* pkey_ = nullptr;  // EVP_PKEY*, owned
  Clave publica_{};
};

// True when `firma` is a valid signature by `clave` over `mensaje`; false when the key is
// not a usable point, the signature is malformed or the check fails. Never aborts.
bool verificar_firma(const Clave& clave, std::span<const std::uint8_t> mensaje, const Firma& firma);

// 32 bytes from the operating system's random source, for product code that needs a fresh
// seed (the other source is a key file), wiped when released. Aborts with a fixed message
// if the source fails.
SemillaPropia semilla_aleatoria();

// Aborts the program with "fork_proof: fallo interno en <operacion>"; for violated
// invariants and failures that cannot be answered with a value.
[[noreturn]] void fallo_interno(const char* operacion);

}  // namespace fork_proof
