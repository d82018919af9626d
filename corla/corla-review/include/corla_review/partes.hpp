#pragma once
// Keys that stand for one party, such as the old and new key of a checked key rotation:
// each listed key maps to its party's representative key and an unlisted key is a party of
// its own. The caller builds it from what it trusts (e.g. the trust graph's rotations);
// the tallies here only count by it, so one party's keys approve or attest once.
// Threads: a plain value.

#include <array>
#include <cstdint>
#include <map>
#include <utility>

namespace corla_review {

class Partes {
 public:
  using Clave = std::array<std::uint8_t, 32>;

  Partes() = default;
  // key -> the representative of its party (every key of a party must map to the same one).
  explicit Partes(std::map<Clave, Clave> representante) : m_(std::move(representante)) {}
  // The representative of `k`'s party; `k` itself when it is not listed.
  const Clave& de(const Clave& k) const {
    auto it = m_.find(k);
    return it == m_.end() ? k : it->second;
  }

 private:
  std::map<Clave, Clave> m_;
};

}  // namespace corla_review
