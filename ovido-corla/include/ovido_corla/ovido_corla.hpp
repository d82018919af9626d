#pragma once
// The versions of a structural repository as the history model's events: the newest
// versions of the current branch's first-parent chain, each compared with its first
// parent (files and definitions "nace", "dentro", "MUERE").
// Every reading has an inner form on an already open repository; the outer form opens
// the ".corla" directory, calls it and drops the database before returning.
// Threads: the caller's; `eventos_en` reads definitions (blob, definition cache, a parse
// on a miss) on a few worker threads of its own and joins them before it returns; the
// cache is written from the caller's thread. Nothing is kept between calls.
//
// Sections: provenance / looking for a repository / events / tree files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/repo.hpp"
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

  // "el quenzo leyó las {leidas} versiones más nuevas de {total} (el resto no se midió)"
  // when versions were left out, else the empty text.
  std::string confesion() const;
  // "{grandes} archivos de más de {tope} bytes se leyeron sin definiciones" when some
  // were, else the empty text.
  std::string nota_grandes() const;
};

// ---- looking for a repository ----

struct Sondeo {
  enum class Estado : std::uint8_t { SinRepo, SinVersiones, ConVersiones, Inservible };
  Estado estado = Estado::SinRepo;
  std::filesystem::path corla;  // the ".corla" found (empty for SinRepo)
  std::string motivo;           // Inservible: the query layer's error text
};

// The nearest ".corla" with a "repo" above `raiz`, opened and summarised; never fails.
Sondeo sondear(const std::filesystem::path& raiz);
// The ".corla" of a repository with at least one version above `raiz`; none otherwise.
std::optional<std::filesystem::path> hay_repo(const std::filesystem::path& raiz);

// ---- events ----

using Lectura = std::pair<std::vector<ovido_core::evento::Evento>, Procedencia>;

// The events of the newest `limite` versions (0 = all), oldest first, with `Evento::orden`
// the index in the kept slice. Errors are display texts: the query layer's for opening
// and for the tip, the store's own for the commit graph and the pet-name book.
// The pet name of an author shows only when the commit's seal verifies for that key;
// otherwise (and without a pet name) the first 8 hex digits of the key.
std::expected<Lectura, std::string> eventos(const std::filesystem::path& dir_corla, std::uint64_t limite);
// The same on an open repository; `dir_corla` only fills `Procedencia::ruta`. Writes the
// definitions it had to compute into the definition cache.
std::expected<Lectura, std::string> eventos_en(corla_store::repo::PersistentRepo& repo,
                                               const std::filesystem::path& dir_corla, std::uint64_t limite);
// The straightforward walk (per version: whole files and definitions maps, memoised by
// root tree only, compared entry by entry). Same result as `eventos_en`; kept as the
// reference the fast walk is tested against.
std::expected<Lectura, std::string> eventos_literal_en(corla_store::repo::PersistentRepo& repo,
                                                       const std::filesystem::path& dir_corla, std::uint64_t limite);

// ---- tree files ----

// Adds every file (kinds 0 and 2) under `arbol` to `archivos` as (full path, blob hash),
// a later entry replacing an earlier one; links and conflicts are skipped; an absent or
// undecodable tree adds nothing. A directory naming a tree on the current path is absent.
void archivos_de_arbol(const corla_object::ObjetoStore& objetos, const Hash& arbol, const std::string& prefijo,
                       std::map<std::string, Hash>& archivos);

}  // namespace ovido_corla
