#pragma once
// File primitives of the settings library: reading a file whole, replacing one
// atomically and durably, creating private directories, and the two log warnings.
// Errors are errno values.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sabro_config::detail {

enum class Lectura { Ok, NoExiste, Error };

// In place of an errno: a FIFO, device or socket where a settings file was expected.
inline constexpr int kNoRegular = -1;

// Reads the whole file into `out`; `err` gets errno (or kNoRegular) on Error. Opens
// without blocking (a FIFO in the file's place must not hang), reads regular files only
// and never more than the size fstat gave (a device such as /dev/zero never ends).
Lectura leer_todo(const std::filesystem::path& ruta, std::string& out, int& err);

// The text of a leer_todo error: the system's, or "not a regular file".
std::string texto_de_lectura(int err);

// The warning of the layer readers: `mensaje` with the quoted path and a fixed error
// text (never the file's content) at target "sabro_config".
void avisar(std::string_view mensaje, const std::filesystem::path& ruta, std::string_view error);

// Creates `dir` and every missing ancestor with mode 0700; existing ones are left as
// they are (never chmodded). An existing non-directory is ENOTDIR.
std::expected<void, int> crear_directorios(const std::filesystem::path& dir);

// Replaces `destino` with `bytes` through `temporal` (same directory): removes a stale
// temporary, creates it exclusively with mode 0600 without following a link, writes,
// fsyncs, renames it over `destino`, fsyncs the directory. On failure the temporary is
// removed and `destino` is untouched (or, when only the directory sync failed, already
// replaced).
std::expected<void, int> reemplazar_atomico(const std::filesystem::path& destino,
                                            const std::filesystem::path& temporal,
                                            std::string_view bytes);

// Removes `ruta` (a missing file is fine) and fsyncs its directory.
std::expected<void, int> borrar_si_existe(const std::filesystem::path& ruta);

// Tests only: when set, called after the temporary file is complete and synced and
// before the rename, with its path (a test simulates a crash there). Single-threaded
// use; null in normal operation.
extern void (*antes_de_renombrar)(const std::filesystem::path& temporal);

}  // namespace sabro_config::detail
