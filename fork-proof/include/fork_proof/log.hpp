#pragma once
// Append-only logs whose every entry is signed by one Ed25519 key and chained to its
// predecessor by a BLAKE3 digest; the writer that appends to them; and the self-contained
// proof that a signer equivocated (two different entries at one position on one
// predecessor).
//
// Trust: `LogFirmado::verificar*` and `ForkProof::verificar` are self-certifying: they
// check signatures against the key the value itself carries. They say the log is
// consistent, not who wrote it; a caller that decides trust compares `clave` with a
// pinned key (`verificar_con_clave`).
//
// Seeds: the library stores no seed. Product code takes a seed from a key file or from
// `semilla_aleatoria` (ed25519.hpp); fixed seeds belong in tests.
// Threads: plain values; one thread at a time per writer.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "format/codec.hpp"
#include "fork_proof/ed25519.hpp"

namespace fork_proof {

using Hash = std::array<std::uint8_t, 32>;

// The zero root: the predecessor of the first entry of a log that names no other root.
inline constexpr Hash kRaizCero{};

struct EntradaFirmada {
  codec::Bytes carga;  // the payload, owned
  std::uint64_t seq = 0;
  Hash prev{};
  Firma firma{};

  bool operator==(const EntradaFirmada&) const = default;

  // BLAKE3 of seq (8 bytes little-endian), prev and carga: what is signed and chained.
  static Hash resumen(std::uint64_t seq, const Hash& prev, std::span<const std::uint8_t> carga);
  Hash hash() const { return resumen(seq, prev, carga); }
  // True when `firma` is a valid signature by `clave` over this entry's digest.
  bool verificar_firma(const Clave& clave) const;
};

// Why a log fails verification; the index (0, 1, 2) is carried by callers' own errors.
enum class ErrorLog : std::uint8_t { SecuenciaIncorrecta = 0, EnlaceRoto = 1, FirmaInvalida = 2 };

struct LogFirmado {
  std::vector<EntradaFirmada> entradas;
  Clave clave{};  // the signer's key, as the log claims it

  bool operator==(const LogFirmado&) const = default;

  // Checks every entry in order from `raiz` (seq = index, prev chains, signature under
  // `clave`); reports the first failure. Self-certifying: see the file comment.
  std::expected<void, ErrorLog> verificar_desde(const Hash& raiz) const;
  std::expected<void, ErrorLog> verificar() const { return verificar_desde(kRaizCero); }
  // As `verificar_desde`, and `clave` must be the pinned key (else FirmaInvalida).
  std::expected<void, ErrorLog> verificar_con_clave(const Clave& esperada, const Hash& raiz) const;
  // Digest of the last entry; 32 zero bytes when the log is empty.
  Hash cabeza() const;
};

// The Ed25519 seed the `desde_semilla*` and `reanudar*` constructors use: BLAKE3 of
// `semilla`, computed straight into a wiping holder; the hasher's state, which held the
// caller's seed, is wiped too.
SemillaPropia semilla_derivada(const Semilla& semilla);

// The writer of one log. Move-only (it holds the secret key).
class Escritor {
 public:
  // Seed derivation: BLAKE3(semilla) is the Ed25519 seed. Empty log, zero root.
  static Escritor desde_semilla(const Semilla& semilla);
  // The same with the given root.
  static Escritor desde_semilla_con_raiz(const Semilla& semilla, const Hash& raiz);
  // `semilla` itself is the Ed25519 seed; nothing for the all-zero seed. A log written this
  // way cannot be resumed through `reanudar*`, which always derive through BLAKE3.
  static std::optional<Escritor> desde_semilla_estandar_con_raiz(const Semilla& semilla, const Hash& raiz);
  // Resumes writing `log`: nothing (the log is released) when the key derived from the
  // seed is not the log's key or the log does not verify from `raiz`.
  static std::optional<Escritor> reanudar_desde(const Semilla& semilla, LogFirmado log, const Hash& raiz);
  static std::optional<Escritor> reanudar(const Semilla& semilla, LogFirmado log) {
    return reanudar_desde(semilla, std::move(log), kRaizCero);
  }

  // Appends one signed entry (seq = count, prev = head). Cannot fail.
  void anexar(codec::Bytes carga);
  // Digest of the last entry, or the root when nothing was appended.
  Hash cabeza() const;
  // Signature of `mensaje` as it is (not hashed first) with the writer's key.
  Firma firmar_mensaje(std::span<const std::uint8_t> mensaje) const { return par_.firmar(mensaje); }
  const Clave& clave() const { return par_.publica(); }
  const Hash& raiz() const { return raiz_; }

  // The log being written; callers read it to publish or verify it. Editing it by hand
  // breaks the chain, which the next verification reports.
  LogFirmado log;

 private:
  Escritor(ParClaves par, const Hash& raiz);
  ParClaves par_;
  Hash raiz_{};
};

struct ForkProof {
  EntradaFirmada primera;
  EntradaFirmada segunda;
  Clave clave{};
  std::uint64_t seq = 0;
  Hash prev{};

  bool operator==(const ForkProof&) const = default;

  // True when both entries sit at (seq, prev), differ, and both verify under `clave`.
  // Self-certifying: whether `clave` matters to the caller is the caller's check.
  bool verificar() const;
};

// The first position where two logs of the same key differ on a shared predecessor, as a
// proof; nothing for different keys, a prefix, or a first difference on different
// predecessors. Neither log is verified here.
std::optional<ForkProof> detectar_fork(const LogFirmado& a, const LogFirmado& b);

}  // namespace fork_proof
