/*
 * Fixed-order byte forms for four records that carry signatures or lists of revocations, with
 * wrappers that turn three of them into whole buffers and back. Each decode mirrors its encode
 * field for field, so a new field has to go into both at the same position.
 */
#include "format/firmas.hpp"

#include "apoyo.hpp"

namespace format::firma {

void encode(codec::Writer& w, const CuadernoFirmado& c) {
  codec::encode(w, c.valor_a);
  codec::encode(w, c.valor_b);
  codec::encode(w, c.firma);
}
codec::Status decode(codec::Reader& r, CuadernoFirmado& c) {
  CODEC_TRY(codec::decode(r, c.valor_a));
  CODEC_TRY(codec::decode(r, c.valor_b));
  return codec::decode(r, c.firma);
}

void encode(codec::Writer& w, const RevocacionFirmada& r) {
  codec::encode(w, r.clave);
  // motivo is written as a single byte, while the decode reads it by its declared type, so that
  // type has to stay one byte wide.
  w.u8(r.motivo);
  codec::encode(w, r.desde);
  codec::encode(w, r.hasta);
  codec::encode(w, r.firmas);
}
codec::Status decode(codec::Reader& r, RevocacionFirmada& v) {
  CODEC_TRY(codec::decode(r, v.clave));
  CODEC_TRY(codec::decode(r, v.motivo));
  CODEC_TRY(codec::decode(r, v.desde));
  CODEC_TRY(codec::decode(r, v.hasta));
  return codec::decode(r, v.firmas);
}

void encode(codec::Writer& w, const OverlayRevocacion& o) {
  codec::encode(w, o.version);
  codec::encode(w, o.revocaciones);
}
// version is read first but judged only in deserializar, so this function accepts any value and
// the list is decoded before a wrong version is reported.
codec::Status decode(codec::Reader& r, OverlayRevocacion& o) {
  CODEC_TRY(codec::decode(r, o.version));
  return codec::decode(r, o.revocaciones);
}

void encode(codec::Writer& w, const ConcesionCapacidad& c) {
  codec::encode(w, c.valor_a);
  codec::encode(w, c.capacidad);
  codec::encode(w, c.valor_b);
  codec::encode(w, c.firma);
}
codec::Status decode(codec::Reader& r, ConcesionCapacidad& c) {
  CODEC_TRY(codec::decode(r, c.valor_a));
  CODEC_TRY(codec::decode(r, c.capacidad));
  CODEC_TRY(codec::decode(r, c.valor_b));
  return codec::decode(r, c.firma);
}

using apoyo::leer;

std::expected<codec::Bytes, std::string_view> CuadernoFirmado::serializar() const { return codec::codificar(*this); }
std::expected<CuadernoFirmado, std::string_view> CuadernoFirmado::deserializar(codec::ByteView bytes) {
  return leer<CuadernoFirmado>(bytes, "cuaderno_firmado :: deserializacion fallida");
}

std::expected<codec::Bytes, std::string_view> OverlayRevocacion::serializar() const {
  return codec::codificar(*this);
}
std::expected<OverlayRevocacion, std::string_view> OverlayRevocacion::deserializar(codec::ByteView bytes) {
  auto o = leer<OverlayRevocacion>(bytes, "overlay_revocacion :: deserializacion fallida");
  // A failed leer skips this test and keeps its own error. The message is a view onto a string
  // literal, so it owns nothing and stays valid after the return.
  if (o && o->version != 1) return std::unexpected(std::string_view("overlay_revocacion :: version de format desconocida"));
  return o;
}

std::expected<codec::Bytes, std::string_view> ConcesionCapacidad::serializar() const {
  return codec::codificar(*this);
}
std::expected<ConcesionCapacidad, std::string_view> ConcesionCapacidad::deserializar(codec::ByteView bytes) {
  return leer<ConcesionCapacidad>(bytes, "concesion_capacidad :: deserializacion fallida");
}

}  // namespace format::firma
