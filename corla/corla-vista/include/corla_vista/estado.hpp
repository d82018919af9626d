#pragma once
// Where a repository is and what it holds: the nearest ".corla" upward from a path, and
// a summary of its contents. The summary has an inner form on an already open repository
// (the outer form opens the ".corla" directory, calls it and drops the database).
// Threads: the caller's; nothing is kept between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "corla_core/identity.hpp"
#include "corla_store/repo.hpp"
#include "corla_vista/base.hpp"

namespace corla_vista::estado {

using base::Hash;
using error::Resultado;

struct Resumen {
  std::string rama;                 // current branch
  std::uint64_t commits = 0;        // versions in the loaded commit graph
  std::uint64_t raices = 0;         // records of "roots"
  std::uint64_t nodos = 0;          // records of "nodes"
  // Forge records whose signature verifies (as the forge views list them).
  std::uint64_t issues = 0;
  std::uint64_t issues_abiertos = 0;
  std::uint64_t propuestas_abiertas = 0;
  std::uint64_t releases = 0;
  std::optional<Hash> tip;          // none when the branch has no version

  bool operator==(const Resumen&) const = default;

  // The tip's first 12 lower-case hexadecimal digits, or "sin versiones" without a tip.
  std::string tip_corto() const;
};

// The owner's public key of the repository directory `dir_corla`: dir/"keypair" loaded
// with `passphrase` (Keypair error on failure) and released at once. Reads only the key
// file; the database is not opened.
Resultado<corla_core::identity::Did> did(const std::filesystem::path& dir_corla,
                                         std::span<const std::uint8_t> passphrase);

// The nearest ".corla" holding a directory "repo", searching upward from `ruta` (from
// its parent when `ruta` is not a directory). Never fails: unreadable entries don't match.
std::optional<std::filesystem::path> repo_de(const std::filesystem::path& ruta);

// The summary of an open repository. Every store failure is Store, at once.
Resultado<Resumen> resumen(corla_store::repo::PersistentRepo& repo);
// Opens `dir_corla`/"repo" (Store on failure), summarises, closes.
Resultado<Resumen> resumen(const std::filesystem::path& dir_corla);

}  // namespace corla_vista::estado
