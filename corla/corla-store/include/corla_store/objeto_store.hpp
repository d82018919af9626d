#pragma once
// Storing a file's bytes as objects: one object for a file of at most one chunk
// (corla_object::kTamTrozo, 1 MiB, the empty file included), else one object per chunk in
// file order followed by an index object (datos empty, enlaces = the chunk hashes, at
// least two). The file's hash is that of the single object or of the index object.
// Threads: as the store passed in.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "corla_object/objeto_store.hpp"
#include "corla_store/arbol_kardo.hpp"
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

// The object store (tree "objetos"): objects under their own hash (`hash_objeto`) as the
// bytes of `Objeto::serializar`. Insert-once: a stored key is never rewritten. The
// fallible operations carry their own names; the `ObjetoStore` interface reports no
// errors: a failed `put_con_hash` prints one "corla: objeto put_con_hash descartado: "
// line on standard error, reads give none or false, iteration skips bad entries, and a
// failed `put` stops the program ("kardo objeto_store put (escritura irrecuperable)").
// Threads: a cheap handle; safe from any thread as its tree is. No lock of its own.
class KardoObjetoStore final : public corla_object::ObjetoStore {
 public:
  explicit KardoObjetoStore(std::shared_ptr<arbol_kardo::ArbolKardo> arbol) : arbol_(std::move(arbol)) {}

  // ---- fallible operations ----
  error::Resultado<Hash> put_objeto(const Objeto& o);
  // HashMismatch (nothing written) when `h` is not the object's hash; insert-if-absent.
  error::Resultado<void> put_con_hash_objeto(const Hash& h, const Objeto& o);
  // None when absent; an undecodable value: Objeto with the decoder's text.
  error::Resultado<std::optional<Objeto>> leer(const Hash& h) const;
  // One object, or chunk objects and an index object (see insertar_archivo_con).
  error::Resultado<Hash> insertar_archivo(codec::ByteView bytes);
  error::Resultado<bool> remove(const Hash& h);
  error::Resultado<bool> contiene(const Hash& h) const;
  // Each entry in ascending key order: a key not 32 bytes long gives HashMismatch, an
  // undecodable value Objeto, an engine failure Kardo; `visita` returns false to stop.
  void iter_objetos(const std::function<bool(error::Resultado<std::pair<Hash, Objeto>>)>& visita) const;
  kardo::tree::Iter iter_hashes() const { return arbol_->iter(); }
  error::Resultado<std::uint64_t> len() const { return arbol_->len(); }
  bool is_empty() const { return arbol_->is_empty(); }
  error::Resultado<void> flush() const { return arbol_->flush(); }
  arbol_kardo::ArbolKardo& arbol() const { return *arbol_; }

  // ---- ObjetoStore ----
  void put_con_hash(const Hash& h, Objeto o) override;
  std::optional<Objeto> get(const Hash& h) const override;
  Hash put(Objeto o) override;
  void iter(const std::function<void(const Hash&, const Objeto&)>& visita) const override;
  bool contains(const Hash& h) const override;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> arbol_;
};

}  // namespace corla_store::objeto_store
