#pragma once
// Sovereign counters: a running total only its owner can advance, kept as a signed log of
// 48-byte advance records per epoch, each epoch closed by a signed seal that anchors the
// next; and the checks anyone holding seals or a log can run.
// Threads: plain values; one thread at a time per counter.

#include <cstdint>
#include <optional>
#include <span>

#include "format/sello.hpp"
#include "fork_proof/log.hpp"

namespace fork_proof::monotonico {

using format::tipos::SelloEpoca;

// BLAKE3 of the 85-byte genesis: "fork-proof::cuenta-soberana:genesis", u16 1, epoca,
// base (u64 little-endian each), ancla.
Hash raiz_cuenta(std::uint64_t epoca, std::uint64_t base, const Hash& ancla);
inline constexpr std::size_t kGenesisLongitud = 85;

// One advance: the payload of every entry of a counter's log.
struct Avance {
  std::uint64_t epoca = 0;
  std::uint64_t monto = 0;
  Hash motivo{};  // reason digest; zero when none is given

  bool operator==(const Avance&) const = default;

  // epoca, monto (u64 little-endian), motivo: exactly 48 bytes.
  codec::Bytes a_carga() const;
  // Nothing unless `carga` is exactly 48 bytes.
  static std::optional<Avance> de_carga(std::span<const std::uint8_t> carga);
};
inline constexpr std::size_t kAvanceLongitud = 48;

class CuentaSoberana {
 public:
  // Epoch `epoca` from zero, no anchor. The seed goes through BLAKE3 as in
  // Escritor::desde_semilla_con_raiz; it comes from a key file or the system's random.
  static CuentaSoberana nueva(const Semilla& semilla, std::uint64_t epoca);
  // Restart at a known epoch and total without a previous seal.
  static CuentaSoberana reanudar(const Semilla& semilla, std::uint64_t epoca, std::uint64_t base);
  // Open the epoch after a seal: base = the sealed total, ancla = hash of that seal.
  static CuentaSoberana reanudar_tras(const Semilla& semilla, std::uint64_t epoca, std::uint64_t base,
                                      const Hash& ancla);

  // Appends an advance (zero reason) and adds `monto`, holding the total at 2^64 - 1.
  void gastar(std::uint64_t monto) { gastar_por(Hash{}, monto); }
  void gastar_por(const Hash& motivo, std::uint64_t monto);
  // The signed seal of the current state; does not change the counter.
  SelloEpoca sellar() const;

  std::uint64_t total() const { return total_; }
  std::uint64_t epoca() const { return epoca_; }
  std::uint64_t base() const { return base_; }
  const Hash& ancla() const { return ancla_; }
  const Escritor& escritor() const { return escritor_; }

 private:
  CuentaSoberana(Escritor e, std::uint64_t epoca, std::uint64_t base, const Hash& ancla);
  Escritor escritor_;
  std::uint64_t total_ = 0;
  std::uint64_t epoca_ = 0;
  std::uint64_t base_ = 0;
  Hash ancla_{};
};

// The seal's signature verifies under its own key (self-certifying: compare `clave` with a
// pinned key, as `sello_concuerda` and `cotejar_sello` do).
bool verificar_sello(const SelloEpoca& sello);
// Key, epoch and total equal the given ones (tested first), and the signature verifies.
bool sello_concuerda(const SelloEpoca& sello, std::uint64_t epoca, std::uint64_t total, const Clave& clave);

// Result of comparing an older seal with a newer one; variant order is fixed.
struct Cotejo {
  enum class Tipo : std::uint8_t { ClaveAjena, FirmaInvalida, Consistente, Retroceso, Bifurcacion, AnclaRota };
  Tipo tipo = Tipo::Consistente;
  std::uint64_t antes = 0;    // Retroceso only: the older value
  std::uint64_t despues = 0;  // Retroceso only: the newer value
  bool operator==(const Cotejo&) const = default;
};
// Within one epoch, equal counts must carry equal heads and equal totals (else Bifurcacion).
Cotejo cotejar_sello(const SelloEpoca& anterior, const SelloEpoca& siguiente, const Clave& clave);

// base plus every amount of the epoch's log; nothing when the log does not verify from
// the epoch's genesis root, a payload is not a 48-byte advance of that epoch, or the sum
// overflows.
std::optional<std::uint64_t> reconstruir_gasto(const LogFirmado& log, std::uint64_t epoca, std::uint64_t base,
                                               const Hash& ancla);

}  // namespace fork_proof::monotonico
