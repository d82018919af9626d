/*
 * Signs content hashes with a key pair and keeps the signed records grouped by subject. A record
 * enters the store only through add, which checks its signature first, and the queries then read
 * the stored lists.
 */
#include "corla_core/attestation.hpp"

#include <algorithm>

namespace corla_core::attestation {

std::vector<std::uint8_t> Attestation::signed_bytes(const cas::ContentHash& subject) {
  return std::vector<std::uint8_t>(subject.bytes.begin(), subject.bytes.end());
}

Attestation Attestation::create(const identity::Keypair& kp, const cas::ContentHash& subject) {
  return Attestation{subject, kp.did(), kp.sign(signed_bytes(subject))};
}

bool Attestation::verify() const { return identity::Did::verify(author, signed_bytes(subject), signature); }

void encode(codec::Writer& w, const Attestation& a) {
  cas::encode(w, a.subject);
  identity::encode(w, a.author);
  codec::encode(w, a.signature);
}

// Reads in the order that encode writes. The signature is not checked here; that happens in
// verify.
codec::Status decode(codec::Reader& r, Attestation& a) {
  CODEC_TRY(cas::decode(r, a.subject));
  CODEC_TRY(identity::decode(r, a.author));
  return codec::decode(r, a.signature);
}

std::expected<void, AttestationError> AttestationStore::add(Attestation record) {
  if (!record.verify()) return std::unexpected(AttestationError{});
  // Reached only after verification, so a rejected record leaves no empty list behind.
  auto& lista = map_[record.subject];
  bool repetido = std::any_of(lista.begin(), lista.end(),
                              [&](const Attestation& x) { return x.author == record.author; });
  // A second record by the same author for this subject is dropped, yet the call still succeeds;
  // the first one stays.
  if (!repetido) lista.push_back(std::move(record));
  return {};
}

std::span<const Attestation> AttestationStore::get(const cas::ContentHash& subject) const {
  auto it = map_.find(subject);
  if (it == map_.end()) return {};
  // The span points into the store, so adding another record for the subject may invalidate it.
  return it->second;
}

std::vector<identity::Did> AttestationStore::authors_of(const cas::ContentHash& subject) const {
  std::vector<identity::Did> out;
  for (const auto& x : get(subject)) out.push_back(x.author);
  return out;
}

std::size_t AttestationStore::len() const {
  std::size_t n = 0;
  for (const auto& [_, lista] : map_) n += lista.size();
  return n;
}

bool AttestationStore::is_empty() const {
  return std::all_of(map_.begin(), map_.end(), [](const auto& e) { return e.second.empty(); });
}

}  // namespace corla_core::attestation
