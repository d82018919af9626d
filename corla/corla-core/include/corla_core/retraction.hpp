#pragma once
// Signed retractions of a 32-byte subject hash, and a store that accepts only records whose
// signature verifies, keeping at most one record per author and subject.
// The signature covers "corla.retract:" (14 bytes) followed by the 32 subject bytes.
// Threads: plain values owned by one caller.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corla_core/cas.hpp"
#include "corla_core/hash_sembrado.hpp"
#include "corla_core/identity.hpp"
#include "format/codec.hpp"

namespace corla_core::retraction {

struct Retraction {
  cas::ContentHash subject;
  identity::Did author;
  identity::Signature signature{};

  bool operator==(const Retraction&) const = default;

  // Signs `subject` with `kp`; author = kp's Did.
  static Retraction create(const identity::Keypair& kp, const cas::ContentHash& subject);
  // The exact bytes the signature covers.
  static std::vector<std::uint8_t> signed_bytes(const cas::ContentHash& subject);
  bool verify() const;
};

// 128 bytes: subject 32, author 32, signature 64; no lengths, no version.
void encode(codec::Writer& w, const Retraction& a);
codec::Status decode(codec::Reader& r, Retraction& a);

// The one failure: the signature does not verify (also for a key that does not decode).
struct RetractionError {
  bool operator==(const RetractionError&) const = default;
  static constexpr std::string_view texto() { return "firma de la retracción no verifica"; }
};

class RetractionStore {
 public:
  using Map = std::unordered_map<cas::ContentHash, std::vector<Retraction>, HashSembrado>;

  RetractionStore() = default;
  // Verifies, then appends unless the subject already has a record by the same author
  // (a duplicate author is kept out silently). A bad signature changes nothing.
  std::expected<void, RetractionError> add(Retraction record);
  // The subject's records in acceptance order (empty when none); valid until the next add.
  std::span<const Retraction> get(const cas::ContentHash& subject) const;
  std::vector<identity::Did> authors_of(const cas::ContentHash& subject) const;
  // (subject, records) pairs in the map's own order.
  const Map& all() const { return map_; }
  std::size_t len() const;
  bool is_empty() const;

 private:
  Map map_;
};

}  // namespace corla_core::retraction
