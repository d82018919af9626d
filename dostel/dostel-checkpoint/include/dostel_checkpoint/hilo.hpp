#pragma once
// The checkpoint thread: a signed hash-chained log whose every entry payload is one encoded
// record, a checkpoint (the anchor of a digest with its predecessor of the same kind, time
// and author) or a proposal with an optional verdict; and the conversion of checkpoints to
// and from events of class checkpoint.
//
// Trust: `leer_hilo` verifies the thread against the key the log carries
// (self-certifying); a caller that decides trust uses `leer_hilo_de` with a pinned key.
// Threads: plain values and pure functions; the caller owns the writer and the log.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dostel_core/evento.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"
#include "fork_proof/log.hpp"

namespace dostel_checkpoint {

using format::Texto;
using Hash = std::array<std::uint8_t, 32>;

// Who made a checkpoint. Variant index 0 Humano, 1 Ia.
struct Humano { bool operator==(const Humano&) const = default; };
struct Ia { Texto modelo; bool operator==(const Ia&) const = default; };
using Autor = std::variant<Humano, Ia>;
// "humano", or "ia:" followed by the model.
std::string slug(const Autor& a);

struct Checkpoint {
  Texto app;    // the application that anchors ("fasco" for change batches)
  Texto tipo;   // the kind anchored ("tanda")
  Texto linea;  // human line of the anchored thing
  Hash raiz{};  // digest of the anchored thing
  std::optional<Hash> previo;  // raiz of the previous checkpoint of the same app and tipo
  std::uint64_t ts = 0;        // microseconds since 1970-01-01 UTC
  Autor autor;

  bool operator==(const Checkpoint&) const = default;

  // Event of class checkpoint: origen = app, titulo = linea, Estado with the hex digests.
  // The author is not carried.
  dostel_core::Evento a_evento() const;
  // Nothing unless the event is a checkpoint with an Estado payload whose digests are 64
  // hex digits (either case). The author becomes Humano.
  static std::optional<Checkpoint> desde_evento(const dostel_core::Evento& e);
};

struct Veredicto {
  std::uint32_t codigo = 0;
  std::vector<std::uint64_t> valores;
  bool operator==(const Veredicto&) const = default;
};

struct Propuesta {
  Hash hash_a{};
  Hash hash_b{};
  Texto texto_a;
  Texto texto_b;
  std::optional<Veredicto> veredicto;
  std::uint64_t numero = 0;
  bool operator==(const Propuesta&) const = default;
};

// One record of the thread; alternative index = variant index (0 Checkpoint, 1 Propuesta).
using Registro = std::variant<Checkpoint, Propuesta>;

// The record's encoding. Cannot fail: every text is validated UTF-8.
codec::Bytes canonizar(const Registro& r);
// One record from the start of `bytes`; trailing bytes ignored.
std::expected<Registro, codec::Error> desde_carga(codec::ByteView bytes);

// Why a thread cannot be read.
struct ErrorHilo {
  enum class Tipo : std::uint8_t { Log, RegistroIlegible, ClaveAjena };
  Tipo tipo = Tipo::Log;
  fork_proof::ErrorLog log{};  // Log only: the verification failure
  std::size_t entrada = 0;     // RegistroIlegible only: index of the entry
  bool operator==(const ErrorHilo&) const = default;
};

// Appends the record's encoding to the writer's log.
void registrar(fork_proof::Escritor& escritor, const Registro& r);
// Verifies the log from the zero root under its own key, then decodes every entry.
std::expected<std::vector<Registro>, ErrorHilo> leer_hilo(const fork_proof::LogFirmado& log);
// As leer_hilo, and the log's key must be `clave` (else ClaveAjena, nothing decoded).
std::expected<std::vector<Registro>, ErrorHilo> leer_hilo_de(const fork_proof::LogFirmado& log,
                                                             const fork_proof::Clave& clave);
// The checkpoints of the thread as events, in order; proposals are skipped.
std::expected<std::vector<dostel_core::Evento>, ErrorHilo> eventos_del_hilo(const fork_proof::LogFirmado& log);

// 64 lower-case hex digits.
std::string hex(const Hash& h);
// 64 hex digits (either case) to 32 bytes; nothing for any other length or character.
std::optional<Hash> de_hex(std::string_view s);

}  // namespace dostel_checkpoint
