#include <cstdio>
#include <cstdlib>

#include "corla_store/objeto_store.hpp"

namespace corla_store::objeto_store {

using error::StoreError;

error::Resultado<Hash> KardoObjetoStore::put_objeto(const Objeto& o) {
  Hash h = corla_object::hash_objeto(o);
  if (auto r = put_con_hash_objeto(h, o); !r) return std::unexpected(std::move(r.error()));
  return h;
}

error::Resultado<void> KardoObjetoStore::put_con_hash_objeto(const Hash& h, const Objeto& o) {
  if (corla_object::hash_objeto(o) != h) return std::unexpected(StoreError::hash_mismatch());
  auto hay = arbol_->contains(h);
  if (!hay) return std::unexpected(std::move(hay.error()));
  if (*hay) return {};
  return arbol_->insert(h, o.serializar());
}

error::Resultado<std::optional<Objeto>> KardoObjetoStore::leer(const Hash& h) const {
  auto v = arbol_->get(h);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<Objeto>{};
  auto o = Objeto::deserializar(**v);
  if (!o) return std::unexpected(StoreError::objeto(format::texto(o.error())));
  return std::optional<Objeto>{std::move(*o)};
}

error::Resultado<Hash> KardoObjetoStore::insertar_archivo(codec::ByteView bytes) {
  return insertar_archivo_con(bytes, [&](Objeto o) { return put_objeto(o); });
}

error::Resultado<bool> KardoObjetoStore::remove(const Hash& h) {
  auto r = arbol_->remove(h);
  if (!r) return std::unexpected(std::move(r.error()));
  return r->has_value();
}

error::Resultado<bool> KardoObjetoStore::contiene(const Hash& h) const { return arbol_->contains(h); }

void KardoObjetoStore::iter_objetos(
    const std::function<bool(error::Resultado<std::pair<Hash, Objeto>>)>& visita) const {
  using Item = error::Resultado<std::pair<Hash, Objeto>>;
  auto r = arbol_->recorrer([&](codec::ByteView k, codec::ByteView v) {
    if (k.size() != 32) return visita(Item(std::unexpected(StoreError::hash_mismatch())));
    auto o = Objeto::deserializar(v);
    if (!o) return visita(Item(std::unexpected(StoreError::objeto(format::texto(o.error())))));
    Hash h;
    std::copy(k.begin(), k.end(), h.begin());
    return visita(Item(std::pair{h, std::move(*o)}));
  });
  if (!r) visita(Item(std::unexpected(std::move(r.error()))));
}

void KardoObjetoStore::put_con_hash(const Hash& h, Objeto o) {
  if (auto r = put_con_hash_objeto(h, o); !r)
    std::fprintf(stderr, "corla: objeto put_con_hash descartado: %s\n", r.error().texto().c_str());
}

std::optional<Objeto> KardoObjetoStore::get(const Hash& h) const {
  auto r = leer(h);
  return r ? std::move(*r) : std::nullopt;
}

Hash KardoObjetoStore::put(Objeto o) {
  auto r = put_objeto(o);
  if (!r) {
    std::fprintf(stderr, "kardo objeto_store put (escritura irrecuperable): %s\n", r.error().texto().c_str());
    std::abort();
  }
  return *r;
}

void KardoObjetoStore::iter(const std::function<void(const Hash&, const Objeto&)>& visita) const {
  iter_objetos([&](error::Resultado<std::pair<Hash, Objeto>> item) {
    if (item) visita(item->first, item->second);
    return true;
  });
}

bool KardoObjetoStore::contains(const Hash& h) const {
  auto r = contiene(h);
  return r && *r;
}

}  // namespace corla_store::objeto_store
