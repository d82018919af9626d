#pragma once
// Storing a file's bytes as objects: one object for a file of at most one chunk
// (corla_object::kTamTrozo, 1 MiB, the empty file included), else one object per chunk in
// file order followed by an index object (datos empty, enlaces = the chunk hashes, at
// least two). The file's hash is that of the single object or of the index object.
// Threads: as the store passed in.

#include <atomic>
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

// A write through any object store as an error value: the persistent store
// (`KardoObjetoStore`) is written through its fallible operations, so a write it cannot
// make (a full disk) is its error where its interface `put` would stop the program;
// other stores do not fail. For callers that can report an error.
error::Resultado<Hash> poner(corla_object::ObjetoStore& store, const Objeto& o);
// The file walk (`insertar_archivo_con`) the same way.
error::Resultado<Hash> poner_archivo(corla_object::ObjetoStore& store, codec::ByteView bytes);

// Where an object is kept: objects without links of at most one chunk (a file's bytes, or
// one chunk of them) are contents; every other object (directory trees, chunk lists,
// conflict records, anything longer) is structure.
inline bool es_contenido(const Objeto& o) { return o.enlaces.empty() && o.datos.size() <= corla_object::kTamTrozo; }

// The object store: objects under their own hash (`hash_objeto`) as the bytes of
// `Objeto::serializar`, in two trees: contents in "objetos", structure in
// "objetos_estructura". Kept apart so that walking directory trees reads small leaves of
// trees only, never leaves full of file contents. A database written before the split
// holds every object in "objetos": reads look in both trees (structure first), and
// `separar_una_vez` moves the structure objects out once. Insert-once: a stored key is
// never rewritten. The fallible operations carry their own names; the `ObjetoStore`
// interface reports no errors: a failed `put_con_hash` prints one "corla: objeto
// put_con_hash descartado: " line on standard error, reads give none or false (and are
// counted, see `lecturas_fallidas`), iteration
// skips bad entries, and a failed `put` stops the program ("kardo objeto_store put
// (escritura irrecuperable)").
// Threads: a cheap handle (copies share the trees and the split state); safe from any
// thread as its trees are. No lock of its own.
class KardoObjetoStore final : public corla_object::ObjetoStore {
 public:
  KardoObjetoStore(std::shared_ptr<arbol_kardo::ArbolKardo> contenidos,
                   std::shared_ptr<arbol_kardo::ArbolKardo> estructura)
      : contenidos_(std::move(contenidos)),
        estructura_(std::move(estructura)),
        separado_(std::make_shared<std::atomic<bool>>(false)),
        fallidas_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  // ---- fallible operations ----
  error::Resultado<Hash> put_objeto(const Objeto& o);
  // HashMismatch (nothing written) when `h` is not the object's hash; insert-if-absent
  // (absent from both trees) into the object's own tree.
  error::Resultado<void> put_con_hash_objeto(const Hash& h, const Objeto& o);
  // None when absent; an undecodable value: Objeto with the decoder's text. The structure
  // tree is looked in first.
  error::Resultado<std::optional<Objeto>> leer(const Hash& h) const;
  // One object, or chunk objects and an index object (see insertar_archivo_con).
  error::Resultado<Hash> insertar_archivo(codec::ByteView bytes);
  // Removes `h` from both trees; true when either held it.
  error::Resultado<bool> remove(const Hash& h);
  error::Resultado<bool> contiene(const Hash& h) const;
  // Each entry of both trees in ascending key order: a key not 32 bytes long gives
  // HashMismatch, an undecodable value Objeto, an engine failure Kardo; `visita` returns
  // false to stop.
  void iter_objetos(const std::function<bool(error::Resultado<std::pair<Hash, Objeto>>)>& visita) const;
  // Every key of both trees in ascending order, values unread; `visita` returns false to
  // stop. The first engine failure ends the walk with its error.
  error::Resultado<void> recorrer_claves(const std::function<bool(codec::ByteView clave)>& visita) const;
  // Distinct keys of both trees (a walk of both).
  error::Resultado<std::uint64_t> len() const;
  bool is_empty() const;
  error::Resultado<void> flush() const { return contenidos_->flush(); }

  // Once per database: when the split is not recorded yet, copies every structure object
  // of "objetos" into the structure tree (value bytes unchanged), flushes, removes them
  // from "objetos", flushes, and records the split (flushed). Values that do not decode
  // stay where they are. Interrupted, it leaves objects in both trees or moved, never
  // lost, and runs again at the next call. Returns the number moved (0 when already done).
  error::Resultado<std::uint64_t> separar_una_vez();
  // Whether the split is recorded (as last seen by `separar_una_vez` on any copy).
  bool separado() const { return separado_->load(std::memory_order_acquire); }
  // True when the file `h` is known to be stored as one object of at most one chunk
  // without reading it: the split is recorded and `h` is not in the structure tree (so
  // also when `h` is absent altogether). False says nothing.
  bool de_un_trozo(const Hash& h) const;

  // The trees themselves, for byte-level tests and tools.
  arbol_kardo::ArbolKardo& arbol() const { return *contenidos_; }
  arbol_kardo::ArbolKardo& arbol_estructura() const { return *estructura_; }

  // Reads through the `ObjetoStore` interface (`get`, `contains`) that failed (engine
  // error, undecodable value) instead of finding nothing, since the store was made; copies
  // share the count. Callers of the error-less interface compare it before and after a
  // walk to tell damaged data from absent objects.
  std::uint64_t lecturas_fallidas() const { return fallidas_->load(std::memory_order_relaxed); }

  // ---- ObjetoStore ----
  void put_con_hash(const Hash& h, Objeto o) override;
  std::optional<Objeto> get(const Hash& h) const override;
  Hash put(Objeto o) override;
  void iter(const std::function<void(const Hash&, const Objeto&)>& visita) const override;
  bool contains(const Hash& h) const override;

 private:
  // Insert-if-absent of `o`, whose hash is `h` and whose encoding is `serializado`.
  error::Resultado<void> guardar(const Hash& h, const Objeto& o, codec::ByteView serializado);

  std::shared_ptr<arbol_kardo::ArbolKardo> contenidos_;
  std::shared_ptr<arbol_kardo::ArbolKardo> estructura_;  // also holds the split's record
  std::shared_ptr<std::atomic<bool>> separado_;
  std::shared_ptr<std::atomic<std::uint64_t>> fallidas_;
};

}  // namespace corla_store::objeto_store
