// The reading cache: its key, its file, and the reading through it.
// Sections: key / file layout / loading / storing / the reading through the cache.
//
// File: "OVHIST" + u16 LE format version, u64 LE payload length, BLAKE3 of the payload
// (32 bytes), then the payload in the compact record encoding:
//   key (tip raw, limit, total, chain digest raw, book digest raw), the walk's size cap,
//   leidas, grandes, the count and paths of the files read incomplete, whether per-event
//   big blobs follow (u8), event count, and per event: id, autor, descripcion (length +
//   bytes), orden, ts, touch count, per touch: ruta, simbolo (length + bytes), action
//   code; then, when they follow, the event's big blob count and hashes (raw) and its
//   count and paths of files read incomplete.
// Texts are not checked for UTF-8 again on loading: the digest already vouches that the
// bytes are the ones written from the walk's own strings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>

#include "comun.hpp"
#include "corla_index/cache.hpp"
#include "corla_vista/defs.hpp"
#include "format/blake3.hpp"

namespace ovido_corla {

namespace {

// ---- key ----

// A file of another version is a miss. The low byte is bumped whenever the walk's output
// or this layout changes; the high byte follows the definitions' extraction, so readings
// an older extraction made are read again with this one.
constexpr std::uint16_t kFormato = 2;
constexpr std::uint16_t kVersion = kFormato | (corla_index::kGeneracionExtraccion << 8);
constexpr std::array<char, 6> kMagia{'O', 'V', 'H', 'I', 'S', 'T'};
constexpr std::size_t kCabecera = kMagia.size() + 2 + 8 + 32;
constexpr std::array<std::string_view, 3> kAcciones{"nace", "dentro", "MUERE"};

// ---- file layout ----

void le(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

void escribir_clave(codec::Writer& w, const ClaveCache& k) {
  w.raw(k.tip);
  w.varint(k.limite);
  w.varint(k.total);
  w.raw(k.cadena);
  w.raw(k.libro);
  w.varint(corla_vista::defs::kTopeDefinicionesHistoria);
}

// A byte string as written by Writer::text, without the UTF-8 check.
bool bytes_de(codec::Reader& r, std::string& out) {
  auto n = r.u64();
  if (!n || *n > r.remaining()) return false;
  out.resize(static_cast<std::size_t>(*n));
  return r.raw(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size())).has_value();
}

using comun::Guardada;

bool hash_de(codec::Reader& r, Hash& h) { return r.raw(h).has_value(); }

// A count, then that many byte strings.
bool rutas_de(codec::Reader& r, std::vector<std::string>& out) {
  auto n = r.u64();
  if (!n) return false;
  out.reserve(r.reserve_hint(*n, 1));
  for (std::uint64_t i = 0; i < *n; ++i)
    if (!bytes_de(r, out.emplace_back())) return false;
  return true;
}

void escribir_rutas(codec::Writer& w, const std::vector<std::string>& rutas) {
  w.varint(rutas.size());
  for (const auto& ruta : rutas) w.text(ruta);
}

std::optional<Guardada> decodificar(codec::ByteView v) {
  codec::Reader r(v);
  Guardada g;
  ClaveCache& k = g.clave;
  if (!hash_de(r, k.tip)) return std::nullopt;
  auto limite = r.u64();
  if (!limite) return std::nullopt;
  k.limite = *limite;
  auto total = r.u64();
  if (!total || !hash_de(r, k.cadena) || !hash_de(r, k.libro)) return std::nullopt;
  k.total = *total;
  auto tope = r.u64();
  if (!tope || *tope != corla_vista::defs::kTopeDefinicionesHistoria) return std::nullopt;
  auto leidas = r.u64();
  auto grandes = r.u64();
  if (!leidas || !grandes) return std::nullopt;
  std::vector<std::string> incompletos;
  if (!rutas_de(r, incompletos)) return std::nullopt;
  auto reusable = r.boolean();
  auto n = r.u64();
  if (!leidas || !grandes || !reusable || !n) return std::nullopt;
  Lectura& l = g.lectura;
  l.second.leidas = *leidas;
  l.second.total = k.total;
  l.second.grandes = *grandes;
  l.second.incompletos = std::move(incompletos);
  l.second.de_cache = true;
  l.first.reserve(r.reserve_hint(*n, sizeof(ovido_core::evento::Evento)));
  if (*reusable) g.grandes.emplace().reserve(r.reserve_hint(*n, 1));
  for (std::uint64_t i = 0; i < *n; ++i) {
    ovido_core::evento::Evento e;
    if (!bytes_de(r, e.id) || !bytes_de(r, e.autor) || !bytes_de(r, e.descripcion)) return std::nullopt;
    auto orden = r.u64();
    auto ts = r.u64();
    auto m = r.u64();
    if (!orden || !ts || !m) return std::nullopt;
    e.orden = *orden;
    e.ts = *ts;
    e.tocados.reserve(r.reserve_hint(*m, 3));
    for (std::uint64_t j = 0; j < *m; ++j) {
      ovido_core::evento::Tocado t;
      if (!bytes_de(r, t.ruta) || !bytes_de(r, t.simbolo)) return std::nullopt;
      auto a = r.u8();
      if (!a || *a >= kAcciones.size()) return std::nullopt;
      t.accion = kAcciones[*a];
      e.tocados.push_back(std::move(t));
    }
    if (g.grandes) {
      auto b = r.u64();
      if (!b) return std::nullopt;
      auto& lista = g.grandes->emplace_back();
      lista.reserve(r.reserve_hint(*b, 32));
      for (std::uint64_t j = 0; j < *b; ++j)
        if (!hash_de(r, lista.emplace_back())) return std::nullopt;
      if (!rutas_de(r, g.incompletos.emplace_back())) return std::nullopt;
    }
    l.first.push_back(std::move(e));
  }
  if (r.remaining() != 0) return std::nullopt;
  return g;
}

// Far beyond the reading of any real history; a larger file is not read at all.
constexpr off_t kTopeArchivo = off_t{256} << 20;

// The whole file in one read; none when it cannot be read. Whatever lies at the path
// (a FIFO, a device, a link) opens without blocking and is refused unless it is a
// regular file of a sane size.
std::optional<codec::Bytes> leer_todo(const std::filesystem::path& archivo) {
  const int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<codec::Bytes> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kCabecera) &&
      st.st_size <= kTopeArchivo) {
    codec::Bytes b(static_cast<std::size_t>(st.st_size));
    std::size_t hecho = 0;
    while (hecho < b.size()) {
      const ssize_t k = ::read(fd, b.data() + hecho, b.size() - hecho);
      if (k <= 0) break;
      hecho += static_cast<std::size_t>(k);
    }
    if (hecho == b.size()) out = std::move(b);
  }
  ::close(fd);
  return out;
}

bool escribir_todo(int fd, codec::ByteView b) {
  std::size_t hecho = 0;
  while (hecho < b.size()) {
    const ssize_t k = ::write(fd, b.data() + hecho, b.size() - hecho);
    if (k <= 0) return false;
    hecho += static_cast<std::size_t>(k);
  }
  return true;
}

// A name for this writer's private copy, unique among threads and processes.
std::string nombre_temporal() {
  static std::atomic<std::uint64_t> cuenta{0};
  thread_local std::mt19937_64 azar{std::random_device{}()};
  return ".historia." + std::to_string(::getpid()) + "." + std::to_string(cuenta.fetch_add(1)) + "." +
         std::to_string(azar()) + ".tmp";
}

// Removes the private copies a writer left behind when it died between writing and
// renaming. Called while the database is open, whose lock keeps every other reading of
// this repository (and so every other writer of this file) out.
void barrer_copias(const std::filesystem::path& archivo) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(archivo.parent_path(), ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.starts_with(".historia.") && n.ends_with(".tmp")) {
      std::error_code e2;
      std::filesystem::remove(it->path(), e2);
    }
  }
}

}  // namespace

ClaveCache clave_cache(const Hash& tip, std::uint64_t limite, std::uint64_t total, const std::vector<Hash>& cadena,
                       std::span<const std::uint8_t> libro_codificado) {
  ClaveCache k{tip, limite, total, {}, {}};
  format::blake3::Hasher h;
  for (const auto& id : cadena) h.update(id);
  k.cadena = h.finalize();
  k.libro = format::blake3::hash(libro_codificado);
  return k;
}

std::filesystem::path ruta_cache(const std::filesystem::path& dir_corla) { return dir_corla / "cache" / "historia"; }

// ---- loading ----

std::optional<Guardada> comun::leer_guardada(const std::filesystem::path& archivo) {
  auto b = leer_todo(archivo);
  if (!b) return std::nullopt;
  const std::uint8_t* p = b->data();
  if (std::memcmp(p, kMagia.data(), kMagia.size()) != 0 || le(p + 6, 2) != kVersion) return std::nullopt;
  if (le(p + 8, 8) != b->size() - kCabecera) return std::nullopt;
  const codec::ByteView cuerpo(p + kCabecera, b->size() - kCabecera);
  format::blake3::Digest guardado;
  std::memcpy(guardado.data(), p + 16, 32);
  if (format::blake3::hash(cuerpo) != guardado) return std::nullopt;
  return decodificar(cuerpo);
}

std::optional<Lectura> cargar_cache(const std::filesystem::path& archivo, const ClaveCache& clave) {
  auto g = comun::leer_guardada(archivo);
  if (!g || !(g->clave == clave)) return std::nullopt;
  return std::move(g->lectura);
}

// ---- storing ----

bool guardar_cache(const std::filesystem::path& archivo, const ClaveCache& clave, const Lectura& l,
                   const GrandesPorEvento* grandes, const IncompletosPorEvento* incompletos) {
  if (grandes && grandes->size() != l.first.size()) return false;
  if (incompletos && incompletos->size() != l.first.size()) return false;
  codec::Writer w;
  escribir_clave(w, clave);
  w.varint(l.second.leidas);
  w.varint(l.second.grandes);
  escribir_rutas(w, l.second.incompletos);
  w.boolean(grandes != nullptr);
  w.varint(l.first.size());
  for (std::size_t i = 0; i < l.first.size(); ++i) {
    const auto& e = l.first[i];
    w.text(e.id);
    w.text(e.autor);
    w.text(e.descripcion);
    w.varint(e.orden);
    w.varint(e.ts);
    w.varint(e.tocados.size());
    for (const auto& t : e.tocados) {
      w.text(t.ruta);
      w.text(t.simbolo);
      std::size_t a = 0;
      while (a < kAcciones.size() && kAcciones[a] != t.accion) ++a;
      if (a == kAcciones.size()) return false;
      w.u8(static_cast<std::uint8_t>(a));
    }
    if (grandes) {
      w.varint((*grandes)[i].size());
      for (const auto& h : (*grandes)[i]) w.raw(h);
      escribir_rutas(w, incompletos ? (*incompletos)[i] : std::vector<std::string>{});
    }
  }
  const codec::Bytes cuerpo = w.take();
  std::array<std::uint8_t, kCabecera> cab{};
  std::memcpy(cab.data(), kMagia.data(), kMagia.size());
  le(cab.data() + 6, kVersion, 2);
  le(cab.data() + 8, cuerpo.size(), 8);
  const auto digest = format::blake3::hash(cuerpo);
  std::memcpy(cab.data() + 16, digest.data(), 32);

  std::error_code ec;
  std::filesystem::create_directories(archivo.parent_path(), ec);
  const std::filesystem::path tmp = archivo.parent_path() / nombre_temporal();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = escribir_todo(fd, cab) && escribir_todo(fd, cuerpo);
  ok = (::close(fd) == 0) && ok;
  // Renaming over the old file is atomic: nobody sees a partial one.
  if (ok) ok = ::rename(tmp.c_str(), archivo.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// ---- the reading through the cache ----

std::expected<Lectura, std::string> eventos_en_cache(corla_store::repo::PersistentRepo& repo,
                                                     const std::filesystem::path& dir_corla, std::uint64_t limite,
                                                     const Adelanto* adelanto,
                                                     const corla_store::arbol_fs::ArbolesHechos* arboles) {
  return comun::leer_en_cache(repo, dir_corla, limite, std::nullopt, std::nullopt, adelanto, arboles);
}

std::expected<Lectura, std::string> comun::leer_en_cache(corla_store::repo::PersistentRepo& repo,
                                                         const std::filesystem::path& dir_corla, std::uint64_t limite,
                                                         std::optional<corla_commit::grafo::GrafoCommits> grafo,
                                                         std::optional<std::optional<Guardada>> leida,
                                                         const Adelanto* adelanto,
                                                         const corla_store::arbol_fs::ArbolesHechos* arboles) {
  const std::uint64_t fallidas = repo.objetos.lecturas_fallidas();
  auto pre = comun::preambulo(repo, dir_corla, limite, std::move(grafo));
  if (!pre) return std::unexpected(std::move(pre.error()));
  const auto archivo = ruta_cache(dir_corla);
  auto guardada = leida ? std::move(*leida) : comun::leer_guardada(archivo);
  if (guardada && pre->completa && guardada->clave == pre->clave) {
    guardada->lectura.second.ruta = dir_corla;
    return std::move(guardada->lectura);
  }
  // Another key (a new tip, another book or limit): the versions both readings share keep
  // their touches, the others are compared.
  comun::Previos previos;
  if (guardada && guardada->grandes)
    for (std::size_t i = 0; i < guardada->lectura.first.size(); ++i)
      previos.emplace(guardada->lectura.first[i].id,
                      comun::Previo{&guardada->lectura.first[i].tocados, &(*guardada->grandes)[i],
                                    &guardada->incompletos[i]});
  bool completo = true;
  GrandesPorEvento grandes;
  IncompletosPorEvento incompletos;
  Lectura l = comun::rapido(repo, *pre, completo, &previos, &grandes, adelanto, &incompletos, arboles);
  if (auto e = comun::danados(dir_corla, repo.objetos.lecturas_fallidas() - fallidas)) return std::unexpected(*e);
  // A cache that cannot be written (read-only directory, full disk) only costs the next
  // reading a walk.
  if (pre->completa && completo && guardar_cache(archivo, pre->clave, l, &grandes, &incompletos))
    barrer_copias(archivo);
  return l;
}

}  // namespace ovido_corla
