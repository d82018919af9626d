#pragma once
// File primitives shared by the family's small file stores (the settings files, the
// vector index): reading a regular file whole and bounded, and replacing a file
// atomically and durably without following anything planted at its temporary name.
// Errors are errno values. Threads: free functions; the test hook below is not
// thread-safe.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <span>
#include <string>

#include <sys/types.h>

namespace format::archivo {

enum class Lectura { Ok, NoExiste, Error };

// In place of an errno: a FIFO, device or socket where a regular file was expected.
inline constexpr int kNoRegular = -1;

// What leer_todo accepts.
struct Limites {
  std::uint64_t tope = std::numeric_limits<std::uint64_t>::max();  // larger is EFBIG
  bool sin_enlace = false;  // a symbolic link as the last component is ELOOP
};

// Reads the whole file into `out`; `err` gets errno (or kNoRegular) on Error, and only
// ENOENT is NoExiste. Opens without blocking (a FIFO in the file's place must not hang),
// reads regular files only and never more than the size fstat gave (a device such as
// /dev/zero never ends), and refuses a file larger than `lim.tope` before reading it.
Lectura leer_todo(const std::filesystem::path& ruta, std::string& out, int& err, Limites lim = {});

// The text of a leer_todo error: the system's, or "not a regular file".
std::string texto_de_lectura(int err);

// Replaces `destino` with `bytes` through `temporal` (same directory): removes a stale
// temporary (whatever it is, a planted link included), creates it exclusively with
// `modo` without following a link, writes, fsyncs, renames it over `destino`, fsyncs the
// directory. On failure the temporary is removed and `destino` is untouched (or, when
// only the directory sync failed, already replaced).
std::expected<void, int> reemplazar_atomico(const std::filesystem::path& destino,
                                            const std::filesystem::path& temporal,
                                            std::span<const std::uint8_t> bytes, mode_t modo);

// As reemplazar_atomico, for a file that lives among other people's files, through a
// temporary of its own: `preferido` when nothing stands under that name, else the first
// free "<preferido>.<pid>-<n>" (at most kIntentosTemporal names). Each is created
// exclusively without following a link; nothing already standing under any of these
// names is removed or written (it may be someone else's file, or a crashed save's, which
// cannot be told apart). On failure only its own temporary is removed; EEXIST when no
// name was free. Where the system allows it the bytes are first written and synced into
// an unnamed file of the directory (O_TMPFILE) that takes the temporary name only once
// complete, so a save that crashes while writing leaves nothing behind.
inline constexpr int kIntentosTemporal = 64;
std::expected<void, int> reemplazar_atomico_propio(const std::filesystem::path& destino,
                                                   const std::filesystem::path& preferido,
                                                   std::span<const std::uint8_t> bytes, mode_t modo);

// Removes `ruta` (a missing file is fine) and fsyncs its directory.
std::expected<void, int> borrar_si_existe(const std::filesystem::path& ruta);

// Tests only: when set, called after the temporary file is complete and synced and
// before the rename, with its path (a test simulates a crash there). Null in normal
// operation.
extern void (*antes_de_renombrar)(const std::filesystem::path& temporal);

}  // namespace format::archivo
