#pragma once
// The trust graph: registered identities, attestations, revocations, key rotations and
// retractions gathered in one value, answering "who corroborates this claim", "is this
// key revoked or rotated at time t" and "whom do I trust at time t".
//
// Records are checked when they are added. A graph decoded from storage keeps every
// record it holds, but re-checks each one: records that fail stay stored (and are written
// back) yet are left out of every answer, and `rechazados` counts them.
// Queries are linear scans in insertion order. Times are u64 in one caller-chosen unit.
// Threads: a plain value; one writer at a time.
//
// Sections: policy and corroboration / graph / fork-proven revocation / encoding.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "fiduro_core/lifecycle.hpp"
#include "fork_proof/log.hpp"

namespace fiduro_graph {

using fiduro_core::FiduroError;
using fiduro_core::attest::Attestation;
using fiduro_core::identity::Identity;
using fiduro_core::identity::IdentityId;
using fiduro_core::identity::IdentityKind;
using fiduro_core::lifecycle::KeyRotation;
using fiduro_core::lifecycle::Retractacion;
using fiduro_core::lifecycle::Revocation;
using fiduro_core::multisig::MultiSigError;

// ---- policy and corroboration ----

// Issuers joined by a checked key rotation (signed by both keys) are one party: they count
// once, listed under the first of their keys to appear.
struct Corroboration {
  std::vector<IdentityId> attesters;  // one issuer per distinct party, first appearance first
  bool self_attested = false;         // the subject's own party attested

  bool operator==(const Corroboration&) const = default;
  // attesters, minus 1 when the subject attested itself.
  std::size_t corroborators() const { return attesters.size() - (self_attested && !attesters.empty() ? 1 : 0); }
};

struct TrustPolicy {
  std::optional<std::uint64_t> max_age = std::nullopt;
  std::optional<IdentityKind> required_kind = std::nullopt;
  std::size_t min_of_kind = 0;
  std::size_t threshold = 0;

  bool operator==(const TrustPolicy&) const = default;
  // 1 when threshold is 0, else min(threshold, corroborators) / threshold in f32.
  float grado(const Corroboration& c) const;
};

// How many stored records failed their re-check (they are kept but not used).
struct Rechazados {
  std::size_t attestations = 0;
  std::size_t revocations = 0;
  std::size_t rotations = 0;
  std::size_t retractaciones = 0;
  bool operator==(const Rechazados&) const = default;
  std::size_t total() const { return attestations + revocations + rotations + retractaciones; }
};

// ---- graph ----

class TrustGraph {
 public:
  TrustGraph() = default;

  // Inserts under BLAKE3 of the key, replacing; nothing is verified.
  void register_identity(Identity identity);
  // (was registered, attestations removed): drops the identity and every attestation it
  // issued or that is about it (rejected ones leave `rechazados`); lifecycle records stay.
  //
  // Each adding operation below appends a record that passes its check unless an equal one
  // is stored; an equal stored copy left out on reading is taken in instead (and leaves
  // `rechazados`). A record that fails changes nothing.
  std::pair<bool, std::size_t> remove_identity(const IdentityId& id);
  // Attestation::verify, then appended unless an equal one is present.
  std::expected<void, FiduroError> add_attestation(Attestation a);
  // Revocation::verify with the count and accepted list. A required count of 0 is taken as
  // 1: a revocation enters only with at least one valid accepted signer.
  std::expected<void, MultiSigError> add_revocation(Revocation r, std::size_t requeridos,
                                                    std::span<const IdentityId> aceptados);
  // Self-consistent revocations only (every signature valid, at least one); else FirmaInvalida.
  std::expected<void, FiduroError> ingest_revocation(Revocation r);
  std::expected<void, FiduroError> add_rotation(KeyRotation r);
  // Retractacion::verify; AtestadorNoCorresponde when the named attestation is present
  // (and passed its check) with another issuer. A retraction may arrive before its
  // attestation.
  std::expected<void, FiduroError> add_retractacion(Retractacion r);

  std::optional<Identity> identity(const IdentityId& id) const;
  const std::map<IdentityId, Identity>& identities() const { return identities_; }

  std::vector<Attestation> evidence_for(const IdentityId& subject, std::string_view kind, std::string_view value) const;
  std::vector<Attestation> evidence_for_at(const IdentityId& subject, std::string_view kind, std::string_view value,
                                           std::uint64_t t) const;
  std::vector<Attestation> attestations_by(const IdentityId& id) const;
  std::vector<Attestation> attestations_about(const IdentityId& id) const;
  std::vector<Attestation> palabra_vigente_de(const IdentityId& id) const;
  bool esta_retirada(const Attestation& a) const;
  bool is_revoked_at(const IdentityId& id, std::uint64_t t) const;

  Corroboration corroboration(const IdentityId& subject, std::string_view kind, std::string_view value) const;
  Corroboration corroboration_at(const IdentityId& subject, std::string_view kind, std::string_view value,
                                 std::uint64_t t) const;
  Corroboration corroboration_of_at(const IdentityId& subject, std::uint64_t t) const;
  bool is_accepted(const IdentityId& subject, std::string_view kind, std::string_view value,
                   const TrustPolicy& p) const;
  bool is_accepted_at(const IdentityId& subject, std::string_view kind, std::string_view value, const TrustPolicy& p,
                      std::uint64_t t) const;
  // (count of distinct parties among the trusted, unrevoked, unretracted issuers, threshold,
  // count ≥ threshold).
  std::tuple<std::size_t, std::size_t, bool> le_creo(const IdentityId& subject, std::string_view kind,
                                                     std::string_view value, std::span<const IdentityId> trusted,
                                                     std::size_t threshold, std::uint64_t t) const;
  // The key standing for `id` at t after rotations (at most 1,023 followed) and revocations.
  std::optional<IdentityId> current_key_at(const IdentityId& id, std::uint64_t t) const;
  // The guardians `id` named in its own "guardian" attestations (64 hex digits each), first
  // appearance first. Retractions are not consulted: whoever holds a stolen key could
  // otherwise withdraw the designation of the guardian who revoked it, and stand again.
  std::vector<IdentityId> guardians_of(const IdentityId& id) const;

  // Public key -> the key standing for its party, for every key a checked rotation joins
  // to another (a key in none is absent: its own party). Lets counts kept outside the
  // graph, such as reviews of the forge, take a rotated signer once.
  std::map<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>> partes_por_clave() const;

  // Every stored record, accepted or not, in insertion order (what is encoded).
  std::vector<Attestation> attestations() const;
  std::vector<Revocation> revocations() const;
  std::vector<KeyRotation> rotations() const;
  std::vector<Retractacion> retractaciones() const;
  const Rechazados& rechazados() const { return rechazados_; }

  bool operator==(const TrustGraph&) const = default;

  // Re-checks every record (as a decoded graph does): at least one valid signer for
  // revocations (entries that fail are ignored, as when adding), the adding checks for the
  // rest. A record that entered through an adding check passes it again.
  void revalidar();

  // The rule a revocation entered under (who may sign it, how many) is not stored, so a
  // graph read back holds any revocation someone signed. A caller re-applies its rule
  // here: every standing revocation without `requeridos` (0 taken as 1) distinct valid
  // signers among `aceptados(target id)` is left out of every answer and counted in
  // `rechazados`, yet stays stored. A signer other than the target counts only if its own
  // key is not revoked, by a revocation that stands, at the `effective_from` of the one it
  // signed: a revoked guardian's word is void. Revocations that silence each other in a
  // circle all stand. Call it after decoding (or `revalidar`, which resets it);
  // `aceptados` may read the graph (e.g. `guardians_of`).
  void exigir_revocadores(std::size_t requeridos,
                          const std::function<std::vector<IdentityId>(const IdentityId&)>& aceptados);

 private:
  template <class T>
  struct Entrada {
    T r;
    bool ok = true;
    bool operator==(const Entrada&) const = default;
  };
  friend void encode(codec::Writer& w, const TrustGraph& g);
  friend codec::Status decode(codec::Reader& r, TrustGraph& g);

  bool retirada_por(const std::array<std::uint8_t, 32>& h, const IdentityId& issuer) const;
  // Key id -> the least id of the keys checked rotations join to it (keys in none absent).
  std::map<IdentityId, IdentityId> partes() const;
  bool comprometida_en(const IdentityId& id, std::uint64_t t) const;

  std::map<IdentityId, Identity> identities_;
  std::vector<Entrada<Attestation>> attestations_;
  std::vector<Entrada<Revocation>> revocations_;
  std::vector<Entrada<KeyRotation>> rotations_;
  std::vector<Entrada<Retractacion>> retractaciones_;
  Rechazados rechazados_;
};

// ---- fork-proven revocation ----

namespace forkproof {

// A compromise revocation resting on proof that the key signed two conflicting entries.
struct RevocacionPorBifurcacion {
  Revocation revocacion;
  fork_proof::ForkProof prueba;

  // In order: the proof verifies; the reason is Comprometida; the target is the proof's
  // key; Revocation::verify with the count (0 taken as 1) and the accepted list succeeds.
  bool verificar(std::size_t requeridos, std::span<const IdentityId> aceptados) const;
  IdentityId objetivo() const { return revocacion.target_id(); }
};

}  // namespace forkproof

// ---- encoding ----

// Identity count, (id, identity) per entry, then the four lists as count + records. Every
// stored record is written, including those that failed their re-check.
void encode(codec::Writer& w, const TrustGraph& g);
// The lists as stored (nothing deduplicated), a later identity entry replacing an earlier
// one; then every record is re-checked (`revalidar`). An identity stored under an id that
// is not BLAKE3 of its key is DeCustom.
codec::Status decode(codec::Reader& r, TrustGraph& g);

}  // namespace fiduro_graph
