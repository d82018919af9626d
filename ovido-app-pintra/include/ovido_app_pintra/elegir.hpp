#pragma once
// The folder chooser: runs the sibling program "vistel-filechooser" as a child and reads
// the folder the user picked from its JSON answer file. Blocks until the child exits, so
// it runs off the UI thread. Each call uses an answer file of its own, in a private
// directory made for the call, removed afterwards; calls may run at once.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ovido_app_pintra::elegir {

// The first folder the user chose; none when cancelled or on any failure (a failure to
// start the child also writes one line on standard error). A stop requested on `parar`
// while the chooser is open sends it SIGTERM; once it has ended the answer is none and
// its private directory is removed all the same.
std::optional<std::filesystem::path> carpeta_de_proyecto(const std::filesystem::path& inicio,
                                                         std::stop_token parar = {});

// --- pieces, exposed for tests ---

// A "file://" URI to a path: empty or "localhost" authority only (ASCII case-insensitive);
// percent-decoded; empty, relative or NUL-holding paths refused.
std::optional<std::filesystem::path> uri_a_ruta(std::string_view uri);
// The answer's folder: "response" the unsigned 0 and the first acceptable string of "uris".
std::optional<std::filesystem::path> leer_respuesta(std::string_view json);
// The base directory for answer files: XDG_RUNTIME_DIR when absolute, else the temporary one.
std::filesystem::path dir_base(const char* xdg_runtime_dir);
// The program to run: beside our executable when there, else the bare name found on PATH
// (empty and relative entries skipped). None when neither exists.
std::optional<std::filesystem::path> programa(const std::filesystem::path& dir_propio, const char* path_env);
// The child's argument vector (without the program).
std::vector<std::string> argumentos(const std::filesystem::path& inicio, const std::filesystem::path& respuesta);
// "ovido-filechooser-{pid}.json".
std::string nombre_respuesta();
// Reads a regular file (not through a link) of at most `tope` bytes.
std::optional<std::string> leer_acotado(const std::filesystem::path& ruta, std::size_t tope);

}  // namespace ovido_app_pintra::elegir
