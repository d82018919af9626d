#pragma once
// The one error enumeration of sabro_config; fallible calls return
// std::expected<T, ConfigError>.

#include <cstdint>
#include <string_view>

namespace sabro_config {

enum class ConfigError : std::uint8_t {
  NoConfigDir,  // the per-user configuration directory cannot be determined
  Io,           // a file-system error (creating or inspecting a directory)
  Json,         // a JSON value that does not read as the requested record
  Watch,        // the file-change notification service refused or failed
};

// Fixed one-line description; never carries user data.
std::string_view describir(ConfigError error);

}  // namespace sabro_config
