#pragma once
// The one error type of sabro_config; fallible calls return std::expected<T, ConfigError>.
// A kind, with the operating system's error code and the path it concerns when known.
// It converts to its kind, so `switch (e)` and `e == ConfigError::Io` look at the kind
// alone; the cause is read from `codigo` and `ruta`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sabro_config {

struct ConfigError {
  enum Tipo : std::uint8_t {
    NoConfigDir,                   // the per-user configuration directory cannot be determined;
    SinDirectorios = NoConfigDir,  // also: a save that names a layer without a file of its own
    Io,                            // a file-system error (directory, write, sync, rename, removal)
    Json,                          // a JSON value that does not read as the record, or that
                                   // cannot be printed (a text that is not UTF-8)
    Watch,                         // the file-change notification service refused or failed
  };
  Tipo tipo = Io;
  int codigo = 0;              // errno of the failed call; 0 when there is none
  std::filesystem::path ruta;  // the path it failed on; empty when none
  // For Json: where in the value it failed and why, "agente.revocado: invalid type:
  // expected a boolean" (the member's path, then what it should hold), or where the text
  // does not parse, "syntax error at byte 12"; empty when unknown. Fixed texts but for the
  // names of a free map's entries (`modules`, `por_rol`, `por_app`); never a value.
  std::string detalle;

  ConfigError(Tipo t, int c = 0, std::filesystem::path r = {}, std::string d = {})
      : tipo(t), codigo(c), ruta(std::move(r)), detalle(std::move(d)) {}
  operator Tipo() const { return tipo; }
};

// Fixed one-line description of the kind; never carries user data.
std::string_view describir(const ConfigError& error);

// The description, then the operating system's text, the path and the detail when known:
// "io: file-system error: Not a directory: /home/u/.config/sabro", "json: not a settings
// record, or not printable as JSON: /home/u/.config/sabro/context.json: lang: invalid
// type: expected a string".
std::string texto(const ConfigError& error);

}  // namespace sabro_config
