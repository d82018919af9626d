#include "sabro_config/error.hpp"

namespace sabro_config {

std::string_view describir(ConfigError error) {
  switch (error) {
    case ConfigError::NoConfigDir:
      return "la plataforma no ofrece directorios de proyecto para la configuración";
    case ConfigError::Io: return "io: file-system error";
    case ConfigError::Json: return "json: not a settings record, or not printable as JSON";
    case ConfigError::Watch: return "inotify: file-change notification failed";
  }
  return "unknown configuration error";
}

}  // namespace sabro_config
