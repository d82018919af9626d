// Reading "tandas.log": the longest prefix of well-formed records, and what to do with
// whatever follows it. Only a tail that an interrupted append can leave is cut:
//   - the file ends inside a record's length or body, and the body bytes present are the
//     start of an encoded entry (a body that holds a whole entry is damage);
//   - a bad record is followed by nothing but zero bytes (or by nothing at all);
// and in both cases only when no chain of well-formed records starting after the last
// good record's start runs to the end of the file: such a chain means intact records
// behind damage (a length field hit by a flipped bit looks like a tear otherwise).
// Anything else is damage: the file is left exactly as it was. The cut bytes are first
// copied to a sibling file, so a cut never loses data; a cut that cannot be made leaves
// the file alone and the good records are still returned.
// Section index: Lector (8 KiB buffered reads bounded by the file size), clasificar cola,
// re-synchronisation, the cut, Historial::abrir, truncar, nota_de_lectura.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "archivo.hpp"
#include "fasco_store/historial.hpp"

namespace fasco_store {

void encode(codec::Writer& w, const Entrada& e) {
  codec::encode(w, e.id);
  codec::encode(w, e.numero);
  fasco_core::encode(w, e.tanda);
}

codec::Status decode(codec::Reader& r, Entrada& e) {
  CODEC_TRY(codec::decode(r, e.id));
  CODEC_TRY(codec::decode(r, e.numero));
  return fasco_core::decode(r, e.tanda);
}

std::expected<Entrada, codec::Error> decodificar_entrada(codec::ByteView cuerpo) {
  return codec::decodificar<Entrada>(cuerpo);
}

namespace {

using archivo::texto_os;

// Sequential reads through one 8 KiB buffer, never past `tope` bytes (the size the file
// had when the reading began): appends made meanwhile are not read, and neither is the
// endless content of a file that is not what its size says.
class Lector {
 public:
  Lector(int fd, std::uint64_t tope) : fd_(fd), tope_(tope) {}

  // Appends up to `n` bytes to `out`; fewer only at the end. Error: errno.
  std::expected<std::size_t, int> leer(codec::Bytes& out, std::size_t n) {
    std::size_t hechos = 0;
    while (hechos < n) {
      if (ini_ == fin_) {
        auto r = llenar();
        if (!r) return std::unexpected(r.error());
        if (*r == 0) break;
      }
      std::size_t k = std::min(n - hechos, fin_ - ini_);
      out.insert(out.end(), buf_.begin() + static_cast<std::ptrdiff_t>(ini_),
                 buf_.begin() + static_cast<std::ptrdiff_t>(ini_ + k));
      ini_ += k;
      hechos += k;
    }
    pos_ += hechos;
    return hechos;
  }

  // Reads to the end; true when every byte read is zero.
  std::expected<bool, int> resto_en_ceros() {
    bool ceros = true;
    for (;;) {
      if (ini_ == fin_) {
        auto r = llenar();
        if (!r) return std::unexpected(r.error());
        if (*r == 0) return ceros;
      }
      ceros = ceros && std::all_of(buf_.begin() + static_cast<std::ptrdiff_t>(ini_),
                                   buf_.begin() + static_cast<std::ptrdiff_t>(fin_),
                                   [](std::uint8_t b) { return b == 0; });
      pos_ += fin_ - ini_;
      ini_ = fin_;
    }
  }

  std::uint64_t posicion() const { return pos_; }

 private:
  std::expected<std::size_t, int> llenar() {
    std::uint64_t queda = tope_ - leidos_;
    std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), queda));
    ini_ = fin_ = 0;
    if (pedir == 0) return 0;
    for (;;) {
      ssize_t r = ::read(fd_, buf_.data(), pedir);
      if (r >= 0) {
        fin_ = static_cast<std::size_t>(r);
        leidos_ += fin_;
        return fin_;
      }
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  int fd_;
  std::uint64_t tope_;
  std::uint64_t leidos_ = 0;
  std::array<std::uint8_t, 8192> buf_{};
  std::size_t ini_ = 0, fin_ = 0;
  std::uint64_t pos_ = 0;
};

bool todo_ceros(codec::ByteView b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// True when `parcial` (a body cut short by the end of the file) can be what an append
// left before it was interrupted: the start of an encoded entry, possibly followed by the
// zero fill a crash can leave. Bytes that hold a whole entry with non-zero data after it,
// or exactly a whole entry, are a record whose length is wrong: damage.
bool es_comienzo_de_entrada(const codec::Bytes& parcial) {
  codec::Reader r(parcial);
  Entrada e;
  if (decode(r, e)) {
    std::size_t usados = parcial.size() - r.remaining();
    return r.remaining() > 0 && todo_ceros(codec::ByteView(parcial).subspan(usados));
  }
  auto fin = std::find_if(parcial.rbegin(), parcial.rend(), [](std::uint8_t b) { return b != 0; });
  codec::ByteView datos(parcial.data(), static_cast<std::size_t>(parcial.rend() - fin));
  auto d = decodificar_entrada(datos);
  return !d && d.error() == codec::Error::UnexpectedEnd;
}

std::uint32_t le32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// ---- re-synchronisation ----

// The first offset of `zona` from which well-formed records follow one another exactly to
// its end, if any. Worked backwards: a record can start at k when its length is valid,
// its body decodes, and the next one starts at the end of `zona` or at a valid offset;
// so a body is decoded only where the chain behind it already holds.
std::optional<std::size_t> cadena_hasta_el_final(codec::ByteView zona) {
  const std::size_t n = zona.size();
  std::vector<bool> valido(n + 1, false);
  valido[n] = true;
  std::optional<std::size_t> primero;
  for (std::size_t k = n; k-- > 0;) {
    if (n - k < 4) continue;
    std::uint32_t l = le32(zona.data() + k);
    if (l == 0 || l > TOPE_CUERPO || l > n - k - 4 || !valido[k + 4 + l]) continue;
    if (!decodificar_entrada(zona.subspan(k + 4, l))) continue;
    valido[k] = true;
    primero = k;
  }
  return primero;
}

// ---- the cut ----

// flock `op` without blocking, retried for up to `espera`. Returns 0 or errno
// (EWOULDBLOCK when another holder kept it all that time).
int bloquear_con_espera(int fd, int op, std::chrono::milliseconds espera) {
  const auto limite = std::chrono::steady_clock::now() + espera;
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (std::chrono::steady_clock::now() >= limite) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Writes `datos` to a new sibling "{file}.recorte-{unix seconds}" (".{n}" added while the
// name is taken), syncs it and its directory. The path, or a reason.
std::expected<std::filesystem::path, std::string> copiar_recorte(const std::filesystem::path& ruta,
                                                                 codec::ByteView datos) {
  const auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = ruta.string() + ".recorte-" + std::to_string(segundos);
  std::filesystem::path copia;
  archivo::Fd fd;
  for (int n = 0; !fd.ok(); ++n) {
    copia = n == 0 ? base : base + "." + std::to_string(n);
    fd = archivo::Fd(::open(copia.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.ok() && (errno != EEXIST || n == 99))
      return std::unexpected(fmt::format("no pude crear {}: {}", copia.string(), texto_os(errno)));
  }
  int err = archivo::escribir_todo(fd.get(), datos.data(), datos.size());
  if (err == 0) err = archivo::sincronizar(fd.get());
  if (err == 0) {
    std::filesystem::path dir = ruta.parent_path();
    archivo::Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    err = d.ok() ? archivo::sincronizar(d.get()) : errno;
  }
  if (err != 0) {
    ::unlink(copia.c_str());
    return std::unexpected(fmt::format("no pude escribir {}: {}", copia.string(), texto_os(err)));
  }
  return copia;
}

// Cuts the file open as `fd` back to `buenos` bytes, the cut bytes `cola` copied aside
// first. Only under the exclusive lock and only while the file still has the size that
// was read (an append that landed meanwhile is not cut). The copy's path, or why the
// file was left as it was.
std::expected<std::filesystem::path, std::string> cortar_cola(const std::filesystem::path& ruta, int fd,
                                                              std::uint64_t buenos, std::uint64_t largo,
                                                              codec::ByteView cola,
                                                              std::chrono::milliseconds espera) {
  if (int err = bloquear_con_espera(fd, LOCK_EX, espera))
    return std::unexpected(err == EWOULDBLOCK ? std::string("otro proceso lo tiene bloqueado")
                                              : fmt::format("no pude bloquearlo: {}", texto_os(err)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("no pude leerlo: {}", texto_os(errno)));
  if (static_cast<std::uint64_t>(st.st_size) != largo)
    return std::unexpected(std::string("cambió mientras lo leía"));
  archivo::Fd w(::open(ruta.c_str(), O_WRONLY | O_CLOEXEC));
  if (!w.ok()) return std::unexpected(fmt::format("no pude abrirlo para escribir: {}", texto_os(errno)));
  auto copia = copiar_recorte(ruta, cola);
  if (!copia) return copia;
  int r;
  do {
    r = ::ftruncate(w.get(), static_cast<off_t>(buenos));
  } while (r != 0 && errno == EINTR);
  int err = r != 0 ? errno : archivo::sincronizar(w.get());
  if (err != 0) {
    ::unlink(copia->c_str());  // nothing was cut: no copy to keep
    return std::unexpected(fmt::format("no pude truncarlo: {}", texto_os(err)));
  }
  return copia;
}

}  // namespace

std::expected<Historial, std::string> Historial::abrir(const std::filesystem::path& ruta,
                                                       std::chrono::milliseconds espera) {
  Historial h;
  h.ruta = ruta;
  // Non-blocking: a FIFO in the file's place must not hang the open.
  archivo::Fd fd(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return h;
    return std::unexpected(fmt::format("fasco-store: no pude abrir {}: {}", ruta.string(), texto_os(errno)));
  }
  auto error_de_lectura = [&](const std::string& por_que) {
    return std::unexpected(fmt::format("fasco-store: no pude leer {}: {}", ruta.string(), por_que));
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error_de_lectura(texto_os(errno));
  if (S_ISDIR(st.st_mode)) return error_de_lectura(texto_os(EISDIR));
  if (!S_ISREG(st.st_mode)) return error_de_lectura("no es un archivo regular");
  // A shared lock waits out an append in progress; a holder that keeps the file locked
  // longer than `espera` does not stop the reading, which then goes on without it.
  const bool cerrojo = bloquear_con_espera(fd.get(), LOCK_SH, espera) == 0;
  if (::fstat(fd.get(), &st) != 0) return error_de_lectura(texto_os(errno));
  const std::uint64_t largo = static_cast<std::uint64_t>(st.st_size);

  Lector lector(fd.get(), largo);
  std::uint64_t buenos = 0;         // bytes of well-formed records
  std::uint64_t inicio_ultimo = 0;  // where the last good record starts
  bool cola_rota = false;           // what follows looks like a torn append
  std::string motivo;               // what was wrong where the reading stopped
  codec::Bytes buf;
  for (;;) {
    buf.clear();
    auto n = lector.leer(buf, 4);
    if (!n) return error_de_lectura(texto_os(n.error()));
    if (*n == 0) break;  // clean end
    if (*n < 4) {        // torn inside the length
      cola_rota = true;
      motivo = "el archivo termina dentro de una longitud";
      break;
    }
    std::uint32_t l = le32(buf.data());
    if (l == 0 || l > TOPE_CUERPO) {
      motivo = fmt::format("longitud {} fuera de 1..{}", l, TOPE_CUERPO);
      auto ceros = lector.resto_en_ceros();
      if (!ceros) return error_de_lectura(texto_os(ceros.error()));
      cola_rota = *ceros;  // a bad last record with nothing but zero fill behind it
      break;
    }
    buf.clear();
    // Grown while reading, so a wild length near the end of a small file costs nothing.
    buf.reserve(std::min<std::uint64_t>(l, largo - std::min(largo, lector.posicion())));
    auto m = lector.leer(buf, l);
    if (!m) return error_de_lectura(texto_os(m.error()));
    if (*m < l) {
      motivo = fmt::format("longitud {} pasa del final del archivo", l);
      cola_rota = es_comienzo_de_entrada(buf);
      break;
    }
    auto e = decodificar_entrada(buf);
    if (!e) {
      motivo = fmt::format("el cuerpo no decodifica: {}", codec::texto(e.error()));
      auto ceros = lector.resto_en_ceros();
      if (!ceros) return error_de_lectura(texto_os(ceros.error()));
      cola_rota = *ceros;
      break;
    }
    h.entradas.push_back(std::move(*e));
    inicio_ultimo = buenos;
    buenos += 4 + static_cast<std::uint64_t>(l);
  }
  h.largo = buenos;
  if (buenos >= largo) return h;

  // Everything from just after the last good record's start: a chain found in there is
  // intact records the tail must not take with it.
  const std::uint64_t desde = h.entradas.empty() ? 0 : inicio_ultimo + 1;
  codec::Bytes zona;
  if (cola_rota) {
    auto z = archivo::leer_en(fd.get(), desde, largo - desde);
    if (!z) return error_de_lectura(texto_os(z.error()));
    zona = std::move(*z);
    if (auto k = cadena_hasta_el_final(zona)) {
      cola_rota = false;
      motivo += fmt::format("; registros enteros desde el byte {} hasta el final", desde + *k);
    }
  }
  if (!cola_rota) {
    h.averia = Averia{buenos, largo - buenos, std::move(motivo)};
    return h;
  }
  codec::ByteView cola = codec::ByteView(zona).subspan(static_cast<std::size_t>(buenos - desde));
  // When the reading went on without the lock, its holder is not waited for a second time.
  auto copia = cortar_cola(ruta, fd.get(), buenos, largo, cola, cerrojo ? espera : std::chrono::milliseconds(0));
  if (!copia) {
    h.sin_cortar = ColaSinCortar{buenos, largo - buenos, std::move(copia.error())};
    return h;
  }
  h.recortados = largo - buenos;
  h.copia_recorte = std::move(*copia);
  return h;
}

std::expected<void, std::string> truncar(const std::filesystem::path& ruta, std::uint64_t largo) {
  auto fallo = [&](int err) {
    return std::unexpected(fmt::format("fasco-store: no pude truncar {}: {}", ruta.string(), texto_os(err)));
  };
  archivo::Fd fd(::open(ruta.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) return fallo(errno);
  int r;
  do {
    r = ::ftruncate(fd.get(), static_cast<off_t>(largo));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fallo(errno);
  if (int err = archivo::sincronizar(fd.get())) return fallo(err);
  return {};
}

std::string nota_de_lectura(const Historial& h) {
  return nota_de_lectura(h, [](const std::filesystem::path& p) { return p.string(); });
}

std::string nota_de_lectura(const Historial& h, const std::function<std::string(const std::filesystem::path&)>& ruta) {
  if (h.averia)
    return fmt::format(" — registro dañado en el byte {} ({}): {} bytes sin leer, el archivo queda intacto",
                       h.averia->posicion, h.averia->motivo, h.averia->bytes);
  if (h.sin_cortar)
    return fmt::format(" — {} bytes de una escritura cortada en el byte {} que no pude recortar ({}); el archivo "
                       "queda intacto",
                       h.sin_cortar->bytes, h.sin_cortar->posicion, h.sin_cortar->motivo);
  if (h.recortados > 0)
    return fmt::format(" — {} bytes de una escritura cortada, ya recortados (copia en {})", h.recortados,
                       ruta(h.copia_recorte));
  return {};
}

}  // namespace fasco_store
