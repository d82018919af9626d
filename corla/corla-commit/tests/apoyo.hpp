#pragma once
// Commit-library test support: fixed key pairs and sealed commits built in one line.
#include <algorithm>
#include <string>
#include <vector>

#include "corla_commit/commit.hpp"
#include "corla_commit/grafo.hpp"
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

// The drain passes as written: take the list out, offer each commit whose parents are
// in, put back the others, repeat while a pass accepted something. Returns the ids
// accepted (each once); `pendientes` keeps what was never offered; `pasadas` counts.
inline std::vector<Id> pasadas_literales(corla_commit::grafo::GrafoCommits& g, std::vector<CommitFirmado>& pendientes,
                                         std::size_t* pasadas = nullptr) {
  std::vector<Id> out;
  for (std::size_t n = 1;; ++n) {
    bool progreso = false;
    std::vector<CommitFirmado> tomados = std::move(pendientes);
    pendientes.clear();
    for (auto& c : tomados) {
      bool listos = std::all_of(c.commit.padres.begin(), c.commit.padres.end(),
                                [&](const Id& p) { return g.contiene(p); });
      if (!listos) {
        pendientes.push_back(std::move(c));
        continue;
      }
      if (auto r = g.agregar(std::move(c))) {
        if (std::find(out.begin(), out.end(), *r) == out.end()) out.push_back(*r);
        progreso = true;
      }
    }
    if (!progreso) {
      if (pasadas) *pasadas = n;
      return out;
    }
  }
}

}  // namespace apoyo
