// Appending one batch to "tandas.log" durably, all or nothing: the record is written as
// one buffer under the file's lock, synced, and on any failure the file is cut back to
// its size before the append, so no torn bytes stay in front of later records.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "archivo.hpp"
#include "fasco_store/historial.hpp"
#include "fasco_store/rutas.hpp"

namespace fs = std::filesystem;

namespace fasco_store {
namespace {

using archivo::texto_os;

// The id as it may be shown: bytes that are not UTF-8 become U+FFFD.
std::string mostrable(std::string_view s) {
  if (codec::utf8_valido(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xF4) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len > 1 && i + len <= s.size() && codec::utf8_valido(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The directories from the nearest existing ancestor of `dir` down to `dir` itself,
// outermost first: the ones whose entries change when `dir` is created.
std::vector<fs::path> por_crear(const fs::path& dir) {
  std::vector<fs::path> cadena;
  std::error_code ec;
  fs::path p = dir;
  while (!p.empty() && !fs::exists(p, ec)) {
    cadena.push_back(p);
    if (p.parent_path() == p) break;
    p = p.parent_path();
  }
  cadena.push_back(p.empty() ? fs::path(".") : p);
  std::reverse(cadena.begin(), cadena.end());  // collected innermost first
  return cadena;
}

// The records another writer appended between `desde` and `hasta`: each must be whole
// and decode, or the file is not what this history believes it is.
std::expected<std::vector<Entrada>, std::string> leer_ajenos(int fd, std::uint64_t desde, std::uint64_t hasta) {
  std::vector<Entrada> out;
  if (hasta < desde) return std::unexpected(fmt::format("tenía {} bytes, ahora {}", desde, hasta));
  auto b = archivo::leer_en(fd, desde, hasta - desde);
  if (!b) return std::unexpected(texto_os(b.error()));
  if (b->size() != hasta - desde) return std::unexpected(std::string("se acortó mientras lo leía"));
  codec::ByteView resto(*b);
  while (!resto.empty()) {
    const std::uint64_t en = hasta - resto.size();
    if (resto.size() < 4) return std::unexpected(fmt::format("registro cortado en el byte {}", en));
    std::uint64_t l = 0;
    for (int i = 0; i < 4; ++i) l |= static_cast<std::uint64_t>(resto[static_cast<std::size_t>(i)]) << (8 * i);
    if (l == 0 || l > TOPE_CUERPO || l > resto.size() - 4)
      return std::unexpected(fmt::format("registro con longitud {} en el byte {}", l, en));
    auto e = decodificar_entrada(resto.subspan(4, static_cast<std::size_t>(l)));
    if (!e) return std::unexpected(fmt::format("registro ilegible en el byte {}: {}", en, codec::texto(e.error())));
    out.push_back(std::move(*e));
    resto = resto.subspan(4 + static_cast<std::size_t>(l));
  }
  return out;
}

// The record as written: u32 little-endian body length, then the body.
codec::Bytes codificar_registro(const Entrada& e) {
  codec::Writer w;
  for (int i = 0; i < 4; ++i) w.u8(0);
  encode(w, e);
  codec::Bytes registro = w.take();
  const std::uint64_t n = registro.size() - 4;
  for (int i = 0; i < 4; ++i) registro[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return registro;
}

int sincronizar_dir(const fs::path& dir) {
  archivo::Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return errno;
  return archivo::sincronizar(fd.get());
}

}  // namespace

namespace {

// The refusal of a history whose file holds damage or an uncut torn tail, behind which no
// reader would ever see a new record; none when appending is safe.
std::optional<std::string> no_agrego_detras(const Historial& h, std::string_view id) {
  const std::string r = h.ruta.string();
  if (h.averia)
    return fmt::format("fasco-store: {} tiene un registro dañado en el byte {}; no agrego la tanda {} detrás", r,
                       h.averia->posicion, mostrable(id));
  if (h.sin_cortar)
    return fmt::format(
        "fasco-store: {} termina en una escritura cortada en el byte {} que no pude recortar; no agrego la tanda {} "
        "detrás",
        r, h.sin_cortar->posicion, mostrable(id));
  return std::nullopt;
}

// Checks one entry and appends its record (length, then body) to `buf`.
std::expected<void, std::string> codificar(const Entrada& e, codec::Bytes& buf) {
  if (e.tanda.ts > fasco_core::TS_MAXIMO)
    return std::unexpected(fmt::format("fasco-store: la tanda {} tiene la hora {}, posterior a 9999-12-31 23:59:59 UTC "
                                       "({}), que el calendario no muestra",
                                       mostrable(e.id), e.tanda.ts, fasco_core::TS_MAXIMO));
  std::optional<std::string> campo;
  if (!codec::utf8_valido(e.id)) campo = "id";
  if (!campo) campo = e.tanda.campo_no_utf8();
  if (campo)
    return std::unexpected(fmt::format("fasco-store: no pude serializar {}: el texto de {} no es UTF-8 válido",
                                       mostrable(e.id), *campo));
  codec::Bytes registro = codificar_registro(e);
  const std::uint64_t n = registro.size() - 4;
  if (n > TOPE_CUERPO)
    return std::unexpected(fmt::format("fasco-store: la tanda {} pesa {} bytes (tope {})", e.id, n, TOPE_CUERPO));
  buf.insert(buf.end(), registro.begin(), registro.end());
  return {};
}

// The records of `nuevas`, numbered from `primero` on, as one buffer.
// Names each entry through `poner` (when given) once its number is known.
using Poner = std::function<void(Entrada&)>;

std::expected<codec::Bytes, std::string> codificar_todas(std::vector<Entrada>& nuevas, std::size_t primero,
                                                         const Poner* poner) {
  codec::Bytes buf;
  for (std::size_t i = 0; i < nuevas.size(); ++i) {
    nuevas[i].numero = primero + i;
    if (poner) {
      (*poner)(nuevas[i]);
      nuevas[i].numero = primero + i;
    }
    if (auto c = codificar(nuevas[i], buf); !c) return std::unexpected(c.error());
  }
  return buf;
}

// The refusal of a new entry whose id a record of the file (those of `h`, then `ajenos`)
// or an earlier new entry already carries; none when every id is new.
std::optional<std::string> id_ya_escrito(const Historial& h, const std::vector<Entrada>& ajenos,
                                         const std::vector<Entrada>& nuevas) {
  std::unordered_set<std::string_view> vistos;
  for (const Entrada& e : h.entradas) vistos.insert(e.id);
  for (const Entrada& e : ajenos) vistos.insert(e.id);
  for (const Entrada& e : nuevas)
    if (!vistos.insert(e.id).second)
      return fmt::format("fasco-store: {} ya tiene la tanda {}; no agrego otra con el mismo id", h.ruta.string(),
                         mostrable(e.id));
  return std::nullopt;
}

// Appends `nuevas` to `h` (whole records, one write, one sync) under the file's lock; creates
// missing parent directories and the file, durably. Records another writer appended
// since `h.largo` are read first and the new ones numbered after them. If the write or the
// sync fails, the file is cut back to its size before the append.
std::expected<void, std::string> escribir_al_final(Historial& h, std::vector<Entrada> nuevas,
                                                   const Poner* poner = nullptr,
                                                   IdRepetido repetido = IdRepetido::admitir) {
  if (nuevas.empty()) return {};
  // Encoded once before the file is touched, so a batch that cannot be written leaves no trace.
  auto registros = codificar_todas(nuevas, h.entradas.size(), poner);
  if (auto no = no_agrego_detras(h, nuevas.front().id)) return std::unexpected(std::move(*no));
  if (!registros) return std::unexpected(registros.error());
  const bool unicos = repetido == IdRepetido::rechazar;
  if (unicos)
    if (auto no = id_ya_escrito(h, {}, nuevas)) return std::unexpected(std::move(*no));

  const std::string r = h.ruta.string();
  const fs::path padre = h.ruta.parent_path();
  std::vector<fs::path> nuevos;  // directories this append creates, outermost first
  if (!padre.empty()) {
    nuevos = por_crear(padre);
    if (auto d = rutas::asegurar_dir(h.ruta); !d)
      return std::unexpected(fmt::format("fasco-store: no pude crear {}: {}", padre.string(), d.error().message()));
  }

  // O_EXCL first to learn whether this append creates the file.
  bool creado = true;
  // Read as well as write: records another writer appended are read under the lock.
  archivo::Fd fd(::open(h.ruta.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.ok() && errno == EEXIST) {
    creado = false;
    fd = archivo::Fd(::open(h.ruta.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  }
  if (!fd.ok()) return std::unexpected(fmt::format("fasco-store: no pude abrir {}: {}", r, texto_os(errno)));
  auto no_escribi = [&](int err, const std::string& detalle) {
    return std::unexpected(
        fmt::format("fasco-store: no pude escribir {}: {}", r, detalle.empty() ? texto_os(err) : detalle));
  };
  if (creado) {
    // Make the new name (and any new directories) durable before anything is written
    // into it: a record reported as added must not vanish with its directory entry.
    if (nuevos.empty()) nuevos.push_back(padre);
    for (const auto& d : nuevos)
      if (int err = sincronizar_dir(d)) return no_escribi(err, {});
  }

  if (int err = archivo::bloquear(fd.get()))
    return std::unexpected(fmt::format("fasco-store: no pude bloquear {}: {}", r, texto_os(err)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return no_escribi(errno, {});
  const off_t antes = st.st_size;

  // Another history value (here or in another process) appended since this one last saw
  // the file: take its records in, and number the new ones after them.
  std::vector<Entrada> ajenos;
  if (static_cast<std::uint64_t>(antes) != h.largo) {
    auto leidos = leer_ajenos(fd.get(), h.largo, static_cast<std::uint64_t>(antes));
    if (!leidos)
      return std::unexpected(fmt::format("fasco-store: {} cambió desde que lo leí: {}; no agrego la tanda {}", r,
                                         leidos.error(), mostrable(nuevas.front().id)));
    ajenos = std::move(*leidos);
    registros = codificar_todas(nuevas, h.entradas.size() + ajenos.size(), poner);
    if (!registros) return std::unexpected(registros.error());
    if (unicos)
      if (auto no = id_ya_escrito(h, ajenos, nuevas)) return std::unexpected(std::move(*no));
  }

  std::string detalle;
  bool sin_avance = false;
  int err = archivo::escribir_todo(fd.get(), registros->data(), registros->size(), &sin_avance);
  if (sin_avance) detalle = "failed to write whole buffer";
  if (err == 0) err = archivo::sincronizar(fd.get());
  if (err != 0) {
    // Take back whatever part of the records reached the file.
    std::string msg = detalle.empty() ? texto_os(err) : detalle;
    int t;
    do {
      t = ::ftruncate(fd.get(), antes);
    } while (t != 0 && errno == EINTR);
    int err_corte = t != 0 ? errno : archivo::sincronizar(fd.get());
    if (err_corte != 0)
      msg += fmt::format("; tampoco pude deshacer lo escrito a medias: {}", texto_os(err_corte));
    return no_escribi(err, msg);
  }
  for (Entrada& a : ajenos) h.entradas.push_back(std::move(a));
  for (Entrada& e : nuevas) h.entradas.push_back(std::move(e));
  h.largo = static_cast<std::uint64_t>(antes) + registros->size();
  return {};
}

}  // namespace

std::expected<void, std::string> Historial::agregar(std::string id, fasco_core::Tanda tanda) {
  std::vector<Entrada> nuevas;
  nuevas.push_back(Entrada{std::move(id), 0, std::move(tanda)});
  return escribir_al_final(*this, std::move(nuevas));
}

std::expected<void, std::string> Historial::agregar_por_numero(const std::function<void(Entrada&)>& poner,
                                                                fasco_core::Tanda tanda, IdRepetido repetido) {
  std::vector<Entrada> nuevas;
  nuevas.push_back(Entrada{{}, 0, std::move(tanda)});
  return escribir_al_final(*this, std::move(nuevas), &poner, repetido);
}

std::expected<void, std::string> Historial::agregar_lote(std::vector<std::pair<std::string, fasco_core::Tanda>> lote) {
  std::vector<Entrada> nuevas;
  nuevas.reserve(lote.size());
  for (auto& [id, tanda] : lote) nuevas.push_back(Entrada{std::move(id), 0, std::move(tanda)});
  return escribir_al_final(*this, std::move(nuevas));
}

bool Historial::contiene(std::string_view id) const {
  for (const auto& e : entradas)
    if (e.id == id) return true;
  return false;
}

std::map<std::string, std::vector<const Entrada*>> Historial::por_simbolo() const {
  std::map<std::string, std::vector<const Entrada*>> mapa;
  for (const auto& e : entradas)
    for (const auto& s : e.tanda.tocados) mapa[s.ruta + "::" + s.simbolo].push_back(&e);
  return mapa;
}

std::uint64_t Historial::bytes_en_disco() const {
  std::error_code ec;
  auto n = fs::file_size(ruta, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace fasco_store
