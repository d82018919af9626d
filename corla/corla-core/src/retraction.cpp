/*
 * Signed records that withdraw a content hash, and a store that groups them by that hash. Creating
 * and verifying a record both build the signed message with signed_bytes, so a change to that
 * layout makes existing signatures fail. The store verifies a record once, on entry, and its
 * readers return what was kept without checking again.
 */
#include "corla_core/retraction.hpp"

#include <algorithm>

namespace corla_core::retraction {

std::vector<std::uint8_t> Retraction::signed_bytes(const cas::ContentHash& subject) {
  // The prefix goes in front of the hash bytes, so a signature made over the bare hash does not
  // verify as a retraction.
  static constexpr std::string_view kPrefijo = "corla.retract:";
  std::vector<std::uint8_t> out(kPrefijo.size() + subject.bytes.size());
  std::copy(kPrefijo.begin(), kPrefijo.end(), out.begin());
  std::copy(subject.bytes.begin(), subject.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(kPrefijo.size()));
  return out;
}

Retraction Retraction::create(const identity::Keypair& kp, const cas::ContentHash& subject) {
  return Retraction{subject, kp.did(), kp.sign(signed_bytes(subject))};
}

bool Retraction::verify() const { return identity::Did::verify(author, signed_bytes(subject), signature); }

void encode(codec::Writer& w, const Retraction& a) {
  cas::encode(w, a.subject);
  identity::encode(w, a.author);
  codec::encode(w, a.signature);
}

// Reads the fields in the order encode writes them. The signature is not checked here; that
// happens in RetractionStore::add.
codec::Status decode(codec::Reader& r, Retraction& a) {
  CODEC_TRY(cas::decode(r, a.subject));
  CODEC_TRY(identity::decode(r, a.author));
  return codec::decode(r, a.signature);
}

std::expected<void, RetractionError> RetractionStore::add(Retraction record) {
  // Checked before map_ is indexed, because operator[] would leave an empty entry behind for a
  // rejected record.
  if (!record.verify()) return std::unexpected(RetractionError{});
  auto& lista = map_[record.subject];
  // At most one record per author and subject: a repeat is dropped and add still reports success.
  bool repetido = std::any_of(lista.begin(), lista.end(),
                              [&](const Retraction& x) { return x.author == record.author; });
  if (!repetido) lista.push_back(std::move(record));
  return {};
}

// The span views the stored vector, so a later add for the same subject may reallocate it and
// leave the span dangling.
std::span<const Retraction> RetractionStore::get(const cas::ContentHash& subject) const {
  auto it = map_.find(subject);
  if (it == map_.end()) return {};
  return it->second;
}

std::vector<identity::Did> RetractionStore::authors_of(const cas::ContentHash& subject) const {
  std::vector<identity::Did> out;
  for (const auto& x : get(subject)) out.push_back(x.author);
  return out;
}

std::size_t RetractionStore::len() const {
  std::size_t n = 0;
  for (const auto& [_, lista] : map_) n += lista.size();
  return n;
}

bool RetractionStore::is_empty() const {
  return std::all_of(map_.begin(), map_.end(), [](const auto& e) { return e.second.empty(); });
}

}  // namespace corla_core::retraction
