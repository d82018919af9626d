/*
 * Writes and reads assistant messages as a variant index, then an id, then the fields of that
 * alternative. The encoders take the index from the std::variant while the decoders switch on
 * literal numbers, so the order of alternatives in the type, the case labels and the order of
 * fields have to change together. Each decoder case fills a local value and moves it into the
 * message after its last read, so a failed read leaves the message body as it was.
 */
#include "format/asistente.hpp"

namespace format::cable {
namespace {

void encode_contexto(codec::Writer& w, const Contexto& c) {
  w.varint(c.textos.size());
  for (const Texto& t : c.textos) format::encode(w, t);
  codec::encode(w, c.hash_principal);
  codec::encode(w, c.hash_secundario);
}

codec::Status decode_contexto(codec::Reader& r, Contexto& c) {
  CODEC_TRY(codec::decode(r, c.textos));
  CODEC_TRY(codec::decode(r, c.hash_principal));
  return codec::decode(r, c.hash_secundario);
}

void encode_accion(codec::Writer& w, const AccionPropuesta& a) {
  // The index is the position in AccionPropuesta, and decode_accion has to give it the same
  // meaning.
  w.variant(static_cast<std::uint32_t>(a.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // LanzarApp and InstalarApp both fall to the last branch and send just `app`, so the index
        // written above is what tells them apart.
        if constexpr (std::is_same_v<T, CambiarConfiguracion>) codec::encode(w, v.valor);
        else if constexpr (std::is_same_v<T, Notar>) format::encode(w, v.nota);
        else codec::encode(w, v.app);
      },
      a);
}

codec::Status decode_accion(codec::Reader& r, AccionPropuesta& a) {
  auto i = r.variant();
  if (!i) return std::unexpected(i.error());
  switch (*i) {
    case 0: {
      CambiarConfiguracion c;
      CODEC_TRY(codec::decode(r, c.valor));
      a = c;
      return {};
    }
    case 1: {
      LanzarApp l;
      CODEC_TRY(codec::decode(r, l.app));
      a = l;
      return {};
    }
    case 2: {
      InstalarApp l;
      CODEC_TRY(codec::decode(r, l.app));
      a = l;
      return {};
    }
    case 3: {
      Notar n;
      CODEC_TRY(format::decode(r, n.nota));
      a = std::move(n);
      return {};
    }
    // The wire carries no length for an action, so one with an unknown index cannot be skipped and
    // the whole read fails.
    default: return std::unexpected(codec::Error::DeCustom);
  }
}

}  // namespace

void encode(codec::Writer& w, const MensajeAsistente& m) {
  w.variant(static_cast<std::uint32_t>(m.cuerpo.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The id comes before the branch because it is common to the three alternatives; each case
        // of decode reads it first.
        codec::encode(w, v.id);
        if constexpr (std::is_same_v<T, Consulta>) {
          format::encode(w, v.texto);
          encode_contexto(w, v.contexto);
        } else if constexpr (std::is_same_v<T, Propuesta>) {
          encode_accion(w, v.accion);
          format::encode(w, v.razon);
          codec::encode(w, v.confianza);
        } else {
          // This branch takes whatever is neither Consulta nor Propuesta. A new alternative with a
          // `mensaje` field would compile here without notice.
          format::encode(w, v.mensaje);
        }
      },
      m.cuerpo);
}

codec::Status decode(codec::Reader& r, MensajeAsistente& m) {
  auto i = r.variant();
  if (!i) return std::unexpected(i.error());
  switch (*i) {
    case 0: {
      Consulta c;
      CODEC_TRY(codec::decode(r, c.id));
      CODEC_TRY(format::decode(r, c.texto));
      CODEC_TRY(decode_contexto(r, c.contexto));
      m.cuerpo = std::move(c);
      return {};
    }
    case 1: {
      Propuesta p;
      CODEC_TRY(codec::decode(r, p.id));
      CODEC_TRY(decode_accion(r, p.accion));
      CODEC_TRY(format::decode(r, p.razon));
      CODEC_TRY(codec::decode(r, p.confianza));
      m.cuerpo = std::move(p);
      return {};
    }
    case 2: {
      ErrorAsistente e;
      CODEC_TRY(codec::decode(r, e.id));
      CODEC_TRY(format::decode(r, e.mensaje));
      m.cuerpo = std::move(e);
      return {};
    }
    default: return std::unexpected(codec::Error::DeCustom);
  }
}

std::expected<codec::Bytes, codec::Error> MensajeAsistente::serializar() const { return codec::codificar(*this); }

std::expected<MensajeAsistente, codec::Error> MensajeAsistente::deserializar(codec::ByteView bytes) {
  return codec::decodificar<MensajeAsistente>(bytes);
}

}  // namespace format::cable
