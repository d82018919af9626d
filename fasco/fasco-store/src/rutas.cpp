/*
 * Chooses the directory that holds a project's data and derives the other paths from that choice.
 * casa takes .fasco if it exists, then 02_hacel/fasco if that has a corpus or historial directory,
 * and otherwise names .fasco even though it is absent. The choice is made again from the disk on
 * each call, so creating .fasco beside an inherited directory redirects later calls. Only
 * asegurar_dir creates anything.
 */
#include "fasco_store/rutas.hpp"

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace fasco_store::rutas {
namespace {

// With the error_code overload, a missing or unreadable path counts as no directory instead of
// throwing.
bool es_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path datos(const fs::path& raiz) {
  Casa c = casa(raiz);
  return c.heredada ? c.dir / "corpus" : c.dir;
}

}  // namespace

Casa casa(const fs::path& raiz) {
  fs::path propia = raiz / ".fasco";
  if (es_dir(propia)) return {propia, false};
  fs::path heredada = raiz / "02_hacel" / "fasco";
  if (es_dir(heredada / "corpus") || es_dir(heredada / "historial")) return {heredada, true};
  return {propia, false};
}

std::string linea(const fs::path& raiz) {
  Casa c = casa(raiz);
  return fmt::format("casa: {} ({})", c.dir.string(), c.heredada ? "heredada" : "propia");
}

fs::path historial(const fs::path& raiz) {
  Casa c = casa(raiz);
  return c.heredada ? c.dir / "historial" / "tandas.log" : c.dir / "tandas.log";
}

fs::path corpus(const fs::path& raiz) { return datos(raiz); }
fs::path supresiones(const fs::path& raiz) { return datos(raiz) / "supresiones.tsv"; }
fs::path juicios_retro(const fs::path& raiz) { return datos(raiz) / "juicios_retro.tsv"; }
fs::path campana(const fs::path& raiz) { return datos(raiz) / "campana.tsv"; }

std::expected<void, std::error_code> asegurar_dir(const fs::path& ruta) {
  fs::path padre = ruta.parent_path();
  if (padre.empty()) return {};
  std::error_code ec;
  fs::create_directories(padre, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace fasco_store::rutas

namespace fasco_store {

fs::path ruta_por_defecto(const fs::path& raiz) { return rutas::historial(raiz); }

}  // namespace fasco_store
