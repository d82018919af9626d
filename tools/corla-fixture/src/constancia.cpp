// The record import-git keeps of what it left in a working folder, so that a later
// import into the same folder knows those files as its own. The record is the folder's
// listing (every entry but the names versioning skips, at any depth: kind, path and the
// BLAKE3 of a file's bytes or a link's target), taken when the import ended; a folder is
// the import's own only while its listing is that record byte for byte. While an import
// writes the folder, a journal beside the record lists what it writes before it writes
// it, so that one killed outright still leaves the folder known as its own.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "corla_vista/base.hpp"
#include "format/archivo.hpp"
#include "format/blake3.hpp"
#include "interno.hpp"

namespace corla_fixture::interno {

namespace fs = std::filesystem;

namespace {

// A record larger than this is not one import-git wrote.
constexpr std::uint64_t kTopeConstancia = std::uint64_t{1} << 30;

constexpr std::string_view kCabecera = "corla-fixture import-git 1\n";

// The BLAKE3 of the regular file `p`'s bytes, read without following a link.
std::expected<std::string, std::string> digesto_de_archivo(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected("io: " + std::string(std::strerror(errno)) + ": " + p.string());
  format::blake3::Hasher h;
  char b[65536];
  for (;;) {
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected("io: " + std::string(std::strerror(e)) + ": " + p.string());
    }
    if (n == 0) break;
    h.update(std::string_view(b, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return format::blake3::hex(h.finalize());
}

// A listing's entries by path: the whole line (kind, path, bytes' digest) and its kind.
struct Entrada {
  std::string linea, tipo;
};
using Entradas = std::map<std::string, Entrada>;

// The path field of a listing line, unescaped (the listing escapes \t \n \r \\).
std::string desescapar(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    const char c = s[++i];
    r += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return r;
}

// The path field (escaped) of a listing line: between its first and second tab.
std::string_view campo_ruta(std::string_view l) {
  const std::size_t t1 = l.find('\t');
  if (t1 == std::string_view::npos) return {};
  const std::size_t t2 = l.find('\t', t1 + 1);
  return l.substr(t1 + 1, t2 == std::string_view::npos ? l.npos : t2 - t1 - 1);
}

// Calls `f` with each entry line of a listing or a journal (header lines left out, no
// line for a text that is neither).
template <class F>
void por_entrada(std::string_view listado, F&& f) {
  if (!listado.starts_with(kCabecera)) return;
  std::size_t i = kCabecera.size();
  bool cabecera = true;  // the "trabajo" line comes first
  while (i < listado.size()) {
    const std::size_t fin = listado.find('\n', i);
    // A line cut short (a journal's last append lost in part to a power cut) names
    // nothing for sure.
    if (fin == std::string_view::npos) return;
    const std::string_view l = listado.substr(i, fin - i);
    i = fin + 1;
    if (std::exchange(cabecera, false) || l.find('\t') == std::string_view::npos) continue;
    f(l);
  }
}

// The entries of a listing by path; a text that is no listing gives none.
Entradas entradas_de(std::string_view listado) {
  Entradas es;
  por_entrada(listado, [&](std::string_view l) {
    es.emplace(desescapar(campo_ruta(l)), Entrada{std::string(l), std::string(l.substr(0, l.find('\t')))});
  });
  return es;
}

// The entry lines of a listing or a journal.
std::set<std::string> lineas_de(std::string_view listado) {
  std::set<std::string> ls;
  por_entrada(listado, [&](std::string_view l) { ls.emplace(l); });
  return ls;
}

// The whole file `p`, empty when absent or unreadable (then it says nothing).
std::string leer_si_hay(const fs::path& p) {
  std::string t;
  int err = 0;
  if (format::archivo::leer_todo(p, t, err, {kTopeConstancia, true}) != format::archivo::Lectura::Ok) t.clear();
  return t;
}

// The line that opens each step of the journal.
constexpr std::string_view kPaso = "paso";
// The journal line naming the mark of the names a process first writes files under
// (`escribir_reemplazando`): "temporal", tab, the mark.
constexpr std::string_view kTemporal = "temporal\t";
// Such a name: this prefix, the process's mark, '-', a number.
constexpr std::string_view kPrefijoTemporal = ".~import-git-";

// This process's mark: random, so that no entry found in a folder bears it unless this
// process made it.
const std::string& marca_temporal() {
  static const std::string m = [] {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
      r = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(r));
    return std::string(b);
  }();
  return m;
}

// What an import wrote in the folder and may have left there: the record's and the
// journal's entry lines, and the names files were first written under by the processes
// the journal names.
struct Conocidas {
  std::set<std::string> lineas;
  std::set<std::string, std::less<>> marcas;
  // The path fields of the files listed (for saying which are kept).
  std::set<std::string, std::less<>> archivos;

  bool propia(std::string_view linea) const {
    if (lineas.contains(std::string(linea))) return true;
    return linea.starts_with("archivo\t") && temporal(desescapar(campo_ruta(linea)));
  }
  // Whether the path `ruta` is a name a journalled process first wrote a file under.
  bool temporal(std::string_view ruta) const {
    const std::size_t barra = ruta.rfind('/');
    std::string_view n = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    if (!n.starts_with(kPrefijoTemporal)) return false;
    n.remove_prefix(kPrefijoTemporal.size());
    const std::size_t guion = n.find('-');
    return guion != std::string_view::npos && marcas.contains(n.substr(0, guion));
  }
};

Conocidas conocidas(const fs::path& constancia) {
  Conocidas c;
  c.lineas = lineas_de(leer_si_hay(constancia));
  const std::string diario = leer_si_hay(ruta_diario(constancia));
  por_entrada(diario, [&](std::string_view l) {
    if (l.starts_with(kTemporal)) {
      c.marcas.emplace(l.substr(kTemporal.size()));
      return;
    }
    c.lineas.emplace(l);
  });
  for (const auto& l : c.lineas)
    if (l.starts_with("archivo\t")) c.archivos.emplace(campo_ruta(l));
  return c;
}

// Appends `texto` to the journal of `constancia` (created with its header when missing,
// never through a link); the write is done when this returns, so a process killed
// afterwards leaves it whole.
std::expected<void, std::string> anotar(const fs::path& constancia, std::string_view texto) {
  const fs::path diario = ruta_diario(constancia);
  std::error_code ec;
  fs::create_directories(diario.parent_path(), ec);
  if (ec) return std::unexpected("io: " + ec.message() + ": " + diario.parent_path().string());
  const int fd = ::open(diario.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("io: " + std::string(std::strerror(errno)) + ": " + diario.string());
  struct stat st {};
  std::string todo;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) todo = std::string(kCabecera) + "trabajo\t-\n";
  todo += texto;
  int e = 0;
  for (std::size_t hecho = 0; e == 0 && hecho < todo.size();) {
    const ssize_t n = ::write(fd, todo.data() + hecho, todo.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = n < 0 ? errno : EIO;
    else hecho += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return std::unexpected("io: " + std::string(std::strerror(e)) + ": " + diario.string());
  return {};
}

// Writes `bytes` as the whole file `p`, replacing whatever entry but a folder is there.
std::expected<void, std::string> escribir_encima(const fs::path& p, std::string_view bytes) {
  if (!escribir_reemplazando(p, bytes)) return std::unexpected("io: no se pudo escribir " + p.string());
  return {};
}

}  // namespace

bool escribir_reemplazando(const fs::path& p, std::string_view bytes, struct stat* st) {
  static std::atomic<std::uint64_t> siguiente{0};
  const fs::path carpeta = p.parent_path();
  fs::path tmp;
  int fd = -1;
  // A name taken meanwhile (only by chance: the mark is random) is passed over.
  for (int intento = 0; fd < 0 && intento < 8; ++intento) {
    tmp = carpeta / (std::string(kPrefijoTemporal) + marca_temporal() + "-" + std::to_string(siguiente++));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = escribir_entero(fd, bytes);
  struct stat viejo {};
  const bool hay_archivo = ok && ::lstat(p.c_str(), &viejo) == 0 && S_ISREG(viejo.st_mode);
  // A file the user made executable (or private) stays so when written over.
  if (hay_archivo) ok = ::fchmod(fd, viejo.st_mode & 07777) == 0;
  bool cambiados = false;
  if (ok && hay_archivo) {
    // Exchanged rather than renamed over: the file system starts writing back a file
    // renamed over another at once (to protect replace-by-rename), which an import
    // changing thousands of files would wait on. The old bytes then go with the new name;
    // killed before they do, they are left under a name of this process's mark.
    cambiados = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_EXCHANGE) == 0;
    if (!cambiados && errno != EINVAL && errno != ENOSYS) ok = false;
  }
  if (ok && !cambiados) ok = ::rename(tmp.c_str(), p.c_str()) == 0;
  // Renaming changes the file's status time: taken once in place.
  if (ok && st) ok = ::fstat(fd, st) == 0;
  if (::close(fd) != 0) ok = false;
  // Exchanged, the first name now holds the old bytes; not renamed, the unfinished new ones.
  if (!ok || cambiados) ::unlink(tmp.c_str());
  return ok;
}

bool escribir_entero(int fd, std::string_view bytes) {
  for (std::size_t hecho = 0; hecho < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<std::size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

namespace {

// The listing; with `digestos` false, a file's line leaves out its bytes' digest (none is
// read): the folder's shape alone, as `forma` gives it of a full listing.
std::expected<std::string, std::string> listar(const fs::path& dir, const fs::path& nombre, bool digestos) {
  std::string out(kCabecera);
  out += "trabajo\t" + campo((nombre.empty() ? dir : nombre).string()) + "\n";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return out;
  // Sorted by path so that equal folders list equally whatever order the directory gives.
  std::map<std::string, std::string> lineas;
  auto it = fs::recursive_directory_iterator(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (corla_vista::base::excluir(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    const auto st = it->symlink_status(ec);
    if (ec) break;
    std::string linea;
    if (fs::is_symlink(st)) {
      const fs::path destino = fs::read_symlink(it->path(), ec);
      if (ec) break;
      linea = "enlace\t" + campo(rel) + "\t" + campo(destino.string());
    } else if (fs::is_directory(st)) {
      linea = "dir\t" + campo(rel);
    } else if (fs::is_regular_file(st)) {
      linea = "archivo\t" + campo(rel);
      if (digestos) {
        auto d = digesto_de_archivo(it->path());
        if (!d) return std::unexpected(d.error());
        linea += "\t" + *d;
      }
    } else {
      linea = "otro\t" + campo(rel);
    }
    lineas.emplace(rel, std::move(linea));
  }
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
  for (const auto& [rel, l] : lineas) out += l + "\n";
  return out;
}

// A full listing without its files' digests (a path field holds no tab: `campo` escapes it).
std::string forma(std::string_view listado) {
  std::string out;
  for (std::size_t i = 0; i < listado.size();) {
    std::size_t fin = listado.find('\n', i);
    fin = fin == std::string_view::npos ? listado.size() : fin + 1;
    std::string_view l = listado.substr(i, fin - i);
    i = fin;
    if (l.starts_with("archivo\t"))
      if (const std::size_t t = l.find('\t', 8); t != std::string_view::npos) {
        out.append(l.substr(0, t));
        out.push_back('\n');
        continue;
      }
    out.append(l);
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> listado_de_trabajo(const fs::path& dir, const fs::path& nombre) {
  return listar(dir, nombre, true);
}

fs::path ruta_constancia(const fs::path& repo_dir, const fs::path& trabajo) {
  return repo_dir / "import-git" / format::blake3::hex(format::blake3::hash(trabajo.string())).substr(0, 32);
}

fs::path ruta_diario(const fs::path& constancia) {
  fs::path d = constancia;
  d += ".escribiendo";
  return d;
}

std::string linea_de_archivo(std::string_view ruta, std::string_view bytes) {
  return "archivo\t" + campo(ruta) + "\t" + format::blake3::hex(format::blake3::hash(bytes)) + "\n";
}
std::string linea_de_enlace(std::string_view ruta, std::string_view destino) {
  return "enlace\t" + campo(ruta) + "\t" + campo(destino) + "\n";
}
std::string linea_de_carpeta(std::string_view ruta) { return "dir\t" + campo(ruta) + "\n"; }

std::expected<void, std::string> empezar_diario(const fs::path& constancia) {
  // The record's entries stay known through the journal once the record is gone.
  std::string texto;
  for (const auto& l : lineas_de(leer_si_hay(constancia))) texto += l + "\n";
  if (auto a = anotar(constancia, texto); !a) return a;
  return olvidar_constancia(constancia);
}

std::expected<void, std::string> anotar_en_diario(const fs::path& constancia, std::string_view lineas) {
  if (lineas.empty()) return {};
  return anotar(constancia, std::string(kPaso) + "\n" + std::string(kTemporal) + marca_temporal() + "\n" +
                                std::string(lineas));
}

bool hay_diario(const fs::path& constancia) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ruta_diario(constancia), ec));
}

std::expected<bool, std::string> es_de_import(const fs::path& constancia, const fs::path& trabajo) {
  if (hay_diario(constancia)) {
    // An import that did not end left its journal: the folder is its own while every
    // entry there is one an import wrote (some may be missing: it stopped half-way).
    const auto sabidas = conocidas(constancia);
    auto l = listado_de_trabajo(trabajo);
    if (!l) return std::unexpected(l.error());
    for (const auto& linea : lineas_de(*l))
      if (!sabidas.propia(linea)) return false;
    return true;
  }
  std::string guardada;
  int err = 0;
  // Absent, unreadable or not a file: no record, so nothing there is known as ours.
  if (format::archivo::leer_todo(constancia, guardada, err, {kTopeConstancia, true}) != format::archivo::Lectura::Ok)
    return false;
  // The folder's shape first: one holding other entries than the record lists (as when
  // it is written over with --overwrite) is not the import's, and no file is read for
  // it; the writing over it reads each once. With the same shape, its listing is the
  // record's once every file's digest is the recorded one: the first that is not ends it.
  auto sin_digestos = listar(trabajo, {}, false);
  if (!sin_digestos) return std::unexpected(sin_digestos.error());
  if (*sin_digestos != forma(guardada)) return false;
  for (const auto& [ruta, e] : entradas_de(guardada)) {
    if (e.tipo != "archivo") continue;
    auto d = digesto_de_archivo(trabajo / ruta);
    if (!d) return std::unexpected(d.error());
    if (e.linea != "archivo\t" + campo(ruta) + "\t" + *d) return false;
  }
  return true;
}

std::expected<void, std::string> olvidar_constancia(const fs::path& constancia) {
  if (auto b = format::archivo::borrar_si_existe(constancia); !b)
    return std::unexpected("io: " + format::archivo::texto_de_lectura(b.error()) + ": " + constancia.string());
  return {};
}

std::expected<void, std::string> guardar_constancia(const fs::path& constancia, const fs::path& trabajo) {
  auto l = listado_de_trabajo(trabajo);
  if (!l) return std::unexpected(l.error());
  std::error_code ec;
  fs::create_directories(constancia.parent_path(), ec);
  if (ec) return std::unexpected("io: " + ec.message() + ": " + constancia.parent_path().string());
  fs::path tmp = constancia;
  tmp += ".tmp";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(l->data()), l->size());
  if (auto r = format::archivo::reemplazar_atomico(constancia, tmp, bytes, 0644); !r)
    return std::unexpected("io: " + format::archivo::texto_de_lectura(r.error()) + ": " + constancia.string());
  // The record says it all now.
  return olvidar_constancia(ruta_diario(constancia));
}

std::expected<std::string, std::string> colocar_version(const fs::path& version, const fs::path& destino,
                                                       const fs::path& constancia) {
  int err = 0;
  auto l_nueva = listado_de_trabajo(version, destino);
  if (!l_nueva) return std::unexpected(l_nueva.error());
  auto l_ahora = listado_de_trabajo(destino);
  if (!l_ahora) return std::unexpected(l_ahora.error());
  const Entradas ahora = entradas_de(*l_ahora), nueva = entradas_de(*l_nueva);
  const Conocidas sabidas = conocidas(constancia);
  // The import's own entries: those still exactly as the record, or the journal of an
  // import that did not end, lists them. Of them go the files and links the version no
  // longer holds as such, and the folders it no longer holds once they are empty;
  // anything else found there stays.
  std::set<std::string> quitar, carpetas_quitar;
  std::string avisos;
  for (const auto& [ruta, e] : ahora) {
    if (!sabidas.propia(e.linea)) {
      // Written by an import and changed since (a file is replaced whole, so not by a
      // kill): the user's now, kept where the version would drop it, and said.
      if (e.tipo == "archivo" && !nueva.contains(ruta) && sabidas.archivos.contains(campo_ruta(e.linea)))
        avisos += "aviso: " + (destino / ruta).string() +
                  " no tiene los bytes que import-git escribió ahí: se conserva como del usuario\n";
      continue;
    }
    auto n = nueva.find(ruta);
    if (e.tipo == "dir") {
      if (n == nueva.end() || n->second.tipo != "dir") carpetas_quitar.insert(ruta);
    } else if (e.tipo == "archivo" || e.tipo == "enlace") {
      if (n == nueva.end() || n->second.tipo == "dir") quitar.insert(ruta);
    }
  }
  // A folder that goes once its own files go: everything below it goes too.
  const auto se_va = [&](const std::string& carpeta) {
    if (!carpetas_quitar.contains(carpeta)) return false;
    const std::string pre = carpeta + "/";
    for (auto it = ahora.lower_bound(pre); it != ahora.end() && it->first.starts_with(pre); ++it)
      if (!quitar.contains(it->first) && !carpetas_quitar.contains(it->first)) return false;
    return true;
  };
  // Every path is checked before anything is written: a folder the version cannot fill
  // whole (a folder found where it has a file, anything but a folder where it has one)
  // is left as it was.
  for (const auto& [ruta, e] : nueva) {
    auto it = ahora.find(ruta);
    if (it == ahora.end()) continue;
    const bool choca = e.tipo == "dir" ? it->second.tipo != "dir" && !quitar.contains(ruta)
                                       : it->second.tipo == "dir" && !se_va(ruta);
    if (choca)
      return std::unexpected("io: " + (destino / ruta).string() + " no es de import-git y la versión tiene ahí " +
                             (e.tipo == "dir" ? "una carpeta" : "un archivo") +
                             ": las versiones quedaron guardadas y no se escribió en " + destino.string());
  }
  // Killed from here on, the next import still knows what it finds of both: what was the
  // import's, and what this writes.
  {
    if (auto e = empezar_diario(constancia); !e) return std::unexpected(e.error());
    std::string texto;
    for (const auto& l : lineas_de(*l_nueva)) texto += l + "\n";
    if (auto a = anotar_en_diario(constancia, texto); !a) return std::unexpected(a.error());
  }
  std::error_code ec;
  for (const auto& r : quitar) {
    fs::remove(destino / r, ec);
    if (ec) return std::unexpected("io: " + ec.message() + ": " + (destino / r).string());
  }
  // Deepest first, so a folder's own folders are gone before it.
  for (auto it = carpetas_quitar.rbegin(); it != carpetas_quitar.rend(); ++it)
    if (fs::is_empty(destino / *it, ec) && !ec) fs::remove(destino / *it, ec);
  ec.clear();
  // In path order: a folder comes before what it holds.
  for (const auto& [ruta, e] : nueva) {
    auto it = ahora.find(ruta);
    if (it != ahora.end() && it->second.linea == e.linea && !quitar.contains(ruta)) continue;
    const fs::path src = version / ruta, dst = destino / ruta;
    if (e.tipo == "dir") {
      fs::create_directory(dst, ec);
    } else if (e.tipo == "enlace") {
      const fs::path objetivo = fs::read_symlink(src, ec);
      std::error_code ec_st;
      if (!ec && fs::exists(fs::symlink_status(dst, ec_st))) fs::remove(dst, ec);
      if (!ec) fs::create_symlink(objetivo, dst, ec);
    } else {
      std::string bytes;
      if (format::archivo::leer_todo(src, bytes, err) != format::archivo::Lectura::Ok)
        return std::unexpected("io: no se pudo leer " + src.string());
      if (auto w = escribir_encima(dst, bytes); !w) return std::unexpected(w.error());
    }
    if (ec) return std::unexpected("io: " + ec.message() + ": " + dst.string());
  }
  // The record lists what the import wrote, so the folder is its own again only once it
  // holds nothing else.
  std::error_code ec2;
  fs::create_directories(constancia.parent_path(), ec2);
  if (ec2) return std::unexpected("io: " + ec2.message() + ": " + constancia.parent_path().string());
  fs::path tmp = constancia;
  tmp += ".tmp";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(l_nueva->data()), l_nueva->size());
  if (auto r = format::archivo::reemplazar_atomico(constancia, tmp, bytes, 0644); !r)
    return std::unexpected("io: " + format::archivo::texto_de_lectura(r.error()) + ": " + constancia.string());
  if (auto o = olvidar_constancia(ruta_diario(constancia)); !o) return std::unexpected(o.error());
  return avisos;
}

}  // namespace corla_fixture::interno
