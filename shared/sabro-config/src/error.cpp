#include "sabro_config/error.hpp"

namespace sabro_config {

std::string_view describir(ConfigError error) {
  switch (error) {
    case ConfigError::NoConfigDir: return "no per-user configuration directory";
    case ConfigError::Io: return "file-system error";
    case ConfigError::Json: return "JSON value is not a settings record";
    case ConfigError::Watch: return "file-change notification failed";
  }
  return "unknown configuration error";
}

}  // namespace sabro_config
