#pragma once
// The one error enumeration of sabro_config; fallible calls return
// std::expected<T, ConfigError>.

#include <cstdint>
#include <string_view>

namespace sabro_config {

enum class ConfigError : std::uint8_t {
  NoConfigDir,                   // the per-user configuration directory cannot be determined;
  SinDirectorios = NoConfigDir,  // also: a save that names a layer without a file of its own
  Io,                            // a file-system error (directory, write, sync, rename, removal)
  Json,                          // a JSON value that does not read as the record, or that
                                 // cannot be printed (a text that is not UTF-8)
  Watch,                         // the file-change notification service refused or failed
};

// Fixed one-line description; never carries user data.
std::string_view describir(ConfigError error);

}  // namespace sabro_config
