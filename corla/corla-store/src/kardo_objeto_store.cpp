/*
 * Stores hashed objects in two Kardo trees, content objects in `contenidos_` and the others in
 * `estructura_`. Writes pass through `guardar`, which picks the tree; reads try the structure tree
 * first and then the contents, and walks merge the two with `fundir`. `separar_una_vez` moves
 * structure objects out of the contents, leaves a record in the structure tree and raises the
 * shared flag `separado_`, which `guardar` and `de_un_trozo` rely on. The last methods wrap the
 * fallible ones for callers that take no error, and either print, count, skip or abort.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "corla_store/objeto_store.hpp"
#include "format/cable.hpp"

namespace corla_store::objeto_store {

using error::StoreError;

namespace {

// The split's record in the structure tree: not 32 bytes long, so never an object's key.
constexpr std::string_view kMarcaSeparado = "capa-separada";
codec::ByteView marca() { return {reinterpret_cast<const std::uint8_t*>(kMarcaSeparado.data()), kMarcaSeparado.size()}; }
bool es_marca(codec::ByteView k) { return std::string_view(reinterpret_cast<const char*>(k.data()), k.size()) == kMarcaSeparado; }

// Turns a Kardo error into the store's own, ready to return from a function with any result type.
std::unexpected<StoreError> fallo(kardo::result::Error e) { return std::unexpected(StoreError::kardo(std::move(e))); }

// The next entry of a walk that is not the split's record.
std::optional<kardo::tree::Iter::Item> siguiente(kardo::tree::Iter& it) {
  // Passes on the end of the walk (an empty optional) and a read error unchanged; only the record
  // is skipped.
  for (;;) {
    auto x = it.next();
    if (!x || !*x || !es_marca((*x)->first.bytes())) return x;
  }
}

// Both trees' entries merged in ascending key order (a key in both is given once, the
// structure tree's); `visita(k, v)` returns false to stop.
template <class F>
error::Resultado<void> fundir(const arbol_kardo::ArbolKardo& a, const arbol_kardo::ArbolKardo& b, F&& visita) {
  auto ia = a.iter();
  auto ib = b.iter();
  auto xa = siguiente(ia);
  auto xb = siguiente(ib);
  for (;;) {
    // An error on either side ends the merge at once, even if the other side still has entries.
    if (xa && !*xa) return fallo(std::move(xa->error()));
    if (xb && !*xb) return fallo(std::move(xb->error()));
    if (!xa && !xb) return {};
    codec::ByteView ka = xa ? (*xa)->first.bytes() : codec::ByteView{};
    codec::ByteView kb = xb ? (*xb)->first.bytes() : codec::ByteView{};
    // An exhausted side counts as the larger, so the other drains. With 1,3 in `a` and 2,3 in `b`
    // the visits are 1, 2, 3: the last has `orden` 0, comes from `a`, and moves both sides on.
    int orden = !xa ? 1 : !xb ? -1 : std::ranges::lexicographical_compare(ka, kb) ? -1 : std::ranges::equal(ka, kb) ? 0 : 1;
    if (orden <= 0) {
      // The views point into the current items, which are replaced right after; a visitor must
      // copy what it keeps.
      if (!visita(ka, (*xa)->second.bytes())) return {};
      if (orden == 0) xb = siguiente(ib);
      xa = siguiente(ia);
    } else {
      if (!visita(kb, (*xb)->second.bytes())) return {};
      xb = siguiente(ib);
    }
  }
}

}  // namespace

// The object is encoded once: its hash is that of the stored bytes.
error::Resultado<Hash> KardoObjetoStore::put_objeto(const Objeto& o) {
  const codec::Bytes bytes = o.serializar();
  const Hash h = format::cable::hash(bytes);
  if (auto r = guardar(h, o, bytes); !r) return std::unexpected(std::move(r.error()));
  return h;
}

// For a hash that came from elsewhere: the object is encoded again and refused unless the hash
// matches, since `guardar` files it under `h` without checking.
error::Resultado<void> KardoObjetoStore::put_con_hash_objeto(const Hash& h, const Objeto& o) {
  const codec::Bytes bytes = o.serializar();
  if (format::cable::hash(bytes) != h) return std::unexpected(StoreError::hash_mismatch());
  return guardar(h, o, bytes);
}

error::Resultado<void> KardoObjetoStore::guardar(const Hash& h, const Objeto& o, codec::ByteView serializado) {
  arbol_kardo::ArbolKardo& destino = es_contenido(o) ? *contenidos_ : *estructura_;
  auto hay = destino.contains(h);
  if (!hay) return std::unexpected(std::move(hay.error()));
  // The key is the hash of the bytes, so an entry already there needs no second write.
  if (*hay) return {};
  // Before the split a structure object may still sit among the contents.
  if (!separado() && &destino == estructura_.get()) {
    auto antes = contenidos_->contains(h);
    if (!antes) return std::unexpected(std::move(antes.error()));
    if (*antes) return {};
  }
  return destino.insert(h, serializado);
}

// Looks in both trees whatever the state of the split, so an object is found before, during and
// after the move. Absence gives an empty optional; stored bytes that do not decode give an error.
error::Resultado<std::optional<Objeto>> KardoObjetoStore::leer(const Hash& h) const {
  auto v = estructura_->get(h);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) {
    v = contenidos_->get(h);
    if (!v) return std::unexpected(std::move(v.error()));
  }
  if (!*v) return std::optional<Objeto>{};
  auto o = Objeto::deserializar(**v);
  if (!o) return std::unexpected(StoreError::objeto(format::texto(o.error())));
  return std::optional<Objeto>{std::move(*o)};
}

error::Resultado<Hash> KardoObjetoStore::insertar_archivo(codec::ByteView bytes) {
  return insertar_archivo_con(bytes, [&](Objeto o) { return put_objeto(o); });
}

// Removes from both trees, because an interrupted split can leave a copy in each and the one left
// over would still be read. True when at least one held the object.
error::Resultado<bool> KardoObjetoStore::remove(const Hash& h) {
  auto a = estructura_->remove(h);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = contenidos_->remove(h);
  if (!b) return std::unexpected(std::move(b.error()));
  return a->has_value() || b->has_value();
}

error::Resultado<bool> KardoObjetoStore::contiene(const Hash& h) const {
  auto a = estructura_->contains(h);
  // Returns early on an error as well as on a hit; the contents are asked only after a clean miss.
  if (!a || *a) return a;
  return contenidos_->contains(h);
}

// A bad entry reaches `visita` as an error item, and its return value decides whether the walk
// goes on. If the walk itself fails, that error is the last item and the answer to it is ignored.
void KardoObjetoStore::iter_objetos(
    const std::function<bool(error::Resultado<std::pair<Hash, Objeto>>)>& visita) const {
  using Item = error::Resultado<std::pair<Hash, Objeto>>;
  auto r = fundir(*estructura_, *contenidos_, [&](codec::ByteView k, codec::ByteView v) {
    if (k.size() != 32) return visita(Item(std::unexpected(StoreError::hash_mismatch())));
    auto o = Objeto::deserializar(v);
    if (!o) return visita(Item(std::unexpected(StoreError::objeto(format::texto(o.error())))));
    Hash h;
    std::copy(k.begin(), k.end(), h.begin());
    return visita(Item(std::pair{h, std::move(*o)}));
  });
  if (!r) visita(Item(std::unexpected(std::move(r.error()))));
}

// Does not decode the values, so keys of undecodable objects are given too, but not the split's
// record.
error::Resultado<void> KardoObjetoStore::recorrer_claves(const std::function<bool(codec::ByteView clave)>& visita) const {
  return fundir(*estructura_, *contenidos_, [&](codec::ByteView k, codec::ByteView) { return visita(k); });
}

// Counts by walking both trees, so the cost grows with the store; an object held in both counts
// once.
error::Resultado<std::uint64_t> KardoObjetoStore::len() const {
  std::uint64_t n = 0;
  auto r = recorrer_claves([&](codec::ByteView) {
    ++n;
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return n;
}

bool KardoObjetoStore::is_empty() const {
  if (!contenidos_->is_empty()) return false;
  auto it = estructura_->iter();
  // `siguiente` passes over the split's record, so a store holding nothing else still counts as
  // empty.
  auto x = siguiente(it);
  return !x || !*x;
}

// Returns how many objects were moved, 0 when an earlier run had finished. A run cut short leaves
// no record, so the next one walks the contents again and moves what is still there.
error::Resultado<std::uint64_t> KardoObjetoStore::separar_una_vez() {
  auto hecho = estructura_->contains(marca());
  if (!hecho) return std::unexpected(std::move(hecho.error()));
  if (*hecho) {
    separado_->store(true, std::memory_order_release);
    return 0;
  }
  // Structure objects are a small part of a store: their bytes are held for the move.
  std::vector<std::pair<codec::Bytes, codec::Bytes>> mover;
  auto w = contenidos_->recorrer([&](codec::ByteView k, codec::ByteView v) {
    if (k.size() != 32) return true;
    auto o = Objeto::deserializar(v);
    // Entries that do not decode stay where they are, since their kind cannot be told.
    if (o && !es_contenido(*o)) mover.emplace_back(codec::Bytes(k.begin(), k.end()), codec::Bytes(v.begin(), v.end()));
    return true;
  });
  if (!w) return std::unexpected(std::move(w.error()));
  // Copies first, made durable before any removal: a crash between the two leaves an
  // object in both trees, which reads and walks give once.
  for (const auto& [k, v] : mover)
    if (auto r = estructura_->insert(k, v); !r) return std::unexpected(std::move(r.error()));
  if (!mover.empty())
    if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
  for (const auto& [k, v] : mover)
    if (auto r = contenidos_->remove(k); !r) return std::unexpected(std::move(r.error()));
  // Written after the removals, so its presence means the move was completed.
  if (auto r = estructura_->insert(marca(), codec::ByteView{}); !r) return std::unexpected(std::move(r.error()));
  if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
  // Raised only once the record is durable: from here `guardar` stops looking for structure
  // objects among the contents.
  separado_->store(true, std::memory_order_release);
  return mover.size();
}

// After the split, absence from the structure tree marks a content object. The contents are not
// consulted, so a hash stored nowhere also gives true. Before the split, or when the lookup fails,
// the answer is false.
bool KardoObjetoStore::de_un_trozo(const Hash& h) const {
  if (!separado()) return false;
  auto r = estructura_->contains(h);
  return r && !*r;
}

void KardoObjetoStore::put_con_hash(const Hash& h, Objeto o) {
  if (auto r = put_con_hash_objeto(h, o); !r)
    std::fprintf(stderr, "corla: objeto put_con_hash descartado: %s\n", r.error().texto().c_str());
}

std::optional<Objeto> KardoObjetoStore::get(const Hash& h) const {
  auto r = leer(h);
  if (!r) {
    // The caller sees a failed read as a missing object; only this counter tells them apart.
    // Relaxed order is enough for a plain tally.
    fallidas_->fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  return std::move(*r);
}

// The return type has no room for an error, and a hash for an object that was not stored would
// mislead the caller, so a failed write ends the process.
Hash KardoObjetoStore::put(Objeto o) {
  auto r = put_objeto(o);
  if (!r) {
    std::fprintf(stderr, "kardo objeto_store put (escritura irrecuperable): %s\n", r.error().texto().c_str());
    std::abort();
  }
  return *r;
}

// Skips error items and carries on, so unreadable objects are silently left out.
void KardoObjetoStore::iter(const std::function<void(const Hash&, const Objeto&)>& visita) const {
  iter_objetos([&](error::Resultado<std::pair<Hash, Objeto>> item) {
    if (item) visita(item->first, item->second);
    return true;
  });
}

bool KardoObjetoStore::contains(const Hash& h) const {
  auto r = contiene(h);
  if (!r) {
    fallidas_->fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return *r;
}

}  // namespace corla_store::objeto_store
