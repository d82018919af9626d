/*
 * Creates repositories and turns a working directory into a signed commit on the current branch. A
 * new version passes through fixed stages: the clock is read and checked, instantanea stores the
 * tree, preparar builds the unsigned commit, the key signs its id, and asentar_version stores it
 * and moves the branch. Each stage returns its error at once, so a refused time stamp or an
 * unresolved conflict stops the work before the branch changes.
 */
#include "corla_vista/commit.hpp"

#include <optional>
#include <system_error>

#include "corla_commit/commit.hpp"
#include "corla_core/ast.hpp"
#include "corla_store/keypair_file.hpp"
#include "corla_store/merge_arbol.hpp"

namespace corla_vista::commit {

using error::VistaError;
namespace fs = std::filesystem;

namespace {

std::unexpected<VistaError> io_de(const std::error_code& ec) {
  return std::unexpected(VistaError::io(kardo::io::IoError::from_errno(ec.value())));
}

std::unexpected<VistaError> store_de(corla_store::error::StoreError e) {
  return std::unexpected(VistaError::store(std::move(e)));
}

}  // namespace

// Reads the first eight bytes of the identity as a little-endian number. The loop starts at byte
// 7, so byte 0 ends up lowest: bytes 01 02 followed by six zeros give 0x0201, which is 513. The
// result is the same on every machine, whatever its byte order.
std::uint64_t replica_de(const corla_core::identity::Did& did) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | did.bytes[static_cast<std::size_t>(i)];
  return x;
}

// Accepts a directory that is absent, which it creates, or one that is present and empty. A
// directory with any entry counts as an existing repository.
error::Resultado<void> preparar_directorio(const fs::path& dir) {
  std::error_code ec;
  (void)fs::symlink_status(dir, ec);
  // A missing path also arrives here as an error. symlink_status looks at the link itself, so a
  // dangling link counts as present and fails at the directory_iterator below.
  if (ec) {
    // create_directories returns false without an error when the directory has appeared meanwhile;
    // only false together with an error is a failure.
    if (!fs::create_directories(dir, ec) && ec) return io_de(ec);
    return {};
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return io_de(ec);
  if (it != fs::directory_iterator()) return std::unexpected(VistaError::repo_ya_existe(dir));
  return {};
}

error::Resultado<void> iniciar_repo(corla_store::repo::PersistentRepo& repo, const corla_core::identity::Did& did,
                                    const Reloj& reloj) {
  if (auto r = repo.refs.asegurar_replica(replica_de(did)); !r) return store_de(std::move(r.error()));
  base::registrar_op_con(repo, "init", std::nullopt, reloj);
  // Flushing last covers both the replica number and the "init" operation.
  if (auto f = repo.flush(); !f) return store_de(std::move(f.error()));
  return {};
}

error::Resultado<corla_core::identity::Did> iniciar(const fs::path& dir, std::span<const std::uint8_t> passphrase,
                                                    const Reloj& reloj) {
  if (auto p = preparar_directorio(dir); !p) return std::unexpected(std::move(p.error()));
  auto kp = corla_core::identity::Keypair::generate();
  // Created only where none is: another creation of the same repository at once stops here.
  if (auto s = corla_store::keypair_file::crear(kp, dir / "keypair", passphrase); !s) {
    // Only an existing key file means that the repository exists; other failures, such as a full
    // disk, stay keypair errors.
    if (s.error().tipo() == corla_store::keypair_file::KeypairFileError::Tipo::Io &&
        s.error().io_error().kind() == kardo::io::ErrorKind::AlreadyExists)
      return std::unexpected(VistaError::repo_ya_existe(dir));
    return std::unexpected(VistaError::keypair(std::move(s.error())));
  }
  auto repo = corla_store::repo::PersistentRepo::open(dir / "repo");
  if (!repo) return store_de(std::move(repo.error()));
  if (auto i = iniciar_repo(*repo, kp.did(), reloj); !i) return std::unexpected(std::move(i.error()));
  return kp.did();
}

// Takes the paths that the commit's tree records as conflicted and returns those whose working
// file still carries the markers. A file that is gone, is not regular or is not UTF-8 no longer
// counts as a conflict, and neither does an unknown commit id. preparar refuses to go on while
// this list has entries.
error::Resultado<std::vector<std::string>> conflictos_sin_resolver(corla_store::repo::PersistentRepo& repo,
                                                                   const Hash& id, const fs::path& trabajo) {
  auto c = repo.commits.get(id);
  if (!c) return store_de(std::move(c.error()));
  if (!*c) return std::vector<std::string>{};
  auto rutas = corla_store::merge_arbol::rutas_en_conflicto(repo.objetos, (*c)->commit.arbol);
  if (!rutas) return store_de(std::move(rutas.error()));
  std::vector<std::string> quedan;
  for (auto& r : *rutas) {
    // A stored path is names joined with "/"; one whose piece could lead elsewhere than
    // below the working directory names no file there.
    bool utilizable = true;
    // Checks the path piece by piece: "src/a.c" tests "src", finds the slash at 3, then tests
    // "a.c" from 4 and stops for lack of another slash. The first refused piece ends the loop too.
    for (std::size_t desde = 0; utilizable;) {
      std::size_t barra = r.find('/', desde);
      utilizable = corla_store::arbol_fs::nombre_utilizable(
          std::string_view(r).substr(desde, barra == std::string::npos ? std::string::npos : barra - desde));
      if (barra == std::string::npos) break;
      desde = barra + 1;
    }
    if (!utilizable) continue;
    auto texto = base::leer_regular(trabajo / r);
    if (!texto || !codec::utf8_valido(*texto)) continue;
    if (corla_store::merge_arbol::tiene_marcas_de_conflicto(*texto)) quedan.push_back(std::move(r));
  }
  return quedan;
}

// The limit itself is accepted; the first second after it is refused.
error::Resultado<void> comprobar_marca(std::uint64_t marca) {
  if (marca > base::kMarcaMaxima)
    return std::unexpected(VistaError::io(kardo::io::IoError::custom(
        kardo::io::ErrorKind::InvalidInput,
        "la hora " + std::to_string(marca) + " es posterior a 9999-12-31 23:59:59 UTC, que el calendario no muestra")));
  return {};
}

// Both routes leave out the names that base::excluir matches and return the same pair of root hash
// and counts. Without incremental the whole directory is walked with the snapshot cache.
error::Resultado<std::pair<Hash, corla_store::arbol_fs::ConteoSnapshot>> instantanea(
    corla_store::repo::PersistentRepo& repo, const fs::path& trabajo, const Incremental* incremental) {
  auto arbol = incremental ? corla_store::arbol_fs::construir_arbol_incremental(
                                 repo.objetos, repo.snapshot_cache, trabajo, base::excluir, incremental->memoria,
                                 incremental->cambiadas, incremental->escritos, incremental->hechos)
                           : base::snapshot_work(repo, trabajo);
  if (!arbol) return store_de(std::move(arbol.error()));
  return std::move(*arbol);
}

// Builds the commit without storing it or moving the branch. The first commit of a branch has no
// parent, later ones have the tip as their single parent. The returned id is what the caller has
// to sign.
error::Resultado<Preparada> preparar(corla_store::repo::PersistentRepo& repo, const format::firma::Clave& autor,
                                     const fs::path& trabajo, const Hash& arbol,
                                     std::vector<std::string> repositorios_omitidos, std::string_view mensaje,
                                     std::uint64_t marca, const Hash& sin_conflictos) {
  auto rama = repo.refs.cabeza_o_defecto();
  if (!rama) return store_de(std::move(rama.error()));
  auto tip = repo.refs.rama(*rama);
  if (!tip) return store_de(std::move(tip.error()));

  std::vector<Hash> padres;
  if (*tip) {
    // A tip whose tree is the previous snapshot's records no conflict: its walk is spared.
    bool limpio = false;
    // A default Hash stands for no known previous snapshot; limpio then stays false and the
    // conflict check runs in full.
    if (sin_conflictos != Hash{}) {
      auto c = repo.commits.get(**tip);
      if (!c) return store_de(std::move(c.error()));
      limpio = *c && (*c)->commit.arbol == sin_conflictos;
    }
    if (!limpio) {
      auto quedan = conflictos_sin_resolver(repo, **tip, trabajo);
      if (!quedan) return std::unexpected(std::move(quedan.error()));
      if (!quedan->empty()) return std::unexpected(VistaError::conflictos(std::move(*quedan)));
    }
    padres.push_back(**tip);
  }

  std::string texto;
  corla_core::ast::append_utf8_lossy(texto, mensaje);
  auto c = corla_commit::commit::Commit::nuevo(arbol, padres, autor, format::Texto::de_confianza(texto), marca);
  // The id is taken before c is moved into the result, where the commit can no longer be read from
  // c.
  const Hash id = c.id();
  return Preparada{std::move(*rama), std::move(c), id, std::move(repositorios_omitidos)};
}

// The order matters: the commit is stored before the branch names it, so a failure in between
// leaves the branch on its old tip. The operation is recorded after the branch has moved.
error::Resultado<Versionado> asentar_version(corla_store::repo::PersistentRepo& repo, Preparada p,
                                             format::firma::SelloAutor sello, const Reloj& reloj, bool asentar) {
  // These values are copied out because p.commit is moved into firmado below, yet the operation
  // record and the result still need them.
  const Hash tree = p.commit.arbol;
  const format::firma::Clave autor = p.commit.autor;
  const std::size_t padres = p.commit.padres.size();
  const std::string linea = base::primera_linea(p.commit.mensaje.view());
  const corla_commit::commit::CommitFirmado firmado{std::move(p.commit), std::move(sello)};
  auto id = repo.commits.put(firmado);
  if (!id) return store_de(std::move(id.error()));

  const auto& rama = p.rama;
  if (auto r = repo.refs.fijar_rama(rama, *id); !r) return store_de(std::move(r.error()));
  // The branch must name the commit now; a write that silently lost would leave the
  // commit on no branch while reporting success.
  auto ahora = repo.refs.rama(rama);
  if (!ahora) return store_de(std::move(ahora.error()));
  if (*ahora != std::optional<Hash>{*id})
    return store_de(corla_store::error::StoreError::objeto("la rama no avanzó al commit nuevo"));
  // The branch may have come from the default of cabeza_o_defecto; this records it explicitly as
  // the head.
  if (auto r = repo.refs.fijar_cabeza(rama); !r) return store_de(std::move(r.error()));

  base::registrar_op_con(repo, "commit en " + rama.str() + ": " + linea, tree, reloj);
  // With asentar false the changes are left unflushed, and flushing becomes the caller's duty.
  if (asentar)
    if (auto f = repo.flush(); !f) return store_de(std::move(f.error()));
  return Versionado{rama.str(), *id, tree, autor, padres, std::move(p.repositorios_omitidos)};
}

error::Resultado<Versionado> versionar(corla_store::repo::PersistentRepo& repo,
                                       const corla_core::identity::Keypair& kp, const fs::path& trabajo,
                                       std::string_view mensaje, const Reloj& reloj, bool asentar,
                                       const Incremental* incremental) {
  const std::uint64_t marca = reloj();
  // Checked before the snapshot, so a clock out of range costs no walk of the tree and stores
  // nothing.
  if (auto m = comprobar_marca(marca); !m) return std::unexpected(std::move(m.error()));
  // The tree the previous snapshot built: it holds files, links and directories only.
  const Hash sin_conflictos = incremental ? incremental->memoria.hash : Hash{};
  auto arbol = instantanea(repo, trabajo, incremental);
  if (!arbol) return std::unexpected(std::move(arbol.error()));
  auto p = preparar(repo, kp.did().bytes, trabajo, arbol->first, std::move(arbol->second.repositorios), mensaje, marca,
                    sin_conflictos);
  if (!p) return std::unexpected(std::move(p.error()));
  format::firma::SelloAutor sello = format::firma::SelloSimple{kp.sign(p->id)};
  auto v = asentar_version(repo, std::move(*p), std::move(sello), reloj, asentar);
  // The skipped repositories travelled through preparar; these two lists join the result only once
  // the version stands.
  if (v) {
    v->nombres_no_utf8 = std::move(arbol->second.nombres_no_utf8);
    v->destinos_no_utf8 = std::move(arbol->second.destinos_no_utf8);
  }
  return v;
}

error::Resultado<Versionado> versionar(const fs::path& dir, std::span<const std::uint8_t> passphrase,
                                       const fs::path& trabajo, std::string_view mensaje) {
  // The key is loaded first, so a wrong passphrase ends the call before the repository is opened.
  auto kp = corla_store::keypair_file::load(dir / "keypair", passphrase);
  if (!kp) return std::unexpected(VistaError::keypair(std::move(kp.error())));
  auto repo = corla_store::repo::PersistentRepo::open(dir / "repo");
  if (!repo) return store_de(std::move(repo.error()));
  return versionar(*repo, *kp, trabajo, mensaje, base::unix_now_secs);
}

}  // namespace corla_vista::commit
