#pragma once
// Who vouched for which content, and the repository's trust graph:
//   "attestations"            subject 32 ++ signer 32 -> Attestation (128 raw bytes)
//   "retractions"             subject 32 ++ signer 32 -> Retraction (128 raw bytes)
//   "attestation_timestamps"  subject 32 ++ signer 32 -> first time stamp, u64 LE 8 bytes
//   "trust"                   "graph" -> TrustGraph
// Records are verified before they are written, never again on reading; a trust graph
// read back re-checks its own records (see fiduro_graph::TrustGraph).
// Threads: cheap handles, safe from any thread as their trees are. `put` of a time stamp
// is a read then a separate insert.
//
// Sections: attestations / retractions / time stamps / trust graph.

#include <memory>
#include <optional>
#include <vector>

#include "corla_core/attestation.hpp"
#include "corla_core/retraction.hpp"
#include "corla_store/arbol_kardo.hpp"
#include "fiduro_graph/trust_graph.hpp"

namespace corla_store {

using Hash32 = std::array<std::uint8_t, 32>;

namespace attestation_store {
class KardoAttestationStore {
 public:
  explicit KardoAttestationStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // Verifies (Attestation error, nothing written), then writes, replacing the same signer's.
  error::Resultado<void> add(const corla_core::attestation::Attestation& a) const;
  // In signer key order; a truncated value fails the call with Codec.
  error::Resultado<std::vector<corla_core::attestation::Attestation>> get(const corla_core::cas::ContentHash& s) const;
  error::Resultado<std::vector<corla_core::identity::Did>> authors_of(const corla_core::cas::ContentHash& s) const;
  kardo::tree::Iter iter() const { return a_->iter(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace attestation_store

namespace retraction_store {
class KardoRetractionStore {
 public:
  explicit KardoRetractionStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  error::Resultado<void> add(const corla_core::retraction::Retraction& r) const;
  error::Resultado<std::vector<corla_core::retraction::Retraction>> get(const corla_core::cas::ContentHash& s) const;
  error::Resultado<bool> contains(const corla_core::cas::ContentHash& s, const corla_core::identity::Did& signer) const;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace retraction_store

namespace timestamp_store {
class KardoTimestampStore {
 public:
  explicit KardoTimestampStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // A value not 8 bytes long: HashMismatch.
  error::Resultado<std::optional<std::uint64_t>> get(const corla_core::cas::ContentHash& s,
                                                     const corla_core::identity::Did& signer) const;
  // Records the time stamp unless one (of any length) is already stored.
  error::Resultado<void> put(const corla_core::cas::ContentHash& s, const corla_core::identity::Did& signer,
                             std::uint64_t t) const;
  error::Resultado<void> flush() const { return a_->flush(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace timestamp_store

namespace trust_store {
class KardoTrustStore {
 public:
  explicit KardoTrustStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // The graph under "graph" (re-checked on decoding), or an empty one when absent; a value
  // that does not decode: Codec.
  error::Resultado<fiduro_graph::TrustGraph> load() const;
  error::Resultado<void> save(const fiduro_graph::TrustGraph& g) const;
  bool is_empty() const { return a_->is_empty(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace trust_store

}  // namespace corla_store
