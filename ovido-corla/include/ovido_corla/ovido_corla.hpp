#pragma once
// The versions of a structural repository as the history model's events: the newest
// versions of the current branch's first-parent chain, each compared with its first
// parent (files and definitions "nace", "dentro", "MUERE").
// Every reading has an inner form on an already open repository; the outer form opens
// the ".corla" directory, calls it and drops the database before returning.
// Threads: the caller's; `eventos_en` reads definitions (blob, definition cache, a parse
// on a miss) on a few worker threads of its own and joins them before it returns; the
// cache is written from the caller's thread. Nothing is kept in memory between calls; a
// finished reading may be kept on disk in the reading cache (last section).
//
// Sections: provenance / looking for a repository / events / tree files / the reading
// cache.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/arbol_fs.hpp"
#include "corla_store/repo.hpp"
#include "ovido_corla/adelanto.hpp"
#include "ovido_core/evento.hpp"

namespace ovido_corla {

using Hash = format::cable::Hash;

// ---- provenance ----

struct Procedencia {
  std::filesystem::path ruta;  // the ".corla" directory read
  std::uint64_t leidas = 0;    // chain entries kept
  std::uint64_t total = 0;     // entries of the whole first-parent chain
  // Distinct file contents over corla_vista::defs::kTopeDefinicionesHistoria bytes whose
  // definitions the reading needed and did not parse: they count as files without
  // definitions (the fast walk needs only those of changed files, the reference walk all).
  std::uint64_t grandes = 0;
  // The reading came from the reading cache instead of a walk.
  bool de_cache = false;
  // The paths, sorted, of the files the reading compared whose definitions could not all
  // be read (their parse had errors its rescue could not cover): their events may show
  // fewer definitions than they touched.
  std::vector<std::string> incompletos{};

  // "el quenzo leyó las {leidas} versiones más nuevas de {total} (el resto no se midió)"
  // when versions were left out, else the empty text.
  std::string confesion() const;
  // "{grandes} archivos de más de {tope} bytes se leyeron sin definiciones" when some
  // were, else the empty text.
  std::string nota_grandes() const;
  // "{n} archivos se leyeron sin todas sus definiciones: {a}, {b}, {c} y {m} más" (the
  // first three paths; one file: "1 archivo se leyó sin todas sus definiciones: {a}") when
  // some were, else the empty text. Each path is isolated (ovido_core::bidi::aislar), so
  // one written right to left cannot reorder the sentence.
  std::string nota_incompletos() const;
};

// ---- looking for a repository ----

struct Sondeo {
  // Ocupado: another process (or handle) kept the database open for longer than the
  // opening waits; the repository may be perfectly usable.
  enum class Estado : std::uint8_t { SinRepo, SinVersiones, ConVersiones, Inservible, Ocupado };
  Estado estado = Estado::SinRepo;
  std::filesystem::path corla;  // the ".corla" found (empty for SinRepo)
  std::string motivo;           // Inservible, Ocupado: the query layer's error text
};

// The nearest ".corla" with a "repo" above `raiz`, opened (waiting for its lock as
// `espera` says) and summarised; never fails. A "repo" without its database file is
// Inservible with the reader's "… no hay base de datos en {dir}", and nothing is written
// into it (no database is created).
Sondeo sondear(const std::filesystem::path& raiz, const corla_store::repo::Espera& espera = {});
// The ".corla" of a repository with at least one version above `raiz`; none otherwise.
std::optional<std::filesystem::path> hay_repo(const std::filesystem::path& raiz);

// ---- events ----

using Lectura = std::pair<std::vector<ovido_core::evento::Evento>, Procedencia>;

// The events of the newest `limite` versions (0 = all), oldest first, with `Evento::orden`
// the index in the kept slice. Errors are display texts: "io: no hay base de datos en
// {dir}/repo" when that folder or its database file is missing (nothing is created), the
// query layer's for opening and for the tip, the store's own for the commit graph and the pet-name book, and "no
// pude leer entero el repo corla {dir}: sus datos están dañados" when the object store
// failed to read trees or files the walk needed (read as absent, their files would show
// as dying); absent objects are no error.
// The pet name of an author shows only when the commit's seal verifies for that key;
// otherwise (and without a pet name) the first 8 hex digits of the key.
// The database is opened waiting for its lock as `espera` says; the reading cache is read
// before it is opened, so no other opener waits on that file.
std::expected<Lectura, std::string> eventos(const std::filesystem::path& dir_corla, std::uint64_t limite,
                                            const corla_store::repo::Espera& espera = {});
// The same on an open repository, through the reading cache of `dir_corla` (see below).
// A walk takes the definitions `adelanto` (when given, and alive for the call) holds
// instead of parsing those blobs, and the trees `arboles` holds (the caller vouches they
// are the stored trees of those hashes, as a snapshot just stored them) instead of reading
// them from the store.
std::expected<Lectura, std::string> eventos_en_cache(corla_store::repo::PersistentRepo& repo,
                                                     const std::filesystem::path& dir_corla, std::uint64_t limite,
                                                     const Adelanto* adelanto = nullptr,
                                                     const corla_store::arbol_fs::ArbolesHechos* arboles = nullptr);
// The walk itself on an open repository, without the reading cache; `dir_corla` only
// fills `Procedencia::ruta`. Writes the definitions it had to compute into the
// definition cache.
std::expected<Lectura, std::string> eventos_en(corla_store::repo::PersistentRepo& repo,
                                               const std::filesystem::path& dir_corla, std::uint64_t limite);
// The straightforward walk (per version: whole files and definitions maps, memoised by
// root tree only, compared entry by entry). Same result as `eventos_en`; kept as the
// reference the fast walk is tested against.
std::expected<Lectura, std::string> eventos_literal_en(corla_store::repo::PersistentRepo& repo,
                                                       const std::filesystem::path& dir_corla, std::uint64_t limite);

// `sondear`, and when it finds a repository with versions, `eventos` of it (the error or
// the reading), both on one opening of the database.
std::pair<Sondeo, std::optional<std::expected<Lectura, std::string>>> sondear_y_leer(
    const std::filesystem::path& raiz, std::uint64_t limite, const corla_store::repo::Espera& espera = {});

// ---- tree files ----

// Adds every file (kinds 0 and 2) under `arbol` to `archivos` as (full path, blob hash),
// a later entry replacing an earlier one; links and conflicts are skipped; an absent or
// undecodable tree adds nothing. A directory naming a tree on the current path is absent.
void archivos_de_arbol(const corla_object::ObjetoStore& objetos, const Hash& arbol, const std::string& prefijo,
                       std::map<std::string, Hash>& archivos);

// ---- the reading cache ----
// One finished reading kept in a file, so that opening the same history again reads that
// file instead of walking, and a reading after new versions compares only those: the
// touches of a version depend on nothing but its id (its tree and its first parent's).
// A reading is kept only when it depends on nothing but its key and content-addressed
// records: every commit of the chain was in the graph and every tree and file the walk
// needed could be read (one stored later could change it). The key is the rest of what
// it depends on; the file also names the format and the walk's size cap, and carries a
// BLAKE3 digest of its contents. Any difference, damage or truncation makes the file a
// miss: it is then rewritten, never trusted.
// The file is replaced by renaming a complete private copy over it, so readers and
// concurrent writers (threads or processes) see either the old file or a new one whole.

struct ClaveCache {
  Hash tip{};                 // the current branch's tip
  std::uint64_t limite = 0;   // the reading's limit as asked
  std::uint64_t total = 0;    // entries of the whole first-parent chain
  Hash cadena{};              // BLAKE3 of the kept ids, oldest first
  Hash libro{};               // BLAKE3 of the pet-name book's encoding
  bool operator==(const ClaveCache&) const = default;
};

// Per event of a reading, the distinct blobs over the size cap its comparison met; kept
// with a reading so that a later one can take the events of the versions both share.
using GrandesPorEvento = std::vector<std::vector<Hash>>;
// Per event, the paths (sorted) of the files its comparison met whose definitions could
// not all be read; kept beside the big blobs.
using IncompletosPorEvento = std::vector<std::vector<std::string>>;

ClaveCache clave_cache(const Hash& tip, std::uint64_t limite, std::uint64_t total, const std::vector<Hash>& cadena,
                       std::span<const std::uint8_t> libro_codificado);

// The cache file of a ".corla" directory: "cache/historia" inside it.
std::filesystem::path ruta_cache(const std::filesystem::path& dir_corla);

// The reading kept under `clave` in `archivo` (with an empty `Procedencia::ruta` and
// `Procedencia::de_cache` set); none when the file is absent, unreadable, damaged, of
// another format or kept under another key. Never fails otherwise.
std::optional<Lectura> cargar_cache(const std::filesystem::path& archivo, const ClaveCache& clave);

// Writes `l` under `clave`, creating the directory; false (and the old file untouched)
// when it cannot, or when a touch has an action other than "nace", "dentro", "MUERE".
// With `grandes` (one list per event) a later reading under another key may reuse the
// events of the versions it shares with this one; without, only this key is served.
// `incompletos` (one list per event, none meaning all empty) goes with `grandes`.
bool guardar_cache(const std::filesystem::path& archivo, const ClaveCache& clave, const Lectura& l,
                   const GrandesPorEvento* grandes = nullptr, const IncompletosPorEvento* incompletos = nullptr);

}  // namespace ovido_corla
