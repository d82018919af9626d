#pragma once
// Questions about single files of a repository: which files differ between two commits
// and with which blobs, what a file holds in a given tree, and how a file evolved along
// the current branch. Operations taking a repository directory (the ".corla" directory)
// open its database themselves and drop it before returning.
// Threads: the caller's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_store/repo.hpp"
#include "corla_vista/base.hpp"
#include "format/codec.hpp"

namespace corla_vista::archivo {

using base::Hash;
using error::Resultado;

struct CambioEntreVersiones {
  std::string ruta;
  std::string_view tipo;        // "agregado", "modificado" or "borrado" (static text)
  std::optional<Hash> antes;    // the path's blob in the first commit's tree
  std::optional<Hash> despues;  // the path's blob in the second commit's tree

  bool operator==(const CambioEntreVersiones&) const = default;
};

struct TocoArchivo {
  Hash commit{};
  Hash autor{};                             // the author's key
  std::optional<std::string> autor_nombre;  // the author's petname, when one is given and the seal verifies
  std::uint64_t marca_tiempo = 0;           // Unix seconds
  std::string resumen;                      // first line of the message
  std::optional<Hash> blob;                 // present in every row

  bool operator==(const TocoArchivo&) const = default;
};

// The first 12 lower-case hex digits of `id`.
std::string hex_corto(const Hash& id);

// "./" removed from the start as often as it stands there, then every "\" made "/";
// the path read as UTF-8 with invalid sequences replaced.
std::string ruta_canonica(const std::filesystem::path& p);

// The blob of the regular file (kind 0 or 2) at `ruta` ("/"-separated, no leading "/")
// below `arbol`; none for a directory, link or conflict entry, a missing name, an empty
// piece (leading, doubled or trailing "/") or an absent or undecodable tree.
std::optional<Hash> blob_en_arbol(const corla_object::ObjetoStore& store, const Hash& arbol, std::string_view ruta);

// The bytes of the file at `ruta` below `arbol`; none as for blob_en_arbol or when the
// blob is unreadable.
std::optional<codec::Bytes> contenido_en(const corla_store::repo::PersistentRepo& repo, const Hash& arbol,
                                         std::string_view ruta);

// The changed leaves from commit `a` to commit `b`, in path order. A commit missing from
// the graph (a looked up first): the not-found error "no hay un commit {short id}";
// store failures: Store.
Resultado<std::vector<CambioEntreVersiones>> diff_entre(const std::filesystem::path& dir_corla, const Hash& a,
                                                        const Hash& b);

// Newest first along the current branch's first-parent chain: one row for the newest
// commit of each run of consecutive commits holding the same blob of the file (commits
// missing from the graph are skipped). `limite` 0: no limit. No commits yet: empty.
Resultado<std::vector<TocoArchivo>> historia_archivo(const std::filesystem::path& dir_corla,
                                                     const std::filesystem::path& ruta, std::size_t limite);

// The two above on a repository already open (the caller keeps it).
Resultado<std::vector<CambioEntreVersiones>> diff_entre_en(corla_store::repo::PersistentRepo& repo, const Hash& a,
                                                           const Hash& b);
Resultado<std::vector<TocoArchivo>> historia_archivo_en(corla_store::repo::PersistentRepo& repo,
                                                        const std::filesystem::path& ruta, std::size_t limite);

}  // namespace corla_vista::archivo
