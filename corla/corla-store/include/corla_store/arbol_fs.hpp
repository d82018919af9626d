#pragma once
// A directory on disk as stored objects: every regular file and symbolic link becomes a
// blob (a link's blob holds its target as UTF-8 text), every subdirectory a tree object,
// and the directory itself a tree object whose hash is returned. Entry names are the
// file names as UTF-8 with invalid sequences replaced by U+FFFD; two names of one
// directory that read the same that way are refused (Io error naming the path), and so is
// a name that fails `nombre_utilizable` (one holding a backslash), which
// `materializar_arbol` could never write back. FIFOs, sockets and devices are skipped: nothing is opened that is not a regular file, and a
// file is opened without following links and without blocking. Links are never
// followed. Kinds produced: 0 file, 1 subdirectory, 3 link. An entry named as a
// checkout's unfinished file (`temporal_de_checkout`) is never taken, at any level.
// The first error ends the build; objects already stored stay (content-addressed).
// Objects are written through the object-store interface; the persistent store
// (`objeto_store::KardoObjetoStore`) is written through its fallible operations, so a
// write it cannot make (a full disk) ends the build with its error. Other errors come
// from the disk and from the snapshot cache.
// Threads: the caller's; the stores are used as they allow.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"
#include "corla_store/snapshot_cache_store.hpp"
#include "format/codec.hpp"
#include "format/grafo.hpp"

namespace corla_store::arbol_fs {

using Hash = corla_object::Hash;

// True for a bare entry name (not a path) to skip entirely, at every level.
using Excluir = std::function<bool(std::string_view nombre)>;

struct ConteoSnapshot {
  std::uint64_t leidos = 0;    // files and links read from disk (or given as written) and stored
  std::uint64_t reusados = 0;  // files whose blob hash came from the cache
  // Directories left out because they are repositories (a "keypair" file and a "repo"
  // directory): versioning one would store its encrypted key. Relative paths, in order.
  std::vector<std::string> repositorios;
  // Entries stored whose name is not UTF-8, and links stored whose target is not: their
  // relative paths as on disk (names joined with "/"), in no set order. The tree keeps
  // such a name or target with U+FFFD in place of its invalid bytes, so it comes back as
  // another one. Only directories read are looked at (not those taken unread).
  std::vector<std::string> nombres_no_utf8{};
  std::vector<std::string> destinos_no_utf8{};

  bool operator==(const ConteoSnapshot&) const = default;
};

// `construir_arbol_filtrado` with a filter that excludes nothing.
error::Resultado<Hash> construir_arbol(corla_object::ObjetoStore& store, const std::filesystem::path& dir);

error::Resultado<Hash> construir_arbol_filtrado(corla_object::ObjetoStore& store, const std::filesystem::path& dir,
                                                const Excluir& excluir);

// As `construir_arbol_filtrado`, but a regular file is not read when the snapshot cache
// holds an entry under its path relative to `dir` (names joined with "/") with the same
// modification time, the same size, kind byte 0, the same device and inode, the same
// status-change time (an entry without one is never taken), and a hash the object store
// still holds; every file read is written back to the cache with the size, both times,
// device and inode of the descriptor it was read from (without the status-change time
// when it was modified less than two seconds before the walk, or later: it could still
// change unseen within one tick of the file clock). Entries are keyed by
// the relative path alone, so folders sharing a cache thrash it but never take each
// other's files (their inodes differ).
error::Resultado<std::pair<Hash, ConteoSnapshot>> construir_arbol_cacheado(
    corla_object::ObjetoStore& store, snapshot_cache_store::KardoSnapshotCacheStore& cache,
    const std::filesystem::path& dir, const Excluir& excluir);

// The directories of one root's last snapshot with their tree hashes, by entry name
// below the root, and each kept directory's files and links with their entry kind and
// hash, so that the next snapshot can take an untouched directory's tree, or an untouched
// file's entry, without reading it. A directory with a repository anywhere below it is
// not kept (it is read again each time, so it is listed again in `repositorios`).
struct MemoriaArbol {
  Hash hash{};
  std::map<std::string, MemoriaArbol> hijos;
  std::map<std::string, std::pair<std::uint32_t, Hash>> archivos;  // kind (0 file, 3 link), hash
};

// A file the caller has just written and still holds: its bytes (not owned; they must
// outlive the snapshot) and what `fstat` said of it once written (device, inode, size,
// modification and change times, in nanoseconds).
struct Escrito {
  codec::ByteView bytes;
  std::uint64_t dispositivo = 0, inodo = 0, tamano = 0, modificado_ns = 0, cambiado_ns = 0;
};
// Files written by the caller, by path relative to the root (names joined with "/").
using Escritos = std::map<std::string, Escrito, std::less<>>;
// `bytes` as written to the file `st` describes; none when its times cannot be kept.
std::optional<Escrito> escrito(codec::ByteView bytes, const struct stat& st);

// Trees a snapshot stored, by hash, with their entries in stored order (as reading the
// object back gives them): a caller that reads those trees again soon takes them from here
// instead of the store. Entries are shared and never changed.
using ArbolesHechos = std::map<Hash, std::shared_ptr<const std::vector<format::grafo::EntradaArbol>>>;

// As `construir_arbol_cacheado`, also leaving in `memoria` the directories of this
// snapshot. With `cambiadas` (relative paths, names joined with "/", the root ""), a
// subdirectory whose path is not listed and that `memoria` holds from the previous call
// on the same root, store, cache and filter is taken from `memoria` unread, and so is a
// file or link of a listed directory when its own path is not listed (neither is looked
// at on disk, in the cache or in the store); the caller vouches that nothing below it
// changed since that call, so listed must be every path added, removed or rewritten
// (a change of kind included) and every directory above one. The
// tree is then the one a whole walk gives; the counters count only the files visited.
// Null `cambiadas`: every directory is read. On error `memoria` is left empty (the next
// call reads everything).
// With `escritos`, a regular file met at a listed path whose entry (not followed if a
// link) still has the device, inode, size and both times listed is stored from the
// listed bytes instead of being read again (nor looked up in the cache); it is counted in
// `leidos` and its cache entry written as for a file read. Any other file is read.
// With `hechos`, every tree object this call stores (the root's included) is added to it;
// directories taken from `memoria` store nothing and add nothing.
error::Resultado<std::pair<Hash, ConteoSnapshot>> construir_arbol_incremental(
    corla_object::ObjetoStore& store, snapshot_cache_store::KardoSnapshotCacheStore& cache,
    const std::filesystem::path& dir, const Excluir& excluir, MemoriaArbol& memoria,
    const std::set<std::string>* cambiadas, const Escritos* escritos = nullptr, ArbolesHechos* hechos = nullptr);

// The `cambiadas` of `construir_arbol_incremental` for a change of the files `rutas`
// (relative, names joined with "/"): each of them and every directory above one, the
// root "" included. None when a path is not UTF-8 (the snapshot names entries by their
// UTF-8 reading, so such a change is read whole).
std::optional<std::set<std::string>> con_ancestros(const std::vector<std::string>& rutas);

// The process id a name of the form a checkout writes a file under before renaming it
// over its own name carries: ".corla-checkout-PID-N", PID from 1 to 2^31-1 and N below
// 64, both decimal without leading zeros or signs; none for any other name.
std::optional<std::uint32_t> temporal_de_checkout(std::string_view nombre);

// True when `nombre` can stand as one path component below a directory: not empty, not
// "." or "..", and without "/", a backslash or NUL.
bool nombre_utilizable(std::string_view nombre);

// Writes the stored tree `arbol` into `destino` (created with its missing parents; an
// existing directory is fine): subdirectories are created, files written with their
// stored bytes (into a new file renamed over the old one, whose permission bits it
// takes: a walk stopped half-way leaves every file whole, old or new, at worst beside a
// leftover ".corla-checkout-PID-N"; before writing into a folder of the tree the
// checkout removes such leftovers there whose process is gone: another process's, no
// longer running, and a regular file of this user, nothing else being taken for its
// own), a symbolic link entry becomes a regular file
// holding its target text, and a conflict entry (kind 4) a file holding its conflict
// text. For a plain three-way conflict (two added versions, one subtracted) whose three
// versions are files or links with UTF-8 content, that is their merge with a labelled
// block per remaining conflict: the structural merge when the name's extension has a
// dialect, all three parse cleanly and the merge runs, else a merge by lines; a merge
// that settles everything writes the merged text. Any other conflict (a version absent,
// a directory, bytes that are not text, more versions) becomes one labelled block over
// the whole file showing each version's text or a one-line note of what stands there
// ("(sin entrada)", "(directorio, árbol {hex})", "(binario de {n} bytes, objeto {hex})"):
// a directory's files never pass for a file's text, and the markers keep versioning from
// taking the file until someone settles it. Nothing the tree does not name is touched.
// The target is walked one component at a time, directories opened without following
// links: a symbolic link already at a file's place is replaced by the file (whatever it
// points to is untouched), and a path whose directory component is not a real directory
// (a link, a file) stops with StoreError::Io naming the path; so does anything at a
// file's place that is neither a regular file nor a link.
// Every path is checked before anything is written (the target folder included): an
// error a path or a tree of the target would give (all those below but a missing blob or
// conflict object, or a failing write) leaves the target exactly as it was.
// Errors (the first ends the walk; files written before it stay): an entry name that
// fails `nombre_utilizable`, or is ".corla" or ".git" (folders a snapshot never takes:
// the repository's own, git's), Objeto "nombre de entrada inutilizable como componente de
// ruta"; an absent tree, Objeto "árbol ausente en el store"; undecodable tree or
// conflict data, the decoder's text; a missing file blob, Objeto "blob de archivo
// ausente"; a missing link blob, "blob de symlink ausente"; a link target that is not
// UTF-8, "destino de symlink no es UTF-8"; a missing conflict object, "objeto de
// conflicto ausente"; a tree that contains itself, StoreError::HashMismatch; a failing
// disk call, StoreError::Io.
// `parar`, when given, is asked before each entry is written; when it answers true the
// walk stops there with StoreError::Io of the interrupted kind, "escritura interrumpida
// antes de {path}", the entries before it written whole. While a file is being written beside its name, the
// signals that end a process by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ) are
// held off on the calling thread until that file is renamed or removed; a process whose
// other threads take such signals must note them instead (handlers) and stop through
// `parar`, or a signal may end it with that file still there (the next checkout into
// the folder removes it).
error::Resultado<void> materializar_arbol(const corla_object::ObjetoStore& store, const Hash& arbol,
                                          const std::filesystem::path& destino,
                                          const std::function<bool()>& parar = {});

}  // namespace corla_store::arbol_fs
