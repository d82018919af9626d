// A git repository's first-parent history as versions: for each commit, oldest first,
// the working copy is brought in place to the commit's tree and versioned with the
// commit's message and author time (all of them from one `git log`). A handful of git
// processes serve the whole import: one `git diff-tree --stdin` lists every version's
// difference from the previous one, and one `git cat-file --batch` streams every blob
// the versions need, in the order they need them, while the versions are stored. The
// first commit comes whole (its tree objects as `git ls-tree` lists them; only files
// whose bytes differ are rewritten, so the snapshot cache keeps the rest); each later
// one applies only its difference, and its snapshot re-reads only the directories that
// difference touched, so a version costs what changed. Trees are read as
// stored: export attributes (which an archive would obey) change nothing. A link comes
// as a link to its stored target, an executable as a file, a submodule as an empty
// directory.
// Child processes get argument vectors, never a shell; commit ids are checked to be
// hexadecimal.
// While the versions are stored, the texts whose definitions the viewer's reading of the
// newest versions will need are handed to a parser running ahead on threads of its own,
// so that reading, right after the import, finds them parsed.
// SIGINT, SIGTERM and SIGHUP end an import between two versions: the versions stored are
// flushed, a folder of the user's own that the newest version is being written over is
// finished, the private folder is removed, and the signal then ends the process. A private
// folder an import killed outright left behind is removed by the next import.
// Sections: child processes / syncing a tree / applying a difference / planning /
// parsing ahead / driver.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_store/arbol_fs.hpp"
#include "corla_vista/base.hpp"
#include "corla_vista/commit.hpp"
#include "corla_vista/defs.hpp"
#include "corla_vista/error.hpp"
#include "format/codec.hpp"
#include "interno.hpp"
#include "ovido_corla/adelanto.hpp"

extern char** environ;

namespace corla_fixture::interno {

namespace fs = std::filesystem;

namespace {

// ---- child processes ----

// A child process whose standard output is read as a stream, in order, as it comes
// (standard input from a file, so it never waits on us for input). Owns the pipe and the
// process: dropping it early closes the pipe (the child ends on its next write) and
// reaps the child.
class Hijo {
 public:
  // Starts `argv` (no shell) with standard input from `entrada`; the text of a failure
  // names the program.
  static std::expected<Hijo, std::string> lanzar(const std::vector<std::string>& argv,
                                                 const std::string& entrada = "/dev/null") {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(std::string("io: pipe: ") + std::strerror(errno));
    // A larger pipe lets the child run ahead of the reader; the default size also works.
    (void)::fcntl(tubo[0], F_SETPIPE_SZ, 1 << 20);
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
    // "git -C DIR log ...": named by its subcommand.
    const std::size_t orden = argv.size() > 3 && argv[1] == "-C" ? 3 : 1;
    return Hijo(pid, tubo[0], argv[0] + (orden < argv.size() ? " " + argv[orden] : ""));
  }
  Hijo(Hijo&& o) noexcept : pid_(std::exchange(o.pid_, -1)), fd_(std::exchange(o.fd_, -1)),
                            nombre_(std::move(o.nombre_)), buf_(std::move(o.buf_)), pos_(o.pos_) {}
  Hijo& operator=(Hijo&&) = delete;
  ~Hijo() {
    if (fd_ >= 0) ::close(fd_);
    esperar();
  }

  // The next line without its '\n'; none at the end of the output.
  std::optional<std::string> linea() {
    // Searched from where the last look ended, counted from `pos_` (filling may move
    // the buffer's start).
    for (std::size_t visto = 0;;) {
      if (std::size_t nl = buf_.find('\n', pos_ + visto); nl != std::string::npos) {
        std::string l = buf_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return l;
      }
      visto = buf_.size() - pos_;
      if (!llenar()) return std::nullopt;
    }
  }

  // The next `n` bytes; none when the output ends first.
  std::optional<std::string> bytes(std::size_t n) {
    while (buf_.size() - pos_ < n)
      if (!llenar()) return std::nullopt;
    std::string b = buf_.substr(pos_, n);
    pos_ += n;
    return b;
  }

  // The rest of the output.
  std::string resto() {
    while (llenar()) {
    }
    std::string r = buf_.substr(pos_);
    pos_ = buf_.size();
    return r;
  }

  // Reads to the end and reaps the child: an error naming the command unless it exited
  // with 0.
  std::expected<void, std::string> terminar() {
    (void)resto();
    ::close(fd_);
    fd_ = -1;
    const int st = esperar();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::unexpected("io: " + nombre_ + " falló");
    return {};
  }

 private:
  Hijo(pid_t pid, int fd, std::string nombre) : pid_(pid), fd_(fd), nombre_(std::move(nombre)) {}

  // Appends what the pipe holds; false at its end.
  bool llenar() {
    if (fd_ < 0) return false;
    if (pos_ > (1u << 20) && pos_ * 2 > buf_.size()) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char b[65536];
    for (;;) {
      ssize_t n = ::read(fd_, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(b, static_cast<std::size_t>(n));
      return true;
    }
  }

  int esperar() {
    int st = 0;
    if (pid_ > 0)
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    pid_ = -1;
    return st;
  }

  pid_t pid_;
  int fd_;
  std::string nombre_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// Runs `argv` with standard output captured whole (standard input from `entrada`).
std::expected<std::string, std::string> correr(const std::vector<std::string>& argv,
                                               const std::string& entrada = "/dev/null") {
  auto h = Hijo::lanzar(argv, entrada);
  if (!h) return std::unexpected(h.error());
  std::string out = h->resto();
  if (auto t = h->terminar(); !t) return std::unexpected(t.error());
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

// How a file is written: in place, or whole beside it and renamed over it.
enum class Escritura { EnSitio, Reemplazando };

// Writes `bytes` as the whole content of the file `p`, created when missing (never
// through a link: one there fails the write, which callers remove first). In place, an
// existing file is overwritten, then cut to size: a file emptied on opening and written
// again gets its write-back started when it is closed, which the file system does to
// protect replace-by-truncate, once per file. Reemplazando (the working folder whose
// journal is kept): see escribir_reemplazando, so a kill leaves no file half-written.
// With `escritos`, the file is listed there under `ruta` as written (the snapshot then
// takes these bytes instead of reading them back).
bool escribir_archivo(const fs::path& p, std::string_view bytes, Escritura modo,
                      corla_store::arbol_fs::Escritos* escritos = nullptr, const std::string& ruta = {}) {
  struct stat st {};
  bool ok = true;
  if (modo == Escritura::Reemplazando) {
    ok = escribir_reemplazando(p, bytes, &st);
  } else {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ok = escribir_entero(fd, bytes) && (!escritos || ::fstat(fd, &st) == 0);
    if (::close(fd) != 0) ok = false;
  }
  if (ok && escritos)
    if (auto e = corla_store::arbol_fs::escrito(
            codec::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), st))
      escritos->insert_or_assign(ruta, *e);
  return ok;
}

// Makes `dst` hold exactly what `src` holds (names versioning skips are left alone in
// `dst`): equal files are not touched; the others are written as `modo` says.
std::expected<void, std::string> sincronizar(const fs::path& src, const fs::path& dst, Escritura modo) {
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
      if (auto r = sincronizar(it->path(), d, modo); !r) return r;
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
      if (!escribir_archivo(d, *nuevo, modo)) return std::unexpected("io: no se pudo escribir " + d.string());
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

// The output of `git diff-tree --stdin --always -r -z --no-renames` asked for the
// commits `ids` (each against its predecessor), in order: each commit's id, then its
// changes. None when it is not that.
std::optional<std::vector<std::vector<Cambio>>> leer_cambios(const std::string& salida,
                                                            const std::vector<std::string>& ids) {
  std::vector<std::vector<Cambio>> todos;
  std::size_t i = 0;
  auto campo = [&]() -> std::optional<std::string_view> {
    const std::size_t fin = salida.find('\0', i);
    if (fin == std::string::npos) return std::nullopt;
    std::string_view r(salida.data() + i, fin - i);
    i = fin + 1;
    return r;
  };
  while (i < salida.size()) {
    auto r = campo();
    if (!r) return std::nullopt;
    if (r->empty() || r->front() != ':') {
      if (todos.size() == ids.size() || *r != ids[todos.size()]) return std::nullopt;
      todos.emplace_back();
      continue;
    }
    if (todos.empty()) return std::nullopt;
    std::istringstream meta(std::string(r->substr(1)));
    Cambio c;
    std::string estado;
    meta >> c.modo_viejo >> c.modo_nuevo >> c.viejo >> c.nuevo >> estado;
    if (!meta || estado.empty() || !es_hex(c.viejo) || !es_hex(c.nuevo)) return std::nullopt;
    c.estado = estado[0];
    auto ruta = campo();
    if (!ruta) return std::nullopt;
    c.ruta = std::string(*ruta);
    todos.back().push_back(std::move(c));
  }
  if (todos.size() != ids.size()) return std::nullopt;
  return todos;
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

// Whether `ruta`, a path git lists, names a place inside the working folder: relative,
// with no empty, "." or ".." component. git itself refuses to write any other (a tree can
// still hold one: its objects are outside input).
bool ruta_dentro(std::string_view ruta) {
  if (ruta.empty()) return false;
  for (std::size_t i = 0;;) {
    const std::size_t j = ruta.find('/', i);
    const std::string_view c = ruta.substr(i, j == std::string_view::npos ? j : j - i);
    if (c.empty() || c == "." || c == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

// Refuses a path of `commit` that `ruta_dentro` refuses, before anything is written.
std::expected<void, std::string> comprobar_ruta(const std::string& commit, const std::string& ruta) {
  if (ruta_dentro(ruta)) return {};
  return std::unexpected("io: el commit " + commit + " de git tiene la ruta " + campo(ruta) +
                         ", que sale de la carpeta de trabajo o no es una ruta: import-git no lo importa, "
                         "como git no lo saca");
}

// Fails when a folder above `ruta` in `raiz` is anything but a folder (a link above all):
// writing or removing there would act on what the link leads to, outside `raiz`. git
// refuses the same (a path beyond a symbolic link). Stops at the first folder missing
// (what is below it is made here).
std::expected<void, std::string> sin_enlace_encima(const fs::path& raiz, std::string_view ruta) {
  for (std::size_t j = ruta.find('/'); j != std::string_view::npos; j = ruta.find('/', j + 1)) {
    const fs::path p = raiz / ruta.substr(0, j);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected("io: " + std::string(std::strerror(errno)) + ": " + p.string());
    }
    if (!S_ISDIR(st.st_mode))
      return std::unexpected("io: la versión pone " + campo(std::string(ruta)) + " bajo " +
                             campo(std::string(ruta.substr(0, j))) +
                             ", que no es una carpeta (un enlace o un archivo): import-git no escribe a través de él");
  }
  return {};
}

// The next objects of a `git cat-file --batch` stream that was asked for `ids`, in their
// order, by id.
std::expected<std::map<std::string, std::string>, std::string> siguientes(Hijo& cat, const std::set<std::string>& ids) {
  std::map<std::string, std::string> out;
  for (const auto& id : ids) {
    auto cab = cat.linea();
    if (!cab) return std::unexpected("io: git cat-file no dio todos los objetos");
    std::istringstream c(*cab);
    std::string leido, tipo;
    std::size_t n = 0;
    c >> leido >> tipo >> n;
    if (!c || leido != id || tipo != "blob") return std::unexpected("io: git cat-file dio una salida inesperada");
    auto bytes = cat.bytes(n + 1);
    if (!bytes || bytes->back() != '\n') return std::unexpected("io: git cat-file no dio todos los objetos");
    bytes->pop_back();
    out.emplace(id, std::move(*bytes));
  }
  return out;
}

// Removes `p`'s empty parent directories up to (not including) `raiz`.
void podar(const fs::path& raiz, fs::path p) {
  std::error_code ec;
  for (p = p.parent_path(); p != raiz && p.has_relative_path(); p = p.parent_path())
    if (!fs::is_empty(p, ec) || ec || !fs::remove(p, ec)) return;
}

// Whether a change writes the new side's bytes (a mode-only change keeps the file).
bool escribe(const Cambio& c) {
  return !ruta_excluida(c.ruta) && c.estado != 'D' && !(c.estado == 'M' && c.viejo == c.nuevo);
}

// The blobs applying `cambios` needs.
std::set<std::string> ids_de_cambios(const std::vector<Cambio>& cambios) {
  std::set<std::string> ids;
  for (const auto& c : cambios)
    if (escribe(c)) ids.insert(c.nuevo);
  return ids;
}

// Brings `dst`, which holds the tree of some commit, to the tree of a commit whose
// difference from it is `cambios`, with the new blobs in `contenidos`. Deletions (and the
// old side of a kind change) come first, so a file may replace a directory and the
// reverse; directories left empty go, as they do not exist in git. Same bytes under a
// changed mode are not rewritten.
std::expected<void, std::string> aplicar(const std::vector<Cambio>& cambios,
                                         const std::map<std::string, std::string>& contenidos, const fs::path& dst,
                                         Escritura modo, corla_store::arbol_fs::Escritos& escritos) {
  std::error_code ec;
  for (const auto& c : cambios) {
    if (ruta_excluida(c.ruta) || (c.estado != 'D' && c.estado != 'T')) continue;
    if (auto s = sin_enlace_encima(dst, c.ruta); !s) return s;
    const fs::path p = dst / c.ruta;
    fs::remove_all(p, ec);
    if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
    podar(dst, p);
  }
  for (const auto& c : cambios) {
    if (!escribe(c)) continue;
    if (auto s = sin_enlace_encima(dst, c.ruta); !s) return s;
    const fs::path p = dst / c.ruta;
    const std::string& bytes = contenidos.at(c.nuevo);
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
    if (!escribir_archivo(p, bytes, modo, &escritos, c.ruta))
      return std::unexpected("io: no se pudo escribir " + p.string());
  }
  return {};
}

// One entry of `git ls-tree -r -z`: mode, object id, path.
struct EntradaGit {
  std::string modo, id, ruta;
};

// A tree naming one path twice (a link and a file of one name: writing the second would go
// through the first) is no working copy git could write.
std::string ruta_repetida(const std::string& commit, std::string_view ruta) {
  return "io: el commit " + commit + " de git nombra dos veces la ruta " + campo(ruta) +
         ": import-git no lo importa, como git no lo saca";
}

// Refuses a whole tree of `commit` with a path `ruta_dentro` refuses or one named twice.
std::expected<void, std::string> comprobar_arbol(const std::string& commit, const std::vector<EntradaGit>& entradas) {
  std::set<std::string_view> vistas;
  for (const auto& e : entradas) {
    if (auto k = comprobar_ruta(commit, e.ruta); !k) return k;
    if (!vistas.insert(e.ruta).second) return std::unexpected(ruta_repetida(commit, e.ruta));
  }
  return {};
}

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

// The blobs writing the tree `entradas` needs.
std::set<std::string> ids_de_arbol(const std::vector<EntradaGit>& entradas) {
  std::set<std::string> ids;
  for (const auto& e : entradas)
    if (!es_gitlink(e.modo) && !ruta_excluida(e.ruta)) ids.insert(e.id);
  return ids;
}

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned cpus_usables() {
  cpu_set_t s;
  CPU_ZERO(&s);
  if (::sched_getaffinity(0, sizeof s, &s) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&s)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Files a writer thread takes at least: below that, starting one costs more than it saves.
constexpr std::size_t kArchivosPorHilo = 256;
// Writer threads at most: creating files in one file system stops scaling soon after.
constexpr unsigned kHilosEscritura = 4;

// Writes the tree listed as `entradas`, with its blobs in `contenidos`, into the empty
// directory `dir` as git stores it. Directories, submodules and links are made first, in
// order, on this thread; then the regular files, on a few threads when there are many:
// creating a file waits mostly on the kernel, and a version that comes whole is a long
// step of the import on an idle machine. Each thread takes a run of neighbours in listing
// order, so mostly folders of its own. A failure names the first file, in listing order,
// that could not be written.
std::expected<void, std::string> escribir_arbol(const std::vector<EntradaGit>& entradas,
                                                const std::map<std::string, std::string>& contenidos,
                                                const fs::path& dir, Escritura modo = Escritura::EnSitio,
                                                corla_store::arbol_fs::Escritos* escritos = nullptr) {
  std::error_code ec;
  std::vector<const EntradaGit*> archivos;
  std::string ultima;  // the folder made last (a folder's entries come together)
  for (const auto& e : entradas) {
    if (ruta_excluida(e.ruta)) continue;
    const fs::path p = dir / e.ruta;
    const fs::path carpeta = es_gitlink(e.modo) ? p : p.parent_path();
    if (es_gitlink(e.modo) || carpeta.native() != ultima) {
      if (auto s = sin_enlace_encima(dir, e.ruta); !s) return s;
      fs::create_directories(carpeta, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
      ultima = carpeta.native();
    }
    if (es_gitlink(e.modo)) continue;
    if (es_enlace(e.modo)) {
      fs::create_symlink(contenidos.at(e.id), p, ec);
      if (ec) return std::unexpected("io: " + ec.message() + ": " + p.string());
      continue;
    }
    archivos.push_back(&e);
  }
  const std::size_t hilos = std::max<std::size_t>(
      1, std::min<std::size_t>({archivos.size() / kArchivosPorHilo, kHilosEscritura, cpus_usables()}));
  struct Tramo {
    std::size_t desde = 0, hasta = 0;
    std::optional<std::size_t> fallo;  // the first file of the run that could not be written
    corla_store::arbol_fs::Escritos escritos;
  };
  std::vector<Tramo> tramos(hilos);
  for (std::size_t k = 0; k < hilos; ++k) {
    tramos[k].desde = archivos.size() * k / hilos;
    tramos[k].hasta = archivos.size() * (k + 1) / hilos;
  }
  // Each thread writes only its own run and its own list of files written.
  auto escribir_tramo = [&](Tramo& t) {
    for (std::size_t i = t.desde; i < t.hasta; ++i) {
      const EntradaGit& e = *archivos[i];
      if (!escribir_archivo(dir / e.ruta, contenidos.at(e.id), modo, escritos ? &t.escritos : nullptr, e.ruta)) {
        t.fallo = i;
        return;
      }
    }
  };
  {
    std::vector<std::jthread> otros;
    for (std::size_t k = 1; k < hilos; ++k) otros.emplace_back(escribir_tramo, std::ref(tramos[k]));
    escribir_tramo(tramos[0]);
  }
  for (auto& t : tramos) {
    if (t.fallo) return std::unexpected("io: no se pudo escribir " + (dir / archivos[*t.fallo]->ruta).string());
    if (escritos)
      for (auto& [ruta, e] : t.escritos) escritos->insert_or_assign(ruta, e);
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

// ---- planning ----

// How one version comes in: by its difference from the previous one, or whole (the
// first, every one when asked, and one whose difference touches a submodule).
struct Paso {
  std::optional<std::vector<Cambio>> cambios;
  std::vector<EntradaGit> arbol;  // when whole
  std::set<std::string> ids;      // the blobs it needs
};

// Plans every version's step from few git processes: one `git diff-tree --stdin` for
// all differences, one `git ls-tree` per version that comes whole.
std::expected<std::vector<Paso>, std::string> planear(const std::string& g, const fs::path& tmp,
                                                      const std::vector<Version>& versiones, bool entero) {
  std::vector<Paso> pasos(versiones.size());
  if (!entero && versiones.size() > 1) {
    const fs::path pares = tmp / "pares.txt";
    std::vector<std::string> ids;
    {
      std::ofstream f(pares, std::ios::binary | std::ios::trunc);
      for (std::size_t i = 1; i < versiones.size(); ++i) {
        f << versiones[i].id << ' ' << versiones[i - 1].id << '\n';
        ids.push_back(versiones[i].id);
      }
      if (!f) return std::unexpected("io: no se pudo escribir " + pares.string());
    }
    auto d = correr({"git", "-C", g, "diff-tree", "--stdin", "--always", "-r", "-z", "--no-renames"}, pares.string());
    if (!d) return std::unexpected(d.error());
    auto cambios = leer_cambios(*d, ids);
    if (!cambios) return std::unexpected("io: git diff-tree dio una salida inesperada");
    for (std::size_t i = 1; i < versiones.size(); ++i) {
      auto& cs = (*cambios)[i - 1];
      std::set<std::string_view> vistas;
      for (const auto& c : cs) {
        if (auto k = comprobar_ruta(versiones[i].id, c.ruta); !k) return std::unexpected(k.error());
        if (!vistas.insert(c.ruta).second) return std::unexpected(ruta_repetida(versiones[i].id, c.ruta));
      }
      if (std::none_of(cs.begin(), cs.end(),
                       [](const Cambio& c) { return es_gitlink(c.modo_viejo) || es_gitlink(c.modo_nuevo); }))
        pasos[i].cambios = std::move(cs);
    }
  }
  for (std::size_t i = 0; i < versiones.size(); ++i) {
    Paso& p = pasos[i];
    if (p.cambios) {
      p.ids = ids_de_cambios(*p.cambios);
      continue;
    }
    auto ls = correr({"git", "-C", g, "ls-tree", "-r", "-z", "--full-tree", versiones[i].id});
    if (!ls) return std::unexpected(ls.error());
    auto entradas = leer_arbol_git(*ls);
    if (!entradas) return std::unexpected("io: git ls-tree dio una salida inesperada");
    if (auto k = comprobar_arbol(versiones[i].id, *entradas); !k) return std::unexpected(k.error());
    p.arbol = std::move(*entradas);
    p.ids = ids_de_arbol(p.arbol);
  }
  return pasos;
}

// The paths a difference may have touched in the working copy: applying it writes,
// removes, creates and prunes only them and the directories above them.
std::optional<std::set<std::string>> tocadas(const std::vector<Cambio>& cambios) {
  std::vector<std::string> rutas;
  rutas.reserve(cambios.size());
  for (const auto& c : cambios) rutas.push_back(c.ruta);
  return corla_store::arbol_fs::con_ancestros(rutas);
}

// ---- parsing ahead ----

// A plain file's mode (links and submodules have no definitions).
bool es_archivo(const std::string& modo) { return modo == "100644" || modo == "100755"; }

// Blobs by git id, with the dialects their names give.
using PorAdelantar = std::map<std::string, std::set<corla_core::parse::Dialect>>;

// The blobs the reading of the newest `ventana` versions will parse: both sides of every
// change to a source file those versions apply (a reading compares each version with the
// previous one). Versions that come whole are left to the reading.
PorAdelantar por_adelantar(const std::vector<Paso>& pasos, std::uint64_t ventana) {
  PorAdelantar out;
  for (std::size_t i = pasos.size() > ventana ? pasos.size() - ventana : 0; i < pasos.size(); ++i) {
    if (!pasos[i].cambios) continue;
    for (const auto& c : *pasos[i].cambios) {
      if (ruta_excluida(c.ruta) || c.viejo == c.nuevo) continue;
      const std::size_t barra = c.ruta.rfind('/');
      const auto d = corla_vista::defs::dialecto_de_nombre(
          barra == std::string::npos ? std::string_view(c.ruta) : std::string_view(c.ruta).substr(barra + 1));
      if (!d) continue;
      if (c.estado != 'D' && es_archivo(c.modo_nuevo)) out[c.nuevo].insert(*d);
      if (c.estado != 'A' && es_archivo(c.modo_viejo)) out[c.viejo].insert(*d);
    }
  }
  return out;
}

// Hands each text of `contenidos` that `pendientes` names to `adelanto` once, when the
// reading would parse it (UTF-8 under the reading's size cap).
void adelantar(PorAdelantar& pendientes, const std::map<std::string, std::string>& contenidos,
               ovido_corla::Adelanto& adelanto) {
  if (pendientes.empty()) return;
  for (const auto& [id, bytes] : contenidos) {
    auto it = pendientes.find(id);
    if (it == pendientes.end()) continue;
    if (bytes.size() <= corla_vista::defs::kTopeDefinicionesHistoria && codec::utf8_valido(bytes))
      for (const auto d : it->second) adelanto.pedir(d, bytes);
    pendientes.erase(it);
  }
}

// ---- the private folder ----

// A private folder is named "corla-fixture-import-PID-XXXXXX" in the temporary directory:
// the process that made it is known, so a folder an import killed outright (SIGKILL, a
// power cut) left there is found and removed by a later one.
constexpr std::string_view kPrefijoPrivada = "corla-fixture-import-";

// The process id a private folder's name carries; none for any other name.
std::optional<pid_t> pid_de_privada(std::string_view nombre) {
  if (!nombre.starts_with(kPrefijoPrivada)) return std::nullopt;
  nombre.remove_prefix(kPrefijoPrivada.size());
  const std::size_t guion = nombre.find('-');
  // mkdtemp's six characters follow the process id.
  if (guion == std::string_view::npos || guion == 0 || nombre.size() - guion - 1 != 6) return std::nullopt;
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(nombre.data(), nombre.data() + guion, pid);
  if (ec != std::errc() || p != nombre.data() + guion || pid <= 0) return std::nullopt;
  return pid;
}

// Removes from `tmpdir` the private folders of imports that no longer run: names of exactly
// that form, of a process other than this one that is gone, each a directory (not a link)
// of this user. Anything else stays, and so does a folder that cannot be removed.
void quitar_privadas_huerfanas(const fs::path& tmpdir) {
  std::error_code ec;
  std::vector<fs::path> huerfanas;
  for (fs::directory_iterator it(tmpdir, fs::directory_options::skip_permission_denied, ec), fin; !ec && it != fin;
       it.increment(ec)) {
    const std::string nombre = it->path().filename().string();
    auto pid = pid_de_privada(nombre);
    if (!pid || *pid == ::getpid()) continue;
    // ESRCH alone says the process is gone; EPERM is a process that runs.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    huerfanas.push_back(it->path());
  }
  for (const auto& h : huerfanas) fs::remove_all(h, ec);
}

// ---- what a version does not keep ----

// What git holds in a commit's tree that a version keeps otherwise: executables become
// plain files (a version keeps no permission bits), links stay links but a checkout writes
// each as a file holding its target, submodules become empty folders, and a name or a
// link's target that is not UTF-8 is kept with U+FFFD in place of its invalid bytes (a
// version's names and targets are text), so it comes back as another name or target.
// Entries under a folder named ".corla" (a repository's own name, which versioning never
// takes) are left out of the version altogether, and counted apart.
struct NoComoGit {
  std::size_t ejecutables = 0, enlaces = 0, submodulos = 0, fuera = 0;
  std::vector<std::string> nombres_no_utf8;   // paths, in git's order
  std::vector<std::string> destinos_no_utf8;  // paths of links whose target is not UTF-8
};

std::expected<NoComoGit, std::string> no_como_git(const std::string& g, const std::string& commit) {
  auto lista = correr({"git", "-C", g, "ls-tree", "-r", "-z", commit});
  if (!lista) return std::unexpected(lista.error());
  NoComoGit n;
  for (std::size_t i = 0; i < lista->size();) {
    std::size_t fin = lista->find('\0', i);
    if (fin == std::string::npos) fin = lista->size();
    // "<mode> <type> <object>\t<path>"
    const std::string_view linea = std::string_view(*lista).substr(i, fin - i);
    const std::string modo(linea.substr(0, std::min<std::size_t>(6, linea.size())));
    if (const std::size_t tab = linea.find('\t'); tab != std::string_view::npos) {
      const std::string ruta(linea.substr(tab + 1));
      if (ruta_excluida(ruta)) {
        ++n.fuera;
      } else {
        if (modo == "100755") ++n.ejecutables;
        else if (es_enlace(modo)) ++n.enlaces;
        else if (es_gitlink(modo)) ++n.submodulos;
        if (!codec::utf8_valido(ruta)) n.nombres_no_utf8.push_back(ruta);
        if (es_enlace(modo)) {
          // A link's blob is its target.
          const std::string_view cabeza = linea.substr(0, tab);
          auto destino = correr({"git", "-C", g, "cat-file", "blob", std::string(cabeza.substr(cabeza.rfind(' ') + 1))});
          if (!destino) return std::unexpected(destino.error());
          if (!codec::utf8_valido(*destino)) n.destinos_no_utf8.push_back(ruta);
        }
      }
    }
    i = fin + 1;
  }
  return n;
}

// The warnings naming what of `n` the newest version imported does not keep as git has
// it: one line for the kinds, one per name and per link target that is not UTF-8; empty
// when it keeps everything.
std::string aviso_no_como_git(const NoComoGit& n) {
  std::vector<std::string> partes;
  if (n.ejecutables)
    partes.push_back(std::to_string(n.ejecutables) + " ejecutables quedan como archivos sin permiso de ejecución");
  if (n.enlaces)
    partes.push_back(std::to_string(n.enlaces) + " enlaces quedan como enlaces, que checkout escribe como archivos con su destino");
  if (n.submodulos) partes.push_back(std::to_string(n.submodulos) + " submódulos quedan como carpetas vacías");
  if (n.fuera)
    partes.push_back(std::to_string(n.fuera) + " entradas bajo una carpeta .corla quedan fuera de la versión");
  std::string t;
  if (!partes.empty()) {
    t = "aviso: en la versión más nueva, ";
    for (std::size_t i = 0; i < partes.size(); ++i) t += (i ? "; " : "") + partes[i];
    t += "\n";
  }
  t += avisos_no_utf8("en la versión más nueva, ", n.nombres_no_utf8, n.destinos_no_utf8);
  return t;
}

// ---- the journal of the working folder ----

// The folders above `ruta`, as listing lines, once each.
void carpetas_de(std::string_view ruta, std::set<std::string>& vistas, std::string& out) {
  for (std::size_t j = ruta.find('/'); j != std::string_view::npos; j = ruta.find('/', j + 1))
    if (vistas.emplace(ruta.substr(0, j)).second) out += linea_de_carpeta(ruta.substr(0, j));
}

// The listing lines of what applying `cambios` writes.
std::string lineas_de_cambios(const std::vector<Cambio>& cambios, const std::map<std::string, std::string>& contenidos) {
  std::string out;
  std::set<std::string> vistas;
  for (const auto& c : cambios) {
    if (!escribe(c)) continue;
    carpetas_de(c.ruta, vistas, out);
    const std::string& bytes = contenidos.at(c.nuevo);
    out += es_enlace(c.modo_nuevo) ? linea_de_enlace(c.ruta, bytes) : linea_de_archivo(c.ruta, bytes);
  }
  return out;
}

// The listing lines of the tree `entradas` written whole.
std::string lineas_de_arbol(const std::vector<EntradaGit>& entradas,
                            const std::map<std::string, std::string>& contenidos) {
  std::string out;
  std::set<std::string> vistas;
  for (const auto& e : entradas) {
    if (ruta_excluida(e.ruta)) continue;
    carpetas_de(e.ruta, vistas, out);
    if (es_gitlink(e.modo)) {
      if (vistas.emplace(e.ruta).second) out += linea_de_carpeta(e.ruta);
    } else {
      const std::string& bytes = contenidos.at(e.id);
      out += es_enlace(e.modo) ? linea_de_enlace(e.ruta, bytes) : linea_de_archivo(e.ruta, bytes);
    }
  }
  return out;
}

// ---- driver ----

// Versions stored between two flushes of the repository.
constexpr std::size_t kVersionesPorLote = 64;

// Brings every version into the working copy in turn and versions it, with all blobs
// from one `git cat-file --batch` streaming them in the order the versions need them.
// Returns the exit code of the first versioning that fails, else 0; a git failure is an
// error, never a shorter import. `entera` tells, whatever the outcome, whether the working
// copy holds one whole version as written here (false while one is being written).
std::expected<int, std::string> importar(Contexto& cx, const std::string& g, const fs::path& tmp,
                                         std::vector<Version>& versiones, bool entero, const Adelantar* adelanto,
                                         const fs::path& constancia, bool& entera,
                                         std::vector<std::pair<format::cable::Hash, std::string>>& anotadas,
                                         corla_store::arbol_fs::ArbolesHechos& hechos, std::string& sin_asentar) {
  entera = false;
  // Before the first write: the key pair is known (a wrong passphrase leaves everything as
  // it was), the working folder still holds nothing the import did not write (it was
  // looked at before the repository was open, and the user may have written there while
  // the import waited for it or read git's history), the record of the folder is dropped,
  // and the folder exists.
  bool listo_para_escribir = false;
  auto preparar_escritura = [&]() -> std::expected<void, std::string> {
    if (listo_para_escribir) return {};
    if (auto k = asegurar_clave(cx); !k) return std::unexpected(k.error());
    if (!constancia.empty()) {
      auto ajenos = tiene_ajenos(cx.trabajo);
      if (!ajenos) return std::unexpected(ajenos.error());
      if (*ajenos) {
        auto propia = es_de_import(constancia, cx.trabajo);
        if (!propia) return std::unexpected(propia.error());
        if (!*propia)
          return std::unexpected("io: el directorio de trabajo tiene archivos que import-git no escribió: " +
                                 cx.trabajo.string() + " (escritos mientras esperaba; --overwrite para reemplazarlos)");
      }
      if (auto o = empezar_diario(constancia); !o) return std::unexpected(o.error());
    }
    if (std::error_code ec; !fs::create_directories(cx.trabajo, ec) && ec)
      return std::unexpected("io: " + ec.message() + ": " + cx.trabajo.string());
    listo_para_escribir = true;
    return {};
  };
  auto pasos = planear(g, tmp, versiones, entero);
  if (!pasos) return std::unexpected(pasos.error());
  // A folder whose journal is kept gets no file half-written: the journal names the bytes
  // each file is to hold, and a kill leaves it holding its old bytes or those.
  const Escritura modo = constancia.empty() ? Escritura::EnSitio : Escritura::Reemplazando;
  PorAdelantar pendientes;
  if (adelanto) pendientes = por_adelantar(*pasos, adelanto->ventana);
  const fs::path pedidos = tmp / "blobs.txt";
  {
    std::ofstream f(pedidos, std::ios::binary | std::ios::trunc);
    for (const auto& p : *pasos)
      for (const auto& id : p.ids) f << id << '\n';
    if (!f) return std::unexpected("io: no se pudo escribir " + pedidos.string());
  }
  auto cat = Hijo::lanzar({"git", "-C", g, "cat-file", "--batch"}, pedidos.string());
  if (!cat) return std::unexpected(cat.error());
  // The import alone writes the working copy while it runs: a version applied as a
  // difference re-reads only the directories the difference touched and takes the
  // others' trees from the previous snapshot. A version that comes whole, and the first,
  // are read whole.
  corla_store::arbol_fs::MemoriaArbol memoria;
  bool memoria_al_dia = false;
  // Each version is sealed on the signing thread while the next one is brought in and its
  // snapshot taken; it is stored, in order, before the next is prepared on top of it, and
  // before this returns in any way.
  struct Sellando {
    corla_vista::commit::Preparada version;
    bool asentar = false;
    std::string git;  // its git commit
  };
  std::optional<Sellando> sellando;
  std::optional<FirmaAparte> firma;
  auto guardar_sellada = [&]() -> int {
    if (!sellando) return 0;
    Sellando s = std::move(*sellando);
    sellando.reset();
    format::firma::SelloAutor sello = format::firma::SelloSimple{firma->esperar()};
    const std::uint64_t hora = s.version.commit.marca_tiempo;
    auto v = corla_vista::commit::asentar_version(cx.repo, std::move(s.version), std::move(sello),
                                                  [hora] { return hora; }, s.asentar);
    if (!v) return informar_versionado(cx, v.error());
    // A version's line says the repository holds it: printed once its batch is flushed (a
    // flush that fails loses the versions stored since the last one).
    contar_versionado(cx, *v, &sin_asentar);
    if (s.asentar) {
      // Out whole now: a program stopped later leaves no line cut in its buffer.
      cx.out << sin_asentar << std::flush;
      sin_asentar.clear();
    }
    anotadas.emplace_back(v->id, std::move(s.git));
    return 0;
  };
  auto r = [&]() -> std::expected<int, std::string> {
    for (std::size_t i = 0; i < versiones.size(); ++i) {
      if (const int s = Interrupcion::senal())
        return std::unexpected("io: import-git interrumpido por la señal " + std::to_string(s) + " tras " +
                               std::to_string(i) + " de " + std::to_string(versiones.size()) + " versiones");
      Paso& p = (*pasos)[i];
      auto contenidos = siguientes(*cat, p.ids);
      if (!contenidos) return std::unexpected(contenidos.error());
      if (adelanto) adelantar(pendientes, *contenidos, adelanto->adelanto);
      if (auto w = preparar_escritura(); !w) return std::unexpected(w.error());
      // What this step writes is known as the import's before it is written.
      if (!constancia.empty())
        if (auto a = anotar_en_diario(constancia, p.cambios ? lineas_de_cambios(*p.cambios, *contenidos)
                                                            : lineas_de_arbol(p.arbol, *contenidos));
            !a)
          return std::unexpected(a.error());
      std::optional<std::set<std::string>> cambiadas;
      if (p.cambios && memoria_al_dia) cambiadas = tocadas(*p.cambios);
      entera = false;
      // The files written in place, which the snapshot takes from `contenidos` unread.
      corla_store::arbol_fs::Escritos escritos;
      if (p.cambios) {
        if (auto a = aplicar(*p.cambios, *contenidos, cx.trabajo, modo, escritos); !a)
          return std::unexpected(a.error());
      } else if (auto ajenos = tiene_ajenos(cx.trabajo); !ajenos) {
        return std::unexpected(ajenos.error());
      } else if (!*ajenos) {
        // Nothing there yet (the first version of a fresh import): the tree is written in
        // place, as the sync below would leave it, without a scratch copy.
        if (auto w = escribir_arbol(p.arbol, *contenidos, cx.trabajo, modo, &escritos); !w)
          return std::unexpected(w.error());
      } else {
        std::error_code ec;
        const fs::path dir = tmp / "arbol";
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
        if (auto w = escribir_arbol(p.arbol, *contenidos, dir); !w) return std::unexpected(w.error());
        if (auto s = sincronizar(dir, cx.trabajo, modo); !s) return std::unexpected(s.error());
      }
      entera = true;
      p = Paso{};
      // Flushed in batches: the same records, far fewer syncs.
      const bool asentar = (i + 1) % kVersionesPorLote == 0 || i + 1 == versiones.size();
      const corla_vista::commit::Incremental incremental{memoria, cambiadas ? &*cambiadas : nullptr, &escritos,
                                                         &hechos};
      memoria_al_dia = false;
      if (auto m = corla_vista::commit::comprobar_marca(versiones[i].hora); !m) {
        if (const int rc = guardar_sellada(); rc != 0) return rc;
        return informar_versionado(cx, m.error());
      }
      // The tree the previous snapshot built: it holds files, links and directories only.
      const format::cable::Hash sin_conflictos = memoria.hash;
      auto arbol = corla_vista::commit::instantanea(cx.repo, cx.trabajo, &incremental);
      // The previous version is stored now (its seal made meanwhile), so the branch names it.
      if (const int rc = guardar_sellada(); rc != 0) return rc;
      if (!arbol) return informar_versionado(cx, arbol.error());
      const std::string mensaje = sin_saltos_finales(std::move(versiones[i].mensaje));
      if (!cx.kp) {
        std::fprintf(stderr, "corla-fixture: import-git: sin par de claves\n");
        std::abort();
      }
      auto preparada = corla_vista::commit::preparar(cx.repo, cx.kp->did().bytes, cx.trabajo, arbol->first,
                                                     std::move(arbol->second.repositorios), mensaje, versiones[i].hora,
                                                     sin_conflictos);
      if (!preparada) return informar_versionado(cx, preparada.error());
      memoria_al_dia = true;
      if (!firma) firma.emplace(*cx.kp);
      firma->firmar(preparada->id);
      sellando = Sellando{std::move(*preparada), asentar, versiones[i].id};
    }
    return 0;
  }();
  // Whatever ended the loop, the version sealed meanwhile is stored (as it was before the
  // next one began), and its line comes before the error's.
  const int guardada = guardar_sellada();
  if (!r || *r != 0) return r;
  if (guardada != 0) return guardada;
  if (auto t = cat->terminar(); !t) return std::unexpected(t.error());
  return 0;
}

// Writes git's commit `commit` (the newest version, stored already) into `destino` as
// colocar_version does: built whole in a private folder, then written over the folder,
// whose entries the record or the journal `constancia` knows as the import's own are
// removed when the version does not hold them. For a folder an import left half-written
// when nothing is left to store. Returns colocar_version's warning lines.
std::expected<std::string, std::string> poner_version(const std::string& g, const std::string& commit,
                                               const fs::path& destino, const fs::path& constancia) {
  std::error_code ec;
  const fs::path tmpdir = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("io: no hay carpeta temporal donde trabajar (TMPDIR): " + ec.message());
  quitar_privadas_huerfanas(tmpdir);
  std::string plantilla =
      (tmpdir / (std::string(kPrefijoPrivada) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(plantilla.data())) return std::unexpected(std::string("io: mkdtemp: ") + std::strerror(errno));
  const fs::path tmp = plantilla;
  auto r = [&]() -> std::expected<std::string, std::string> {
    auto ls = correr({"git", "-C", g, "ls-tree", "-r", "-z", "--full-tree", commit});
    if (!ls) return std::unexpected(ls.error());
    auto entradas = leer_arbol_git(*ls);
    if (!entradas) return std::unexpected("io: git ls-tree dio una salida inesperada");
    if (auto k = comprobar_arbol(commit, *entradas); !k) return std::unexpected(k.error());
    const std::set<std::string> ids = ids_de_arbol(*entradas);
    const fs::path pedidos = tmp / "blobs.txt";
    {
      std::ofstream f(pedidos, std::ios::binary | std::ios::trunc);
      for (const auto& id : ids) f << id << '\n';
      if (!f) return std::unexpected("io: no se pudo escribir " + pedidos.string());
    }
    auto cat = Hijo::lanzar({"git", "-C", g, "cat-file", "--batch"}, pedidos.string());
    if (!cat) return std::unexpected(cat.error());
    auto contenidos = siguientes(*cat, ids);
    if (!contenidos) return std::unexpected(contenidos.error());
    if (auto t = cat->terminar(); !t) return std::unexpected(t.error());
    const fs::path version = tmp / "trabajo";
    std::error_code ec_v;
    fs::create_directories(version, ec_v);
    if (ec_v) return std::unexpected("io: " + ec_v.message() + ": " + version.string());
    if (auto w = escribir_arbol(*entradas, *contenidos, version); !w) return std::unexpected(w.error());
    return colocar_version(version, destino, constancia);
  }();
  fs::remove_all(tmp, ec);
  return r;
}

// ---- git commits of stored versions ----

using Origenes = std::map<format::cable::Hash, std::string>;  // stored commit -> git commit

// The notes of `archivo` ("COMMIT GIT-ID" lines); a line that is not one is passed over,
// an absent or unreadable file notes nothing (versions are then known as before the notes).
Origenes leer_origenes(const fs::path& archivo) {
  Origenes o;
  if (archivo.empty()) return o;
  std::ifstream f(archivo, std::ios::binary);
  for (std::string l; std::getline(f, l);) {
    const std::size_t sp = l.find(' ');
    if (sp == std::string::npos) continue;
    auto h = hash_de_hex(std::string_view(l).substr(0, sp));
    const std::string git = l.substr(sp + 1);
    if (h && es_hex(git)) o[*h] = git;
  }
  return o;
}

// Appends the notes of the versions just stored; false when they could not be written.
bool anotar_origenes(const fs::path& archivo, const std::vector<std::pair<format::cable::Hash, std::string>>& notas) {
  if (archivo.empty() || notas.empty()) return true;
  std::error_code ec;
  fs::create_directories(archivo.parent_path(), ec);
  std::string texto;
  for (const auto& [id, git] : notas) texto += corla_vista::base::hex32(id) + " " + git + "\n";
  const int fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t hecho = 0; ok && hecho < texto.size();) {
    const ssize_t n = ::write(fd, texto.data() + hecho, texto.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else hecho += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// How many of the oldest `versiones` the repository holds already, as the newest versions
// of its current branch's first-parent chain: a tip whose note names one of them holds it
// and every one before it; otherwise a version is known by its note or by its author time
// and message, and a run counts only when every one of its versions matches in order (a run
// shorter than `versiones` must reach the chain's first version). An earlier import of
// the same history, whole, interrupted or with a limit, is so continued instead of stored
// again on top of itself; a repository whose tip is none of them gets every version.
std::expected<std::size_t, std::string> ya_importadas(corla_store::repo::PersistentRepo& repo,
                                                      const std::vector<Version>& versiones, const Origenes& origenes) {
  auto rama = repo.refs.cabeza_o_defecto();
  if (!rama) return std::unexpected(corla_vista::error::VistaError::store(std::move(rama.error())).texto());
  auto tip = repo.refs.rama(*rama);
  if (!tip) return std::unexpected(corla_vista::error::VistaError::store(std::move(tip.error())).texto());
  if (!*tip || versiones.empty()) return 0;
  // A tip noted as one of these git commits continues from it, whatever the notes below
  // it say: the tip alone decides what comes next, and a damaged or mismatched note lower
  // in the chain must not make the whole history be stored again on top of itself.
  if (auto nota = origenes.find(**tip); nota != origenes.end())
    for (std::size_t i = versiones.size(); i > 0; --i)
      if (versiones[i - 1].id == nota->second) return i;
  // The chain from the tip, newest first, as far as a match could reach.
  struct Eslabon {
    format::cable::Hash id;
    std::uint64_t hora;
    std::string mensaje;
  };
  std::vector<Eslabon> cadena;
  std::set<format::cable::Hash> vistos;
  bool entera = false;  // the chain's first version was reached
  for (std::optional<format::cable::Hash> cur = **tip; cadena.size() < versiones.size();) {
    if (!cur || !vistos.insert(*cur).second) {
      entera = true;
      break;
    }
    auto c = repo.commits.get(*cur);
    if (!c) return std::unexpected(corla_vista::error::VistaError::store(std::move(c.error())).texto());
    if (!*c) {
      entera = true;
      break;
    }
    const auto& k = (*c)->commit;
    cadena.push_back({*cur, k.marca_tiempo, std::string(k.mensaje.view())});
    cur = k.padres.empty() ? std::nullopt : std::optional<format::cable::Hash>{k.padres.front()};
  }
  // A version noted with its git commit is that commit; one without a note is known by
  // its time and its message as versioning stores it.
  const auto igual = [&](std::size_t v, std::size_t c) {
    if (auto it = origenes.find(cadena[c].id); it != origenes.end()) return it->second == versiones[v].id;
    if (cadena[c].hora != versiones[v].hora) return false;
    std::string m;
    corla_core::ast::append_utf8_lossy(m, sin_saltos_finales(versiones[v].mensaje));
    return cadena[c].mensaje == m;
  };
  for (std::size_t n = versiones.size(); n > 0; --n) {
    // The tip as the n-th version: the n versions up to it against the chain's newest.
    const std::size_t largo = std::min(n, cadena.size());
    if (largo < n && !entera) continue;
    bool todas = true;
    for (std::size_t j = 0; todas && j < largo; ++j) todas = igual(n - 1 - j, j);
    if (todas) return n;
  }
  return 0;
}

// The newest version of the first-parent chain below `tip` (not `tip` itself) noted as
// imported from a git commit; none when the chain holds no such version.
std::expected<std::optional<format::cable::Hash>, std::string> importada_bajo(
    corla_store::repo::PersistentRepo& repo, const format::cable::Hash& tip, const Origenes& origenes) {
  std::set<format::cable::Hash> vistos{tip};
  for (format::cable::Hash cur = tip;;) {
    auto c = repo.commits.get(cur);
    if (!c) return std::unexpected(corla_vista::error::VistaError::store(std::move(c.error())).texto());
    if (!*c || (*c)->commit.padres.empty()) return std::nullopt;
    cur = (*c)->commit.padres.front();
    if (!vistos.insert(cur).second) return std::nullopt;
    if (origenes.contains(cur)) return std::optional<format::cable::Hash>{cur};
  }
}

// Whether the stored version `id` is, by its time and message as versioning keeps them,
// one of the first-parent commits of git's HEAD (its whole history, whatever the window).
std::expected<bool, std::string> en_la_historia_de_git(corla_store::repo::PersistentRepo& repo,
                                                       const format::cable::Hash& id, const std::string& g) {
  auto c = repo.commits.get(id);
  if (!c) return std::unexpected(corla_vista::error::VistaError::store(std::move(c.error())).texto());
  if (!*c) return false;
  auto lista = correr({"git", "-C", g, "log", "--first-parent", "-z", "--format=%H%n%at%n%B", "HEAD"});
  if (!lista) return std::unexpected(lista.error());
  auto versiones = leer_versiones(*lista);
  if (!versiones) return std::unexpected(std::string("io: git log dio una salida inesperada"));
  const auto& k = (*c)->commit;
  for (auto& v : *versiones) {
    if (v.hora != k.marca_tiempo) continue;
    std::string m;
    corla_core::ast::append_utf8_lossy(m, sin_saltos_finales(std::move(v.mensaje)));
    if (m == k.mensaje.view()) return true;
  }
  return false;
}

}  // namespace

int import_git(Contexto& cx, const fs::path& git, std::optional<std::uint64_t> limite, bool entero,
               const Adelantar* adelantar, const fs::path& constancia, const fs::path& origenes,
               const std::function<void(const corla_store::arbol_fs::ArbolesHechos&)>& despues, bool ajena) {
  const std::string g = git.string();
  std::vector<std::pair<format::cable::Hash, std::string>> anotadas;
  // The newest `limite` first-parent commits, oldest first, with their author times and
  // messages, from one git process.
  std::vector<std::string> args{"git", "-C", g, "log", "--first-parent", "--reverse", "-z", "--format=%H%n%at%n%B"};
  if (limite) args.push_back("--max-count=" + std::to_string(*limite));
  args.push_back("HEAD");
  auto lista = correr(args);
  if (!lista) {
    informar(cx, lista.error());
    return 3;
  }
  auto versiones = leer_versiones(*lista);
  if (!versiones) {
    informar(cx, "io: git log dio una salida inesperada");
    return 3;
  }

  const Origenes notas = leer_origenes(origenes);
  auto ya = ya_importadas(cx.repo, *versiones, notas);
  if (!ya) {
    informar(cx, ya.error());
    return 3;
  }
  // A tip noted as a git commit that HEAD does not reach (amended, rebased) or that the
  // repository does not hold at all (the same rewrite in a fresh clone, or another
  // project): continuing from it would leave versions in the chain that git's history
  // does not hold, call an old version git's newest, or store the history a second time.
  if (*ya == 0) {
    auto tip = corla_vista::base::tip_actual(cx.repo);
    auto it = tip ? notas.find(tip->second) : notas.end();
    if (it != notas.end() && !correr({"git", "-C", g, "rev-parse", "--quiet", "--verify", it->second + "^{commit}"})) {
      informar(cx, "io: la punta del repositorio es el commit " + it->second + " de git, que " + g +
                       " no tiene (historia reescrita, u otra historia): import-git no la continúa");
      return 3;
    }
    if (it != notas.end() && !correr({"git", "-C", g, "merge-base", "--is-ancestor", it->second, "HEAD"})) {
      informar(cx, "io: la punta del repositorio es el commit " + it->second + " de git, que la historia de " + g +
                       " ya no alcanza desde HEAD (reescrita): import-git no la continúa");
      return 3;
    }
    // Versions of the user's own on top of imported ones: git's versions stored after them
    // would carry git's trees, so the tip would silently lose the user's changes (and a
    // whole import would store the history a second time).
    if (tip && it == notas.end() && !notas.empty()) {
      auto bajo = importada_bajo(cx.repo, tip->second, notas);
      if (!bajo) {
        informar(cx, bajo.error());
        return 3;
      }
      // A tip an import stored but ended before noting (killed) is one of git's commits,
      // known by its time and message anywhere in git's history.
      auto de_git = *bajo ? en_la_historia_de_git(cx.repo, tip->second, g) : std::expected<bool, std::string>(false);
      if (!de_git) {
        informar(cx, de_git.error());
        return 3;
      }
      if (*bajo && !*de_git) {
        informar(cx, "io: la punta del repositorio es una versión propia sobre la versión importada del commit " +
                         notas.at(**bajo) + " de git: import-git no guarda versiones de git encima de ella");
        return 3;
      }
    }
  }
  // git's newest commit of the window: the version the working folder ends holding.
  const std::string punta = versiones->empty() ? std::string() : versiones->back().id;
  if (*ya > 0) {
    // Said only for a passphrase that opens the key, as before the key was opened aside.
    if (auto k = asegurar_clave(cx); !k) {
      cx.err << k.error() << "\n";
      return 3;
    }
    cx.err << "aviso: la punta del repositorio es la versión " << *ya << " de las " << versiones->size()
           << "; se importan las " << versiones->size() - *ya << " siguientes\n";
    versiones->erase(versiones->begin(), versiones->begin() + static_cast<std::ptrdiff_t>(*ya));
  }
  if (versiones->empty()) {
    // Nothing new to store: the passphrase still has to open the key.
    if (auto k = asegurar_clave(cx); !k) {
      cx.err << k.error() << "\n";
      return 3;
    }
    // A folder an import stopped while writing (its journal is there), or one of the
    // user's to write over, still gets the newest version, whole.
    if (!constancia.empty() && !punta.empty() && (ajena || hay_diario(constancia))) {
      auto p = poner_version(g, punta, cx.trabajo, constancia);
      if (!p) {
        cx.err << texto_claro(p.error()) << "\n";
        return 3;
      }
      cx.err << *p;
    }
    if (despues) despues({});
    return 0;
  }

  // A TMPDIR naming no folder is the user's to fix: said, with nothing written.
  std::error_code ec_tmp;
  const fs::path tmpdir = fs::temp_directory_path(ec_tmp);
  if (ec_tmp) {
    informar(cx, "io: no hay carpeta temporal donde trabajar (TMPDIR): " + ec_tmp.message());
    return 3;
  }
  quitar_privadas_huerfanas(tmpdir);
  std::string plantilla =
      (tmpdir / (std::string(kPrefijoPrivada) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(plantilla.data())) {
    informar(cx, std::string("io: mkdtemp: ") + std::strerror(errno));
    return 3;
  }
  const fs::path tmp = plantilla;
  // No working folder given: one inside the private folder, gone with it. A folder holding
  // files the import did not write is not where versions are taken (they would take those
  // files in, and the history would remove them): the versions are built in the private
  // folder and the newest then written over that folder, which keeps all else found there.
  const fs::path destino = ajena ? cx.trabajo : fs::path();
  if (cx.trabajo.empty() || ajena) cx.trabajo = tmp / "trabajo";
  int senal = 0;
  std::string sin_asentar;  // lines of the versions stored since the last flush
  std::expected<int, std::string> rc;
  bool entera = false;
  // The trees the versions stored, which the reading after the import takes unread.
  corla_store::arbol_fs::ArbolesHechos hechos;
  {
    Interrupcion interrupcion;
    rc = importar(cx, g, tmp, *versiones, entero, adelantar, ajena ? fs::path() : constancia, entera, anotadas,
                  hechos, sin_asentar);
    // The newest version goes into the user's folder whole even when asked to stop
    // meanwhile: a folder left half the user's bytes and half the version's, with no
    // record of what was written, could not be told apart afterwards.
    if (ajena && entera) {
      auto c = colocar_version(cx.trabajo, destino, constancia);
      if (c) cx.err << *c;
      else if (rc && *rc == 0) rc = std::unexpected(c.error());
      else cx.err << c.error() << "\n";
    }
    senal = Interrupcion::senal();
  }
  if (!rc) informar(cx, rc.error());
  // After a failure, the versions stored before it are kept as durably as on success
  // (the failure being reported already, a failing flush adds nothing to say), and their
  // lines are printed; when that flush fails too they are not in the repository.
  if (!rc || *rc != 0 || senal != 0)
    if (cx.repo.flush()) cx.out << sin_asentar;
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (!anotar_origenes(origenes, anotadas))
    cx.err << "aviso: no quedaron anotados los commits de git de las versiones en " << origenes.string() << "\n";
  // Only a folder that holds one whole version as the import wrote it is recorded; the
  // record reads the folder on a thread of its own while `despues` runs.
  std::future<std::expected<void, std::string>> registro;
  if (!constancia.empty() && entera && !ajena)
    registro = std::async(std::launch::async, [&] { return guardar_constancia(constancia, cx.trabajo); });
  if (rc && *rc == 0 && senal == 0 && despues) despues(hechos);
  // Said where the user reads the import's outcome; a listing git cannot give only leaves
  // it unsaid.
  if (rc && *rc == 0 && senal == 0)
    if (auto n = no_como_git(g, versiones->back().id)) cx.err << aviso_no_como_git(*n);
  if (registro.valid())
    if (auto k = registro.get(); !k)
      cx.err << "aviso: no quedó constancia de lo escrito en " << cx.trabajo.string()
             << " (otro import-git ahí pedirá --overwrite): " << k.error() << "\n";
  // The signal does now what it was sent to do (with a handler of the caller's own, the
  // import ends as failed).
  if (senal != 0) {
    cx.out.flush();
    std::raise(senal);
    return 3;
  }
  return rc ? *rc : 3;
}

}  // namespace corla_fixture::interno
