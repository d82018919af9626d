#pragma once
// The open repository database: the engine handle and one typed store per named tree,
// opened in a fixed order (opening creates a missing tree):
//   nodes, attestations, mst, roots, attestation_timestamps, retractions, path_history,
//   alpha_paths, objetos (+ objetos_estructura), commits, mutaciones, refs, oplog,
//   snapshot_cache, reviews, trust, petnames, propuestas, atestaciones_build, comentarios
//   (+ comentarios_orden), releases, issues, def_cache (+ def_nombres).
// Threads: the stores are cheap handles safe from any thread; the repository itself is
// moved, not shared. The database closes when the repository and every store handle
// copied out of it are gone.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "corla_store/arbol_kardo.hpp"
#include "corla_store/commit_store.hpp"
#include "corla_store/forge_stores.hpp"
#include "corla_store/mutacion_store.hpp"
#include "corla_store/node_store.hpp"
#include "corla_store/objeto_store.hpp"
#include "corla_store/op_log_store.hpp"
#include "corla_store/refs_store.hpp"
#include "corla_store/small_stores.hpp"
#include "corla_store/snapshot_cache_store.hpp"
#include "corla_store/trust_stores.hpp"
#include "kardo/db.hpp"

namespace corla_store::repo {

using ArbolCrudo = std::shared_ptr<arbol_kardo::ArbolKardo>;

// Result of an object collection.
struct ConteoGc {
  std::uint64_t antes = 0;     // objects before (the count taken before the scan)
  std::uint64_t quedan = 0;    // antes - borrados
  std::uint64_t borrados = 0;  // removals that found a value

  bool operator==(const ConteoGc&) const = default;
};

// How an opening waits for a database whose lock another handle holds (another process
// reading or writing it, or another opening in this one). It tries again until `tope`
// has passed (zero: one try), calling `aviso`, when set, with the time waited about once
// a second from the first second on (on the opening thread). The lock is never taken from
// its holder: after `tope`, or as soon as a stop is requested on `parar` (a program that
// is closing), the opening fails with the engine's lock error.
struct Espera {
  Espera() = default;
  Espera(std::chrono::milliseconds t, std::function<void(std::chrono::milliseconds)> a = {}, std::stop_token p = {})
      : tope(t), aviso(std::move(a)), parar(std::move(p)) {}

  std::chrono::milliseconds tope{std::chrono::seconds(30)};
  std::function<void(std::chrono::milliseconds esperado)> aviso;
  std::stop_token parar;
};

// Whether `e` is an opening's failure because another handle holds the database's lock
// (as opposed to a database that cannot be used).
bool cerrojo_ajeno(const error::StoreError& e);

class PersistentRepo {
  // The private copy a read-only folder was opened through (see `open_lectura`): first
  // here, so it is removed only after every tree and the database have closed.
  std::shared_ptr<void> copia_;

 public:
  // Opens (creating when missing) the database directory `dir` ("repo" inside the
  // repository's ".corla"), waiting for its lock as `espera` says, and every tree in
  // order; the first failure is Kardo and the trees opened so far are released. Then,
  // when "alpha_paths" is empty and "path_history" is not, back-fills one alpha-path
  // entry per (hash, path) of the history with its latest time and flushes; any error of
  // that ends `open`. Last, the object store's one-time split and the definition
  // cache's one-time removal of empty lists (their failures are not `open`'s).
  static error::Resultado<PersistentRepo> open(const std::filesystem::path& dir, const Espera& espera = {});
  // The same with the engine's periodic flusher off, for a short reading: no background
  // thread to start and join, and the few writes it makes (caches) reach the log when the
  // database closes, or at an explicit `flush`. Nothing is created: a folder without its
  // log file "db" (the folder missing, a partial copy, a link leading nowhere) is Io, kind
  // NotFound, "no hay base de datos en {dir}", and is left untouched. A folder this process may not write (the
  // folder, or its "db" or "conf" file: a project one may read but not change, a
  // read-only mount) is never written: its files are copied, under a shared lock on "db"
  // (a writer holding the lock is waited for as `espera` says), into a private folder of
  // the temporary directory, which is opened instead and removed when the handle goes;
  // what the reading writes (caches) goes to the copy and is dropped with it. A database
  // whose opening in place fails for want of room (one a crash left writes the snapshot of
  // what it recovered, which a full disk refuses) is read through such a copy as well.
  static error::Resultado<PersistentRepo> open_lectura(const std::filesystem::path& dir, const Espera& espera = {});

  // Removes every object that no stored commit's tree reaches. Reads first (commits,
  // reachable set, object keys) and removes only after all reads succeeded: an
  // undecodable commit ("commit corrupto"), an object of the reachable set that cannot
  // be read (engine error or undecodable value) or is absent ("objeto alcanzable
  // ausente") or a malformed key fails the collection
  // with nothing removed. A removal failure stops at once (earlier removals stand,
  // unflushed). Flushes once when something was removed.
  error::Resultado<ConteoGc> gc_objetos();
  // The back-fill `open` runs: when "alpha_paths" is empty and "path_history" is not,
  // records every (hash, path, time) of the history in ascending path order and list
  // order (so each pair keeps its latest time), then flushes. Otherwise writes nothing.
  // A history key that is not UTF-8 is HashMismatch, a value that does not decode Codec.
  error::Resultado<void> rellenar_alpha_paths();
  // Makes every write of every tree durable (the byte count is dropped).
  error::Resultado<void> flush() const;

  const kardo::db::Db& db() const { return db_; }

  node_store::KardoNodeStore nodes;
  attestation_store::KardoAttestationStore attestations;
  mst_store::KardoMstStore mst;
  roots_store::KardoRootsStore roots;
  timestamp_store::KardoTimestampStore attestation_timestamps;
  retraction_store::KardoRetractionStore retractions;
  path_history_store::KardoPathHistoryStore path_history;
  alpha_paths_store::KardoAlphaPathsStore alpha_paths;
  objeto_store::KardoObjetoStore objetos;  // with "objetos_estructura"
  commit_store::KardoCommitStore commits;
  mutacion_store::KardoMutacionStore mutaciones;
  refs_store::KardoRefsStore refs;
  op_log_store::KardoOpLogStore oplog;
  snapshot_cache_store::KardoSnapshotCacheStore snapshot_cache;
  review_store::KardoReviewStore reviews;
  trust_store::KardoTrustStore trust;
  petname_store::KardoPetnameStore petnames;
  propuesta_store::KardoPropuestaStore propuestas;
  atestacion_build_store::KardoAtestacionBuildStore atestaciones_build;
  comentario_store::KardoComentarioStore comentarios;  // with "comentarios_orden"
  release_store::KardoReleaseStore releases;
  issue_store::KardoIssueStore issues;
  def_cache_store::KardoDefCacheStore def_cache;  // with "def_nombres"

 private:
  struct Arboles;
  PersistentRepo(kardo::db::Db db, Arboles& a);
  // Opens every tree of `db` in order and runs the back-fill (both opening forms).
  static error::Resultado<PersistentRepo> con_arboles(kardo::db::Db db);
  kardo::db::Db db_;
};

}  // namespace corla_store::repo
