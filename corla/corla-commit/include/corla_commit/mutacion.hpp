#pragma once
// Commit-rewrite records: "commit `antes` was rewritten into `despues`", carried signed
// (the author's Ed25519 signature of a domain-tagged copy of the record's canonical
// bytes, made by `sellar` and checked by `verificar` on intake from peers), and the graph of
// rewrites that answers obsolescence, the origin of a line of rewrites (the change's stable
// id), its current visible versions and whether it diverged.
// Threads: plain values.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "corla_commit/error.hpp"
#include "format/cable.hpp"
#include "format/codec.hpp"

namespace corla_core::identity {
class Keypair;
}

namespace corla_commit::mutacion {

using Id = format::cable::Hash;

// Fields in encoding order.
struct Mutacion {
  std::uint32_t version = 1;
  std::array<std::uint8_t, 32> autor{};
  Id antes{};    // the rewritten (now obsolete) commit
  Id despues{};  // the commit that replaces it
  std::uint64_t marca_tiempo = 0;

  bool operator==(const Mutacion&) const = default;
  codec::Bytes bytes_canonicos() const;
  Id id() const;  // BLAKE3 of the canonical bytes
};

// What `firma` signs: this tag, then `Mutacion::bytes_canonicos`. The tag keeps the
// signature from being replayed as any other record's signature by the same key.
inline constexpr std::string_view kDominioFirma = "corla-commit/mutacion/v1";
codec::Bytes mensaje_firmado(const Mutacion& m);

struct MutacionFirmada {
  Mutacion mutacion;
  std::array<std::uint8_t, 64> firma{};

  // Sets `autor` to the key pair's public key, then signs `mensaje_firmado`.
  static MutacionFirmada sellar(Mutacion m, const corla_core::identity::Keypair& kp);
  // True when `firma` is `autor`'s valid signature of `mensaje_firmado`.
  bool verificar() const;

  bool operator==(const MutacionFirmada&) const = default;
  Id id() const { return mutacion.id(); }  // the signature is not part of the id
  codec::Bytes serializar() const;
  // Any failure: Deserializacion; trailing bytes ignored; nothing is verified.
  static std::expected<MutacionFirmada, ErrorCommit> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const Mutacion& m);
codec::Status decode(codec::Reader& r, Mutacion& m);
void encode(codec::Writer& w, const MutacionFirmada& m);
codec::Status decode(codec::Reader& r, MutacionFirmada& m);

class GrafoMutaciones {
 public:
  static GrafoMutaciones desde(std::vector<MutacionFirmada> ms);
  // A known id replaces the stored record (only the signature can differ); a new one also
  // records its two edges.
  void agregar(MutacionFirmada m);
  // Intake from another replica: `agregar` only when `verificar` holds; false (nothing
  // changed) otherwise. Records loaded from the local store go through `agregar`.
  bool recibir(MutacionFirmada m);
  bool contiene(const Id& mutacion) const { return mutaciones_.contains(mutacion); }
  bool es_obsoleto(const Id& commit) const;
  std::vector<Id> sucesores_de(const Id& commit) const;     // ascending
  std::vector<Id> predecesores_de(const Id& commit) const;  // ascending
  // Walks back through the smallest predecessor, at most (mutations + 1) steps.
  Id origen(const Id& commit) const;
  Id change_id(const Id& commit) const { return origen(commit); }
  // The commits without successors reached from the origin, ascending.
  std::vector<Id> cabezas_visibles(const Id& commit) const;
  bool diverge(const Id& commit) const { return cabezas_visibles(commit).size() > 1; }

  const std::map<Id, MutacionFirmada>& mutaciones() const { return mutaciones_; }

 private:
  std::map<Id, MutacionFirmada> mutaciones_;
  std::map<Id, std::set<Id>> sucesores_;
  std::map<Id, std::set<Id>> predecesores_;
};

}  // namespace corla_commit::mutacion
