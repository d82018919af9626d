/*
 * Puts a kardo tree behind the store's own byte-tree calls. Each call forwards to the tree,
 * rewraps a kardo error as a StoreError and, where a value comes back, copies it into a plain byte
 * vector the caller owns. The full walk and the prefix walk differ only in the iterator they hand
 * to one shared loop.
 */
#include "corla_store/arbol_kardo.hpp"

namespace corla_store::arbol_kardo {

using error::StoreError;

namespace {

std::unexpected<StoreError> fallo(kardo::result::Error e) { return std::unexpected(StoreError::kardo(std::move(e))); }

codec::Bytes copia(const kardo::IVec& v) { return codec::Bytes(v.data(), v.data() + v.size()); }

// A visitor that returns false ends the walk early, and that still counts as success. A failed
// item ends it with the error, after the earlier items have already been visited.
error::Resultado<void> caminar(kardo::tree::Iter it, const Visita& visita) {
  while (auto item = it.next()) {
    if (!*item) return fallo(std::move(item->error()));
    const auto& [k, v] = **item;
    if (!visita(k.bytes(), v.bytes())) break;
  }
  return {};
}

}  // namespace

error::Resultado<std::optional<codec::Bytes>> ArbolKardo::get(codec::ByteView clave) const {
  auto r = t_.get(clave);
  if (!r) return fallo(std::move(r.error()));
  // An absent key is a success holding an empty optional, so callers can tell it from a failed
  // read.
  if (!*r) return std::optional<codec::Bytes>{};
  return std::optional<codec::Bytes>{copia(**r)};
}

error::Resultado<void> ArbolKardo::insert(codec::ByteView clave, codec::ByteView valor) {
  auto r = t_.insert(clave, kardo::IVec(valor));
  if (!r) return fallo(std::move(r.error()));
  return {};
}

error::Resultado<std::optional<codec::Bytes>> ArbolKardo::remove(codec::ByteView clave) {
  auto r = t_.remove(clave);
  if (!r) return fallo(std::move(r.error()));
  if (!*r) return std::optional<codec::Bytes>{};
  return std::optional<codec::Bytes>{copia(**r)};
}

error::Resultado<bool> ArbolKardo::contains(codec::ByteView clave) const {
  auto r = t_.contains_key(clave);
  if (!r) return fallo(std::move(r.error()));
  return *r;
}

error::Resultado<void> ArbolKardo::recorrer(const Visita& visita) const { return caminar(t_.iter(), visita); }

error::Resultado<void> ArbolKardo::recorrer_prefijo(codec::ByteView prefijo, const Visita& visita) const {
  return caminar(t_.scan_prefix(prefijo), visita);
}

error::Resultado<void> ArbolKardo::flush() const {
  auto r = t_.flush();
  if (!r) return fallo(std::move(r.error()));
  return {};
}

}  // namespace corla_store::arbol_kardo
