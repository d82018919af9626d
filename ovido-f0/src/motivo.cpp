// Why a repository could not be opened, told briefly in the user's language.
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {

namespace {

using Version = std::pair<unsigned, unsigned>;

// "A.B" at the start of `s`.
std::optional<Version> version_en(std::string_view s) {
  Version v{};
  const char* fin = s.data() + s.size();
  auto a = std::from_chars(s.data(), fin, v.first);
  if (a.ec != std::errc() || a.ptr == fin || *a.ptr != '.') return std::nullopt;
  auto b = std::from_chars(a.ptr + 1, fin, v.second);
  if (b.ec != std::errc()) return std::nullopt;
  return v;
}

// The engine's refusal of a settings file that names another format version:
// "... created using pagecache version A.B, but our pagecache version is C.D. ...".
std::optional<std::pair<Version, Version>> versiones_distintas(std::string_view m) {
  constexpr std::string_view kDelArchivo = "created using pagecache version ";
  constexpr std::string_view kDelMotor = "but our pagecache version is ";
  const auto i = m.find(kDelArchivo);
  const auto j = m.find(kDelMotor);
  if (i == std::string_view::npos || j == std::string_view::npos) return std::nullopt;
  auto archivo = version_en(m.substr(i + kDelArchivo.size()));
  auto motor = version_en(m.substr(j + kDelMotor.size()));
  if (!archivo || !motor) return std::nullopt;
  return std::pair{*archivo, *motor};
}

bool contiene(std::string_view m, std::string_view t) { return m.find(t) != std::string_view::npos; }

}  // namespace

std::string motivo_breve(std::string_view m) {
  if (auto v = versiones_distintas(m)) {
    const auto [archivo, motor] = *v;
    const char* cual = archivo < motor ? "anterior" : archivo > motor ? "más nueva" : nullptr;
    if (cual)
      return fmt::format("lo escribió una versión {} del motor (formato {}.{}; esta lee el {}.{})", cual, archivo.first,
                         archivo.second, motor.first, motor.second);
  }
  // The engine guesses "an earlier version" for any settings text that is not UTF-8; the
  // file names no version then, so all that is known is that it is damaged.
  if (contiene(m, "may have been created using a kardo version earlier") ||
      contiene(m, "failed to parse persisted config"))
    return "su archivo de configuración está dañado";
  // A folder without its database (a partial copy, a cleanup): the reading created none.
  if (contiene(m, "no hay base de datos en ")) return "no tiene base de datos";
  if (contiene(m, "corrupted data") || contiene(m, "Corruption") || contiene(m, "corrupt"))
    return "sus datos están dañados";
  if (contiene(m, "could not acquire lock") || contiene(m, "Resource temporarily unavailable") ||
      contiene(m, "WouldBlock"))
    return "otro programa lo tiene abierto";
  return fmt::format("falla del motor: {}", m);
}

}  // namespace ovido_f0::puente
