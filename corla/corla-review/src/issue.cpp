/*
 * Implements the signed issue: its canonical bytes feed both the signature check and the id, while
 * a separate codec layout with the signature last carries it through `serializar` and
 * `deserializar`.
 */
#include "corla_review/issue.hpp"

#include "corla_review/canonico.hpp"
#include "format/cable.hpp"

namespace corla_review::issue {

std::vector<std::uint8_t> ContenidoIssue::bytes_canonicos() const {
  return canonico::Escritor("corla-issue").u32(version).raw(autor).texto(titulo).u64(marca_tiempo).take();
}

bool IssueFirmado::verificar() const {
  return canonico::firma_valida(contenido.autor, contenido.bytes_canonicos(), firma);
}

std::array<std::uint8_t, 32> IssueFirmado::id() const { return format::cable::hash(contenido.bytes_canonicos()); }

void encode(codec::Writer& w, const IssueFirmado& x) {
  codec::encode(w, x.contenido.version);
  codec::encode(w, x.contenido.autor);
  format::encode(w, x.contenido.titulo);
  codec::encode(w, x.contenido.marca_tiempo);
  codec::encode(w, x.firma);
}

// Must read the fields in the order `encode` wrote them. Decoding goes straight into `x`, so after
// a failure it may be partly filled.
codec::Status decode(codec::Reader& r, IssueFirmado& x) {
  CODEC_TRY(codec::decode(r, x.contenido.version));
  CODEC_TRY(codec::decode(r, x.contenido.autor));
  CODEC_TRY(format::decode(r, x.contenido.titulo));
  CODEC_TRY(codec::decode(r, x.contenido.marca_tiempo));
  return codec::decode(r, x.firma);
}

codec::Bytes IssueFirmado::serializar() const { return codec::codificar(*this); }

// Success shows only that the bytes parse; whoever relies on the author must still call
// `verificar`.
std::optional<IssueFirmado> IssueFirmado::deserializar(codec::ByteView bytes) {
  auto x = codec::decodificar<IssueFirmado>(bytes);
  if (!x) return std::nullopt;
  return std::move(*x);
}

void encode(codec::Writer& w, EstadoIssue e) { w.variant(static_cast<std::uint32_t>(e)); }

codec::Status decode(codec::Reader& r, EstadoIssue& e) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  // Refused before the cast, so `e` keeps its earlier value on failure.
  if (*v > 1) return std::unexpected(codec::Error::DeCustom);
  e = static_cast<EstadoIssue>(*v);
  return {};
}

}  // namespace corla_review::issue
