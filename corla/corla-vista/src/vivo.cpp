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
#include "format/codec.hpp"

namespace corla_vista::vivo {

using error::VistaError;
namespace fs = std::filesystem;

namespace {

std::unexpected<VistaError> io_errno(int e) { return std::unexpected(VistaError::io(kardo::io::IoError::from_errno(e))); }

// ---- the walk ----

std::string clave_de(const fs::path& base, const fs::path& p) {
  auto [ib, ip] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  fs::path rel;
  if (ib == base.end() || (std::next(ib) == base.end() && ib->empty())) {
    for (; ip != p.end(); ++ip) rel /= *ip;
  } else {
    rel = p;
  }
  std::string out;
  corla_core::ast::append_utf8_lossy(out, rel.native());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

using Nodo = std::pair<dev_t, ino_t>;

error::Resultado<void> caminar(const fs::path& base, const fs::path& dir, std::uint64_t replica,
                               Archivos& archivos, std::vector<Nodo>& camino) {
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
      if (std::find(camino.begin(), camino.end(), n) != camino.end()) continue;
      camino.push_back(n);
      auto r = caminar(base, p, replica, archivos, camino);
      camino.pop_back();
      if (!r) return r;
      continue;
    }
    auto texto = base::leer_regular(p);
    if (!texto || !codec::utf8_valido(*texto)) continue;
    archivos[clave_de(base, p)].aplicar_texto(*texto, replica);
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

// Writes `texto` at `comps` below the open directory `raiz`, creating the directories on
// the way and following no symbolic link below `raiz`.
error::Resultado<void> escribir_en(int raiz, const std::vector<std::string>& comps, std::string_view texto) {
  Fd actual(::dup(raiz));
  if (actual.get() < 0) return io_errno(errno);
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    if (::mkdirat(actual.get(), comps[i].c_str(), 0777) != 0 && errno != EEXIST) return io_errno(errno);
    Fd sub(::openat(actual.get(), comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return io_errno(errno);  // ELOOP for a link, ENOTDIR for a file
    actual = std::move(sub);
  }
  // Non-blocking open so a FIFO at the destination cannot stall; only a regular file is
  // written (O_TRUNC leaves anything else alone).
  Fd f(::openat(actual.get(), comps.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666));
  if (f.get() < 0) return io_errno(errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return io_errno(errno);
  if (!S_ISREG(st.st_mode)) return io_errno(EINVAL);
  return escribir_todo(f.get(), texto);
}

bool tiene_contenido(const Secuencia& s) { return s.borrados().size() != s.elementos().size(); }

}  // namespace

error::Resultado<void> recorrer(const fs::path& base, const fs::path& dir, std::uint64_t replica, Archivos& archivos) {
  std::vector<Nodo> camino;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) camino.emplace_back(st.st_dev, st.st_ino);
  return caminar(base, dir, replica, archivos, camino);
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
  if (auto r = recorrer(dir, dir, replica, a.archivos_); !r) return std::unexpected(std::move(r.error()));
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

error::Resultado<std::size_t> ArbolVivo::volcar(const fs::path& dir) const {
  std::size_t escritos = 0;
  std::optional<Fd> raiz;
  for (auto ruta : rutas()) {
    if (!ruta_segura(ruta))
      return std::unexpected(VistaError::io(kardo::io::IoError::custom(
          kardo::io::ErrorKind::InvalidInput, "ruta fuera del directorio: «" + std::string(ruta) + "»")));
    if (!raiz) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) return io_errno(ec.value());
      raiz.emplace(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (raiz->get() < 0) return io_errno(errno);
    }
    auto texto = archivos_.find(std::string(ruta))->second.a_texto();
    if (auto r = escribir_en(raiz->get(), componentes(ruta), texto); !r) return std::unexpected(std::move(r.error()));
    ++escritos;
  }
  return escritos;
}

error::Resultado<commit::Versionado> ArbolVivo::versionar_convergido(const fs::path& repo,
                                                                    std::span<const std::uint8_t> passphrase,
                                                                    const fs::path& trabajo,
                                                                    std::string_view mensaje) const {
  if (auto r = volcar(trabajo); !r) return std::unexpected(std::move(r.error()));
  return commit::versionar(repo, passphrase, trabajo, mensaje);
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
