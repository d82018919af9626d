/*
 * Represents a conflict as a list of added terms and a list of subtracted ones, each term possibly
 * absent, and turns it into bytes or a linked object. The rule kept is that sumas has exactly one
 * more element than restas; it is tested when reading bytes and when building an object, while
 * serializar encodes whatever it holds.
 */
#include "format/grafo_conflicto.hpp"

namespace format::grafo {

std::string_view texto(ErrorConflicto e) {
  switch (e) {
    case ErrorConflicto::Serializacion: return "conflicto :: serializacion fallida";
    case ErrorConflicto::Deserializacion: return "conflicto :: deserializacion fallida";
    case ErrorConflicto::Version: return "conflicto :: version de format desconocida";
    case ErrorConflicto::InvarianteImpar: return "conflicto :: invariante impar violado";
  }
  return "?";
}

void encode(codec::Writer& w, const TerminoConflicto& t) {
  encode(w, t.modo);
  codec::encode(w, t.hash);
}

codec::Status decode(codec::Reader& r, TerminoConflicto& t) {
  CODEC_TRY(decode(r, t.modo));
  return codec::decode(r, t.hash);
}

void encode(codec::Writer& w, const ValorConflictuado& v) {
  codec::encode(w, v.version);
  codec::encode(w, v.sumas);
  codec::encode(w, v.restas);
}

codec::Status decode(codec::Reader& r, ValorConflictuado& v) {
  CODEC_TRY(codec::decode(r, v.version));
  CODEC_TRY(codec::decode(r, v.sumas));
  return codec::decode(r, v.restas);
}

codec::Bytes ValorConflictuado::serializar() const { return codec::codificar(*this); }

std::expected<ValorConflictuado, ErrorConflicto> ValorConflictuado::deserializar(codec::ByteView bytes) {
  auto v = codec::decodificar<ValorConflictuado>(bytes);
  if (!v) return std::unexpected(ErrorConflicto::Deserializacion);
  if (v->version != 1) return std::unexpected(ErrorConflicto::Version);
  // Two sumas and one resta pass, three terms in total; two empty lists fail because 0 is not 0 +
  // 1.
  if (v->sumas.size() != v->restas.size() + 1) return std::unexpected(ErrorConflicto::InvarianteImpar);
  return std::move(*v);
}

ValorConflictuado ValorConflictuado::de_tres(std::optional<TerminoConflicto> base,
                                             std::optional<TerminoConflicto> izquierda,
                                             std::optional<TerminoConflicto> derecha) {
  ValorConflictuado v;
  // Both sides go into sumas and the base into restas, 2 against 1, so the size rule holds even
  // when some terms are nullopt.
  v.sumas = {std::move(izquierda), std::move(derecha)};
  v.restas = {std::move(base)};
  return v;
}

std::expected<tipos::Objeto, ErrorConflicto> objeto_conflicto(const ValorConflictuado& v) {
  if (v.sumas.size() != v.restas.size() + 1) return std::unexpected(ErrorConflicto::InvarianteImpar);
  tipos::Objeto o;
  // Links follow sumas first, then restas. Absent terms add no link but still keep their place in
  // datos, so positions in enlaces need not match positions in the lists.
  for (const auto* lista : {&v.sumas, &v.restas})
    for (const auto& t : *lista)
      if (t) o.enlaces.push_back(t->hash);
  o.datos = v.serializar();
  return o;
}

}  // namespace format::grafo
