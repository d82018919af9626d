/*
 * Encodes trees of named entries and wraps them as objects. Arbol and its entries are written in a
 * fixed order, and deserializar accepts only version 1. objeto_arbol sorts the entries, stores the
 * encoded tree as datos and lists each entry's hash in enlaces, in the same order.
 */
#include "format/grafo.hpp"

#include <algorithm>

namespace format::grafo {

void encode(codec::Writer& w, ModoEntrada m) { w.variant(static_cast<std::uint32_t>(m)); }

codec::Status decode(codec::Reader& r, ModoEntrada& m) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  // The check precedes the cast, so only 0 to 4 ever become a ModoEntrada here; a new mode needs
  // this bound raised.
  if (*v > 4) return std::unexpected(codec::Error::DeCustom);
  m = static_cast<ModoEntrada>(*v);
  return {};
}

void encode(codec::Writer& w, const EntradaArbol& e) {
  encode(w, e.nombre);
  encode(w, e.modo);
  codec::encode(w, e.hash);
}

codec::Status decode(codec::Reader& r, EntradaArbol& e) {
  CODEC_TRY(decode(r, e.nombre));
  CODEC_TRY(decode(r, e.modo));
  return codec::decode(r, e.hash);
}

void encode(codec::Writer& w, const Arbol& a) {
  codec::encode(w, a.version);
  codec::encode(w, a.entradas);
}

codec::Status decode(codec::Reader& r, Arbol& a) {
  CODEC_TRY(codec::decode(r, a.version));
  return codec::decode(r, a.entradas);
}

codec::Bytes Arbol::serializar() const { return codec::codificar(*this); }

std::expected<Arbol, ErrorRegistro> Arbol::deserializar(codec::ByteView bytes) {
  auto a = codec::decodificar<Arbol>(bytes);
  if (!a) return std::unexpected(ErrorRegistro::ArbolDeserializacion);
  if (a->version != 1) return std::unexpected(ErrorRegistro::ArbolVersion);
  return std::move(*a);
}

tipos::Objeto objeto_arbol(std::vector<EntradaArbol> entradas) {
  // Sorting by nombre makes the bytes independent of the caller's order when names are distinct;
  // entries with equal names are all kept, in the order given.
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const EntradaArbol& a, const EntradaArbol& b) { return a.nombre < b.nombre; });
  tipos::Objeto o;
  o.enlaces.reserve(entradas.size());
  for (const auto& e : entradas) o.enlaces.push_back(e.hash);
  // entradas is moved from here, so the hashes must be collected before this point.
  Arbol arbol{1, std::move(entradas)};
  o.datos = arbol.serializar();
  return o;
}

}  // namespace format::grafo
