// The live working tree. Sections: the walk / paths / the tree / writing out.
#include "corla_vista/vivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "corla_core/ast.hpp"
#include "corla_vista/base.hpp"
#include "corla_vista/commit.hpp"
#include "format/blake3.hpp"
#include "format/codec.hpp"

namespace corla_vista::vivo {

using error::VistaError;
namespace fs = std::filesystem;

namespace {

std::unexpected<VistaError> io_errno(int e) { return std::unexpected(VistaError::io(kardo::io::IoError::from_errno(e))); }

// ---- the walk ----

// `p` below `base` (the whole of `p` when it is not below it).
fs::path relativa(const fs::path& base, const fs::path& p) {
  auto [ib, ip] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  fs::path rel;
  if (ib == base.end() || (std::next(ib) == base.end() && ib->empty())) {
    for (; ip != p.end(); ++ip) rel /= *ip;
  } else {
    rel = p;
  }
  return rel;
}

std::string clave_de(const fs::path& rel) {
  std::string out;
  corla_core::ast::append_utf8_lossy(out, rel.native());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::unexpected<VistaError> io_texto(kardo::io::ErrorKind tipo, std::string mensaje) {
  return std::unexpected(VistaError::io(kardo::io::IoError::custom(tipo, std::move(mensaje))));
}

Leido identidad_de(std::string ruta_en_disco, const struct stat& st, std::string_view bytes) {
  return Leido{std::move(ruta_en_disco),
               static_cast<std::uint64_t>(st.st_dev),
               static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec),
               static_cast<std::int64_t>(st.st_mtim.tv_nsec),
               format::blake3::hash(bytes)};
}

struct Recorrido {
  const fs::path& base;
  std::uint64_t replica;
  Archivos& archivos;
  Leidos* leidos;
  std::map<std::string, fs::path> claves;  // key -> the file this walk read under it
  std::vector<std::pair<dev_t, ino_t>> camino;
};

using Nodo = std::pair<dev_t, ino_t>;

error::Resultado<void> caminar(Recorrido& w, const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return io_errno(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_errno(ec.value());
    const fs::path& p = it->path();
    std::string nombre;
    corla_core::ast::append_utf8_lossy(nombre, p.filename().native());
    if (base::excluir(nombre)) continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Nodo n{st.st_dev, st.st_ino};
      // A directory already on the walk path (a link back up the tree) would never end.
      if (std::find(w.camino.begin(), w.camino.end(), n) != w.camino.end()) continue;
      w.camino.push_back(n);
      auto r = caminar(w, p);
      w.camino.pop_back();
      if (!r) return r;
      continue;
    }
    struct stat leido_st {};  // taken before the read: an edit during it shows as a change
    auto leido = base::leer_regular(p, &leido_st);
    if (!leido || !codec::utf8_valido(*leido)) continue;
    const fs::path rel = relativa(w.base, p);
    std::string clave = clave_de(rel);
    // Two names that read as one key (a backslash in a name, invalid UTF-8) would have
    // the second file's lines replace the first's, and writing back would lose one.
    auto [previo, nueva] = w.claves.try_emplace(clave, rel);
    if (!nueva) {
      std::string a, b;
      corla_core::ast::append_utf8_lossy(a, previo->second.native());
      corla_core::ast::append_utf8_lossy(b, rel.native());
      return io_texto(kardo::io::ErrorKind::InvalidInput,
                      "dos archivos se leen como la misma ruta «" + clave + "»: «" + a + "» y «" + b + "»");
    }
    if (w.leidos) w.leidos->insert_or_assign(clave, identidad_de(rel.native(), leido_st, *leido));
    w.archivos[clave].aplicar_texto(*leido, w.replica);
  }
  if (ec) return io_errno(ec.value());
  return {};
}

// ---- writing out ----

std::vector<std::string> componentes(std::string_view ruta) {
  std::vector<std::string> out;
  std::size_t ini = 0;
  for (std::size_t i = 0; i <= ruta.size(); ++i) {
    if (i == ruta.size() || ruta[i] == '/' || ruta[i] == '\\') {
      out.emplace_back(ruta.substr(ini, i - ini));
      ini = i + 1;
    }
  }
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

error::Resultado<void> escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_errno(errno);
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string con_barras(const std::vector<std::string>& comps) {
  std::string out;
  for (const auto& c : comps) out += (out.empty() ? "" : "/") + c;
  return out;
}

// Whether the open file `fd` (described by `st`) is still the one `leido` describes:
// identity first, then its bytes.
bool sigue_igual(int fd, const struct stat& st, const Leido& leido) {
  if (static_cast<std::uint64_t>(st.st_dev) != leido.dispositivo ||
      static_cast<std::uint64_t>(st.st_ino) != leido.inodo || static_cast<std::uint64_t>(st.st_size) != leido.tamano ||
      st.st_mtim.tv_sec != leido.mtime_s || st.st_mtim.tv_nsec != leido.mtime_ns)
    return false;
  format::blake3::Hasher h;
  char buf[65536];
  for (off_t pos = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    h.update(std::string_view(buf, static_cast<std::size_t>(n)));
    pos += n;
  }
  return h.finalize() == leido.contenido;
}

// How a write must find its destination. Without `vigilar` anything may be replaced; with
// it, the file `esperado` read there (unchanged), or nothing when `esperado` is null.
struct Guardia {
  bool vigilar = false;
  const Leido* esperado = nullptr;
};

// Writes `texto` at `comps` below the open directory `raiz`, creating the directories on
// the way and following no symbolic link below `raiz`; the identity of the file written.
error::Resultado<Leido> escribir_en(int raiz, const std::vector<std::string>& comps, std::string_view ruta,
                                    std::string_view texto, const Guardia& g) {
  Fd actual(::dup(raiz));
  if (actual.get() < 0) return io_errno(errno);
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    if (::mkdirat(actual.get(), comps[i].c_str(), 0777) != 0 && errno != EEXIST) return io_errno(errno);
    Fd sub(::openat(actual.get(), comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return io_errno(errno);  // ELOOP for a link, ENOTDIR for a file
    actual = std::move(sub);
  }
  const char* nombre = comps.back().c_str();
  const std::string cita = "«" + std::string(ruta) + "»";
  auto cambio = [&] {
    return io_texto(kardo::io::ErrorKind::AlreadyExists,
                    cita + " cambió en disco desde que se leyó; no se sobrescribe");
  };
  auto borrado = [&] {
    return io_texto(kardo::io::ErrorKind::NotFound, cita + " se borró en disco desde que se leyó; no se vuelve a crear");
  };
  // Non-blocking open so a FIFO at the destination cannot stall; only a regular file is
  // written (anything else is left alone).
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (!g.vigilar) {
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  } else if (!g.esperado) {
    flags |= O_WRONLY | O_CREAT | O_EXCL;  // none was read here: one that stands now came later
  } else {
    flags |= O_RDWR;  // its bytes are compared before they are replaced
    struct stat ahora {};
    if (::fstatat(actual.get(), nombre, &ahora, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return io_errno(errno);
      return borrado();
    }
  }
  Fd f(::openat(actual.get(), nombre, flags, 0666));
  if (f.get() < 0) {
    if (g.vigilar && errno == EEXIST) return cambio();
    if (g.vigilar && g.esperado && errno == ENOENT) return borrado();
    return io_errno(errno);
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return io_errno(errno);
  if (!S_ISREG(st.st_mode)) return io_errno(EINVAL);
  if (g.vigilar && g.esperado) {
    // The open file itself is compared, so a file swapped in since the look is caught too.
    if (!sigue_igual(f.get(), st, *g.esperado)) return cambio();
    if (::ftruncate(f.get(), 0) != 0 || ::lseek(f.get(), 0, SEEK_SET) != 0) return io_errno(errno);
  }
  if (auto r = escribir_todo(f.get(), texto); !r) return std::unexpected(std::move(r.error()));
  if (::fstat(f.get(), &st) != 0) return io_errno(errno);
  return identidad_de(con_barras(comps), st, texto);
}

// Two listed paths that would land on one place, or a file where another path needs a
// directory: the first such pair, refused before anything is written.
error::Resultado<void> sin_choques(const std::vector<std::string_view>& lista) {
  std::map<std::vector<std::string>, std::string_view> lugares;
  for (auto ruta : lista) {
    if (!ruta_segura(ruta)) continue;  // refused on its own when its turn comes
    auto [it, nuevo] = lugares.try_emplace(componentes(ruta), ruta);
    if (!nuevo)
      return io_texto(kardo::io::ErrorKind::InvalidInput,
                      "«" + std::string(it->second) + "» y «" + std::string(ruta) + "» se escriben en el mismo lugar");
  }
  for (const auto& [comps, ruta] : lugares) {
    std::vector<std::string> prefijo;
    for (std::size_t k = 0; k + 1 < comps.size(); ++k) {
      prefijo.push_back(comps[k]);
      if (auto it = lugares.find(prefijo); it != lugares.end())
        return io_texto(kardo::io::ErrorKind::InvalidInput, "«" + std::string(it->second) + "» es un archivo y «" +
                                                                std::string(ruta) + "» lo necesita como directorio");
    }
  }
  return {};
}

bool tiene_contenido(const Secuencia& s) { return s.borrados().size() != s.elementos().size(); }

}  // namespace

error::Resultado<void> recorrer(const fs::path& base, const fs::path& dir, std::uint64_t replica, Archivos& archivos,
                                Leidos* leidos) {
  Recorrido w{base, replica, archivos, leidos, {}, {}};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) w.camino.emplace_back(st.st_dev, st.st_ino);
  return caminar(w, dir);
}

// ---- paths ----

bool ruta_segura(std::string_view ruta) {
  if (ruta.empty() || ruta.find('\0') != std::string_view::npos) return false;
  auto comps = componentes(ruta);
  for (const auto& c : comps)
    if (c.empty() || c == "." || c == "..") return false;
  const std::string& primero = comps.front();
  bool letra = (primero[0] >= 'A' && primero[0] <= 'Z') || (primero[0] >= 'a' && primero[0] <= 'z');
  return !(primero.size() >= 2 && letra && primero[1] == ':');
}

// ---- the tree ----

error::Resultado<ArbolVivo> ArbolVivo::desde_directorio(const fs::path& dir, std::uint64_t replica) {
  ArbolVivo a;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return io_errno(errno);
  a.raiz_.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  if (auto r = recorrer(dir, dir, replica, a.archivos_, &a.leidos_); !r) return std::unexpected(std::move(r.error()));
  return a;
}

std::optional<std::string> ArbolVivo::leer(std::string_view ruta) const {
  auto it = archivos_.find(std::string(ruta));
  if (it == archivos_.end() || !tiene_contenido(it->second)) return std::nullopt;
  return it->second.a_texto();
}

std::vector<std::string_view> ArbolVivo::rutas() const {
  std::vector<std::string_view> out;
  for (const auto& [ruta, s] : archivos_)
    if (tiene_contenido(s)) out.push_back(ruta);
  return out;
}

void ArbolVivo::escribir(const std::string& ruta, std::string_view texto, std::uint64_t replica) {
  archivos_[ruta].aplicar_texto(texto, replica);
}

void ArbolVivo::borrar(std::string_view ruta) {
  auto it = archivos_.find(std::string(ruta));
  if (it == archivos_.end()) return;
  for (const auto& id : it->second.orden()) it->second.borrar(id);
}

error::Resultado<std::size_t> ArbolVivo::volcar(const fs::path& dir) {
  std::size_t escritos = 0;
  std::optional<Fd> raiz;
  bool vigilar = false;  // `dir` is the directory this tree was read from
  const auto lista = rutas();
  if (auto r = sin_choques(lista); !r) return std::unexpected(std::move(r.error()));
  for (auto ruta : lista) {
    if (!ruta_segura(ruta))
      return io_texto(kardo::io::ErrorKind::InvalidInput, "ruta fuera del directorio: «" + std::string(ruta) + "»");
    const auto comps = componentes(ruta);
    // The walk never reads below ".git" or ".corla"; a path from elsewhere (a peer) must
    // not write there either (a repository's hooks and keys live there).
    if (std::any_of(comps.begin(), comps.end(), [](const std::string& c) { return base::excluir(c); }))
      return io_texto(kardo::io::ErrorKind::InvalidInput,
                      "ruta dentro de un repositorio: «" + std::string(ruta) + "»");
    if (!raiz) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) return io_errno(ec.value());
      raiz.emplace(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (raiz->get() < 0) return io_errno(errno);
      struct stat st {};
      if (::fstat(raiz->get(), &st) != 0) return io_errno(errno);
      vigilar = raiz_ && raiz_->first == static_cast<std::uint64_t>(st.st_dev) &&
                raiz_->second == static_cast<std::uint64_t>(st.st_ino);
    }
    const std::string clave(ruta);
    Guardia g{vigilar, nullptr};
    if (auto it = leidos_.find(clave); vigilar && it != leidos_.end() && it->second.ruta_en_disco == con_barras(comps))
      g.esperado = &it->second;
    auto texto = archivos_.find(clave)->second.a_texto();
    auto escrito = escribir_en(raiz->get(), comps, ruta, texto, g);
    if (!escrito) return std::unexpected(std::move(escrito.error()));
    if (vigilar) leidos_.insert_or_assign(clave, std::move(*escrito));
    ++escritos;
  }
  return escritos;
}

error::Resultado<commit::Versionado> ArbolVivo::versionar_convergido(const fs::path& repo,
                                                                    std::span<const std::uint8_t> passphrase,
                                                                    const fs::path& trabajo,
                                                                    std::string_view mensaje) {
  if (auto r = volcar(trabajo); !r) return std::unexpected(std::move(r.error()));
  return commit::versionar(repo, passphrase, trabajo, mensaje);
}

error::Resultado<ArbolVivo> ArbolVivo::unir(const ArbolVivo& other) const {
  for (const auto& [ruta, s] : other.archivos_)
    if (!Secuencia::contadores_en_rango(s.elementos(), s.borrados()))
      return io_texto(kardo::io::ErrorKind::InvalidData,
                      "«" + ruta + "» trae un contador de línea fuera de rango; no se une");
  return join(other);
}

ArbolVivo ArbolVivo::join(const ArbolVivo& other) const {
  ArbolVivo out = *this;
  for (const auto& [ruta, s] : other.archivos_) {
    auto it = out.archivos_.find(ruta);
    if (it == out.archivos_.end()) {
      out.archivos_.emplace(ruta, s);
    } else {
      it->second = it->second.join(s);
    }
  }
  return out;
}

}  // namespace corla_vista::vivo
