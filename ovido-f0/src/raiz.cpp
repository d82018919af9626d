// Project root: the nearest directory at or above a path that holds ".git" or a
// structural repository.
#include <fmt/format.h>

#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {
namespace fs = std::filesystem;

namespace {

// The form the walk starts from. A path that cannot be canonicalised (one that does not
// exist) is walked in its absolute form with the links of its existing part resolved and
// the rest normalised lexically: a relative path's ancestors go on through the working
// directory, and neither "x/.." nor a link's own parent counts as an ancestor.
fs::path punto_de_partida(const fs::path& ruta) {
  std::error_code ec;
  fs::path p = fs::canonical(ruta, ec);
  if (!ec) return p;
  p = fs::absolute(ruta, ec);
  if (ec) return ruta;
  fs::path w = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : w.lexically_normal();
}

// A ".git" of any kind (a link counts when it resolves), or a structural repository of
// its own (".corla" holding "repo", as the repository reader looks for it): a project
// kept only in ".corla" nested in another project is a project of its own. A directory
// that cannot be looked into (no permission, a loop of links) is an error, not a
// directory without either: passing over it would show an enclosing project's history
// as if it were the one asked for.
std::expected<bool, std::error_code> es_raiz(const fs::path& dir) {
  std::error_code ec;
  // Looking up a name in `dir` fails only when `dir` itself cannot be searched or reached;
  // an entry that is absent, or a link whose target is, is not a failure.
  const fs::file_status s = fs::symlink_status(dir / ".git", ec);
  if (!fs::status_known(s)) return std::unexpected(ec);
  return fs::exists(dir / ".git", ec) || fs::is_directory(dir / ".corla" / "repo", ec);
}

}  // namespace

std::expected<fs::path, std::string> raiz_del_repo(const fs::path& ruta) {
  fs::path actual = punto_de_partida(ruta);
  // lexically_normal leaves a trailing separator ("/a/b/"), whose parent is "/a/b".
  if (!actual.has_filename() && actual.has_relative_path()) actual = actual.parent_path();
  while (!actual.empty()) {
    auto es = es_raiz(actual);
    if (!es)
      return std::unexpected(fmt::format("ovido: no pude mirar dentro de {} buscando la raíz del repo: {}",
                                         actual.string(), es.error().message()));
    if (*es) return actual;
    fs::path padre = actual.parent_path();
    if (padre == actual) break;
    actual = std::move(padre);
  }
  return std::unexpected(
      fmt::format("ovido: no encontré la raíz del repo desde {} (falta un .git arriba)", ruta.string()));
}

}  // namespace ovido_f0::puente
