#pragma once
// Where a project's change-batch history lives. The home is the project's own ".fasco"
// directory ("propia") or an inherited layout under "02_hacel/fasco" ("heredada").
// Threads: any; `casa` and everything built on it only look at directories on disk.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace fasco_store::rutas {

struct Casa {
  std::filesystem::path dir;  // the home directory (may not exist)
  bool heredada = false;      // false: "propia"; true: "heredada"

  bool operator==(const Casa&) const = default;
};

// The root's ".fasco" when it is a directory; else root/"02_hacel/fasco" when that holds a
// "corpus" or a "historial" directory (heredada); else root/".fasco" whether or not it
// exists. Never fails and never creates anything.
Casa casa(const std::filesystem::path& raiz);

// "casa: {home} (propia|heredada)".
std::string linea(const std::filesystem::path& raiz);

// The history file: home/"tandas.log" (propia) or home/"historial/tandas.log" (heredada).
std::filesystem::path historial(const std::filesystem::path& raiz);
// The data directory: the home (propia) or home/"corpus" (heredada).
std::filesystem::path corpus(const std::filesystem::path& raiz);
std::filesystem::path supresiones(const std::filesystem::path& raiz);    // corpus/"supresiones.tsv"
std::filesystem::path juicios_retro(const std::filesystem::path& raiz);  // corpus/"juicios_retro.tsv"
std::filesystem::path campana(const std::filesystem::path& raiz);        // corpus/"campana.tsv"

// Creates the parent directory of `ruta` with its missing ancestors; nothing to do when
// `ruta` has no parent. Errors: the operating system's.
std::expected<void, std::error_code> asegurar_dir(const std::filesystem::path& ruta);

}  // namespace fasco_store::rutas

namespace fasco_store {

// The history file of a project root: the same as `rutas::historial`.
std::filesystem::path ruta_por_defecto(const std::filesystem::path& raiz);

}  // namespace fasco_store
