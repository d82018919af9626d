// A git repository's first-parent history as versions: for each commit, oldest first,
// the working copy is brought in place to the commit's tree and versioned with the
// commit's message and author time (all of them from one `git log`). The first commit comes whole (its tree objects as
// `git ls-tree` lists them, the blobs from one `git cat-file --batch`; only files whose
// bytes differ are rewritten, so the snapshot cache keeps the rest); each later one
// applies only what `git diff-tree` lists against the previous commit, with the new
// blobs from one `git cat-file --batch`, so a version costs what changed. Trees are read
// as stored: export attributes (which an archive would obey) change nothing. A link comes
// as a link to its stored target, an executable as a file, a submodule as an empty
// directory.
// Child processes get argument vectors, never a shell; commit ids are checked to be
// hexadecimal.
// Sections: child processes / syncing a tree / applying a difference / driver.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corla_vista/base.hpp"
#include "interno.hpp"

extern char** environ;

namespace corla_fixture::interno {

namespace fs = std::filesystem;

namespace {

// ---- child processes ----

// Runs `argv` with standard output captured (standard input from `entrada`, else from
// /dev/null); the text of a failure names the program.
std::expected<std::string, std::string> correr(const std::vector<std::string>& argv,
                                               const std::string& entrada = "/dev/null") {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(std::string("io: pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, entrada.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, tubo[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(tubo[1]);
  if (rc != 0) {
    ::close(tubo[0]);
    return std::unexpected("io: no se pudo ejecutar " + argv[0] + ": " + std::strerror(rc));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::unexpected("io: " + argv[0] + " " + argv[1] + " falló");
  return out;
}

bool es_hex(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---- syncing a tree ----

std::optional<std::string> leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Makes `dst` hold exactly what `src` holds (names versioning skips are left alone in
// `dst`): equal files are not touched.
std::expected<void, std::string> sincronizar(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  std::set<std::string> nombres;
  for (auto it = fs::directory_iterator(src, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (corla_vista::base::excluir(n)) continue;
    nombres.insert(n);
    fs::path d = dst / n;
    auto s_st = it->symlink_status(ec);
    auto d_st = fs::symlink_status(d, ec);
    ec.clear();
    if (fs::is_directory(s_st)) {
      if (fs::exists(d_st) && !fs::is_directory(d_st)) fs::remove(d, ec);
      fs::create_directories(d, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + d.string());
      if (auto r = sincronizar(it->path(), d); !r) return r;
    } else if (fs::is_symlink(s_st)) {
      fs::path destino = fs::read_symlink(it->path(), ec);
      if (fs::is_symlink(d_st) && fs::read_symlink(d, ec) == destino) continue;
      fs::remove_all(d, ec);
      fs::create_symlink(destino, d, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + d.string());
    } else {
      auto nuevo = leer(it->path());
      if (!nuevo) return std::unexpected("io: no se pudo leer " + it->path().string());
      if (fs::is_regular_file(d_st)) {
        auto viejo = leer(d);
        if (viejo && *viejo == *nuevo) continue;
      } else if (fs::exists(d_st)) {
        fs::remove_all(d, ec);
      }
      std::ofstream f(d, std::ios::binary | std::ios::trunc);
      f << *nuevo;
      if (!f) return std::unexpected("io: no se pudo escribir " + d.string());
    }
  }
  if (ec) return std::unexpected("io: " + ec.message() + ": " + src.string());
  std::vector<fs::path> sobran;
  for (auto it = fs::directory_iterator(dst, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (!corla_vista::base::excluir(n) && !nombres.contains(n)) sobran.push_back(it->path());
  }
  for (const auto& p : sobran) fs::remove_all(p, ec);
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dst.string());
  return {};
}

// ---- applying a difference ----

// One line of `git diff-tree -r -z --no-renames`: modes, blob ids, status, path.
struct Cambio {
  std::string modo_viejo, modo_nuevo, viejo, nuevo, ruta;
  char estado = 0;
};

std::optional<std::vector<Cambio>> leer_cambios(const std::string& salida) {
  std::vector<Cambio> cs;
  std::size_t i = 0;
  while (i < salida.size()) {
    std::size_t fin = salida.find('\0', i);
    if (fin == std::string::npos || salida[i] != ':') return std::nullopt;
    std::istringstream meta(salida.substr(i + 1, fin - i - 1));
    Cambio c;
    std::string estado;
    meta >> c.modo_viejo >> c.modo_nuevo >> c.viejo >> c.nuevo >> estado;
    if (!meta || estado.empty() || !es_hex(c.viejo) || !es_hex(c.nuevo)) return std::nullopt;
    c.estado = estado[0];
    i = fin + 1;
    fin = salida.find('\0', i);
    if (fin == std::string::npos) return std::nullopt;
    c.ruta = salida.substr(i, fin - i);
    i = fin + 1;
    cs.push_back(std::move(c));
  }
  return cs;
}

bool es_gitlink(const std::string& modo) { return modo == "160000"; }
bool es_enlace(const std::string& modo) { return modo == "120000"; }

// A path versioning would skip anyway (a component it excludes): left alone, as the
// whole-tree sync leaves it.
bool ruta_excluida(const std::string& ruta) {
  std::size_t i = 0;
  for (;;) {
    std::size_t j = ruta.find('/', i);
    if (corla_vista::base::excluir(std::string_view(ruta).substr(i, j == std::string::npos ? j : j - i))) return true;
    if (j == std::string::npos) return false;
    i = j + 1;
  }
}

// The contents of `ids` from one `git cat-file --batch`, by id.
std::expected<std::map<std::string, std::string>, std::string> blobs(const std::string& git, const fs::path& tmp,
                                                                     const std::set<std::string>& ids) {
  std::map<std::string, std::string> out;
  if (ids.empty()) return out;
  const fs::path lista = tmp / "blobs.txt";
  {
    std::ofstream f(lista, std::ios::binary | std::ios::trunc);
    for (const auto& id : ids) f << id << "\n";
    if (!f) return std::unexpected("io: no se pudo escribir " + lista.string());
  }
  auto s = correr({"git", "-C", git, "cat-file", "--batch"}, lista.string());
  if (!s) return std::unexpected(s.error());
  std::size_t i = 0;
  while (i < s->size()) {
    std::size_t nl = s->find('\n', i);
    if (nl == std::string::npos) break;
    std::istringstream cab(s->substr(i, nl - i));
    std::string id, tipo;
    std::size_t n = 0;
    cab >> id >> tipo >> n;
    if (!cab || tipo != "blob" || nl + 1 + n > s->size()) return std::unexpected("io: git cat-file dio una salida inesperada");
    out.emplace(id, s->substr(nl + 1, n));
    i = nl + 1 + n + 1;
  }
  if (out.size() != ids.size()) return std::unexpected("io: git cat-file no dio todos los objetos");
  return out;
}

// Removes `p`'s empty parent directories up to (not including) `raiz`.
void podar(const fs::path& raiz, fs::path p) {
  std::error_code ec;
  for (p = p.parent_path(); p != raiz && p.has_relative_path(); p = p.parent_path())
    if (!fs::is_empty(p, ec) || ec || !fs::remove(p, ec)) return;
}

// Brings `dst`, which holds the tree of some commit, to the tree of a commit whose
// difference from it is `cambios`. Deletions (and the old side of a kind change) come
// first, so a file may replace a directory and the reverse; directories left empty go,
// as they do not exist in git. Same bytes under a changed mode are not rewritten.
std::expected<void, std::string> aplicar(const std::string& git, const fs::path& tmp, const std::vector<Cambio>& cambios,
                                         const fs::path& dst) {
  std::error_code ec;
  std::set<std::string> ids;
  for (const auto& c : cambios) {
    if (ruta_excluida(c.ruta)) continue;
    const fs::path p = dst / c.ruta;
    const bool borra = c.estado == 'D' || c.estado == 'T';
    if (borra) {
      fs::remove_all(p, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
      podar(dst, p);
    }
    if (c.estado != 'D' && !(c.estado == 'M' && c.viejo == c.nuevo)) ids.insert(c.nuevo);
  }
  auto contenidos = blobs(git, tmp, ids);
  if (!contenidos) return std::unexpected(contenidos.error());
  for (const auto& c : cambios) {
    if (ruta_excluida(c.ruta) || c.estado == 'D' || (c.estado == 'M' && c.viejo == c.nuevo)) continue;
    const fs::path p = dst / c.ruta;
    const std::string& bytes = contenidos->at(c.nuevo);
    fs::create_directories(p.parent_path(), ec);
    if (ec) return std::unexpected("io: " + ec.message() + ": " + p.parent_path().string());
    auto st = fs::symlink_status(p, ec);
    ec.clear();
    if (fs::is_directory(st) || (fs::exists(st) && es_enlace(c.modo_nuevo))) fs::remove_all(p, ec);
    if (es_enlace(c.modo_nuevo)) {
      fs::create_symlink(bytes, p, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
      continue;
    }
    if (fs::is_symlink(st)) fs::remove(p, ec);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) return std::unexpected("io: no se pudo escribir " + p.string());
  }
  return {};
}

// One entry of `git ls-tree -r -z`: mode, object id, path.
struct EntradaGit {
  std::string modo, id, ruta;
};

std::optional<std::vector<EntradaGit>> leer_arbol_git(const std::string& salida) {
  std::vector<EntradaGit> es;
  for (std::size_t i = 0; i < salida.size();) {
    const std::size_t fin = salida.find('\0', i);
    const std::size_t tab = salida.find('\t', i);
    if (fin == std::string::npos || tab == std::string::npos || tab > fin) return std::nullopt;
    std::istringstream meta(salida.substr(i, tab - i));
    EntradaGit e;
    std::string tipo;
    meta >> e.modo >> tipo >> e.id;
    if (!meta || !es_hex(e.id) || (tipo != "blob" && tipo != "commit") || (tipo == "commit") != es_gitlink(e.modo))
      return std::nullopt;
    e.ruta = salida.substr(tab + 1, fin - tab - 1);
    if (e.ruta.empty()) return std::nullopt;
    es.push_back(std::move(e));
    i = fin + 1;
  }
  return es;
}

// Writes the tree `id` into the empty directory `dir` as git stores it.
std::expected<void, std::string> escribir_arbol(const std::string& git, const fs::path& tmp, const std::string& id,
                                                const fs::path& dir) {
  auto ls = correr({"git", "-C", git, "ls-tree", "-r", "-z", "--full-tree", id});
  if (!ls) return std::unexpected(ls.error());
  auto entradas = leer_arbol_git(*ls);
  if (!entradas) return std::unexpected("io: git ls-tree dio una salida inesperada");
  std::set<std::string> ids;
  for (const auto& e : *entradas)
    if (!es_gitlink(e.modo) && !ruta_excluida(e.ruta)) ids.insert(e.id);
  auto contenidos = blobs(git, tmp, ids);
  if (!contenidos) return std::unexpected(contenidos.error());
  std::error_code ec;
  for (const auto& e : *entradas) {
    if (ruta_excluida(e.ruta)) continue;
    const fs::path p = dir / e.ruta;
    fs::create_directories(es_gitlink(e.modo) ? p : p.parent_path(), ec);
    if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
    if (es_gitlink(e.modo)) continue;
    const std::string& bytes = contenidos->at(e.id);
    if (es_enlace(e.modo)) {
      fs::create_symlink(bytes, p, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
      continue;
    }
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) return std::unexpected("io: no se pudo escribir " + p.string());
  }
  return {};
}

// One commit as `git log -z --format=%H%n%at%n%B` gives it.
struct Version {
  std::string id;
  std::uint64_t hora = 0;  // author time, Unix seconds
  std::string mensaje;
};

std::optional<std::vector<Version>> leer_versiones(const std::string& salida) {
  std::vector<Version> vs;
  for (std::size_t i = 0; i < salida.size();) {
    std::size_t fin = salida.find('\0', i);
    if (fin == std::string::npos) fin = salida.size();
    const std::string_view r(salida.data() + i, fin - i);
    i = fin + 1;
    const std::size_t a = r.find('\n');
    const std::size_t b = a == std::string_view::npos ? a : r.find('\n', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    Version v{std::string(r.substr(0, a)), 0, std::string(r.substr(b + 1))};
    const std::string_view hora = r.substr(a + 1, b - a - 1);
    auto [p, ec] = std::from_chars(hora.data(), hora.data() + hora.size(), v.hora);
    if (!es_hex(v.id) || ec != std::errc() || p != hora.data() + hora.size() || hora.empty()) return std::nullopt;
    vs.push_back(std::move(v));
  }
  return vs;
}

std::string sin_saltos_finales(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// ---- driver ----

int import_git(Contexto& cx, const fs::path& git, std::optional<std::uint64_t> limite, bool entero) {
  const std::string g = git.string();
  // The newest `limite` first-parent commits, oldest first, with their author times and
  // messages, from one git process.
  std::vector<std::string> args{"git", "-C", g, "log", "--first-parent", "--reverse", "-z", "--format=%H%n%at%n%B"};
  if (limite) args.push_back("--max-count=" + std::to_string(*limite));
  args.push_back("HEAD");
  auto lista = correr(args);
  if (!lista) {
    cx.err << lista.error() << "\n";
    return 3;
  }
  auto versiones = leer_versiones(*lista);
  if (!versiones) {
    cx.err << "io: git log dio una salida inesperada\n";
    return 3;
  }

  std::string plantilla = (fs::temp_directory_path() / "corla-fixture-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    cx.err << "io: mkdtemp: " << std::strerror(errno) << "\n";
    return 3;
  }
  const fs::path tmp = plantilla;
  // No working folder given: one inside the private folder, gone with it.
  if (cx.trabajo.empty()) cx.trabajo = tmp / "trabajo";
  if (std::error_code ec; !fs::create_directories(cx.trabajo, ec) && ec) {
    cx.err << "io: " << ec.message() << ": " << cx.trabajo.string() << "\n";
    fs::remove_all(tmp, ec);
    return 3;
  }
  std::optional<std::string> anterior;
  auto traer = [&](const std::string& id) -> std::expected<void, std::string> {
    std::optional<std::vector<Cambio>> cambios;
    if (anterior && !entero) {
      auto d = correr({"git", "-C", g, "diff-tree", "-r", "-z", "--no-renames", "--no-commit-id", *anterior, id});
      if (!d) return std::unexpected(d.error());
      cambios = leer_cambios(*d);
      if (!cambios) return std::unexpected("io: git diff-tree dio una salida inesperada");
      for (const auto& c : *cambios)
        if (es_gitlink(c.modo_viejo) || es_gitlink(c.modo_nuevo)) cambios.reset();
    }
    if (cambios) return aplicar(g, tmp, *cambios, cx.trabajo);
    std::error_code ec;
    const fs::path dir = tmp / "arbol";
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
    if (auto w = escribir_arbol(g, tmp, id, dir); !w) return w;
    return sincronizar(dir, cx.trabajo);
  };
  int rc = 0;
  for (auto& v : *versiones) {
    if (auto t = traer(v.id); !t) {
      cx.err << t.error() << "\n";
      rc = 3;
      break;
    }
    anterior = v.id;
    if ((rc = versionar(cx, sin_saltos_finales(std::move(v.mensaje)), v.hora)) != 0) break;
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return rc;
}

}  // namespace corla_fixture::interno
