#pragma once
// Layered loading: the defaults written as JSON, overlaid in the fixed order
// system (0), user (1), credentials (3), context (2) by a recursive merge; the record
// is read from the merged value (SabroConfig::load, declared with the record).
//
// All three files lie in the per-user configuration directory, looked up afresh on
// every call: "$XDG_CONFIG_HOME/sabro" when that variable is an absolute path, else
// "$HOME/.config/sabro" when HOME is absolute, else no directory. Nothing is cached;
// every function may run on any thread (they read the environment, so no thread may
// change XDG_CONFIG_HOME or HOME meanwhile).

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "sabro_config/capa.hpp"

namespace sabro_config {

// The per-user configuration directory of the family ("…/sabro"), or none.
std::optional<std::filesystem::path> config_dir();
// "config.json" / "context.json" / "credenciales.json" in config_dir(), or none.
std::optional<std::filesystem::path> user_config_path();
std::optional<std::filesystem::path> context_config_path();
std::optional<std::filesystem::path> credenciales_config_path();
// The same credentials path under the saving side's name.
std::optional<std::filesystem::path> credentials_path();

// The defaults with every layer below `limite` merged in: Sistema and Usuario give the
// defaults alone, Contexto adds the user and credentials files, Credenciales adds all.
// The credentials layer is never a stopping point. Unreadable or unparsable files are
// skipped with a warning; missing files and a missing directory silently.
nlohmann::json efectiva_hasta(Capa limite);

// Merges `capa` into `base`: objects member by member, recursively; anything else
// replaces the base value whole (null replaces, arrays are never merged by element).
void merge_json(nlohmann::json& base, nlohmann::json capa);

// The largest settings file read, 16 MiB: far above any real one, small enough that a
// hostile file cannot stall a start or fill memory.
inline constexpr std::uint64_t kTopeArchivo = std::uint64_t{16} << 20;

// Reads one layer file: the user or context file by layer id (none for the others, or
// without a directory), or any file by path. A missing file gives none silently; a read
// or parse failure gives none and logs "sabro-config: read failed" / "sabro-config:
// parse failed" (target "sabro_config") with the path and a fixed error kind and byte
// position, never the file's content. Strict JSON: no byte-order mark, only JSON white
// space around the value, at most 127 levels of nesting; a repeated key keeps the last.
// A file larger than kTopeArchivo bytes is a read failure ("File too large"), refused
// before it is read: every program of the family loads these files at start.
std::optional<nlohmann::json> load_layer_value(Capa capa);
std::optional<nlohmann::json> leer_json(const std::filesystem::path& ruta);

}  // namespace sabro_config
