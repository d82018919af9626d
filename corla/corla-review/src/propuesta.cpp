/*
 * Implements the signed change proposal and the codec of its state. The canonical bytes serve the
 * signature and the id, the codec form serves transport, and the state is encoded on its own, so
 * merging or closing a proposal changes neither its id nor its signature.
 */
#include "corla_review/propuesta.hpp"

#include "corla_review/canonico.hpp"
#include "format/cable.hpp"

namespace corla_review::propuesta {

// With both texts empty this is 16 + 4 + 32 + 32 + 4 + 4 + 8 = 100 bytes. The length before each
// text keeps "ab" + "c" distinct from "a" + "bc".
std::vector<std::uint8_t> ContenidoPropuesta::bytes_canonicos() const {
  return canonico::Escritor("corla-propuesta")
      .u32(version)
      .raw(autor)
      .raw(commit)
      .texto(titulo)
      .texto(descripcion)
      .u64(marca_tiempo)
      .take();
}

bool PropuestaFirmada::verificar() const {
  return canonico::firma_valida(contenido.autor, contenido.bytes_canonicos(), firma);
}

std::array<std::uint8_t, 32> PropuestaFirmada::id() const {
  return format::cable::hash(contenido.bytes_canonicos());
}

void encode(codec::Writer& w, const PropuestaFirmada& x) {
  codec::encode(w, x.contenido.version);
  codec::encode(w, x.contenido.autor);
  codec::encode(w, x.contenido.commit);
  format::encode(w, x.contenido.titulo);
  format::encode(w, x.contenido.descripcion);
  codec::encode(w, x.contenido.marca_tiempo);
  codec::encode(w, x.firma);
}

codec::Status decode(codec::Reader& r, PropuestaFirmada& x) {
  CODEC_TRY(codec::decode(r, x.contenido.version));
  CODEC_TRY(codec::decode(r, x.contenido.autor));
  CODEC_TRY(codec::decode(r, x.contenido.commit));
  CODEC_TRY(format::decode(r, x.contenido.titulo));
  CODEC_TRY(format::decode(r, x.contenido.descripcion));
  CODEC_TRY(codec::decode(r, x.contenido.marca_tiempo));
  return codec::decode(r, x.firma);
}

codec::Bytes PropuestaFirmada::serializar() const { return codec::codificar(*this); }

std::optional<PropuestaFirmada> PropuestaFirmada::deserializar(codec::ByteView bytes) {
  auto x = codec::decodificar<PropuestaFirmada>(bytes);
  if (!x) return std::nullopt;
  return std::move(*x);
}

// The wire index is the alternative's position in the variant, so reordering the alternatives
// would change the meaning of stored states.
void encode(codec::Writer& w, const EstadoPropuesta& e) {
  w.variant(static_cast<std::uint32_t>(e.index()));
  if (const auto* f = std::get_if<Fusionada>(&e)) codec::encode(w, f->hash);
}

codec::Status decode(codec::Reader& r, EstadoPropuesta& e) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  switch (*v) {
    case 0: e = Abierta{}; return {};
    case 1: {
      // Decoded into a local first, so a truncated hash leaves `e` as it was.
      Fusionada f;
      CODEC_TRY(codec::decode(r, f.hash));
      e = f;
      return {};
    }
    case 2: e = Cerrada{}; return {};
    default: return std::unexpected(codec::Error::DeCustom);
  }
}

}  // namespace corla_review::propuesta
