/*
 * Serves a file's definition list from a byte store, extracting it only when no usable entry
 * exists. lista_de_blob builds the key, tries to read and decode the entry, and otherwise
 * extracts, encodes and stores. The encoder and decoder must change together, since a mismatch
 * turns entries into misses.
 */
#include "corla_index/cache.hpp"

#include <algorithm>
#include <iterator>

namespace corla_index {

ClaveDefCache clave_def_cache(const corla_core::cas::ContentHash& blob, corla_core::parse::Dialect d) {
  ClaveDefCache k{};
  std::copy(blob.bytes.begin(), blob.bytes.end(), k.begin());
  static_assert(std::size(corla_core::parse::kDialectos) < 16 && kGeneracionExtraccion < 16);
  // Dialect number 3 gives 3 + 1 + 32 = 36. The assertion keeps the dialect part under 16, so
  // generations never overlap and the sum fits one byte.
  k[32] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(d) + 1 + 16 * kGeneracionExtraccion);
  return k;
}

codec::Bytes codificar_lista(const std::vector<DefIndexada>& defs, bool incompleta) {
  codec::Writer w;
  codec::encode(w, defs);
  w.boolean(incompleta);
  return w.take();
}

std::optional<ListaCacheada> decodificar_lista(codec::ByteView v) {
  codec::Reader r(v);
  ListaCacheada l;
  if (!codec::decode(r, l.defs)) return std::nullopt;
  auto marca = r.boolean();
  if (!marca || r.remaining() != 0) return std::nullopt;
  l.incompleta = *marca;
  return l;
}

ListaCacheada lista_de_blob(AlmacenBytes& almacen, const corla_core::cas::ContentHash& blob,
                            corla_core::parse::Dialect d, std::string_view source) {
  ClaveDefCache clave = clave_def_cache(blob, d);
  if (auto valor = almacen.leer(clave)) {
    // An undecodable entry counts as a miss, and the store below writes to the same key.
    if (auto lista = decodificar_lista(*valor)) return std::move(*lista);
  }
  Extraccion e = extraer(d, "", source);
  // A list missing over-deep definitions is this build's limit, not the file's content.
  if (e.omitidas == 0) (void)almacen.escribir(clave, codificar_lista(e.defs, e.incompleta));
  return {std::move(e.defs), e.incompleta};
}

std::vector<DefIndexada> defs_de_blob(AlmacenBytes& almacen, const corla_core::cas::ContentHash& blob,
                                      corla_core::parse::Dialect d, std::string_view source) {
  return lista_de_blob(almacen, blob, d, source).defs;
}

}  // namespace corla_index
