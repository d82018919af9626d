// Sections: names and disk helpers / conflict text / the walk / entry point.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corla_merge/lineas.hpp"
#include "corla_merge/texto.hpp"
#include "corla_store/arbol_fs.hpp"
#include "fd.hpp"
#include "format/blake3.hpp"
#include "format/grafo_conflicto.hpp"
#include "leer_arbol.hpp"
#include "merge_archivo.hpp"

namespace corla_store::arbol_fs {

using error::StoreError;
using format::grafo::ModoEntrada;
using kardo::io::IoError;

namespace {
constexpr std::string_view kTemporal = ".corla-checkout-";
constexpr unsigned kIntentos = 64;  // names tried beside one file
}  // namespace

std::optional<std::uint32_t> temporal_de_checkout(std::string_view nombre) {
  if (!nombre.starts_with(kTemporal)) return std::nullopt;
  nombre.remove_prefix(kTemporal.size());
  auto guion = nombre.find('-');
  if (guion == std::string_view::npos) return std::nullopt;
  // Decimal digits only, no leading zero (but "0" itself), read whole.
  auto numero = [](std::string_view t, std::uint64_t tope) -> std::optional<std::uint64_t> {
    if (t.empty() || t.size() > 10 || (t.size() > 1 && t[0] == '0')) return std::nullopt;
    if (t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    if (v >= tope) return std::nullopt;
    return v;
  };
  auto pid = numero(nombre.substr(0, guion), std::uint64_t{1} << 31);
  auto k = numero(nombre.substr(guion + 1), kIntentos);
  if (!pid || *pid == 0 || !k) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

bool nombre_utilizable(std::string_view nombre) {
  if (nombre.empty() || nombre == "." || nombre == "..") return false;
  return nombre.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {
// A name a checkout writes: usable as a component, and none of the folders a snapshot never
// takes (a repository's own ".corla", git's ".git"): a tree holding one is not a working
// copy's, and writing it would reach into the repository beside the files.
bool nombre_escribible(std::string_view nombre) {
  return nombre_utilizable(nombre) && nombre != ".corla" && nombre != ".git";
}
}  // namespace

namespace {

// ---- names and disk helpers ----

// The disk error `e` with the path it concerns in its message.
std::unexpected<StoreError> io_en(int e, const std::string& ruta) {
  return std::unexpected(
      StoreError::io(IoError::custom(IoError::from_errno(e).kind(), std::string(std::strerror(e)) + ": " + ruta)));
}

struct Destino {
  const corla_object::ObjetoStore& store;
  std::string raiz;       // the target as given, for messages
  std::set<Hash> camino;  // trees on the current path: one met below itself never ends
  const std::function<bool()>& parar;  // asked before each entry is written
};

std::string ruta_de(const Destino& d, const std::string& rel) { return d.raiz + "/" + rel; }

// While alive, the signals that end a process by default (asked to stop, or a write past
// the file size limit) wait on this thread; they arrive when it ends. Around the life of
// a file written beside its name, so that such a signal ends the process only once that
// file is renamed or removed, never leaving it in the user's folder.
class SenalesEnEspera {
 public:
  SenalesEnEspera() {
    sigset_t s;
    sigemptyset(&s);
    for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&s, n);
    activo_ = ::pthread_sigmask(SIG_BLOCK, &s, &previo_) == 0;
  }
  ~SenalesEnEspera() {
    if (activo_) ::pthread_sigmask(SIG_SETMASK, &previo_, nullptr);
  }
  SenalesEnEspera(const SenalesEnEspera&) = delete;
  SenalesEnEspera& operator=(const SenalesEnEspera&) = delete;

 private:
  sigset_t previo_{};
  bool activo_ = false;
};

// Writes `bytes` as the regular file `nombre` of the directory `dfd`: into a new file
// beside it, renamed over the name. A checkout stopped half-way thus leaves each file
// with its old bytes or its new ones, never cut short, and no new file beside it (a
// signal is held off while one exists); a link or another hard link of the old file is
// replaced, never written through; an old regular file's permission bits are kept (the
// tree does not record them). Anything in its place that is neither a regular file nor
// a link is an error.
error::Resultado<void> escribir_archivo(const Destino& d, int dfd, const std::string& nombre, const std::string& rel,
                                        std::string_view bytes) {
  struct stat st {};
  std::optional<mode_t> permisos;
  if (::fstatat(dfd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode))
      permisos = st.st_mode & 07777;
    else if (!S_ISLNK(st.st_mode))
      return io_en(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, ruta_de(d, rel));
  } else if (errno != ENOENT) {
    return io_en(errno, ruta_de(d, rel));
  }
  // A fixed short name (an entry's own name may already be as long as names go).
  std::string temporal;
  const SenalesEnEspera en_espera;
  fd::Fd f;
  for (unsigned k = 0; k < kIntentos && !f; ++k) {
    temporal = std::string(kTemporal) + std::to_string(::getpid()) + "-" + std::to_string(k);
    f = fd::Fd(::openat(dfd, temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!f && errno != EEXIST) break;
  }
  if (!f) return io_en(errno, ruta_de(d, rel));
  int e = fd::escribir_todo(f.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (e == 0 && permisos && ::fchmod(f.get(), *permisos) != 0) e = errno;
  if (e == 0) e = f.cerrar();
  if (e == 0 && ::renameat(dfd, temporal.c_str(), dfd, nombre.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlinkat(dfd, temporal.c_str(), 0);
    return io_en(e, ruta_de(d, rel));
  }
  return {};
}

// Removes from the directory `dfd` what a checkout killed between writing a file and
// renaming it left there: names of exactly that form, of a process other than this one
// that no longer runs, each a regular file of this user. Anything else stays, and a
// leftover that cannot be removed stays too (the snapshot never takes it).
void quitar_temporales_huerfanos(int dfd) {
  int copia = ::dup(dfd);
  if (copia < 0) return;
  DIR* dir = ::fdopendir(copia);
  if (!dir) {
    ::close(copia);
    return;
  }
  std::vector<std::string> huerfanos;
  const auto propio = static_cast<std::uint32_t>(::getpid());
  while (struct dirent* ent = ::readdir(dir)) {
    auto pid = temporal_de_checkout(ent->d_name);
    if (!pid || *pid == propio) continue;
    // ESRCH alone says the process is gone; EPERM is a process that runs.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    huerfanos.emplace_back(ent->d_name);
  }
  ::closedir(dir);
  for (const auto& n : huerfanos) ::unlinkat(dfd, n.c_str(), 0);
}

// The subdirectory `nombre` of `dfd`, created when missing, opened without following a
// link; a link or a file in its place is an error naming the path.
error::Resultado<fd::Fd> abrir_subdirectorio(const Destino& d, int dfd, const std::string& nombre,
                                             const std::string& rel) {
  if (::mkdirat(dfd, nombre.c_str(), 0777) != 0 && errno != EEXIST) return io_en(errno, ruta_de(d, rel));
  fd::Fd sub(::openat(dfd, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return io_en(errno == ELOOP ? ENOTDIR : errno, ruta_de(d, rel));
  return sub;
}

std::string_view como_texto(const codec::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// ---- conflict text ----

// One version of a conflicted entry as its conflict text shows it: the bytes of a file
// (or of a link, which checks out as its target text) when they read as UTF-8; for
// anything else (no entry, a directory, bytes that are not text) no text and a one-line
// note saying what stands there.
struct Version {
  std::optional<std::string> texto;
  std::string nota;
};

Version version_de(const Destino& d, const std::optional<format::grafo::TerminoConflicto>& t) {
  if (!t) return {std::nullopt, "(sin entrada)"};
  const std::string objeto = format::blake3::hex(t->hash);
  switch (t->modo) {
    case ModoEntrada::Archivo:
    case ModoEntrada::Ejecutable:
    case ModoEntrada::Enlace: {
      auto b = corla_object::leer_archivo(d.store, t->hash);
      if (!b) return {std::nullopt, "(contenido ausente, objeto " + objeto + ")"};
      std::string texto(como_texto(*b));
      if (!codec::utf8_valido(texto))
        return {std::nullopt, "(binario de " + std::to_string(texto.size()) + " bytes, objeto " + objeto + ")"};
      return {std::move(texto), {}};
    }
    case ModoEntrada::Directorio:
      return {std::nullopt, "(directorio, árbol " + objeto + ")"};
    case ModoEntrada::Conflicto:
      break;
  }
  return {std::nullopt, "(conflicto, objeto " + objeto + ")"};
}

void cuerpo(std::string& out, const Version& v) {
  const std::string& t = v.texto ? *v.texto : v.nota;
  out += t;
  if (!t.empty() && t.back() != '\n') out.push_back('\n');
}

// The whole entry as one labelled block: added versions as the left and right sections
// (a third or later one after another "======="), subtracted ones as base sections. It
// always carries markers, so versioning refuses the path until someone settles it.
std::string nota_de_conflicto(const Destino& d, const format::grafo::ValorConflictuado& v,
                              const corla_merge::Rotulos& rotulos) {
  std::string out = "<<<<<<< " + rotulos.izquierda + "\n";
  if (!v.sumas.empty()) cuerpo(out, version_de(d, v.sumas.front()));
  for (const auto& t : v.restas) {
    out += "||||||| " + rotulos.base + "\n";
    cuerpo(out, version_de(d, t));
  }
  for (std::size_t k = 1; k < v.sumas.size(); ++k) {
    out += "=======\n";
    cuerpo(out, version_de(d, v.sumas[k]));
  }
  return out + ">>>>>>> " + rotulos.derecha + "\n";
}

// A plain three-way conflict of three texts: the structural merge when the name has a
// dialect, the three parse cleanly and the merge runs, else the line merge; either gives
// the merged text with a labelled block per remaining conflict (no block when it settles
// everything). Any other value gets the note above.
std::string texto_de_conflicto(const Destino& d, const std::string& nombre, const format::grafo::ValorConflictuado& v) {
  const corla_merge::Rotulos rotulos;
  if (v.sumas.size() != 2 || v.restas.size() != 1) return nota_de_conflicto(d, v, rotulos);
  Version base = version_de(d, v.restas[0]), izq = version_de(d, v.sumas[0]), der = version_de(d, v.sumas[1]);
  if (!base.texto || !izq.texto || !der.texto) return nota_de_conflicto(d, v, rotulos);
  auto dialecto = merge_archivo::dialecto_por_extension(nombre);
  // As in the tree merge, only texts that parse cleanly go to the structural merge.
  if (dialecto && corla_core::parse::bien_formado(*dialecto, *base.texto) &&
      corla_core::parse::bien_formado(*dialecto, *izq.texto) && corla_core::parse::bien_formado(*dialecto, *der.texto))
    if (auto f = merge_archivo::fusionar(*dialecto, *base.texto, *izq.texto, *der.texto, rotulos))
      return std::move(f->texto_con_marcas);
  return corla_merge::merge_lineas(*base.texto, *izq.texto, *der.texto, rotulos).texto;
}

// ---- the walk ----

error::Resultado<void> materializar_en(Destino& d, int dfd, const Hash& arbol, const std::string& prefijo) {
  if (!d.camino.insert(arbol).second) return std::unexpected(StoreError::hash_mismatch());
  auto a = detalle::leer_arbol_o(d.store, arbol, "árbol ausente en el store");
  if (!a) return std::unexpected(std::move(a.error()));
  quitar_temporales_huerfanos(dfd);
  for (const auto& e : a->entradas) {
    const std::string& nombre = e.nombre.str();
    if (!nombre_escribible(nombre))
      return std::unexpected(StoreError::objeto("nombre de entrada inutilizable como componente de ruta"));
    std::string rel = prefijo.empty() ? nombre : prefijo + "/" + nombre;
    if (d.parar && d.parar())
      return std::unexpected(StoreError::io(IoError::custom(
          IoError::from_errno(EINTR).kind(), "escritura interrumpida antes de " + ruta_de(d, rel))));
    switch (e.modo) {
      case ModoEntrada::Directorio: {
        auto sub = abrir_subdirectorio(d, dfd, nombre, rel);
        if (!sub) return std::unexpected(std::move(sub.error()));
        if (auto r = materializar_en(d, sub->get(), e.hash, rel); !r) return r;
        break;
      }
      case ModoEntrada::Archivo:
      case ModoEntrada::Ejecutable: {
        auto b = corla_object::leer_archivo(d.store, e.hash);
        if (!b) return std::unexpected(StoreError::objeto("blob de archivo ausente"));
        if (auto r = escribir_archivo(d, dfd, nombre, rel, como_texto(*b)); !r) return r;
        break;
      }
      case ModoEntrada::Enlace: {
        auto b = corla_object::leer_archivo(d.store, e.hash);
        if (!b) return std::unexpected(StoreError::objeto("blob de symlink ausente"));
        if (!codec::utf8_valido(como_texto(*b)))
          return std::unexpected(StoreError::objeto("destino de symlink no es UTF-8"));
        if (auto r = escribir_archivo(d, dfd, nombre, rel, como_texto(*b)); !r) return r;
        break;
      }
      case ModoEntrada::Conflicto: {
        auto o = d.store.get(e.hash);
        if (!o) return std::unexpected(StoreError::objeto("objeto de conflicto ausente"));
        auto v = format::grafo::ValorConflictuado::deserializar(o->datos);
        if (!v) return std::unexpected(StoreError::objeto(format::grafo::texto(v.error())));
        if (auto r = escribir_archivo(d, dfd, nombre, rel, texto_de_conflicto(d, nombre, *v)); !r) return r;
        break;
      }
    }
  }
  d.camino.erase(arbol);
  return {};
}

// ---- the check before writing ----

// Whether the tree can be written over what `dfd` holds (-1: the directory is not there
// yet): every name usable, every tree readable and not below itself, every directory's
// place absent or a real directory, every file's absent, a regular file or a link. Only
// looks; the errors are those the walk would stop with.
error::Resultado<void> comprobar_en(Destino& d, int dfd, const Hash& arbol, const std::string& prefijo) {
  if (!d.camino.insert(arbol).second) return std::unexpected(StoreError::hash_mismatch());
  auto a = detalle::leer_arbol_o(d.store, arbol, "árbol ausente en el store");
  if (!a) return std::unexpected(std::move(a.error()));
  for (const auto& e : a->entradas) {
    const std::string& nombre = e.nombre.str();
    if (!nombre_escribible(nombre))
      return std::unexpected(StoreError::objeto("nombre de entrada inutilizable como componente de ruta"));
    std::string rel = prefijo.empty() ? nombre : prefijo + "/" + nombre;
    struct stat st {};
    bool existe = false;
    if (dfd >= 0) {
      if (::fstatat(dfd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) existe = true;
      else if (errno != ENOENT) return io_en(errno, ruta_de(d, rel));
    }
    if (e.modo == ModoEntrada::Directorio) {
      fd::Fd sub;
      if (existe) {
        if (!S_ISDIR(st.st_mode)) return io_en(ENOTDIR, ruta_de(d, rel));
        sub = fd::Fd(::openat(dfd, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return io_en(errno == ELOOP ? ENOTDIR : errno, ruta_de(d, rel));
      }
      if (auto r = comprobar_en(d, sub ? sub.get() : -1, e.hash, rel); !r) return r;
    } else if (existe && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return io_en(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, ruta_de(d, rel));
    }
  }
  d.camino.erase(arbol);
  return {};
}

}  // namespace

// ---- entry point ----

error::Resultado<void> materializar_arbol(const corla_object::ObjetoStore& store, const Hash& arbol,
                                          const std::filesystem::path& destino, const std::function<bool()>& parar) {
  // Every path is checked before the first write: a checkout that cannot finish leaves
  // the target as it was, never partly written.
  Destino d{store, destino.string(), {}, parar};
  {
    fd::Fd previo(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!previo && errno != ENOENT) return io_en(errno, destino.string());
    if (auto r = comprobar_en(d, previo ? previo.get() : -1, arbol, ""); !r) return r;
  }
  std::error_code ec;
  std::filesystem::create_directories(destino, ec);
  if (ec) return io_en(ec.value(), destino.string());
  fd::Fd raiz(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!raiz) return io_en(errno, destino.string());
  return materializar_en(d, raiz.get(), arbol, "");
}

}  // namespace corla_store::arbol_fs
