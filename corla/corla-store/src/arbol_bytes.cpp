/*
 * Keeps byte keys and values in an ordered in-memory map behind one mutex; lookups and the full
 * listing return copies made under the lock, so later inserts, which overwrite an existing key,
 * cannot change what a caller already holds.
 */
#include "corla_store/arbol_bytes.hpp"

namespace corla_store::arbol_bytes {

error::Resultado<std::optional<codec::Bytes>> MemArbolBytes::get(codec::ByteView clave) const {
  std::lock_guard lock(mu_);
  auto it = m_.find(codec::Bytes(clave.begin(), clave.end()));
  if (it == m_.end()) return std::optional<codec::Bytes>{};
  return std::optional<codec::Bytes>{it->second};
}

error::Resultado<void> MemArbolBytes::insert(codec::ByteView clave, codec::ByteView valor) {
  std::lock_guard lock(mu_);
  m_.insert_or_assign(codec::Bytes(clave.begin(), clave.end()), codec::Bytes(valor.begin(), valor.end()));
  return {};
}

std::map<codec::Bytes, codec::Bytes> MemArbolBytes::entradas() const {
  std::lock_guard lock(mu_);
  return m_;
}

}  // namespace corla_store::arbol_bytes
