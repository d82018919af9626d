#pragma once
// File primitives of the settings library: creating private directories and the
// warning of the layer readers. Reading and replacing files is format::archivo's.
// Errors are errno values.

#include <expected>
#include <filesystem>
#include <string_view>

#include "format/archivo.hpp"

namespace sabro_config::detail {

// The warning of the layer readers: `mensaje` with the quoted path and a fixed error
// text (never the file's content) at target "sabro_config".
void avisar(std::string_view mensaje, const std::filesystem::path& ruta, std::string_view error);

// Creates `dir` and every missing ancestor with mode 0700; existing ones are left as
// they are (never chmodded). An existing non-directory is ENOTDIR.
std::expected<void, int> crear_directorios(const std::filesystem::path& dir);

}  // namespace sabro_config::detail
