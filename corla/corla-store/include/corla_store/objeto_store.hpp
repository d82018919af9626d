#pragma once
// Storing a file's bytes as objects: one object for a file of at most one chunk
// (corla_object::kTamTrozo, 1 MiB, the empty file included), else one object per chunk in
// file order followed by an index object (datos empty, enlaces = the chunk hashes, at
// least two). The file's hash is that of the single object or of the index object.
// Threads: as the store passed in.

#include <utility>

#include "corla_object/objeto_store.hpp"
#include "format/codec.hpp"

namespace corla_store::objeto_store {

using Hash = corla_object::Hash;
using corla_object::Objeto;

// The chunking walk over any writer: `put(Objeto) -> std::expected<Hash, E>`. The first
// failure is returned at once; chunks stored before it stay stored. Holds one chunk copy
// at a time besides the caller's bytes.
template <class Put>
auto insertar_archivo_con(codec::ByteView bytes, Put&& put) -> decltype(put(Objeto{})) {
  if (bytes.size() <= corla_object::kTamTrozo) return put(Objeto{codec::Bytes(bytes.begin(), bytes.end()), {}});
  Objeto indice;
  indice.enlaces.reserve((bytes.size() + corla_object::kTamTrozo - 1) / corla_object::kTamTrozo);
  for (std::size_t desde = 0; desde < bytes.size(); desde += corla_object::kTamTrozo) {
    auto trozo = bytes.subspan(desde, std::min(corla_object::kTamTrozo, bytes.size() - desde));
    auto h = put(Objeto{codec::Bytes(trozo.begin(), trozo.end()), {}});
    if (!h) return h;
    indice.enlaces.push_back(*h);
  }
  return put(std::move(indice));
}

// The walk above over the object-store interface (whose writes do not fail).
Hash insertar_archivo(corla_object::ObjetoStore& store, codec::ByteView bytes);

}  // namespace corla_store::objeto_store
