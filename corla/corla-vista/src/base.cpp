/*
 * Shared groundwork for the other views: opening a repository, reading plain files, snapshotting a
 * directory and turning a branch tip or a hex prefix into a commit id. The functions that open or
 * resolve wrap a store failure as VistaError::store, while a lookup without a match gets an error
 * of its own. Prefix lookups load the commit graph and compare hex text along its topological
 * order, so their cost grows with the history.
 */
#include "corla_vista/base.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace corla_vista::base {

using error::VistaError;

// The type is checked on the open descriptor, not on the path, so the file tested is the file
// read. O_NONBLOCK keeps a FIFO without a writer from hanging the open. Failures give nullopt; an
// empty file gives an empty string.
std::optional<std::string> leer_regular(const std::filesystem::path& p, struct ::stat* estado) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string b;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // Content and estado are handed out only at end of file, so a read error halfway never
      // yields a truncated text.
      if (n == 0) {
        out = std::move(b);
        if (estado) *estado = st;
        break;
      }
      b.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

std::uint64_t unix_now_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Without a newline fin is npos and substr takes the whole text. "  fix \r\nmore" gives "fix",
// while a text that starts with a newline gives an empty string.
std::string primera_linea(std::string_view s) {
  auto fin = s.find('\n');
  std::string_view l = s.substr(0, fin);
  auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!l.empty() && blanco(l.front())) l.remove_prefix(1);
  while (!l.empty() && blanco(l.back())) l.remove_suffix(1);
  return std::string(l);
}

std::string hex32(const Hash& h) {
  static constexpr char kDig[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  // High half first: 0xA7 gives 10, 'a', then 7, '7'. The digits are lower case, which is why
  // prefixes are lowered before they are compared.
  for (std::uint8_t b : h) {
    out.push_back(kDig[b >> 4]);
    out.push_back(kDig[b & 15]);
  }
  return out;
}

bool excluir(std::string_view nombre) { return nombre == ".git" || nombre == ".corla"; }

corla_store::error::Resultado<std::pair<Hash, corla_store::arbol_fs::ConteoSnapshot>> snapshot_work(
    corla_store::repo::PersistentRepo& repo, const std::filesystem::path& dir) {
  return corla_store::arbol_fs::construir_arbol_cacheado(repo.objetos, repo.snapshot_cache, dir, excluir);
}

Resultado<std::pair<std::string, Hash>> tip_actual(const corla_store::repo::PersistentRepo& repo) {
  auto rama = repo.refs.cabeza_o_defecto();
  if (!rama) return std::unexpected(VistaError::store(std::move(rama.error())));
  auto tip = repo.refs.rama(*rama);
  if (!tip) return std::unexpected(VistaError::store(std::move(tip.error())));
  // A branch that exists without a commit is not a store failure, so it gets its own error naming
  // the branch.
  if (!*tip) return std::unexpected(VistaError::sin_commits(rama->str()));
  return std::pair{rama->str(), **tip};
}

Resultado<Hash> resolver_commit(corla_store::repo::PersistentRepo& repo, std::optional<std::string_view> prefijo) {
  if (!prefijo) {
    auto t = tip_actual(repo);
    if (!t) return std::unexpected(std::move(t.error()));
    return t->second;
  }
  std::string p(*prefijo);
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto g = repo.commits.cargar_grafo();
  if (!g) return std::unexpected(VistaError::store(std::move(g.error())));
  // The first match in topological order wins, so a prefix shared by several commits is accepted
  // here; resolver_commit_unico refuses it.
  if (auto orden = g->orden_topologico()) {
    for (const auto& id : *orden)
      if (hex32(id).starts_with(p)) return id;
  }
  return std::unexpected(VistaError::no_existe("ningún commit empieza con «" + p + "»"));
}

Resultado<Hash> resolver_commit_unico(corla_store::repo::PersistentRepo& repo, std::string_view prefijo) {
  auto invalido = [](std::string m) {
    return std::unexpected(
        VistaError::io(kardo::io::IoError::custom(kardo::io::ErrorKind::InvalidInput, std::move(m))));
  };
  if (prefijo.empty()) return invalido("prefijo de commit vacío");
  std::string p(prefijo);
  for (char& c : p) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return invalido("prefijo de commit no hexadecimal: «" + std::string(prefijo) + "»");
  }
  auto g = repo.commits.cargar_grafo();
  if (!g) return std::unexpected(VistaError::store(std::move(g.error())));
  std::optional<Hash> hallado;
  std::size_t n = 0;
  if (auto orden = g->orden_topologico()) {
    // The scan goes on after the first match because the ambiguity message reports how many
    // commits share the prefix.
    for (const auto& id : *orden)
      if (hex32(id).starts_with(p)) {
        if (!hallado) hallado = id;
        ++n;
      }
  }
  if (n == 0) return std::unexpected(VistaError::no_existe("ningún commit empieza con «" + p + "»"));
  if (n > 1) return invalido("el prefijo «" + p + "» es ambiguo: " + std::to_string(n) + " commits empiezan así");
  return *hallado;
}

// Best effort: it returns nothing, and a failure at one step quietly ends the record, so callers
// cannot learn of it here. The working copy is attached last because it needs the id of the new
// operation.
void registrar_op_con(corla_store::repo::PersistentRepo& repo, std::string_view descripcion,
                      const std::optional<Hash>& working_copy, const Reloj& reloj) {
  auto vista = corla_store::op_log_store::vista_actual(repo.refs);
  if (!vista) return;
  auto id = repo.oplog.registrar(format::Texto::de_confianza(std::string(descripcion)), std::move(*vista), reloj());
  if (!id) return;
  if (working_copy) (void)repo.oplog.fijar_working_copy(*id, *working_copy);
}

}  // namespace corla_vista::base

namespace corla_vista::base {

Resultado<corla_store::repo::PersistentRepo> abrir(const std::filesystem::path& dir_corla) {
  auto r = corla_store::repo::PersistentRepo::open(dir_corla / "repo");
  if (!r) return std::unexpected(error::VistaError::store(std::move(r.error())));
  return std::move(*r);
}

Resultado<corla_store::repo::PersistentRepo> abrir_lectura(const std::filesystem::path& dir_corla) {
  auto r = corla_store::repo::PersistentRepo::open_lectura(dir_corla / "repo");
  if (!r) return std::unexpected(error::VistaError::store(std::move(r.error())));
  return std::move(*r);
}

}  // namespace corla_vista::base
