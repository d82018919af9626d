/*
 * Builds and parses byte layouts for a bridge protocol: two fixed headers, long messages split
 * into numbered frames, requests, responses and padded records. trocear_puente cuts a message and
 * puts a header on each frame; ArmadorPuente::absorber takes frames one at a time, strictly in
 * order, and appends their payloads to the caller's buffer. Numbers in headers, requests and
 * responses are big-endian, but the record length is little-endian. The request and response
 * parsers return views into their input, so that input must outlive the result.
 */
#include "format/puente.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace format::cable {
namespace {

// Writes the low n bytes of v, most significant first: v = 300 with n = 2 gives 0x01, 0x2C. Higher
// bytes are dropped, so callers must check the range.
void be(std::uint8_t* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}
std::uint64_t de_be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
std::string_view como_texto(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
void copiar(std::uint8_t* out, std::string_view s) {
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
}

}  // namespace

std::optional<std::size_t> escribir_cabecera_cable(std::span<std::uint8_t> buf, std::uint8_t tipo,
                                                   std::uint64_t valor) {
  if (buf.size() < kCabeceraCable) return std::nullopt;
  buf[0] = 'A';
  buf[1] = 'S';
  buf[2] = 0;
  buf[3] = tipo;
  be(buf.data() + 4, valor, 8);
  return kCabeceraCable;
}

std::optional<std::size_t> escribir_cabecera_puente(std::span<std::uint8_t> buf, std::uint8_t tipo, std::uint64_t id,
                                                    std::uint16_t indice, std::uint16_t total) {
  if (buf.size() < kCabeceraPuente) return std::nullopt;
  buf[0] = 'P';
  buf[1] = 'R';
  buf[2] = 0;
  buf[3] = tipo;
  be(buf.data() + 4, id, 8);
  be(buf.data() + 12, indice, 2);
  be(buf.data() + 14, total, 2);
  return kCabeceraPuente;
}

std::optional<std::vector<codec::Bytes>> trocear_puente(std::uint8_t tipo, std::uint64_t id,
                                                        std::span<const std::uint8_t> mensaje) {
  std::size_t total = (mensaje.size() + kCargaPorMarco - 1) / kCargaPorMarco;
  if (total > kMarcosMax) return std::nullopt;
  // An empty message still yields one frame, header only, since absorber rejects a count of 0.
  total = std::max<std::size_t>(total, 1);
  std::vector<codec::Bytes> marcos;
  marcos.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    std::size_t ini = kCargaPorMarco * i;
    std::size_t fin = std::min(ini + kCargaPorMarco, mensaje.size());
    codec::Bytes m(kCabeceraPuente + (fin - ini));
    escribir_cabecera_puente(m, tipo, id, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(total));
    std::copy(mensaje.begin() + static_cast<std::ptrdiff_t>(ini), mensaje.begin() + static_cast<std::ptrdiff_t>(fin),
              m.begin() + kCabeceraPuente);
    marcos.push_back(std::move(m));
  }
  return marcos;
}

Absorcion ArmadorPuente::absorber(std::span<const std::uint8_t> f, std::span<std::uint8_t> destino) {
  using T = Absorcion::Tipo;
  if (f.size() < kCabeceraPuente || f[0] != 'P' || f[1] != 'R') return {T::Rechazada};
  // Joins the zero byte and the type byte into one number, so a nonzero byte 2 pushes it past 3
  // and the frame is rejected. That rejection leaves an assembly in progress untouched.
  auto clase = static_cast<std::uint16_t>(de_be(f.data() + 2, 2));
  if (clase < 1 || clase > 3) return {T::Rechazada};
  std::uint64_t mid = de_be(f.data() + 4, 8);
  auto indice = static_cast<std::uint16_t>(de_be(f.data() + 12, 2));
  auto cuenta = static_cast<std::uint16_t>(de_be(f.data() + 14, 2));
  // Unlike the rejections above, a bad count also drops the message being assembled.
  if (cuenta < 1 || cuenta > kMarcosMax) {
    activo = false;
    return {T::Rechazada};
  }
  // Index 0 starts afresh and discards an unfinished message; later frames must repeat its id,
  // type and count and arrive with no gap or repeat.
  if (indice == 0) {
    activo = true;
    tipo = clase;
    id = mid;
    total = cuenta;
    siguiente = 0;
    escritos = 0;
  } else {
    if (!activo) return {T::Rechazada};
    if (mid != id || clase != tipo || indice != siguiente || cuenta != total) {
      activo = false;
      return {T::Rechazada};
    }
  }
  std::size_t carga = f.size() - kCabeceraPuente;
  // Testing escritos first keeps the subtraction from wrapping around.
  if (escritos > destino.size() || carga > destino.size() - escritos) {  // a caller may shrink the buffer
    activo = false;
    return {T::Desborde};
  }
  // Payloads are appended at escritos, so the caller must keep the bytes already in destino intact
  // between calls until Completa.
  std::copy(f.begin() + kCabeceraPuente, f.end(), destino.begin() + static_cast<std::ptrdiff_t>(escritos));
  escritos += carga;
  ++siguiente;
  if (siguiente == total) {
    activo = false;
    return {T::Completa, tipo, id, escritos};
  }
  return {T::Parcial};
}

// Layout: type (1 to 5), length and first text, length and second text, then the body. With l1 = 3
// and l2 = 2 the second length sits at offset 6, its text at 8 and the body at 10.
std::optional<SolicitudPuente> leer_solicitud_puente(std::span<const std::uint8_t> b) {
  if (b.size() < 5 || b[0] < 1 || b[0] > 5) return std::nullopt;
  std::size_t l1 = de_be(b.data() + 1, 2);
  // The 5 covers the type and both lengths, so this also guarantees that the second length can be
  // read below.
  if (b.size() < l1 + 5) return std::nullopt;
  std::string_view t1 = como_texto(b.subspan(3, l1));
  if (!codec::utf8_valido(t1)) return std::nullopt;
  std::size_t l2 = de_be(b.data() + 3 + l1, 2);
  if (b.size() < l1 + l2 + 5) return std::nullopt;
  std::string_view t2 = como_texto(b.subspan(5 + l1, l2));
  if (!codec::utf8_valido(t2)) return std::nullopt;
  return SolicitudPuente{b[0], t1, t2, b.subspan(5 + l1 + l2)};
}

std::optional<std::size_t> escribir_solicitud_puente(std::span<std::uint8_t> buf, const SolicitudPuente& s) {
  constexpr std::size_t kTope = std::numeric_limits<std::uint16_t>::max();
  std::size_t l1 = s.primer_texto.size(), l2 = s.segundo_texto.size();
  if (l1 > kTope || l2 > kTope) return std::nullopt;
  if (!codec::utf8_valido(s.primer_texto) || !codec::utf8_valido(s.segundo_texto)) return std::nullopt;
  std::size_t n = l1 + l2 + 5 + s.cuerpo.size();
  if (buf.size() < n) return std::nullopt;
  buf[0] = s.tipo;
  be(buf.data() + 1, l1, 2);
  copiar(buf.data() + 3, s.primer_texto);
  be(buf.data() + 3 + l1, l2, 2);
  copiar(buf.data() + 5 + l1, s.segundo_texto);
  std::copy(s.cuerpo.begin(), s.cuerpo.end(), buf.begin() + static_cast<std::ptrdiff_t>(5 + l1 + l2));
  return n;
}

// Two bytes of estado, two of length, the text, then the body: a 5-byte text puts the body at
// offset 9.
std::optional<RespuestaPuente> leer_respuesta_puente(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  std::size_t l = de_be(b.data() + 2, 2);
  if (b.size() < l + 4) return std::nullopt;
  std::string_view t = como_texto(b.subspan(4, l));
  if (!codec::utf8_valido(t)) return std::nullopt;
  return RespuestaPuente{static_cast<std::uint16_t>(de_be(b.data(), 2)), t, b.subspan(4 + l)};
}

std::optional<std::size_t> escribir_respuesta_puente(std::span<std::uint8_t> buf, const RespuestaPuente& r) {
  std::size_t l = r.texto.size();
  if (l > std::numeric_limits<std::uint16_t>::max() || !codec::utf8_valido(r.texto)) return std::nullopt;
  std::size_t n = l + 4 + r.cuerpo.size();
  if (buf.size() < n) return std::nullopt;
  be(buf.data(), r.estado, 2);
  be(buf.data() + 2, l, 2);
  copiar(buf.data() + 4, r.texto);
  std::copy(r.cuerpo.begin(), r.cuerpo.end(), buf.begin() + static_cast<std::ptrdiff_t>(4 + l));
  return n;
}

std::optional<codec::Bytes> componer_registro(std::span<const std::uint8_t> carga) {
  if (carga.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::size_t n = 4 + carga.size();
  // Rounds length prefix plus payload up to whole blocks; the rest stays zero, and the prefix
  // tells a reader where the payload ends.
  std::size_t total = (n + kBloqueRegistro - 1) / kBloqueRegistro * kBloqueRegistro;
  codec::Bytes r(total, 0);
  // Least significant byte first: a size of 300 is stored as 0x2C, 0x01, 0, 0.
  for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(carga.size() >> (8 * i));
  std::copy(carga.begin(), carga.end(), r.begin() + 4);
  return r;
}

}  // namespace format::cable
