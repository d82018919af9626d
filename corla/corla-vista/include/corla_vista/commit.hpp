#pragma once
// Creating a repository directory and versioning a working directory.
// The steps that touch the database work on an open repository, so one process can
// create, version and inspect a repository through one database handle; the wrappers
// that take the repository directory open and drop their own handle.
// Threads: the caller's; no locks (the references' caveat for simultaneous writers
// applies).

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "corla_commit/commit.hpp"
#include "corla_core/identity.hpp"
#include "corla_vista/base.hpp"

namespace corla_vista::commit {

using base::Hash;
using base::Reloj;
using error::Resultado;

struct Versionado {
  std::string rama;        // the branch the commit went on
  Hash id{};               // the new commit
  Hash arbol{};            // root tree of the working directory
  format::firma::Clave autor{};
  std::size_t padres = 0;  // 0 for a branch's first commit, else 1
  // Repository directories inside the working directory that were not versioned.
  std::vector<std::string> repositorios_omitidos;
  // Names and link targets the version keeps with U+FFFD in place of bytes that are not
  // UTF-8 (arbol_fs::ConteoSnapshot): paths as on disk, in no set order. Filled by
  // `versionar`, not by `asentar_version`.
  std::vector<std::string> nombres_no_utf8{};
  std::vector<std::string> destinos_no_utf8{};
};

// The replica id of a repository owned by `did`: its first 8 bytes, little-endian.
std::uint64_t replica_de(const corla_core::identity::Did& did);

// Step one of creation: creates `dir` and its missing parents when it does not exist;
// an existing directory must be empty (else RepoYaExiste); anything else is Io.
error::Resultado<void> preparar_directorio(const std::filesystem::path& dir);

// Creation on the freshly opened database: writes the replica id, logs "init" (no
// parent, empty view) at `reloj()`, flushes.
error::Resultado<void> iniciar_repo(corla_store::repo::PersistentRepo& repo, const corla_core::identity::Did& did,
                             const Reloj& reloj);

// The whole creation: directory, a new key pair saved as dir/"keypair" under
// `passphrase` (created only where none is: a key file there already, as another
// creation at the same time leaves it, is RepoYaExiste), the database dir/"repo", then
// `iniciar_repo`. Returns the owner's key.
error::Resultado<corla_core::identity::Did> iniciar(const std::filesystem::path& dir,
                                             std::span<const std::uint8_t> passphrase,
                                             const Reloj& reloj = base::unix_now_secs);

// Versions `trabajo` on the current branch ("principal" when unset) with the given key
// pair, at `reloj()`: builds the tree (skipping ".git" and ".corla"), refuses while
// files of the tip's recorded conflicts still carry conflict markers
// (ConflictosSinResolver, nothing written but objects), seals and stores the commit,
// moves the branch and the current-branch register, logs "commit en {rama}: {first
// line}" with the tree as working copy, and flushes. A branch that does not end up
// naming the new commit is reported as an error, never as success. A message that is
// not UTF-8 is kept with invalid sequences replaced by U+FFFD. A clock past
// base::kMarcaMaxima is refused (Io, nothing written); repository directories inside
// `trabajo` are left out and listed in `repositorios_omitidos`. With `asentar` false the
// final flush is left to the caller (one flush after many versions stores the same
// records; until then the version is as durable as any write awaiting the background
// flush).
// With `incremental`, a caller that alone writes `trabajo` between versionings passes the
// memory of the previous snapshot and the paths it changed since (arbol_fs::
// construir_arbol_incremental): untouched directories and files are not read again, and
// the tree is the same; a tip whose tree is the memory's (built by the previous snapshot,
// so without conflict entries) is not searched for unresolved conflicts. `escritos`: the
// files the caller has just written, taken from its bytes while they are as written
// (arbol_fs::construir_arbol_incremental). Not owned; used during the call only.
struct Incremental {
  corla_store::arbol_fs::MemoriaArbol& memoria;
  const std::set<std::string>* cambiadas = nullptr;  // null: every directory is read
  const corla_store::arbol_fs::Escritos* escritos = nullptr;  // null: every file is read
  // When given, receives the trees the snapshot stores (arbol_fs::construir_arbol_incremental).
  corla_store::arbol_fs::ArbolesHechos* hechos = nullptr;
};
error::Resultado<Versionado> versionar(corla_store::repo::PersistentRepo& repo, const corla_core::identity::Keypair& kp,
                                const std::filesystem::path& trabajo, std::string_view mensaje, const Reloj& reloj,
                                bool asentar = true, const Incremental* incremental = nullptr);

// `versionar` in steps, for a caller that seals a version on a thread of its own while it
// takes the next snapshot; `versionar` itself is these steps in a row, so the records are
// the same. The caller holds the repository between `preparar` and `asentar_version` (nothing
// else may move the branch) and stores the versions it prepared in their order.
//
// The clock's check: a time past base::kMarcaMaxima is refused (Io), before anything is
// written.
error::Resultado<void> comprobar_marca(std::uint64_t marca);
// The snapshot of `trabajo` as `versionar` takes it (with `incremental` or whole), as
// (root tree, what was read); writes objects and snapshot-cache entries only.
error::Resultado<std::pair<Hash, corla_store::arbol_fs::ConteoSnapshot>> instantanea(
    corla_store::repo::PersistentRepo& repo, const std::filesystem::path& trabajo, const Incremental* incremental);

// A version built and not yet stored: the commit to seal, its id, its branch.
struct Preparada {
  format::Texto rama;
  corla_commit::commit::Commit commit;
  Hash id{};  // commit.id()
  std::vector<std::string> repositorios_omitidos;
};
// The steps between the snapshot and the seal on the tree `arbol` (from `instantanea`):
// the branch and its tip, the conflicts check (ConflictosSinResolver, nothing written;
// skipped when the tip's tree is `sin_conflictos`, the previous snapshot's, which records no
// conflict; Hash{} for none), the commit by `autor` at `marca`. Writes nothing.
error::Resultado<Preparada> preparar(corla_store::repo::PersistentRepo& repo, const format::firma::Clave& autor,
                                     const std::filesystem::path& trabajo, const Hash& arbol,
                                     std::vector<std::string> repositorios_omitidos, std::string_view mensaje,
                                     std::uint64_t marca, const Hash& sin_conflictos);
// Stores `p` sealed with `sello` (the author's signature of `p.id`, which is not checked
// here), moves the branch and the current-branch register, logs the commit at `reloj()`
// and, with `asentar`, flushes; the steps and errors of `versionar` after its seal.
error::Resultado<Versionado> asentar_version(corla_store::repo::PersistentRepo& repo, Preparada p,
                                             format::firma::SelloAutor sello, const Reloj& reloj, bool asentar);

// The same on the repository directory: loads dir/"keypair" with `passphrase` (Keypair
// error), opens dir/"repo", versions at the system clock.
error::Resultado<Versionado> versionar(const std::filesystem::path& dir, std::span<const std::uint8_t> passphrase,
                                const std::filesystem::path& trabajo, std::string_view mensaje);

// Paths the commit's tree records as conflicts whose working file still holds conflict
// markers, in tree order; a missing commit gives none; unreadable files are not reported.
error::Resultado<std::vector<std::string>> conflictos_sin_resolver(corla_store::repo::PersistentRepo& repo, const Hash& id,
                                                            const std::filesystem::path& trabajo);

}  // namespace corla_vista::commit
