#pragma once
// The live working tree: a project's files as replicated text, one line sequence per
// path. A replica builds it from a directory, edits files through it, joins another
// replica's tree, writes the merged files back and versions them.
// Paths are keys relative to the tree's root, "/"-separated UTF-8, ordered bytewise; a
// path once present stays (deleting a file tombstones its lines), and a path whose every
// element is tombstoned (or that has none) reads as absent and is never written.
// Every operation that adds lines takes the caller's replica id; each replica uses its own.
// Threads: a plain value, one owner at a time; the directory is read and written without
// locks.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corla_vista/error.hpp"
#include "crdt/secuencia.hpp"

namespace corla_vista::commit {
struct Versionado;  // corla_vista/commit.hpp
}

namespace corla_vista::vivo {

using Secuencia = crdt::secuencia::Secuencia<std::string>;
using Archivos = std::map<std::string, Secuencia>;

// What a walk read of one file: where it lay below the walked root (the names as on
// disk, joined with "/"), its identity when it was opened, before its bytes were read,
// and the BLAKE3 digest of those bytes (an edit within one tick of the file clock keeps
// the identity but not the bytes).
struct Leido {
  std::string ruta_en_disco;
  std::uint64_t dispositivo = 0, inodo = 0, tamano = 0;
  std::int64_t mtime_s = 0, mtime_ns = 0;
  std::array<std::uint8_t, 32> contenido{};
  bool operator==(const Leido&) const = default;
};
using Leidos = std::map<std::string, Leido>;  // by key

// Walks `dir` (below `base`) into `archivos`: ".git" and ".corla" are skipped at every
// level; directories are entered (symbolic links followed, but a directory already on the
// current walk path, such as a `loop -> .` link, is skipped); every other entry that reads
// as a UTF-8 regular file goes through `aplicar_texto` of its key's sequence; others are
// skipped silently. Keys: the path below `base`, names converted lossily to UTF-8, every
// backslash turned into "/". A listing or entry failure ends the walk with Io; so does a
// second file whose key equals one this walk already read (Io InvalidInput naming both),
// which would otherwise overwrite the first one's lines. With `leidos`, each file read is
// recorded there under its key.
error::Resultado<void> recorrer(const std::filesystem::path& base, const std::filesystem::path& dir,
                                std::uint64_t replica, Archivos& archivos, Leidos* leidos = nullptr);

// Whether `ruta` can be written below a directory: not empty, no NUL, every component
// (separated by "/" or "\") non-empty and neither "." nor "..", and no drive prefix
// ("C:") on the first one. Absolute and UNC paths fail on their empty first component.
bool ruta_segura(std::string_view ruta);

class ArbolVivo {
 public:
  static error::Resultado<ArbolVivo> desde_directorio(const std::filesystem::path& dir, std::uint64_t replica);

  // The file's text (every visible line followed by "\n"); none for an absent path or
  // one without content.
  std::optional<std::string> leer(std::string_view ruta) const;
  // The paths with content, ascending; views into this tree's keys, valid until it changes.
  std::vector<std::string_view> rutas() const;
  // Brings the path's lines to `texto` (creating the path when absent).
  void escribir(const std::string& ruta, std::string_view texto, std::uint64_t replica);
  // Tombstones every visible line of the path; an absent path changes nothing.
  void borrar(std::string_view ruta);

  // Writes every path with content below `dir` in key order, creating `dir` and missing
  // parent directories: the number of files written. A path that fails `ruta_segura`, or
  // has a ".git" or ".corla" component (where the walk never reads), stops it with Io
  // (InvalidInput) before anything is created for it; so do two paths that name one place
  // on disk ("a/b" and "a\b") or a file and a directory ("a" and "a/b"), checked for all
  // before anything is written. A symbolic link or non-regular file met below `dir` is
  // never followed or written through (Io); files written before a failure stay. Paths
  // without content are left alone on disk.
  // Into the directory the tree was read from (`desde_directorio`), a file is replaced only
  // while it is still the one read (same device, inode, size, modification time and
  // bytes), and one is created only where none was read and none stands now: a file
  // edited, deleted or created on disk since the read stops it with Io (AlreadyExists, or
  // NotFound for a deleted one) naming the path, and stays as it is. Each file written is
  // recorded as read, so writing again after a successful write goes through.
  error::Resultado<std::size_t> volcar(const std::filesystem::path& dir);

  // `volcar` into `trabajo`, then `corla_vista::commit::versionar` of the repository
  // directory with the passphrase, `trabajo` and `mensaje`.
  error::Resultado<commit::Versionado> versionar_convergido(const std::filesystem::path& repo,
                                                             std::span<const std::uint8_t> passphrase,
                                                             const std::filesystem::path& trabajo,
                                                             std::string_view mensaje);

  // Per-path join (this tree's sequence first); paths only in `other` arrive as copies.
  // The result keeps this tree's record of what it read from disk.
  ArbolVivo join(const ArbolVivo& other) const;
  // `join` of a peer's tree, refused (Io InvalidData naming the first such path, nothing
  // changed) when one of its sequences holds a counter that would leave no fresh id for
  // later lines (`Secuencia::unir`).
  error::Resultado<ArbolVivo> unir(const ArbolVivo& other) const;

  const Archivos& archivos() const { return archivos_; }
  Archivos& archivos() { return archivos_; }
  // What the tree read from its directory (and wrote back there), by key.
  const Leidos& leidos() const { return leidos_; }
  // Equal files; the record of the disk is not part of the value.
  bool operator==(const ArbolVivo& o) const { return archivos_ == o.archivos_; }

 private:
  Archivos archivos_;
  // The directory read by `desde_directorio` (device, inode) and what was read in it.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> raiz_;
  Leidos leidos_;
};

}  // namespace corla_vista::vivo
