// Looking for a repository above a root, and the outer form of a reading.
#include "comun.hpp"
#include "corla_vista/estado.hpp"
#include "ovido_corla/ovido_corla.hpp"

namespace ovido_corla {

Sondeo sondear(const std::filesystem::path& raiz) {
  auto corla = corla_vista::estado::repo_de(raiz);
  if (!corla) return {};
  auto r = corla_vista::estado::resumen(*corla);
  if (!r) return {Sondeo::Estado::Inservible, *corla, r.error().texto()};
  return {r->commits >= 1 ? Sondeo::Estado::ConVersiones : Sondeo::Estado::SinVersiones, *corla, {}};
}

std::optional<std::filesystem::path> hay_repo(const std::filesystem::path& raiz) {
  auto s = sondear(raiz);
  if (s.estado != Sondeo::Estado::ConVersiones) return std::nullopt;
  return s.corla;
}

namespace {

// The steps of `estado::resumen` that can fail, in its order, giving the commit graph it
// counts the versions of. Its record counts cannot fail and decide nothing here, and one
// of them walks every stored tree node; the graph goes on to the reading.
corla_vista::error::Resultado<corla_commit::grafo::GrafoCommits> resumen_sin_cuentas(
    corla_store::repo::PersistentRepo& repo) {
  using corla_vista::error::VistaError;
  auto rama = repo.refs.cabeza_o_defecto();
  if (!rama) return std::unexpected(VistaError::store(std::move(rama.error())));
  if (auto tip = repo.refs.rama(*rama); !tip) return std::unexpected(VistaError::store(std::move(tip.error())));
  auto g = repo.commits.cargar_grafo();
  if (!g) return std::unexpected(VistaError::store(std::move(g.error())));
  if (auto issues = repo.issues.all(); !issues) return std::unexpected(VistaError::store(std::move(issues.error())));
  if (auto props = repo.propuestas.all(); !props) return std::unexpected(VistaError::store(std::move(props.error())));
  return std::move(*g);
}

}  // namespace

std::pair<Sondeo, std::optional<std::expected<Lectura, std::string>>> sondear_y_leer(const std::filesystem::path& raiz,
                                                                                      std::uint64_t limite) {
  // What `sondear` then `eventos` do, with the database opened once.
  auto corla = corla_vista::estado::repo_de(raiz);
  if (!corla) return {Sondeo{}, std::nullopt};
  auto repo = corla_vista::base::abrir_lectura(*corla);
  if (!repo) return {Sondeo{Sondeo::Estado::Inservible, *corla, repo.error().texto()}, std::nullopt};
  auto g = resumen_sin_cuentas(*repo);
  if (!g) return {Sondeo{Sondeo::Estado::Inservible, *corla, g.error().texto()}, std::nullopt};
  if (g->size() < 1) return {Sondeo{Sondeo::Estado::SinVersiones, *corla, {}}, std::nullopt};
  return {Sondeo{Sondeo::Estado::ConVersiones, *corla, {}}, comun::leer_en_cache(*repo, *corla, limite, std::move(*g))};
}

std::expected<Lectura, std::string> eventos(const std::filesystem::path& dir_corla, std::uint64_t limite) {
  // Opening creates a missing database; a reading must never leave one behind.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir_corla / "repo", ec))
    return std::unexpected(
        corla_vista::error::VistaError::no_existe("no hay base de datos en " + (dir_corla / "repo").string()).texto());
  // A short reading: no periodic flusher to start and join; the definitions it caches
  // reach the log when the database closes.
  auto repo = corla_vista::base::abrir_lectura(dir_corla);
  if (!repo) return std::unexpected(repo.error().texto());
  return eventos_en_cache(*repo, dir_corla, limite);
}

}  // namespace ovido_corla
