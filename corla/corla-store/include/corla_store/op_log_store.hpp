#pragma once
// The operation log (tree "oplog"): every operation that changes the references is kept
// as an `Operacion` (parent operation, description, the view of the references after it,
// time) under its own id, a head pointer names the latest one, and a working-copy entry
// may record the tree hash logged with an operation. Keys never collide by length:
//   "cabeza_op" (9 bytes)  -> id of the latest operation (32 raw bytes)
//   operation id (32)      -> the operation's compact encoding
//   "wc:" + id (35)        -> the working-copy tree hash (32 raw bytes)
// Records are only ever added; the log is a singly linked list from the head backwards.
// Threads: a cheap handle; no lock is taken, so two `registrar` calls racing on one
// repository may both name the same parent (the head keeps the last one written).
//
// Sections: records / store.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corla_store/arbol_bytes.hpp"
#include "corla_store/error.hpp"
#include "format/cable.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace corla_store::op_log_store {

using Hash = format::cable::Hash;

// ---- records ----

// The references as an operation left them: live branches only, no stamps.
struct Vista {
  std::map<format::Texto, Hash> ramas;   // branch name -> tip commit id
  std::optional<format::Texto> cabeza;   // current-branch name, none when never set

  bool operator==(const Vista&) const = default;
};

struct Operacion {
  std::optional<Hash> padre;  // the previous operation
  format::Texto descripcion;
  Vista vista;
  std::uint64_t marca_tiempo = 0;  // Unix seconds

  bool operator==(const Operacion&) const = default;

  // BLAKE3 of the encoding; since the encoding holds `padre`, ids chain.
  Hash id() const;
};

// padre (option of 32 raw bytes), descripcion (text), vista (ramas as a map in ascending
// name order, cabeza as an option of a text), marca_tiempo (varint).
void encode(codec::Writer& w, const Vista& v);
codec::Status decode(codec::Reader& r, Vista& v);
void encode(codec::Writer& w, const Operacion& o);
codec::Status decode(codec::Reader& r, Operacion& o);

// ---- store ----

class KardoOpLogStore {
 public:
  // `arbol` is the store's named tree; shared with whoever else holds it.
  explicit KardoOpLogStore(std::shared_ptr<arbol_bytes::ArbolBytes> arbol) : arbol_(std::move(arbol)) {}

  // Logs {padre = current head, descripcion, vista, marca_tiempo}, then moves the head to
  // it (two writes: when the second fails the record stays and the head does not move).
  // Returns the new operation's id.
  error::Resultado<Hash> registrar(format::Texto descripcion, Vista vista, std::uint64_t marca_tiempo);
  // The head's id; none when absent or not 32 bytes long.
  error::Resultado<std::optional<Hash>> cabeza() const;
  // Points the head at `id` (which need not name a stored operation).
  error::Resultado<void> fijar_cabeza(const Hash& id);
  // The operation stored under `id`, or none; a record that does not decode:
  // StoreError::Objeto "operación corrupta".
  error::Resultado<std::optional<Operacion>> obtener(const Hash& id) const;
  // (id, operation) from the head back through the parents, newest first. Ends at an
  // operation without parent, at a parent that has no record, or at an id already
  // listed (a corrupted record pointing back); the first read or decode error is
  // returned.
  error::Resultado<std::vector<std::pair<Hash, Operacion>>> cadena() const;
  // The tree hash logged with operation `id`; none when absent or not 32 bytes long.
  error::Resultado<std::optional<Hash>> working_copy(const Hash& id) const;
  error::Resultado<void> fijar_working_copy(const Hash& id, const Hash& arbol);

 private:
  std::shared_ptr<arbol_bytes::ArbolBytes> arbol_;
};

}  // namespace corla_store::op_log_store
