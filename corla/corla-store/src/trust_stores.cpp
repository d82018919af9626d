/*
 * Stores signed statements, first-seen times and the trust graph as encoded records. Attestations,
 * retractions and times share one key form, subject then signer, which allows both exact lookup
 * and a walk over one subject. Statements are verified on the way in; reads decode them without
 * verifying again. The graph is a single record, loaded and saved whole.
 */
#include "corla_store/trust_stores.hpp"

namespace corla_store {

using error::StoreError;

namespace {
// The subject comes first so that por_sujeto can use it as a prefix. One pair has one key, so a
// store holds at most one record per signer and subject.
codec::Bytes clave_par(const corla_core::cas::ContentHash& s, const corla_core::identity::Did& d) {
  codec::Bytes k(s.bytes.begin(), s.bytes.end());
  k.insert(k.end(), d.bytes.begin(), d.bytes.end());
  return k;
}

// Every record under the subject's prefix, in key order; a value that ends early fails all.
template <class R>
error::Resultado<std::vector<R>> por_sujeto(const arbol_kardo::ArbolKardo& a, const corla_core::cas::ContentHash& s) {
  std::vector<R> out;
  std::optional<codec::Error> mal;
  auto w = a.recorrer_prefijo(s.bytes, [&](codec::ByteView, codec::ByteView v) {
    auto r = codec::decodificar<R>(v);
    if (!r) {
      // The error is kept outside the visitor, which can only stop the walk; records already
      // gathered are then dropped.
      mal = r.error();
      return false;
    }
    out.push_back(std::move(*r));
    return true;
  });
  if (!w) return std::unexpected(std::move(w.error()));
  if (mal) return std::unexpected(StoreError::codec(*mal));
  return out;
}
}  // namespace

namespace attestation_store {
// A statement that fails verification is refused before anything is written.
error::Resultado<void> KardoAttestationStore::add(const corla_core::attestation::Attestation& a) const {
  if (!a.verify()) return std::unexpected(StoreError::attestation({}));
  return a_->insert(clave_par(a.subject, a.author), codec::codificar(a));
}
error::Resultado<std::vector<corla_core::attestation::Attestation>> KardoAttestationStore::get(
    const corla_core::cas::ContentHash& s) const {
  return por_sujeto<corla_core::attestation::Attestation>(*a_, s);
}
// Authors are read from the decoded records, not from the keys, so one record that cannot be
// decoded fails the whole list.
error::Resultado<std::vector<corla_core::identity::Did>> KardoAttestationStore::authors_of(
    const corla_core::cas::ContentHash& s) const {
  auto g = get(s);
  if (!g) return std::unexpected(std::move(g.error()));
  std::vector<corla_core::identity::Did> out;
  for (const auto& a : *g) out.push_back(a.author);
  return out;
}
}  // namespace attestation_store

namespace retraction_store {
error::Resultado<void> KardoRetractionStore::add(const corla_core::retraction::Retraction& r) const {
  if (!r.verify()) return std::unexpected(StoreError::retraction({}));
  return a_->insert(clave_par(r.subject, r.author), codec::codificar(r));
}
error::Resultado<std::vector<corla_core::retraction::Retraction>> KardoRetractionStore::get(
    const corla_core::cas::ContentHash& s) const {
  return por_sujeto<corla_core::retraction::Retraction>(*a_, s);
}
// Looks at the key alone: the record is not decoded, so this can be true where get fails.
error::Resultado<bool> KardoRetractionStore::contains(const corla_core::cas::ContentHash& s,
                                                      const corla_core::identity::Did& signer) const {
  return a_->contains(clave_par(s, signer));
}
}  // namespace retraction_store

namespace timestamp_store {
error::Resultado<std::optional<std::uint64_t>> KardoTimestampStore::get(const corla_core::cas::ContentHash& s,
                                                                        const corla_core::identity::Did& signer) const {
  auto v = a_->get(clave_par(s, signer));
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<std::uint64_t>{};
  if ((*v)->size() != 8) return std::unexpected(StoreError::hash_mismatch());
  std::uint64_t t = 0;
  // The lowest byte is stored first, so reading starts at index 7: bytes 2, 1 and six zeros give
  // 258. The alpha path times use the opposite order, so their loops cannot be swapped with these.
  for (int i = 7; i >= 0; --i) t = (t << 8) | (**v)[static_cast<std::size_t>(i)];
  return std::optional<std::uint64_t>{t};
}
// Succeeds both when it writes and when a time was already there; a caller that needs the time in
// force must read it back with get.
error::Resultado<void> KardoTimestampStore::put(const corla_core::cas::ContentHash& s,
                                                const corla_core::identity::Did& signer, std::uint64_t t) const {
  auto k = clave_par(s, signer);
  auto v = a_->get(k);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v) return {};  // the first time stamp is never replaced
  codec::Bytes b(8);
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(t >> (8 * i));
  return a_->insert(k, b);
}
}  // namespace timestamp_store

namespace trust_store {
namespace {
// The one key of this tree, shared by load and save; changing it would make load return an empty
// graph for data saved earlier.
codec::ByteView kGraph() {
  static constexpr std::string_view k = "graph";
  return {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()};
}
}  // namespace
// No record gives an empty graph, while a record that cannot be decoded is an error, so damage is
// not mistaken for a first use.
error::Resultado<fiduro_graph::TrustGraph> KardoTrustStore::load() const {
  auto v = a_->get(kGraph());
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return fiduro_graph::TrustGraph{};
  auto g = codec::decodificar<fiduro_graph::TrustGraph>(**v);
  if (!g) return std::unexpected(StoreError::codec(g.error()));
  return std::move(*g);
}
// Replaces the whole graph, so changes must be made on a loaded copy; saving a partial graph drops
// the rest.
error::Resultado<void> KardoTrustStore::save(const fiduro_graph::TrustGraph& g) const {
  return a_->insert(kGraph(), codec::codificar(g));
}
}  // namespace trust_store

}  // namespace corla_store
