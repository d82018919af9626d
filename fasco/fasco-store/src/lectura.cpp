// Reading "tandas.log": the longest prefix of well-formed records, and what to do with
// whatever follows it. Only a tail that an interrupted append can leave is cut:
//   - the file ends inside a record's length or body, and the body bytes present (less
//     any zero fill at the end) are the start of an encoded entry;
//   - a bad record is followed by nothing but zero bytes (or by nothing at all).
// Anything else is damage with data behind it: the file is left exactly as it was.
// Section index: Lector (8 KiB buffered reads), clasificar cola, Historial::abrir, truncar.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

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

// Sequential reads through one 8 KiB buffer.
class Lector {
 public:
  explicit Lector(int fd) : fd_(fd) {}

  // Appends up to `n` bytes to `out`; fewer only at the end of the file. Error: errno.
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

  // Reads to the end of the file; true when every byte read is zero.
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
    for (;;) {
      ssize_t r = ::read(fd_, buf_.data(), buf_.size());
      if (r >= 0) {
        ini_ = 0;
        fin_ = static_cast<std::size_t>(r);
        return fin_;
      }
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  int fd_;
  std::array<std::uint8_t, 8192> buf_{};
  std::size_t ini_ = 0, fin_ = 0;
  std::uint64_t pos_ = 0;
};

// True when `parcial` (a body cut short by the end of the file) can be what an append
// left before it was interrupted: its bytes, less any zero fill at the end, are the start
// of an encoded entry. A length field damaged in the middle of the file usually reaches
// past the end too, but then the bytes behind it are whole records, which do not read
// as the start of one entry that runs out of input.
bool es_comienzo_de_entrada(const codec::Bytes& parcial) {
  auto fin = std::find_if(parcial.rbegin(), parcial.rend(), [](std::uint8_t b) { return b != 0; });
  codec::ByteView datos(parcial.data(), static_cast<std::size_t>(parcial.rend() - fin));
  auto e = decodificar_entrada(datos);
  return !e && e.error() == codec::Error::UnexpectedEnd;
}

std::uint32_t le32(const codec::Bytes& b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

std::expected<Historial, std::string> Historial::abrir(const std::filesystem::path& ruta) {
  Historial h;
  h.ruta = ruta;
  archivo::Fd fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return h;
    return std::unexpected(fmt::format("fasco-store: no pude abrir {}: {}", ruta.string(), texto_os(errno)));
  }
  // Held until return: no append can land between the length check and the cut.
  if (int err = archivo::bloquear(fd.get()))
    return std::unexpected(fmt::format("fasco-store: no pude bloquear {}: {}", ruta.string(), texto_os(err)));
  struct stat st {};
  std::uint64_t largo = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  auto error_de_lectura = [&](int err) {
    return std::unexpected(fmt::format("fasco-store: no pude leer {}: {}", ruta.string(), texto_os(err)));
  };

  Lector lector(fd.get());
  std::uint64_t buenos = 0;  // bytes of well-formed records
  bool cortar = false;
  std::string motivo;        // set when a bad record stopped the reading
  codec::Bytes buf;
  for (;;) {
    buf.clear();
    auto n = lector.leer(buf, 4);
    if (!n) return error_de_lectura(n.error());
    if (*n == 0) break;  // clean end
    if (*n < 4) {        // torn inside the length
      cortar = true;
      break;
    }
    std::uint32_t l = le32(buf);
    if (l == 0 || l > TOPE_CUERPO) {
      motivo = fmt::format("longitud {} fuera de 1..{}", l, TOPE_CUERPO);
      break;
    }
    buf.clear();
    // Grown while reading, so a wild length near the end of a small file costs nothing.
    buf.reserve(std::min<std::uint64_t>(l, largo > lector.posicion() ? largo - lector.posicion() : 0));
    auto m = lector.leer(buf, l);
    if (!m) return error_de_lectura(m.error());
    if (*m < l) {
      if (es_comienzo_de_entrada(buf)) {
        cortar = true;
        break;
      }
      // The bytes it swallowed are the data that must not be lost.
      h.averia = Averia{buenos, std::max(largo, lector.posicion()) - buenos,
                        fmt::format("longitud {} pasa del final del archivo", l)};
      return h;
    }
    auto e = decodificar_entrada(buf);
    if (!e) {
      motivo = fmt::format("el cuerpo no decodifica: {}", codec::texto(e.error()));
      break;
    }
    h.entradas.push_back(std::move(*e));
    buenos += 4 + static_cast<std::uint64_t>(l);
  }

  if (!motivo.empty()) {
    auto ceros = lector.resto_en_ceros();
    if (!ceros) return error_de_lectura(ceros.error());
    if (*ceros) {
      cortar = true;  // a bad last record with nothing but zero fill behind it
    } else {
      std::uint64_t fin = std::max(largo, lector.posicion());
      h.averia = Averia{buenos, fin - buenos, std::move(motivo)};
      return h;
    }
  }
  if (cortar && largo > buenos) {
    if (auto t = truncar(ruta, buenos); !t) return std::unexpected(t.error());
    h.recortados = largo - buenos;
  }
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
  if (h.averia)
    return fmt::format(" — registro dañado en el byte {} ({}): {} bytes sin leer, el archivo queda intacto",
                       h.averia->posicion, h.averia->motivo, h.averia->bytes);
  if (h.recortados > 0) return fmt::format(" — {} bytes de una escritura cortada, ya recortados", h.recortados);
  return {};
}

}  // namespace fasco_store
