// Sections: opening / alpha-path back-fill / object collection.
#include "corla_store/repo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <set>
#include <string_view>
#include <vector>

#include "kardo/config.hpp"

namespace corla_store::repo {

using error::StoreError;

// ---- opening ----

struct PersistentRepo::Arboles {
  static constexpr std::array<std::string_view, 26> kNombres = {
      "nodes",       "attestations", "mst",        "roots",    "attestation_timestamps",
      "retractions", "path_history", "alpha_paths", "objetos", "objetos_estructura",
      "commits",     "mutaciones",  "refs",         "oplog",      "snapshot_cache",
      "reviews",     "trust",       "petnames",     "propuestas", "atestaciones_build",
      "comentarios", "comentarios_orden", "releases", "issues",   "def_cache",
      "def_nombres"};
  std::array<ArbolCrudo, 26> t;
};

PersistentRepo::PersistentRepo(kardo::db::Db db, Arboles& a)
    : nodes(a.t[0]),
      attestations(a.t[1]),
      mst(a.t[2]),
      roots(a.t[3]),
      attestation_timestamps(a.t[4]),
      retractions(a.t[5]),
      path_history(a.t[6]),
      alpha_paths(a.t[7]),
      objetos(a.t[8], a.t[9]),
      commits(a.t[10]),
      mutaciones(a.t[11]),
      refs(a.t[12]),
      oplog(a.t[13]),
      snapshot_cache(a.t[14]),
      reviews(a.t[15]),
      trust(a.t[16]),
      petnames(a.t[17]),
      propuestas(a.t[18]),
      atestaciones_build(a.t[19]),
      comentarios(a.t[20], a.t[21]),
      releases(a.t[22]),
      issues(a.t[23]),
      def_cache(a.t[24], a.t[25]),
      db_(std::move(db)) {}

// ---- alpha-path back-fill ----

error::Resultado<void> PersistentRepo::rellenar_alpha_paths() {
  PersistentRepo& r = *this;
  if (!r.alpha_paths.is_empty() || r.path_history.is_empty()) return {};
  std::optional<StoreError> fallo;
  auto w = r.path_history.iter([&](std::string ruta, path_history_store::Historia h) {
    for (const auto& [hash, t] : h) {
      if (auto x = r.alpha_paths.record(hash.bytes, ruta, t); !x) {
        fallo = std::move(x.error());
        return false;
      }
    }
    return true;
  });
  if (!w) return w;
  if (fallo) return std::unexpected(std::move(*fallo));
  return r.alpha_paths.flush();
}

bool cerrojo_ajeno(const StoreError& e) {
  // The engine reports a lock it could not take as an I/O error of the other kind whose
  // text names the lock and carries the platform error, "would block" when it is held.
  if (e.tipo() != StoreError::Tipo::Kardo) return false;
  const kardo::result::Error& k = e.kardo_error();
  if (k.kind() != kardo::result::Error::Kind::Io) return false;
  const std::string d = k.display();
  return d.find("could not acquire lock on ") != std::string::npos && d.find("WouldBlock") != std::string::npos;
}

namespace {

// The engine's opening, tried again while another handle holds the lock.
kardo::Result<kardo::db::Db> abrir_esperando(const kardo::config::Config& conf, const Espera& espera) {
  using namespace std::chrono;
  const auto inicio = steady_clock::now();
  auto proximo_aviso = inicio + seconds(1);
  auto pausa = milliseconds(5);
  for (;;) {
    auto db = conf.open();
    if (db || !cerrojo_ajeno(StoreError::kardo(db.error()))) return db;
    const auto ahora = steady_clock::now();
    if (ahora - inicio >= espera.tope || espera.parar.stop_requested()) return db;
    if (espera.aviso && ahora >= proximo_aviso) {
      espera.aviso(duration_cast<milliseconds>(ahora - inicio));
      proximo_aviso += seconds(1);
    }
    // Short at first (a reader holds it for a moment), never longer than a tenth of a second:
    // a stop is seen that soon.
    std::this_thread::sleep_for(std::min(pausa, duration_cast<milliseconds>(espera.tope - (ahora - inicio))));
    pausa = std::min(pausa * 2, milliseconds(100));
  }
}

// Whether this process may not write the database folder `dir` (a project it may read but
// not change, a read-only mount): the folder itself, or a file the engine opens for
// writing. Asked only of a folder that holds its database.
bool sin_escritura(const std::filesystem::path& dir) {
  auto negada = [](const std::filesystem::path& p) {
    // As the opening would be judged: by the effective ids.
    return ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EROFS || errno == EPERM);
  };
  if (negada(dir)) return true;
  for (const char* nombre : {"db", "conf"})
    if (::faccessat(AT_FDCWD, (dir / nombre).c_str(), F_OK, AT_EACCESS) == 0 && negada(dir / nombre)) return true;
  return false;
}

// Whether the engine failed for want of room to write (a full disk, a spent quota).
bool sin_espacio(const kardo::result::Error& e) {
  if (e.kind() != kardo::result::Error::Kind::Io) return false;
  const int c = e.io_error().code();
  return c == ENOSPC || c == EDQUOT;
}

std::unexpected<StoreError> io_de(int e, const std::filesystem::path& ruta) {
  const auto base = kardo::io::IoError::from_errno(e);
  return std::unexpected(StoreError::io(kardo::io::IoError::custom(base.kind(), base.display() + ": " + ruta.string())));
}

// Whether `dir` holds its database's log file "db" (a link to one counts): none, or none
// that the path reaches (the folder itself missing, a link leading nowhere), is NotFound
// naming the folder. Other failures to look are left to the opening, which reports them.
error::Resultado<void> con_base(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat((dir / "db").c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  return std::unexpected(
      StoreError::io(kardo::io::IoError::custom(kardo::io::ErrorKind::NotFound, "no hay base de datos en " + dir.string())));
}

// A private copy of a database folder, removed with the handle that reads it.
struct CopiaPrivada {
  std::filesystem::path dir;
  explicit CopiaPrivada(std::filesystem::path d) : dir(std::move(d)) {}
  CopiaPrivada(const CopiaPrivada&) = delete;
  CopiaPrivada& operator=(const CopiaPrivada&) = delete;
  ~CopiaPrivada() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Copies the folder `origen` (files and subfolders) into `destino`, owner-writable so the
// engine can open the copy; a link or any other kind of entry is refused.
error::Resultado<void> copiar_carpeta(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(origen, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path a = destino / it->path().filename();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) {
      if (::mkdir(a.c_str(), 0700) != 0) return io_de(errno, a);
      if (auto r = copiar_carpeta(it->path(), a); !r) return r;
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(it->path(), a, ec);
      if (ec) return io_de(ec.value(), it->path());
      fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write, ec);
      if (ec) return io_de(ec.value(), a);
    } else {
      return io_de(EINVAL, it->path());
    }
  }
  if (ec) return io_de(ec.value(), origen);
  return {};
}

// The database of a folder this process may not write, as a private copy in the temporary
// folder: the engine has no opening that leaves its folder untouched (it takes its lock
// on a file opened for writing, and may recover and write snapshots), and a reader must
// never write into the user's read-only folder. The copy is taken under a shared lock on
// the database's lock file, so no writer is in the middle of a change; a writer that
// holds it is waited for as `espera` says.
error::Resultado<std::shared_ptr<CopiaPrivada>> copia_para_leer(const std::filesystem::path& dir,
                                                                const Espera& espera) {
  using namespace std::chrono;
  const std::filesystem::path db = dir / "db";
  const int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_de(errno, db);
  const auto inicio = steady_clock::now();
  auto pausa = milliseconds(5);
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int e = errno;
    const auto ahora = steady_clock::now();
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK || ahora - inicio >= espera.tope || espera.parar.stop_requested()) {
      ::close(fd);
      // The engine's own words for a lock another handle holds, so callers tell it apart.
      return std::unexpected(StoreError::kardo(kardo::result::Error::io(kardo::io::IoError::custom(
          kardo::io::ErrorKind::Other, "could not acquire lock on " + kardo::io::debug_str(db.string()) + ": " +
                                           kardo::io::IoError::from_errno(e).debug()))));
    }
    std::this_thread::sleep_for(std::min(pausa, duration_cast<milliseconds>(espera.tope - (ahora - inicio))));
    pausa = std::min(pausa * 2, milliseconds(100));
  }
  std::string plantilla = (std::filesystem::temp_directory_path() / "corla-lectura-XXXXXX").string();
  if (::mkdtemp(plantilla.data()) == nullptr) {
    const int e = errno;
    ::close(fd);
    return io_de(e, plantilla);
  }
  auto copia = std::make_shared<CopiaPrivada>(plantilla);
  auto r = copiar_carpeta(dir, copia->dir);
  ::close(fd);  // releases the shared lock
  if (!r) return std::unexpected(std::move(r.error()));
  return copia;
}

}  // namespace

error::Resultado<PersistentRepo> PersistentRepo::open(const std::filesystem::path& dir, const Espera& espera) {
  auto db = abrir_esperando(kardo::config::Config().path(dir), espera);
  if (!db) return std::unexpected(StoreError::kardo(std::move(db.error())));
  return con_arboles(std::move(*db));
}

error::Resultado<PersistentRepo> PersistentRepo::open_lectura(const std::filesystem::path& dir, const Espera& espera) {
  // The engine creates whatever is missing; a reading must leave the folder as it found it.
  if (auto r = con_base(dir); !r) return std::unexpected(std::move(r.error()));
  std::shared_ptr<CopiaPrivada> copia;
  if (sin_escritura(dir)) {
    auto c = copia_para_leer(dir, espera);
    if (!c) return std::unexpected(std::move(c.error()));
    copia = std::move(*c);
  }
  const auto configuracion = [](const std::filesystem::path& d) {
    return kardo::config::Config().path(d).flush_every_ms(std::nullopt);
  };
  auto db = abrir_esperando(configuracion(copia ? copia->dir : dir), espera);
  if (!db && !copia && sin_espacio(db.error())) {
    // A database left by a crash writes on opening (the snapshot of what it recovered),
    // which a full disk refuses: the reading goes through a private copy, as for a
    // read-only folder. A copy that cannot be made either leaves the opening's error.
    if (auto c = copia_para_leer(dir, espera)) {
      copia = std::move(*c);
      db = abrir_esperando(configuracion(copia->dir), espera);
    }
  }
  if (!db) return std::unexpected(StoreError::kardo(std::move(db.error())));
  auto r = con_arboles(std::move(*db));
  if (r && copia) r->copia_ = std::move(copia);
  return r;
}

error::Resultado<PersistentRepo> PersistentRepo::con_arboles(kardo::db::Db db) {
  Arboles a;
  for (std::size_t i = 0; i < a.t.size(); ++i) {
    std::string_view n = Arboles::kNombres[i];
    auto t = db.open_tree(kardo::Bytes(reinterpret_cast<const std::uint8_t*>(n.data()), n.size()));
    if (!t) return std::unexpected(StoreError::kardo(std::move(t.error())));
    a.t[i] = std::make_shared<arbol_kardo::ArbolKardo>(std::move(*t));
  }
  PersistentRepo r(std::move(db), a);
  if (auto b = r.rellenar_alpha_paths(); !b) return std::unexpected(std::move(b.error()));
  // A database written before the object split gets it once; reads find objects in
  // either tree, so a failure here only leaves the move for the next opening.
  (void)r.objetos.separar_una_vez();
  // Derived data: a failure only leaves the stale lists for the next opening.
  (void)r.def_cache.podar_vacias_una_vez();
  return r;
}

error::Resultado<void> PersistentRepo::flush() const {
  auto r = db_->flush();
  if (!r) return std::unexpected(StoreError::kardo(std::move(r.error())));
  return {};
}

// ---- object collection ----

error::Resultado<ConteoGc> PersistentRepo::gc_objetos() {
  // 1. Roots: the tree of every stored commit.
  std::vector<corla_object::Hash> raices;
  bool corrupto = false;
  auto rc = commits.arbol().recorrer([&](codec::ByteView, codec::ByteView v) {
    auto c = corla_commit::commit::CommitFirmado::deserializar(v);
    if (!c) {
      corrupto = true;
      return false;
    }
    raices.push_back(c->commit.arbol);
    return true;
  });
  if (!rc) return std::unexpected(std::move(rc.error()));
  if (corrupto) return std::unexpected(StoreError::objeto("commit corrupto"));

  // 2. Reachable set, depth first. An object that cannot be read or is absent stops the
  //    collection: what it links is unknown, and removing it could lose live objects.
  std::set<corla_object::Hash> vivos;
  std::vector<corla_object::Hash> pila(raices.begin(), raices.end());
  while (!pila.empty()) {
    corla_object::Hash h = pila.back();
    pila.pop_back();
    if (!vivos.insert(h).second) continue;
    auto o = objetos.leer(h);
    if (!o) return std::unexpected(std::move(o.error()));
    // Absent: what it links is unknown too, and removing it could lose live objects.
    if (!*o) return std::unexpected(StoreError::objeto("objeto alcanzable ausente"));
    pila.insert(pila.end(), (*o)->enlaces.begin(), (*o)->enlaces.end());
  }

  // 3-4. Count, then list the unreachable keys.
  ConteoGc c;
  auto antes = objetos.len();
  if (!antes) return std::unexpected(std::move(antes.error()));
  c.antes = *antes;
  std::vector<corla_object::Hash> muertos;
  bool malformada = false;
  auto ro = objetos.recorrer_claves([&](codec::ByteView k) {
    if (k.size() != 32) {
      malformada = true;
      return false;
    }
    corla_object::Hash h;
    std::copy(k.begin(), k.end(), h.begin());
    if (!vivos.contains(h)) muertos.push_back(h);
    return true;
  });
  if (!ro) return std::unexpected(std::move(ro.error()));
  if (malformada) return std::unexpected(StoreError::hash_mismatch());

  // 5-6. Remove, then flush once.
  for (const auto& h : muertos) {
    auto r = objetos.remove(h);
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r) ++c.borrados;
  }
  if (c.borrados > 0) {
    if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
  }
  c.quedan = c.antes - c.borrados;
  return c;
}

}  // namespace corla_store::repo
