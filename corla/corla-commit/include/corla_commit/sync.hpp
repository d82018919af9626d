#pragma once
// Exchanging history with another replica: the envelope `SobreCommit` and the buffer
// `FusionadorCommits` that holds received commits until their parents are known, says
// which parents to ask for, and moves every commit whose parents have arrived into a
// graph. No I/O: sending and receiving envelopes belong to the caller.
// Threads: plain values, one owner at a time.

#include <cstddef>
#include <deque>
#include <expected>
#include <variant>
#include <vector>

#include "corla_commit/commit.hpp"
#include "corla_commit/error.hpp"
#include "corla_commit/grafo.hpp"

namespace corla_commit::sync {

using commit::CommitFirmado;
using commit::Id;
using grafo::GrafoCommits;

// Envelope variants, encoded as the variant index (varint) then the payload; the index
// order is part of the exchange and must match on both peers.
struct SobreCommit {
  struct Commit {  // 0: one signed commit
    CommitFirmado commit;
    bool operator==(const Commit&) const = default;
  };
  struct PedirPadres {  // 1: the parents the sender lacks (varint count, 32 bytes each)
    std::vector<Id> ids;
    bool operator==(const PedirPadres&) const = default;
  };
  struct Cabezas {  // 2: the sender's heads; never built here, kept for the peers' order
    std::vector<Id> ids;
    bool operator==(const Cabezas&) const = default;
  };
  std::variant<Commit, PedirPadres, Cabezas> v;

  bool operator==(const SobreCommit&) const = default;
  codec::Bytes serializar() const;
  // Any decoding failure (including an unknown index) is Deserializacion; the commit's
  // seal is not checked here (the buffer checks it on intake). Trailing bytes ignored.
  static std::expected<SobreCommit, ErrorCommit> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const SobreCommit& s);
codec::Status decode(codec::Reader& r, SobreCommit& s);

class FusionadorCommits {
 public:
  // Enough for a long history arriving out of order; a peer cannot grow it further.
  static constexpr std::size_t kCapacidadPorDefecto = 1u << 16;

  explicit FusionadorCommits(std::size_t capacidad = kCapacidadPorDefecto)
      : capacidad_(capacidad == 0 ? 1 : capacidad) {}

  // Intake of a commit received from another replica. A commit whose seal does not verify
  // (`CommitFirmado::verificar_sello`) is refused: false, nothing kept. Otherwise it is
  // appended; when the buffer already holds `capacidad` commits the oldest is dropped
  // first (it can be received again once its parents are known).
  bool recibir(CommitFirmado c);

  // The pending commits in arrival order (copies of one commit may repeat).
  const std::deque<CommitFirmado>& pendientes() const { return pendientes_; }
  std::size_t capacidad() const { return capacidad_; }

  // Parent ids that are neither in `g` nor pending here, ascending, without repeats.
  std::vector<Id> padres_faltantes(const GrafoCommits& g) const;
  // Empty, or one PedirPadres with `padres_faltantes`.
  std::vector<SobreCommit> pedir_padres(const GrafoCommits& g) const;
  // Repeated passes moving every commit whose parents are in `g` into it (see
  // `grafo::drenar_pasadas`): the ids added or already present, each once, in order of
  // addition; refused commits (version other than 1) leave the buffer unreported.
  std::vector<Id> drenar(GrafoCommits& g);

 private:
  std::size_t capacidad_;
  std::deque<CommitFirmado> pendientes_;
};

}  // namespace corla_commit::sync
