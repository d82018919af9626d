// Sections: helpers / one directory level / entry points.
#include "corla_store/arbol_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_store/objeto_store.hpp"
#include "fd.hpp"
#include "format/codec.hpp"
#include "format/grafo.hpp"
#include "format/texto.hpp"

namespace corla_store::arbol_fs {

using error::StoreError;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;
using kardo::io::IoError;

namespace {

// ---- helpers ----

std::unexpected<StoreError> io_errno(int e) { return std::unexpected(StoreError::io(IoError::from_errno(e))); }

// The OS error with the path it happened on (relative to the snapshot's root), so that a
// failed snapshot says which entry it could not read.
std::unexpected<StoreError> io_con_ruta(int e, const std::string& ruta) {
  IoError base = IoError::from_errno(e);
  return std::unexpected(StoreError::io(IoError::custom(base.kind(), base.display() + ": " + ruta)));
}

std::string lossy(std::string_view bytes) {
  std::string out;
  corla_core::ast::append_utf8_lossy(out, bytes);
  return out;
}

// Nanoseconds since the epoch; none before the epoch or past what a u64 holds.
std::optional<std::uint64_t> nanos(const struct timespec& t) {
  if (t.tv_sec < 0 || t.tv_nsec < 0) return std::nullopt;
  auto s = static_cast<std::uint64_t>(t.tv_sec);
  if (s > (std::numeric_limits<std::uint64_t>::max() - 999'999'999u) / 1'000'000'000u) return std::nullopt;
  return s * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Every name of the open directory, in listing order ("." and ".." left out).
std::expected<std::vector<std::string>, int> listar(int dfd) {
  int copia = ::dup(dfd);
  if (copia < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(copia);
  if (!d) {
    int e = errno;
    ::close(copia);
    return std::unexpected(e);
  }
  ::rewinddir(d);
  std::vector<std::string> nombres;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) {
      int e = errno;
      ::closedir(d);
      if (e != 0) return std::unexpected(e);
      return nombres;
    }
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    nombres.emplace_back(n);
  }
}

struct Leido {
  codec::Bytes bytes;
  struct stat st {};
};

// Opens a regular file without following a link and without blocking, and reads it.
// None when the entry is not a regular file once opened (it changed kind).
std::expected<std::optional<Leido>, int> leer_regular(int dfd, const std::string& nombre) {
  fd::Fd f(::openat(dfd, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!f) {
    // A link swapped in since the listing: O_NOFOLLOW refuses it with ELOOP.
    if (errno == ELOOP) return std::optional<Leido>{};
    return std::unexpected(errno);
  }
  Leido l;
  if (::fstat(f.get(), &l.st) != 0) return std::unexpected(errno);
  if (!S_ISREG(l.st.st_mode)) return std::optional<Leido>{};
  // Regular files do not block; clear the flag so reads behave plainly everywhere.
  int fl = ::fcntl(f.get(), F_GETFL);
  if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  auto b = fd::leer_todo(f.get(), static_cast<std::size_t>(l.st.st_size));
  if (!b) return std::unexpected(b.error());
  l.bytes = std::move(*b);
  return std::optional<Leido>{std::move(l)};
}

// ---- one directory level ----

// A repository directory: its key file and its database, side by side.
bool es_repositorio(int dfd) {
  struct stat k {}, r {};
  return ::fstatat(dfd, "keypair", &k, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(k.st_mode) &&
         ::fstatat(dfd, "repo", &r, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(r.st_mode);
}

// A file whose modification time is this close to the walk (or later) may still change
// within the same tick of the file clock after it was read, keeping its size and both
// times: its entry is kept without the status-change time, so the next walk reads it
// again. Generous for file systems whose clock ticks by whole seconds.
constexpr std::uint64_t kMargenReciente = 2'000'000'000u;

std::uint64_t limite_reciente() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  const std::uint64_t ahora = nanos(t).value_or(0);
  return ahora > kMargenReciente ? ahora - kMargenReciente : 0;
}

struct Contexto {
  corla_object::ObjetoStore& store;
  snapshot_cache_store::KardoSnapshotCacheStore* cache;  // null: plain variant
  const Excluir& excluir;
  ConteoSnapshot conteo;
  std::string raiz;  // for error messages
  const std::set<std::string>* cambiadas = nullptr;  // null: every directory is read
  const Escritos* escritos = nullptr;                // null: every file is read
  ArbolesHechos* hechos = nullptr;                   // null: the trees stored are not kept
  std::string crudo{};  // the directory being read, relative to the root, names as on disk
  // Before this, in nanoseconds since the epoch, a file's times are old enough to vouch
  // for its bytes later (see `kMargenReciente`).
  std::uint64_t reciente_desde = limite_reciente();
};

using objeto_store::poner;
using objeto_store::poner_archivo;

// Whether the entry `st` is still the file `e` was written to, as it was then.
bool sigue_igual(const Escrito& e, const struct stat& st) {
  const auto m = nanos(st.st_mtim), c = nanos(st.st_ctim);
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == e.dispositivo &&
         static_cast<std::uint64_t>(st.st_ino) == e.inodo && static_cast<std::uint64_t>(st.st_size) == e.tamano &&
         m == e.modificado_ns && c == e.cambiado_ns;
}

// `viejo`: this directory in the previous snapshot's memory (its kept subdirectories are
// moved out of it); `nuevo`: where this walk records them; either may be null.
error::Resultado<Hash> nivel(Contexto& cx, int dfd, const std::string& prefijo, MemoriaArbol* viejo,
                             MemoriaArbol* nuevo);

// A regular file's entry hash; none when the file is to be skipped.
error::Resultado<std::optional<Hash>> archivo(Contexto& cx, int dfd, const std::string& crudo,
                                              const std::string& ruta, const struct stat& st) {
  // Just written by the caller and untouched since: its bytes are the caller's.
  if (cx.escritos)
    if (auto it = cx.escritos->find(ruta); it != cx.escritos->end() && sigue_igual(it->second, st)) {
      const Escrito& e = it->second;
      auto puesto = poner_archivo(cx.store, e.bytes);
      if (!puesto) return std::unexpected(std::move(puesto.error()));
      const Hash h = *puesto;
      if (cx.cache) {
        ++cx.conteo.leidos;
        snapshot_cache_store::EntradaCache entrada{e.modificado_ns, e.tamano, 0, h, e.dispositivo, e.inodo,
                                                   e.cambiado_ns};
        if (auto s = cx.cache->put(ruta, entrada); !s) return std::unexpected(std::move(s.error()));
      }
      return std::optional<Hash>{h};
    }
  std::optional<std::uint64_t> ns;
  if (cx.cache) {
    ns = nanos(st.st_mtim);
    if (ns) {
      auto e = cx.cache->get(ruta);
      if (!e) return std::unexpected(std::move(e.error()));
      // The blob may be gone since the entry was written (object collection): a hit
      // counts only when the store still holds it.
      // The cache is keyed by relative path whatever the folder: the device and inode
      // tell this folder's file from another folder's one of the same path, size and time.
      // The status-change time tells a file rewritten in place with its size and
      // modification time put back (a restore, `touch -d`) from the file the entry saw.
      const auto c = nanos(st.st_ctim);
      if (*e && (*e)->modificado_ns == *ns && (*e)->tamano == static_cast<std::uint64_t>(st.st_size) &&
          (*e)->modo == 0 && (*e)->dispositivo == static_cast<std::uint64_t>(st.st_dev) &&
          (*e)->inodo == static_cast<std::uint64_t>(st.st_ino) && (*e)->inodo != 0 && c &&
          (*e)->cambiado_ns != 0 && (*e)->cambiado_ns == *c && cx.store.contains((*e)->hash)) {
        ++cx.conteo.reusados;
        return std::optional<Hash>{(*e)->hash};
      }
    }
  }
  auto l = leer_regular(dfd, crudo);
  if (!l) return io_con_ruta(l.error(), ruta);
  if (!*l) return std::optional<Hash>{};
  auto puesto = poner_archivo(cx.store, (*l)->bytes);
  if (!puesto) return std::unexpected(std::move(puesto.error()));
  const Hash h = *puesto;
  if (cx.cache) {
    ++cx.conteo.leidos;
    // Size and time of the descriptor the bytes came from, so the entry describes them.
    if (auto t = nanos((*l)->st.st_mtim)) {
      const std::uint64_t cambio = *t < cx.reciente_desde ? nanos((*l)->st.st_ctim).value_or(0) : 0;
      snapshot_cache_store::EntradaCache e{*t, static_cast<std::uint64_t>((*l)->st.st_size), 0, h,
                                           static_cast<std::uint64_t>((*l)->st.st_dev),
                                           static_cast<std::uint64_t>((*l)->st.st_ino), cambio};
      if (auto s = cx.cache->put(ruta, e); !s) return std::unexpected(std::move(s.error()));
    }
  }
  return std::optional<Hash>{h};
}

error::Resultado<Hash> nivel(Contexto& cx, int dfd, const std::string& prefijo, MemoriaArbol* viejo,
                             MemoriaArbol* nuevo) {
  auto nombres = listar(dfd);
  if (!nombres) return io_con_ruta(nombres.error(), prefijo.empty() ? "." : prefijo);
  std::vector<EntradaArbol> entradas;
  std::set<std::string> usados;
  for (const std::string& crudo : *nombres) {
    std::string nombre = lossy(crudo);
    if (cx.excluir && cx.excluir(nombre)) continue;
    // A checkout stopped between writing a file and renaming it: never the user's file.
    if (temporal_de_checkout(crudo)) continue;
    std::string ruta = prefijo.empty() ? nombre : prefijo + "/" + nombre;

    std::optional<EntradaArbol> entrada;
    // A file or link the caller did not name as changed: its entry stands, unread.
    if (viejo && cx.cambiadas && !cx.cambiadas->contains(ruta))
      if (auto it = viejo->archivos.find(nombre); it != viejo->archivos.end())
        entrada = EntradaArbol{{}, static_cast<ModoEntrada>(it->second.first), it->second.second};

    struct stat st {};
    if (entrada) {
      // Taken from the memory above.
    } else if (::fstatat(dfd, crudo.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return io_con_ruta(errno, ruta);
    } else if (S_ISLNK(st.st_mode)) {
      std::string destino(256, '\0');
      for (;;) {
        ssize_t n = ::readlinkat(dfd, crudo.c_str(), destino.data(), destino.size());
        if (n < 0) return io_con_ruta(errno, ruta);
        if (static_cast<std::size_t>(n) < destino.size()) {
          destino.resize(static_cast<std::size_t>(n));
          break;
        }
        destino.resize(destino.size() * 2);
      }
      std::string texto = lossy(destino);
      if (texto != destino) cx.conteo.destinos_no_utf8.push_back(cx.crudo.empty() ? crudo : cx.crudo + "/" + crudo);
      if (cx.cache) ++cx.conteo.leidos;
      codec::ByteView b{reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()};
      auto puesto = poner_archivo(cx.store, b);
      if (!puesto) return std::unexpected(std::move(puesto.error()));
      entrada = EntradaArbol{{}, ModoEntrada::Enlace, *puesto};
    } else if (S_ISDIR(st.st_mode)) {
      MemoriaArbol* previo = nullptr;
      if (viejo)
        if (auto it = viejo->hijos.find(nombre); it != viejo->hijos.end()) previo = &it->second;
      if (previo && cx.cambiadas && !cx.cambiadas->contains(ruta)) {
        // Untouched since the previous snapshot: its tree, and everything below, stand.
        entrada = EntradaArbol{{}, ModoEntrada::Directorio, previo->hash};
        if (nuevo) nuevo->hijos.insert_or_assign(nombre, std::move(*previo));
      } else {
        fd::Fd sub(::openat(dfd, crudo.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return io_con_ruta(errno, ruta);
        if (es_repositorio(sub.get())) {
          cx.conteo.repositorios.push_back(ruta);
          continue;
        }
        const std::size_t repos_antes = cx.conteo.repositorios.size();
        MemoriaArbol hijo;
        const std::size_t largo = cx.crudo.size();
        cx.crudo += (largo ? "/" : "") + crudo;
        auto h = nivel(cx, sub.get(), ruta, previo, nuevo ? &hijo : nullptr);
        if (!h) return h;
        cx.crudo.resize(largo);
        entrada = EntradaArbol{{}, ModoEntrada::Directorio, *h};
        if (nuevo && cx.conteo.repositorios.size() == repos_antes) {
          hijo.hash = *h;
          nuevo->hijos.insert_or_assign(nombre, std::move(hijo));
        }
      }
    } else if (S_ISREG(st.st_mode)) {
      auto h = archivo(cx, dfd, crudo, ruta, st);
      if (!h) return std::unexpected(std::move(h.error()));
      if (*h) entrada = EntradaArbol{{}, ModoEntrada::Archivo, **h};
    }
    // FIFOs, sockets and devices: nothing to store, and opening them could block.
    if (!entrada) continue;

    if (!usados.insert(nombre).second)
      return std::unexpected(StoreError::io(IoError::custom(
          kardo::io::ErrorKind::InvalidData,
          "dos nombres del directorio se leen igual en UTF-8: " + cx.raiz + "/" + ruta)));
    // A name the tree could hold but no checkout could write back (a backslash, a
    // separator elsewhere) would make the version impossible to restore.
    if (!nombre_utilizable(nombre))
      return std::unexpected(StoreError::io(IoError::custom(
          kardo::io::ErrorKind::InvalidData,
          "nombre que no se podría volver a escribir al sacar la versión: " + cx.raiz + "/" + ruta)));
    if (nombre != crudo) cx.conteo.nombres_no_utf8.push_back(cx.crudo.empty() ? crudo : cx.crudo + "/" + crudo);
    if (nuevo && entrada->modo != ModoEntrada::Directorio)
      nuevo->archivos.insert_or_assign(nombre, std::pair{static_cast<std::uint32_t>(entrada->modo), entrada->hash});
    entrada->nombre = format::Texto::de_confianza(std::move(nombre));
    entradas.push_back(std::move(*entrada));
  }
  if (!cx.hechos) return poner(cx.store, format::grafo::objeto_arbol(std::move(entradas)));
  // In the stored order, which the object's encoding sorts them into anyway.
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const EntradaArbol& a, const EntradaArbol& b) { return a.nombre < b.nombre; });
  auto guardadas = std::make_shared<const std::vector<EntradaArbol>>(entradas);
  auto puesto = poner(cx.store, format::grafo::objeto_arbol(std::move(entradas)));
  if (!puesto) return puesto;
  const Hash h = *puesto;
  cx.hechos->insert_or_assign(h, std::move(guardadas));
  return h;
}

error::Resultado<Hash> construir(Contexto& cx, const std::filesystem::path& dir) {
  fd::Fd raiz(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!raiz) return io_errno(errno);
  return nivel(cx, raiz.get(), "", nullptr, nullptr);
}

}  // namespace

// ---- entry points ----

error::Resultado<Hash> construir_arbol(corla_object::ObjetoStore& store, const std::filesystem::path& dir) {
  return construir_arbol_filtrado(store, dir, Excluir{});
}

error::Resultado<Hash> construir_arbol_filtrado(corla_object::ObjetoStore& store, const std::filesystem::path& dir,
                                                const Excluir& excluir) {
  Contexto cx{store, nullptr, excluir, {}, lossy(dir.string())};
  return construir(cx, dir);
}

error::Resultado<std::pair<Hash, ConteoSnapshot>> construir_arbol_cacheado(
    corla_object::ObjetoStore& store, snapshot_cache_store::KardoSnapshotCacheStore& cache,
    const std::filesystem::path& dir, const Excluir& excluir) {
  Contexto cx{store, &cache, excluir, {}, lossy(dir.string())};
  auto h = construir(cx, dir);
  if (!h) return std::unexpected(std::move(h.error()));
  return std::pair{*h, cx.conteo};
}

error::Resultado<std::pair<Hash, ConteoSnapshot>> construir_arbol_incremental(
    corla_object::ObjetoStore& store, snapshot_cache_store::KardoSnapshotCacheStore& cache,
    const std::filesystem::path& dir, const Excluir& excluir, MemoriaArbol& memoria,
    const std::set<std::string>* cambiadas, const Escritos* escritos, ArbolesHechos* hechos) {
  Contexto cx{store, &cache, excluir, {}, lossy(dir.string()), cambiadas, escritos, hechos};
  MemoriaArbol vieja = std::exchange(memoria, MemoriaArbol{});
  fd::Fd raiz(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!raiz) return io_errno(errno);
  MemoriaArbol nueva;
  auto h = nivel(cx, raiz.get(), "", cambiadas ? &vieja : nullptr, &nueva);
  if (!h) return std::unexpected(std::move(h.error()));
  nueva.hash = *h;
  memoria = std::move(nueva);
  return std::pair{*h, cx.conteo};
}

std::optional<Escrito> escrito(codec::ByteView bytes, const struct stat& st) {
  const auto m = nanos(st.st_mtim), c = nanos(st.st_ctim);
  if (!m || !c) return std::nullopt;
  return Escrito{bytes, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size), *m, *c};
}

std::optional<std::set<std::string>> con_ancestros(const std::vector<std::string>& rutas) {
  std::set<std::string> out{""};
  for (const auto& r : rutas) {
    if (!codec::utf8_valido(r)) return std::nullopt;
    for (std::size_t j = r.find('/'); j != std::string::npos; j = r.find('/', j + 1)) out.insert(r.substr(0, j));
    out.insert(r);
  }
  return out;
}

}  // namespace corla_store::arbol_fs
