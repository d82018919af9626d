/*
 * Gives ErrorRegistro values their texts and stores an Objeto as datos followed by enlaces.
 * deserializar replaces whatever codec error occurs with ObjetoDeserializacion, so callers cannot
 * tell one decoding failure from another.
 */
#include "format/tipos.hpp"

namespace format {

std::string_view texto(ErrorRegistro e) {
  switch (e) {
    case ErrorRegistro::ObjetoDeserializacion: return "objeto :: deserializacion fallida";
    case ErrorRegistro::ArbolDeserializacion: return "arbol :: deserializacion fallida";
    case ErrorRegistro::ArbolVersion: return "arbol :: version de format desconocida";
  }
  // Catches values outside the enumerators, for instance one made by a cast.
  return "registro :: error desconocido";
}

}  // namespace format

namespace format::tipos {

void encode(codec::Writer& w, const Objeto& o) {
  codec::encode(w, o.datos);
  codec::encode(w, o.enlaces);
}

codec::Status decode(codec::Reader& r, Objeto& o) {
  CODEC_TRY(codec::decode(r, o.datos));
  return codec::decode(r, o.enlaces);
}

codec::Bytes Objeto::serializar() const { return codec::codificar(*this); }

std::expected<Objeto, ErrorRegistro> Objeto::deserializar(codec::ByteView bytes) {
  auto o = codec::decodificar<Objeto>(bytes);
  if (!o) return std::unexpected(ErrorRegistro::ObjetoDeserializacion);
  return std::move(*o);
}

}  // namespace format::tipos
