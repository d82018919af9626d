/*
 * Finds the repository that a path belongs to and condenses an open one into a summary of its
 * branch, commits and records. The summary is all or nothing: the first store error is returned in
 * place of the figures gathered so far.
 */
#include "corla_vista/estado.hpp"

#include "corla_store/keypair_file.hpp"

namespace corla_vista::estado {

namespace fs = std::filesystem;
using error::VistaError;

std::optional<fs::path> repo_de(const fs::path& ruta) {
  std::error_code ec;
  fs::path dir = ruta;
  // A file, or a path that does not exist, starts the search at its parent.
  if (!fs::is_directory(dir, ec)) {
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  // Climbs until a directory holds .corla/repo. The climb ends where the parent equals the
  // directory itself, at the root, or where no parent is left: a relative "a/b" is searched in
  // "a/b" and "a" and no higher.
  for (;;) {
    fs::path c = dir / ".corla";
    if (fs::is_directory(c / "repo", ec)) return c;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::string Resumen::tip_corto() const {
  if (!tip) return "sin versiones";
  // Twelve hex digits are the first six bytes of the id.
  return base::hex32(*tip).substr(0, 12);
}

Resultado<corla_core::identity::Did> did(const fs::path& dir_corla, std::span<const std::uint8_t> passphrase) {
  auto kp = corla_store::keypair_file::load(dir_corla / "keypair", passphrase);
  if (!kp) return std::unexpected(VistaError::keypair(std::move(kp.error())));
  return kp->did();
}

Resultado<Resumen> resumen(corla_store::repo::PersistentRepo& repo) {
  Resumen r;
  auto rama = repo.refs.cabeza_o_defecto();
  if (!rama) return std::unexpected(VistaError::store(std::move(rama.error())));
  r.rama = rama->str();
  auto tip = repo.refs.rama(*rama);
  if (!tip) return std::unexpected(VistaError::store(std::move(tip.error())));
  // A branch without commits leaves the tip empty and the summary still succeeds, unlike
  // base::tip_actual, which makes it an error.
  r.tip = *tip;
  auto g = repo.commits.cargar_grafo();
  if (!g) return std::unexpected(VistaError::store(std::move(g.error())));
  // Counts the whole commit graph, not just what the current branch reaches.
  r.commits = g->size();
  // A count is a walk of its tree: an unreadable page is the summary's error.
  auto contar = [](corla_store::error::Resultado<std::uint64_t> n, std::uint64_t& en) -> Resultado<void> {
    if (!n) return std::unexpected(VistaError::store(std::move(n.error())));
    en = *n;
    return {};
  };
  if (auto c = contar(repo.roots.len(), r.raices); !c) return std::unexpected(std::move(c.error()));
  if (auto c = contar(repo.nodes.len(), r.nodos); !c) return std::unexpected(std::move(c.error()));
  // Forge records count as the forge views show them: one whose signature fails was
  // written by another program, not signed by the key it names.
  auto issues = repo.issues.all();
  if (!issues) return std::unexpected(VistaError::store(std::move(issues.error())));
  for (const auto& e : *issues) {
    if (!e.first.verificar()) continue;
    ++r.issues;
    if (static_cast<std::uint32_t>(e.second) == 0) ++r.issues_abiertos;
  }
  auto props = repo.propuestas.all();
  if (!props) return std::unexpected(VistaError::store(std::move(props.error())));
  // The state is tested first, which spares the signature check for proposals that are not
  // counted.
  for (const auto& e : *props)
    if (e.second.index() == 0 && e.first.verificar()) ++r.propuestas_abiertas;
  auto rels = repo.releases.all();
  if (!rels) return std::unexpected(VistaError::store(std::move(rels.error())));
  for (const auto& x : *rels) r.releases += x.verificar() ? 1 : 0;
  return r;
}

Resultado<Resumen> resumen(const fs::path& dir_corla) {
  auto repo = base::abrir_lectura(dir_corla);
  if (!repo) return std::unexpected(std::move(repo.error()));
  return resumen(*repo);
}

}  // namespace corla_vista::estado
