/*
 * Turns a family of records into bytes and back, field by field in a fixed order. The encode
 * functions here write no field names, so each decode must read the same fields in the same
 * sequence as its encode; a swapped pair would put values in the wrong fields. serializar runs a
 * record's encode through codec::codificar, while deserializar goes through leer with an error
 * text of its own and, for some records, then checks the version or a length. Two small lookups at
 * the end translate between service class bits and their names.
 */
#include "format/familia.hpp"

#include <bit>

#include "apoyo.hpp"

namespace format::firma {

void encode(codec::Writer& w, const RaizFirmada& r) {
  codec::encode(w, r.numero);
  codec::encode(w, r.raiz);
  codec::encode(w, r.firma);
}

// Fields are decoded straight into v, so a failure part way leaves the earlier ones already
// overwritten.
codec::Status decode(codec::Reader& r, RaizFirmada& v) {
  CODEC_TRY(codec::decode(r, v.numero));
  CODEC_TRY(codec::decode(r, v.raiz));
  return codec::decode(r, v.firma);
}

}  // namespace format::firma

namespace format::tipos {

// Record encoders found by the codec through argument-dependent lookup, so they live in
// the records' own namespace.
void encode(codec::Writer& w, const Canal& c) {
  codec::encode(w, c.version);
  format::encode(w, c.nombre);
  codec::encode(w, c.valor);
  codec::encode(w, c.raices);
}
codec::Status decode(codec::Reader& r, Canal& c) {
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(format::decode(r, c.nombre));
  CODEC_TRY(codec::decode(r, c.valor));
  return codec::decode(r, c.raices);
}

void encode(codec::Writer& w, const Manifiesto& m) {
  codec::encode(w, m.version);
  codec::encode(w, m.entradas);
  codec::encode(w, m.valor_a);
  codec::encode(w, m.valor_b);
  codec::encode(w, m.valor_c);
}
codec::Status decode(codec::Reader& r, Manifiesto& m) {
  CODEC_TRY(codec::decode(r, m.version));
  CODEC_TRY(codec::decode(r, m.entradas));
  CODEC_TRY(codec::decode(r, m.valor_a));
  CODEC_TRY(codec::decode(r, m.valor_b));
  return codec::decode(r, m.valor_c);
}

void encode(codec::Writer& w, const ManifiestoFirmado& m) {
  codec::encode(w, m.valor_a);
  codec::encode(w, m.valor_b);
  codec::encode(w, m.firma);
}
codec::Status decode(codec::Reader& r, ManifiestoFirmado& m) {
  CODEC_TRY(codec::decode(r, m.valor_a));
  CODEC_TRY(codec::decode(r, m.valor_b));
  return codec::decode(r, m.firma);
}

void encode(codec::Writer& w, const SuperBloque& s) {
  codec::encode(w, s.marca);
  codec::encode(w, s.numero_a);
  codec::encode(w, s.numero_b);
  codec::encode(w, s.numero_c);
  codec::encode(w, s.opcional_a);
  codec::encode(w, s.opcional_b);
  codec::encode(w, s.numero_d);
  codec::encode(w, s.numero_e);
  codec::encode(w, s.sello);
}
codec::Status decode(codec::Reader& r, SuperBloque& s) {
  CODEC_TRY(codec::decode(r, s.marca));
  CODEC_TRY(codec::decode(r, s.numero_a));
  CODEC_TRY(codec::decode(r, s.numero_b));
  CODEC_TRY(codec::decode(r, s.numero_c));
  CODEC_TRY(codec::decode(r, s.opcional_a));
  CODEC_TRY(codec::decode(r, s.opcional_b));
  CODEC_TRY(codec::decode(r, s.numero_d));
  CODEC_TRY(codec::decode(r, s.numero_e));
  return codec::decode(r, s.sello);
}

void encode(codec::Writer& w, const Configuracion& c) {
  codec::encode(w, c.version);
  codec::encode(w, c.numero);
  codec::encode(w, c.datos);
}
codec::Status decode(codec::Reader& r, Configuracion& c) {
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.numero));
  return codec::decode(r, c.datos);
}

namespace {

using apoyo::leer;

// Entry i must hold the value 1 << (8 + i), because nombre_de_clase_servicio indexes the table by
// bit position. Reordering rows breaks that lookup, and a new row needs the bit range there
// widened.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 5> kClasesServicio = {{
    {256, "dns"}, {512, "tls-certs"}, {1024, "random"}, {2048, "tz"}, {4096, "syslog"},
}};

}  // namespace

void encode(codec::Writer& w, const EntradaApp& e) {
  format::encode(w, e.texto);
  codec::encode(w, e.valor);
  // The order in this list is the byte order of the six numbers, and the braced list compiles only
  // while they share one type. numero_g stays outside because opcional_a comes before it.
  for (auto n : {e.numero_a, e.numero_b, e.numero_c, e.numero_d, e.numero_e, e.numero_f}) codec::encode(w, n);
  codec::encode(w, e.opcional_a);
  codec::encode(w, e.numero_g);
  codec::encode(w, e.opcional_b);
}

codec::Status decode(codec::Reader& r, EntradaApp& e) {
  CODEC_TRY(format::decode(r, e.texto));
  CODEC_TRY(codec::decode(r, e.valor));
  // Pointers are needed here: a list of the values would hold copies, and the decoded numbers
  // would never reach e.
  for (auto* n : {&e.numero_a, &e.numero_b, &e.numero_c, &e.numero_d, &e.numero_e, &e.numero_f})
    CODEC_TRY(codec::decode(r, *n));
  CODEC_TRY(codec::decode(r, e.opcional_a));
  CODEC_TRY(codec::decode(r, e.numero_g));
  return codec::decode(r, e.opcional_b);
}

std::expected<codec::Bytes, Error> Canal::serializar() const {
  // A name of exactly the limit passes. deserializar applies the same test, so a name too long to
  // be read back is refused before any bytes are made.
  if (nombre.size() > kCanalNombreTope) return std::unexpected(Error("canal :: nombre demasiado largo"));
  return codec::codificar(*this);
}

std::expected<Canal, Error> Canal::deserializar(codec::ByteView bytes) {
  auto c = leer<Canal>(bytes, "canal :: deserializacion fallida");
  if (!c) return c;
  if (c->version != 1) return std::unexpected(Error("canal :: version de format desconocida"));
  if (c->nombre.size() > kCanalNombreTope) return std::unexpected(Error("canal :: nombre excede el techo"));
  return c;
}

std::expected<codec::Bytes, Error> Manifiesto::serializar() const { return codec::codificar(*this); }

std::expected<Manifiesto, Error> Manifiesto::deserializar(codec::ByteView bytes) {
  auto m = leer<Manifiesto>(bytes, "manifiesto :: deserializacion fallida");
  // The m && guard lets a failed read fall through to the return with leer's error; only a decoded
  // record has its version compared with 7.
  if (m && m->version != 7) return std::unexpected(Error("manifiesto :: version de format desconocida"));
  return m;
}

std::expected<codec::Bytes, Error> ManifiestoFirmado::serializar() const { return codec::codificar(*this); }

std::expected<ManifiestoFirmado, Error> ManifiestoFirmado::deserializar(codec::ByteView bytes) {
  return leer<ManifiestoFirmado>(bytes, "manifiesto_firmado :: deserializacion fallida");
}

std::expected<codec::Bytes, Error> SuperBloque::serializar() const { return codec::codificar(*this); }

std::expected<SuperBloque, Error> SuperBloque::deserializar(codec::ByteView bytes) {
  return leer<SuperBloque>(bytes, "superbloque :: deserializacion fallida");
}

std::expected<codec::Bytes, Error> Configuracion::serializar() const { return codec::codificar(*this); }

std::expected<Configuracion, Error> Configuracion::deserializar(codec::ByteView bytes) {
  auto c = leer<Configuracion>(bytes, "configuracion :: deserializacion fallida");
  if (c && c->version != 1) return std::unexpected(Error("configuracion :: version de format desconocida"));
  return c;
}

// Accepts exactly one set bit, and only from bits 8 to 12. For 1024 the lowest set bit is 10, so
// index 2 gives "random"; 0 and 768 (two bits) fail the popcount test.
std::optional<std::string_view> nombre_de_clase_servicio(std::uint32_t conjunto) {
  if (std::popcount(conjunto) != 1) return std::nullopt;
  int bit = std::countr_zero(conjunto);
  // Keeps the index within 0 to 4: 128 is bit 7 and 8192 is bit 13, and both would fall outside
  // the table.
  if (bit < 8 || bit > 12) return std::nullopt;
  return kClasesServicio[static_cast<std::size_t>(bit - 8)].second;
}

std::optional<std::uint32_t> clase_servicio_desde_nombre(std::string_view nombre) {
  for (const auto& [valor, n] : kClasesServicio)
    if (n == nombre) return valor;
  return std::nullopt;
}

}  // namespace format::tipos
