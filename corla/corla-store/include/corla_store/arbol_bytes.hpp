#pragma once
// The seam between the typed stores and the database: one named ordered map of byte
// strings, reduced to the operations the stores here use (read a key, replace a key's
// value). The database-backed handle on a named tree implements it, turning engine
// failures into StoreError::Kardo; `MemArbolBytes` is the in-memory map for tests and
// tools. Typed stores encode their own keys and values on top of it.
// Threads: implementations are safe to call from any thread (the in-memory one locks).

#include <map>
#include <mutex>
#include <optional>

#include "corla_store/error.hpp"
#include "format/codec.hpp"

namespace corla_store::arbol_bytes {

class ArbolBytes {
 public:
  virtual ~ArbolBytes() = default;
  // A copy of the key's value, or none when the key is absent.
  virtual error::Resultado<std::optional<codec::Bytes>> get(codec::ByteView clave) const = 0;
  // Stores `valor` under `clave`, replacing any previous value.
  virtual error::Resultado<void> insert(codec::ByteView clave, codec::ByteView valor) = 0;
};

// An ordered in-memory map; never fails.
class MemArbolBytes final : public ArbolBytes {
 public:
  error::Resultado<std::optional<codec::Bytes>> get(codec::ByteView clave) const override;
  error::Resultado<void> insert(codec::ByteView clave, codec::ByteView valor) override;

  // A copy of every entry, ascending by key bytes.
  std::map<codec::Bytes, codec::Bytes> entradas() const;

 private:
  mutable std::mutex mu_;
  std::map<codec::Bytes, codec::Bytes> m_;
};

}  // namespace corla_store::arbol_bytes
