#pragma once
// Anchoring a change batch in the signed checkpoint thread: each batch's checkpoint
// ("fasco"/"tanda") names the digest of the batch anchored before it, so the order and
// content of recorded batches can be proven later.
// Threads: one thread at a time per writer.

#include <optional>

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

}  // namespace fasco_core
