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
// Sections: records / store / views of the references.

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

// ---- views of the references ----

// What taking and restoring a view needs of the references store: its live branches,
// the stored current-branch name, and its three writes, each of which draws a fresh
// Lamport stamp. The database-backed references store implements this; `MemReferencias`
// is the in-memory one for tests.
class Referencias {
 public:
  virtual ~Referencias() = default;
  // Live branches (tombstones left out), ascending by name.
  virtual error::Resultado<std::vector<std::pair<format::Texto, Hash>>> listar_ramas() const = 0;
  // The stored current-branch name; none when never set (no default filled in).
  virtual error::Resultado<std::optional<format::Texto>> cabeza() const = 0;
  virtual error::Resultado<void> fijar_rama(const format::Texto& nombre, const Hash& tip) = 0;
  virtual error::Resultado<void> borrar_rama(const format::Texto& nombre) = 0;
  virtual error::Resultado<void> fijar_cabeza(const format::Texto& nombre) = 0;
};

// Plain maps; `cambios` counts the write calls (the stamps the persistent store would
// draw). Never fails. Not synchronised.
class MemReferencias final : public Referencias {
 public:
  error::Resultado<std::vector<std::pair<format::Texto, Hash>>> listar_ramas() const override;
  error::Resultado<std::optional<format::Texto>> cabeza() const override;
  error::Resultado<void> fijar_rama(const format::Texto& nombre, const Hash& tip) override;
  error::Resultado<void> borrar_rama(const format::Texto& nombre) override;
  error::Resultado<void> fijar_cabeza(const format::Texto& nombre) override;

  std::uint64_t cambios() const { return cambios_; }

 private:
  std::map<format::Texto, Hash> ramas_;
  std::optional<format::Texto> cabeza_;
  std::uint64_t cambios_ = 0;
};

// The references as they are now: live branches and the stored current branch.
error::Resultado<Vista> vista_actual(const Referencias& refs);

// Makes the references show `vista` again, in this order: set each branch of the view
// whose tip differs (ascending names), remove each live branch the view lacks (ascending),
// then set the current branch when the view names one other than the stored one (a view
// without one leaves it alone). Every
// change is a fresh write that reaches other replicas like any other; a view equal to
// the present one writes nothing. Not logged here. The first error is returned; changes
// made before it stay.
error::Resultado<void> restaurar_vista(Referencias& refs, const Vista& vista);

}  // namespace corla_store::op_log_store
