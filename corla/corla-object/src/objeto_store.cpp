#include <vector>

#include "corla_object/objeto_store.hpp"

namespace corla_object {

Hash hash_objeto(const Objeto& o) { return format::cable::hash(o.serializar()); }

void MemObjetoStore::put_con_hash(const Hash& h, Objeto o) { objetos_.try_emplace(h, std::move(o)); }

std::optional<Objeto> MemObjetoStore::get(const Hash& h) const {
  auto it = objetos_.find(h);
  if (it == objetos_.end()) return std::nullopt;
  return it->second;
}

Hash MemObjetoStore::put(Objeto o) {
  Hash h = hash_objeto(o);
  objetos_.try_emplace(h, std::move(o));
  return h;
}

void MemObjetoStore::iter(const std::function<void(const Hash&, const Objeto&)>& visita) const {
  for (const auto& [h, o] : objetos_) visita(h, o);
}

bool MemObjetoStore::contains(const Hash& h) const { return objetos_.contains(h); }

std::optional<std::expected<format::grafo::Arbol, format::ErrorRegistro>> leer_arbol(const ObjetoStore& s,
                                                                                   const Hash& h) {
  auto o = s.get(h);
  if (!o) return std::nullopt;
  return format::grafo::Arbol::deserializar(o->datos);
}

std::optional<codec::Bytes> leer_archivo(const ObjetoStore& s, const Hash& h) {
  auto o = s.get(h);
  if (!o) return std::nullopt;
  if (o->enlaces.empty()) return std::move(o->datos);
  // Every chunk is read and the sizes summed before the result is allocated once, so a
  // missing chunk costs no allocation and the buffer never grows in steps.
  std::vector<codec::Bytes> trozos;
  trozos.reserve(o->enlaces.size());
  std::size_t total = 0;
  for (const auto& enlace : o->enlaces) {
    auto trozo = s.get(enlace);
    if (!trozo) return std::nullopt;
    total += trozo->datos.size();
    trozos.push_back(std::move(trozo->datos));
  }
  codec::Bytes out;
  out.reserve(total);
  for (const auto& t : trozos) out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::set<Hash> alcanzables(const ObjetoStore& s, std::span<const Hash> raices) {
  std::vector<Hash> pila(raices.begin(), raices.end());
  std::set<Hash> vistos;
  while (!pila.empty()) {
    Hash h = pila.back();
    pila.pop_back();
    if (!vistos.insert(h).second) continue;
    if (auto o = s.get(h)) pila.insert(pila.end(), o->enlaces.begin(), o->enlaces.end());
  }
  return vistos;
}

}  // namespace corla_object
