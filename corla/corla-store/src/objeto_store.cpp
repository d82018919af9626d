/*
 * Puts objects and whole files into any object store, using the Kardo store's own error-reporting
 * calls when the store is one.
 */
#include "corla_store/objeto_store.hpp"

#include <expected>

namespace corla_store::objeto_store {

Hash insertar_archivo(corla_object::ObjetoStore& store, codec::ByteView bytes) {
  struct Nunca {};
  // The callback wraps a plain hash, so it never yields a Nunca.
  auto h = insertar_archivo_con(
      bytes, [&](Objeto o) -> std::expected<Hash, Nunca> { return store.put(std::move(o)); });
  return *h;
}

error::Resultado<Hash> poner(corla_object::ObjetoStore& store, const Objeto& o) {
  // Other stores return through the plain put, converted into a Resultado.
  if (auto* k = dynamic_cast<KardoObjetoStore*>(&store)) return k->put_objeto(o);
  return store.put(o);
}

error::Resultado<Hash> poner_archivo(corla_object::ObjetoStore& store, codec::ByteView bytes) {
  if (auto* k = dynamic_cast<KardoObjetoStore*>(&store)) return k->insertar_archivo(bytes);
  return insertar_archivo(store, bytes);
}

}  // namespace corla_store::objeto_store
