#include "corla_store/objeto_store.hpp"

#include <expected>

namespace corla_store::objeto_store {

Hash insertar_archivo(corla_object::ObjetoStore& store, codec::ByteView bytes) {
  struct Nunca {};
  auto h = insertar_archivo_con(
      bytes, [&](Objeto o) -> std::expected<Hash, Nunca> { return store.put(std::move(o)); });
  return *h;
}

}  // namespace corla_store::objeto_store
