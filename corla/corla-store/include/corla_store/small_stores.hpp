#pragma once
// The small content stores, one named tree each:
//   "roots"        32 bytes -> dialect byte (ordinal + 1; 0 or 7+ = none) ++ 32-byte hash
//   "mst"          32 bytes -> empty (a persistent set of Merkle-search-tree keys)
//   "alpha_paths"  alpha hash 32 ++ path bytes -> time, u64 8 bytes big-endian
//   "path_history" path bytes -> list of (ContentHash, u64 time), oldest first
//   "def_cache"    blob hash 32 ++ (dialect ordinal + 1 + 16 * extraction generation)
//                  -> list of DefIndexada (corla_index::clave_def_cache)
// Threads: cheap handles, safe from any thread as their trees are. Read-modify-write
// sequences (`record`, `append`) are two engine calls: overlapping writers of one key
// may lose one write.
//
// Sections: roots / mst / alpha paths / path history / definition cache.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corla_core/cas.hpp"
#include "corla_core/mst.hpp"
#include "corla_core/parse.hpp"
#include "corla_index/cache.hpp"
#include "corla_store/arbol_kardo.hpp"

namespace corla_store {

using Hash32 = std::array<std::uint8_t, 32>;

// ---- roots ----
namespace roots_store {
class KardoRootsStore {
 public:
  explicit KardoRootsStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  error::Resultado<void> put(const Hash32& clave, const Hash32& hash, corla_core::parse::Dialect d);
  // A value not 33 bytes long: HashMismatch.
  error::Resultado<std::optional<std::pair<Hash32, std::optional<corla_core::parse::Dialect>>>> get(
      const Hash32& clave) const;
  error::Resultado<bool> remove(const Hash32& clave) const;
  error::Resultado<bool> contains(const Hash32& clave) const { return a_->contains(clave); }
  kardo::tree::Iter iter() const { return a_->iter(); }
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }
  error::Resultado<void> flush() const { return a_->flush(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace roots_store

// ---- mst ----
namespace mst_store {
class KardoMstStore {
 public:
  explicit KardoMstStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // True when the key was not stored before.
  error::Resultado<bool> insert(const Hash32& clave) const;
  error::Resultado<bool> remove(const Hash32& clave) const;
  error::Resultado<bool> contains(const Hash32& clave) const { return a_->contains(clave); }
  // Every stored key in an in-memory tree; a key not 32 bytes long: HashMismatch.
  error::Resultado<corla_core::mst::Mst> to_in_memory() const;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace mst_store

// ---- alpha paths ----
namespace alpha_paths_store {
class KardoAlphaPathsStore {
 public:
  explicit KardoAlphaPathsStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // Keeps the latest time seen for (hash, path): writes unless an 8-byte value already
  // holds a time at least as late.
  error::Resultado<void> record(const Hash32& alpha, std::string_view ruta, std::uint64_t t) const;
  // (path, time) ascending by path bytes; short keys and values not 8 bytes long are
  // skipped; a path that is not UTF-8: HashMismatch.
  error::Resultado<std::vector<std::pair<std::string, std::uint64_t>>> paths_for(const Hash32& alpha) const;
  // The path with the greatest time (the smallest path among equals); none when empty.
  error::Resultado<std::optional<std::string>> most_recent_path(const Hash32& alpha) const;
  bool is_empty() const { return a_->is_empty(); }
  error::Resultado<void> flush() const { return a_->flush(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace alpha_paths_store

// ---- path history ----
namespace path_history_store {
using Historia = std::vector<std::pair<corla_core::cas::ContentHash, std::uint64_t>>;
class KardoPathHistoryStore {
 public:
  explicit KardoPathHistoryStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // Empty when the path has none; undecodable: Codec.
  error::Resultado<Historia> history(std::string_view ruta) const;
  // Appends (hash, t) unless the list already ends with `hash`.
  error::Resultado<void> append(std::string_view ruta, const corla_core::cas::ContentHash& h, std::uint64_t t) const;
  // Every entry ascending by path: a key that is not UTF-8 gives HashMismatch, a value
  // that does not decode Codec; `visita` returns false to stop.
  error::Resultado<void> iter(const std::function<bool(std::string ruta, Historia h)>& visita) const;
  bool is_empty() const { return a_->is_empty(); }
  error::Resultado<void> flush() const { return a_->flush(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace path_history_store

// ---- definition cache ----
namespace def_cache_store {
// The definition lists ("def_cache"), and beside them ("def_nombres", same keys) the
// names and content hashes alone of some of those lists: all a history reading needs, a
// small part of the bytes (the lists also carry every definition's text).
class KardoDefCacheStore final : public corla_index::AlmacenBytes {
 public:
  // (name, content hash) of each definition of a list, in list order.
  using Nombres = std::vector<std::pair<std::string, corla_core::cas::ContentHash>>;

  KardoDefCacheStore(std::shared_ptr<arbol_kardo::ArbolKardo> a, std::shared_ptr<arbol_kardo::ArbolKardo> nombres)
      : a_(std::move(a)), n_(std::move(nombres)) {}
  // The cached list of the blob in that dialect; computed, stored and returned on a miss
  // or an unreadable entry. Never fails (a failed store is ignored).
  std::vector<corla_index::DefIndexada> defs_de_blob(const corla_core::cas::ContentHash& blob,
                                                     corla_core::parse::Dialect d, std::string_view fuente);
  std::optional<codec::Bytes> leer(std::span<const std::uint8_t> clave) override;
  // Stores the list and forgets the key's names, which were taken from an earlier list;
  // false when either write fails.
  bool escribir(std::span<const std::uint8_t> clave, codec::Bytes valor) override;

  // The names of the list under `clave`, when recorded and decodable. They are recorded
  // only by `escribir_nombres` and forgotten by every `escribir` of that key, so they are
  // those of the list stored now. The list's mark (the file's definitions could not all
  // be read: corla_index::ListaCacheada) goes to `incompleta` when given.
  std::optional<Nombres> leer_nombres(std::span<const std::uint8_t> clave, bool* incompleta = nullptr) const;
  // Records the names of the list stored under `clave` (the caller took them from it, or
  // from the parse that made it) with that list's mark; false when the write fails.
  bool escribir_nombres(std::span<const std::uint8_t> clave, const Nombres& nombres, bool incompleta = false);

  // Older builds cached an empty list for files whose tree was too deep for them. Once
  // per database (a mark key remembers it; a cache still empty needs no mark), removes
  // every cached empty list so those files are extracted again, and flushes. Returns the
  // number removed; an engine failure leaves the rest for the next call.
  error::Resultado<std::size_t> podar_vacias_una_vez();
  // Cached lists (the mark is not one).
  error::Resultado<std::uint64_t> listas() const;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
  std::shared_ptr<arbol_kardo::ArbolKardo> n_;
};
}  // namespace def_cache_store

}  // namespace corla_store
