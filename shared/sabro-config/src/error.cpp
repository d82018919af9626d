/*
 * Turns a ConfigError into one text: a fixed phrase for its kind, followed by whichever of system
 * message, path and detail it carries.
 */
#include "sabro_config/error.hpp"

#include <system_error>

namespace sabro_config {

std::string_view describir(const ConfigError& error) {
  switch (error.tipo) {
    case ConfigError::NoConfigDir:
      return "la plataforma no ofrece directorios de proyecto para la configuración";
    case ConfigError::Io: return "io: file-system error";
    case ConfigError::Json: return "json: not a settings record, or not printable as JSON";
    case ConfigError::Watch: return "inotify: file-change notification failed";
  }
  // Reached only when `tipo` holds none of the cases above.
  return "unknown configuration error";
}

std::string texto(const ConfigError& error) {
  std::string out(describir(error));
  // Code 0 means no system error, so no message is added.
  if (error.codigo != 0) out += ": " + std::generic_category().message(error.codigo);
  if (!error.ruta.empty()) out += ": " + error.ruta.string();
  if (!error.detalle.empty()) out += ": " + error.detalle;
  return out;
}

}  // namespace sabro_config
