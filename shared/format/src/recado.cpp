/*
 * Encodes, checks and identifies a message body, and pairs it with a signature. The id is a BLAKE3
 * hash of the encoded body alone, so the signature does not affect it. serializar writes the body
 * and then the raw firma without running validar; deserializar reads both in that order and then
 * requires validar to pass.
 */
#include "format/recado.hpp"

#include "format/blake3.hpp"

namespace format::recado {

// Looks at the first dot only, which must be neither the first nor the last character: "a.b"
// passes, while "ab", ".a" and "a." do not.
bool nombre_punteado(std::string_view n) {
  auto p = n.find('.');
  return p != std::string_view::npos && p != 0 && p != n.size() - 1;
}

void encode(codec::Writer& w, const CuerpoRecado& c) {
  w.u8(c.version);
  codec::encode(w, c.remitente);
  // The index chooses what follows: 0 a Bytes32, 1 a Texto, 2 nothing. It comes from the order of
  // alternatives in the variant, so reordering them changes the bytes and the id.
  w.variant(static_cast<std::uint32_t>(c.destino.index()));
  if (const auto* k = std::get_if<Bytes32>(&c.destino)) codec::encode(w, *k);
  if (const auto* n = std::get_if<Texto>(&c.destino)) format::encode(w, *n);
  format::encode(w, c.nombre);
  codec::encode(w, c.carga);
  codec::encode(w, c.numero);
  codec::encode(w, c.referencia_a);
  codec::encode(w, c.referencia_b);
}

codec::Status decode(codec::Reader& r, CuerpoRecado& c) {
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.remitente));
  auto i = r.variant();
  if (!i) return std::unexpected(i.error());
  if (*i == 0) {
    Bytes32 k{};
    CODEC_TRY(codec::decode(r, k));
    c.destino = k;
  } else if (*i == 1) {
    Texto n;
    CODEC_TRY(format::decode(r, n));
    c.destino = std::move(n);
  } else if (*i == 2) {
    c.destino = Difusion{};
  } else {
    return std::unexpected(codec::Error::DeCustom);
  }
  CODEC_TRY(format::decode(r, c.nombre));
  CODEC_TRY(codec::decode(r, c.carga));
  CODEC_TRY(codec::decode(r, c.numero));
  CODEC_TRY(codec::decode(r, c.referencia_a));
  return codec::decode(r, c.referencia_b);
}

std::expected<Bytes32, ErrorRecado> CuerpoRecado::id() const { return format::blake3::hash(codec::codificar(*this)); }

std::expected<void, ErrorRecado> CuerpoRecado::validar() const {
  using T = ErrorRecado::Tipo;
  // The first failing test decides the error, and an unknown version is carried in it.
  if (version != 1) return std::unexpected(ErrorRecado{T::VersionDesconocida, version});
  if (numero == 0) return std::unexpected(ErrorRecado{T::NumeroCero, 0});
  if (!nombre_punteado(nombre.view())) return std::unexpected(ErrorRecado{T::NombreInvalido, 0});
  return {};
}

std::expected<codec::Bytes, ErrorRecado> Recado::serializar() const {
  codec::Writer w;
  encode(w, cuerpo);
  w.raw(firma);
  return w.take();
}

std::expected<Recado, ErrorRecado> Recado::deserializar(codec::ByteView bytes) {
  codec::Reader r(bytes);
  Recado m;
  if (!decode(r, m.cuerpo) || !r.raw(m.firma)) return std::unexpected(ErrorRecado{});
  if (auto v = m.cuerpo.validar(); !v) return std::unexpected(v.error());
  return m;
}

}  // namespace format::recado
