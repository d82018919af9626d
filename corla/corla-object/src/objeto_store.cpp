/*
 * Stores objects in a map ordered by hash and reads trees, files and reachable sets on top of it.
 * The readers reach a store only through get, so they work with any implementation of the
 * interface. Absence is reported as an empty optional rather than an error, and alcanzables still
 * records the absent hash.
 */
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
  // The hash has to be taken before the next line moves the object away.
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

std::optional<codec::Bytes> leer_archivo(const ObjetoStore& s, const Hash& h, std::size_t tope) {
  auto o = s.get(h);
  if (!o) return std::nullopt;
  if (o->enlaces.empty()) return std::move(o->datos);
  // Sizes first: a missing chunk or a total past the cap costs no allocation.
  std::map<Hash, std::size_t> tamanos;
  std::size_t total = 0;
  for (const auto& enlace : o->enlaces) {
    auto [it, nuevo] = tamanos.try_emplace(enlace, 0);
    if (nuevo) {
      auto trozo = s.get(enlace);
      if (!trozo) return std::nullopt;
      it->second = trozo->datos.size();
    }
    // The total never exceeds tope, so the subtraction cannot wrap, while adding first could
    // overflow. With tope 10 and total 8, a chunk of 3 is refused because only 2 remain.
    if (it->second > tope - total) return std::nullopt;
    total += it->second;
  }
  codec::Bytes out;
  out.reserve(total);
  for (const auto& enlace : o->enlaces) {
    auto trozo = s.get(enlace);
    // A chunk that changed or vanished between the two passes: no file rather than a wrong one.
    if (!trozo || trozo->datos.size() != tamanos[enlace]) return std::nullopt;
    out.insert(out.end(), trozo->datos.begin(), trozo->datos.end());
  }
  return out;
}

std::set<Hash> alcanzables(const ObjetoStore& s, std::span<const Hash> raices) {
  std::vector<Hash> pila(raices.begin(), raices.end());
  std::set<Hash> vistos;
  while (!pila.empty()) {
    Hash h = pila.back();
    pila.pop_back();
    // A hash can be on the stack several times; marking it when popped expands it once, which also
    // ends the walk on cyclic links. Marking before the lookup keeps absent hashes in the result.
    if (!vistos.insert(h).second) continue;
    if (auto o = s.get(h)) pila.insert(pila.end(), o->enlaces.begin(), o->enlaces.end());
  }
  return vistos;
}

}  // namespace corla_object
