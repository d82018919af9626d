#pragma once
// Anchoring a change batch in the signed checkpoint thread: each batch's checkpoint
// ("fasco"/"tanda") names the digest of the batch anchored before it, so the order and
// content of recorded batches can be proven later.
// Threads: one thread at a time per writer.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "dostel_checkpoint/hilo.hpp"
#include "fasco_core/tanda.hpp"
#include "fork_proof/log.hpp"

namespace fasco_core {

// What anchoring did: the batch's digest, and why the previous anchor could not be
// looked up when the writer's thread was unreadable.
struct Anclaje {
  format::blake3::Digest raiz{};
  std::optional<dostel_checkpoint::ErrorHilo> hilo_ilegible;
};

// Appends the batch's checkpoint to the writer's thread and returns the batch's `raiz`.
// Cannot fail: when the thread cannot be read, `previo` is left absent and the checkpoint
// is still appended (the batch must be anchored whatever the thread's state). The line is
// `linea_humana`, with any bytes that are not UTF-8 shown as U+FFFD; `ts` becomes
// microseconds, held at the largest u64.
format::blake3::Digest anclar_tanda(fork_proof::Escritor& escritor, const Tanda& tanda,
                                    dostel_checkpoint::Autor autor);
// The same, also reporting an unreadable thread.
Anclaje anclar_tanda_informando(fork_proof::Escritor& escritor, const Tanda& tanda, dostel_checkpoint::Autor autor);

// Why a list of batches is not, in order and content, what a thread anchored. `tanda` is
// the index in the list (for Cuenta: the length of the shorter side).
struct ErrorAnclas {
  enum class Tipo : std::uint8_t {
    Hilo,          // the thread does not read under the pinned key (see `hilo`)
    PrevioRoto,    // the checkpoint at `tanda` does not name the batch anchored before it
    RaizDistinta,  // the batch at `tanda` is not the one anchored at that place
    Cuenta,        // the thread anchors another number of batches than the list holds
  };
  Tipo tipo = Tipo::Hilo;
  std::optional<dostel_checkpoint::ErrorHilo> hilo;
  std::size_t tanda = 0;
  bool operator==(const ErrorAnclas&) const = default;
};

// Proves that `tandas` are exactly the batches the thread of `clave` anchored ("fasco" /
// "tanda" checkpoints, other records skipped), in that order: the thread reads under the
// pinned key, each checkpoint names the digest of the one before it (the first names
// none), and each batch's `raiz` is its checkpoint's. Checks in that order; pure.
std::expected<void, ErrorAnclas> comprobar_anclas(const fork_proof::LogFirmado& hilo, const fork_proof::Clave& clave,
                                                  std::span<const Tanda> tandas);

}  // namespace fasco_core
