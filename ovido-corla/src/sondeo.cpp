// Looking for a repository above a root, and the outer form of a reading.
#include "comun.hpp"
#include "corla_vista/estado.hpp"
#include "ovido_corla/ovido_corla.hpp"

namespace ovido_corla {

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

// The database of `corla` opened for a short reading (no periodic flusher to start and
// join; the definitions it caches reach the log when it closes), waiting for its lock;
// a failure as the look reports it.
std::expected<corla_store::repo::PersistentRepo, Sondeo> abrir(const std::filesystem::path& corla,
                                                               const corla_store::repo::Espera& espera) {
  auto repo = corla_store::repo::PersistentRepo::open_lectura(corla / "repo", espera);
  if (repo) return std::move(*repo);
  const bool ocupado = corla_store::repo::cerrojo_ajeno(repo.error());
  return std::unexpected(Sondeo{ocupado ? Sondeo::Estado::Ocupado : Sondeo::Estado::Inservible, corla,
                                corla_vista::error::VistaError::store(std::move(repo.error())).texto()});
}

// What `sondear` and `sondear_y_leer` share: the repository found, opened and summarised.
struct Abierto {
  Sondeo sondeo;
  std::optional<corla_store::repo::PersistentRepo> repo;
  std::optional<corla_commit::grafo::GrafoCommits> grafo;
};

Abierto abrir_y_resumir(const std::optional<std::filesystem::path>& corla, const corla_store::repo::Espera& espera) {
  if (!corla) return {};
  auto repo = abrir(*corla, espera);
  if (!repo) return {std::move(repo.error()), std::nullopt, std::nullopt};
  auto g = resumen_sin_cuentas(*repo);
  if (!g) return {Sondeo{Sondeo::Estado::Inservible, *corla, g.error().texto()}, std::nullopt, std::nullopt};
  if (g->size() < 1) return {Sondeo{Sondeo::Estado::SinVersiones, *corla, {}}, std::nullopt, std::nullopt};
  return {Sondeo{Sondeo::Estado::ConVersiones, *corla, {}}, std::move(*repo), std::move(*g)};
}

}  // namespace

Sondeo sondear(const std::filesystem::path& raiz, const corla_store::repo::Espera& espera) {
  return abrir_y_resumir(corla_vista::estado::repo_de(raiz), espera).sondeo;
}

std::optional<std::filesystem::path> hay_repo(const std::filesystem::path& raiz) {
  auto s = sondear(raiz);
  if (s.estado != Sondeo::Estado::ConVersiones) return std::nullopt;
  return s.corla;
}

std::pair<Sondeo, std::optional<std::expected<Lectura, std::string>>> sondear_y_leer(
    const std::filesystem::path& raiz, std::uint64_t limite, const corla_store::repo::Espera& espera) {
  // What `sondear` then `eventos` do, with the database opened once. The reading cache is
  // read first, without the database's lock.
  auto corla = corla_vista::estado::repo_de(raiz);
  auto guardada = corla ? comun::leer_guardada(ruta_cache(*corla)) : std::nullopt;
  Abierto a = abrir_y_resumir(corla, espera);
  if (!a.repo) return {std::move(a.sondeo), std::nullopt};
  auto l = comun::leer_en_cache(*a.repo, a.sondeo.corla, limite, std::move(a.grafo), std::move(guardada));
  return {std::move(a.sondeo), std::move(l)};
}

std::expected<Lectura, std::string> eventos(const std::filesystem::path& dir_corla, std::uint64_t limite,
                                            const corla_store::repo::Espera& espera) {
  // A reading must never leave a database behind: a folder without one is refused in the
  // same words as a missing folder. A "db" that cannot be looked at is left to the opening,
  // which says why.
  std::error_code ec, ec_db;
  const bool sin_db = !std::filesystem::exists(dir_corla / "repo" / "db", ec_db) && !ec_db;
  if (!std::filesystem::is_directory(dir_corla / "repo", ec) || sin_db)
    return std::unexpected(
        corla_vista::error::VistaError::no_existe("no hay base de datos en " + (dir_corla / "repo").string()).texto());
  auto guardada = comun::leer_guardada(ruta_cache(dir_corla));
  auto repo = abrir(dir_corla, espera);
  if (!repo) return std::unexpected(std::move(repo.error().motivo));
  return comun::leer_en_cache(*repo, dir_corla, limite, std::nullopt, std::move(guardada));
}

}  // namespace ovido_corla
