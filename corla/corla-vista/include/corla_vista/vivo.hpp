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

// Walks `dir` (below `base`) into `archivos`: ".git" and ".corla" are skipped at every
// level; directories are entered (symbolic links followed, but a directory already on the
// current walk path, such as a `loop -> .` link, is skipped); every other entry that reads
// as a UTF-8 regular file goes through `aplicar_texto` of its key's sequence; others are
// skipped silently. Keys: the path below `base`, names converted lossily to UTF-8, every
// backslash turned into "/". A listing or entry failure ends the walk with Io.
error::Resultado<void> recorrer(const std::filesystem::path& base, const std::filesystem::path& dir,
                                std::uint64_t replica, Archivos& archivos);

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
  // parent directories: the number of files written. A path that fails `ruta_segura` stops
  // it with Io (InvalidInput) before anything is created for it; a symbolic link or
  // non-regular file met below `dir` is never followed or written through (Io); files
  // written before a failure stay. Paths without content are left alone on disk.
  error::Resultado<std::size_t> volcar(const std::filesystem::path& dir) const;

  // `volcar` into `trabajo`, then `corla_vista::commit::versionar` of the repository
  // directory with the passphrase, `trabajo` and `mensaje`.
  error::Resultado<commit::Versionado> versionar_convergido(const std::filesystem::path& repo,
                                                             std::span<const std::uint8_t> passphrase,
                                                             const std::filesystem::path& trabajo,
                                                             std::string_view mensaje) const;

  // Per-path join (this tree's sequence first); paths only in `other` arrive as copies.
  ArbolVivo join(const ArbolVivo& other) const;

  const Archivos& archivos() const { return archivos_; }
  Archivos& archivos() { return archivos_; }
  bool operator==(const ArbolVivo&) const = default;

 private:
  Archivos archivos_;
};

}  // namespace corla_vista::vivo
