#pragma once
// Commit-library test support: fixed key pairs and sealed commits built in one line.
#include <string>
#include <vector>

#include "corla_commit/commit.hpp"
#include "corla_core/identity.hpp"

namespace apoyo {

using corla_commit::commit::Commit;
using corla_commit::commit::CommitFirmado;
using corla_commit::commit::Id;

inline Id lleno(std::uint8_t b) {
  Id h;
  h.fill(b);
  return h;
}

// A deterministic key pair per seed byte (kept for the whole test run).
inline const corla_core::identity::Keypair& clave(std::uint8_t semilla = 1) {
  static std::vector<corla_core::identity::Keypair>* claves = [] {
    auto* v = new std::vector<corla_core::identity::Keypair>;
    for (int i = 0; i < 4; ++i) {
      corla_core::identity::Seed s;
      s.fill(static_cast<std::uint8_t>(i + 1));
      v->push_back(corla_core::identity::Keypair::from_seed(s));
    }
    return v;
  }();
  return (*claves)[(semilla - 1u) % claves->size()];
}

// A commit by `clave(autor)`, sealed with that key.
inline CommitFirmado sellado(const std::string& msg, std::vector<Id> padres, std::uint64_t t = 0,
                             std::uint8_t autor = 1) {
  const auto& kp = clave(autor);
  return CommitFirmado::sellar(
      Commit::nuevo(lleno(0xAA), std::move(padres), kp.did().bytes, format::Texto::de_confianza(msg), t), kp);
}

}  // namespace apoyo
