/*
 * Persists the branches and the current branch as mergeable values, each write stamped with a
 * Lamport clock and a replica number. Four fixed keys hold the head, the whole branch map, the
 * clock and the replica. A local write reads the old value, draws a higher stamp, then stores the
 * new value. Two stores are brought together by passing one's snapshot to the other, which joins
 * both sides and raises its clock.
 */
#include "corla_store/refs_store.hpp"

#include <algorithm>
#include <cstring>

namespace corla_store::refs_store {

using error::StoreError;

namespace {

codec::ByteView clave(std::string_view k) { return {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()}; }

constexpr std::string_view kHead = "head";
constexpr std::string_view kRamas = "ramas";
constexpr std::string_view kLamport = "lamport";
constexpr std::string_view kReplica = "replica";

std::optional<std::uint64_t> u64_le(const std::optional<codec::Bytes>& v) {
  // A value that is not 8 bytes long counts as absent, and the callers then use 0.
  if (!v || v->size() != 8) return std::nullopt;
  std::uint64_t x = 0;
  // Lowest byte first, as escribir_u64 writes it, so the loop starts from the top byte: 0x2C, 0x01
  // and six zeros give 1, then 1 * 256 + 44 = 300.
  for (int i = 7; i >= 0; --i) x = (x << 8) | (*v)[static_cast<std::size_t>(i)];
  return x;
}

}  // namespace

// ---- snapshot record ----

void encode(codec::Writer& w, const RefsSnapshot& s) {
  crdt::map::encode(w, s.ramas);
  w.option_tag(s.head.has_value());
  if (s.head) crdt::reg::encode(w, *s.head);
}

codec::Status decode(codec::Reader& r, RefsSnapshot& s) {
  // Decoded on the side, so a failure partway leaves `s` untouched. Without the tag the head stays
  // empty.
  RefsSnapshot tmp;
  CODEC_TRY(crdt::map::decode(r, tmp.ramas));
  auto tag = r.option_tag();
  if (!tag) return std::unexpected(tag.error());
  if (*tag) {
    Cabeza c;
    CODEC_TRY(crdt::reg::decode(r, c));
    tmp.head = std::move(c);
  }
  s = std::move(tmp);
  return {};
}

// ---- store ----

error::Resultado<std::optional<Cabeza>> KardoRefsStore::head_reg() const {
  auto v = arbol_->get(clave(kHead));
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<Cabeza>{};
  auto c = codec::decodificar<Cabeza>(**v);
  if (!c) return std::unexpected(StoreError::objeto("HEAD corrupto"));
  return std::optional<Cabeza>{std::move(*c)};
}

error::Resultado<std::optional<format::Texto>> KardoRefsStore::cabeza() const {
  auto h = head_reg();
  if (!h) return std::unexpected(std::move(h.error()));
  if (!*h) return std::optional<format::Texto>{};
  return std::optional<format::Texto>{std::move((*h)->valor)};
}

// The default name is only returned, not stored, so cabeza() goes on giving none. A read error is
// still passed on.
error::Resultado<format::Texto> KardoRefsStore::cabeza_o_defecto() const {
  auto c = cabeza();
  if (!c) return std::unexpected(std::move(c.error()));
  return *c ? std::move(**c) : format::Texto::de_confianza("principal");
}

error::Resultado<Ramas> KardoRefsStore::ramas_map() const {
  auto v = arbol_->get(clave(kRamas));
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return Ramas{};
  auto m = codec::decodificar<Ramas>(**v);
  if (!m) return std::unexpected(StoreError::objeto("ramas corruptas"));
  return std::move(*m);
}

error::Resultado<std::optional<Hash>> KardoRefsStore::rama(const format::Texto& nombre) const {
  auto m = ramas_map();
  if (!m) return std::unexpected(std::move(m.error()));
  const Hash* h = m->get(nombre);
  return h ? std::optional<Hash>{*h} : std::nullopt;
}

error::Resultado<std::uint64_t> KardoRefsStore::lamport() const {
  auto v = arbol_->get(clave(kLamport));
  if (!v) return std::unexpected(std::move(v.error()));
  return u64_le(*v).value_or(0);
}

error::Resultado<void> KardoRefsStore::escribir_u64(std::string_view k, std::uint64_t x) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(x >> (8 * i));
  return arbol_->insert(clave(k), codec::ByteView(b, 8));
}

// Draws the next stamp, above both the stored clock and `minimo`: with a clock of 4 and a minimum
// of 9 it gives 10, with a clock of 12 it gives 13.
error::Resultado<std::uint64_t> KardoRefsStore::lamport_sobre(std::uint64_t minimo) {
  auto actual = lamport();
  if (!actual) return actual;
  std::uint64_t l = std::max(*actual, minimo) + 1;
  // Stored before it is handed out, so a stamp is not drawn again even if the caller's own write
  // then fails.
  if (auto w = escribir_u64(kLamport, l); !w) return std::unexpected(std::move(w.error()));
  return l;
}

error::Resultado<std::uint64_t> KardoRefsStore::lamport_next() { return lamport_sobre(0); }

error::Resultado<std::uint64_t> KardoRefsStore::replica() const {
  auto v = arbol_->get(clave(kReplica));
  if (!v) return std::unexpected(std::move(v.error()));
  return u64_le(*v).value_or(0);
}

// The first id stays: a later call with another id changes nothing, so stamps already written keep
// matching this replica.
error::Resultado<void> KardoRefsStore::asegurar_replica(std::uint64_t id) {
  auto hay = arbol_->contains(clave(kReplica));
  if (!hay) return std::unexpected(std::move(hay.error()));
  if (*hay) return {};
  return escribir_u64(kReplica, id);
}

// The branches live in one record, so changing one name reads, changes and rewrites the whole map.
error::Resultado<void> KardoRefsStore::fijar_rama(const format::Texto& nombre, const Hash& tip) {
  auto m = ramas_map();
  if (!m) return std::unexpected(std::move(m.error()));
  auto it = m->slots().find(nombre);
  // The slot's own stamp counts as well, since fusionar_snapshot stores the joined map before
  // raising the clock; if that last write fails, a slot can be ahead of the clock.
  auto l = lamport_sobre(it == m->slots().end() ? 0 : it->second.lamport);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = replica();
  if (!r) return std::unexpected(std::move(r.error()));
  m->set(nombre, tip, *l, *r);
  return guardar_ramas(*m);
}

error::Resultado<void> KardoRefsStore::borrar_rama(const format::Texto& nombre) {
  auto m = ramas_map();
  if (!m) return std::unexpected(std::move(m.error()));
  auto it = m->slots().find(nombre);
  // A removal is stamped just like a write, above the slot it replaces. A name without a slot
  // starts from the clock alone.
  auto l = lamport_sobre(it == m->slots().end() ? 0 : it->second.lamport);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = replica();
  if (!r) return std::unexpected(std::move(r.error()));
  m->remove(nombre, *l, *r);
  return guardar_ramas(*m);
}

error::Resultado<void> KardoRefsStore::fijar_cabeza(const format::Texto& nombre) {
  auto h = head_reg();
  if (!h) return std::unexpected(std::move(h.error()));
  // As with branches, the new stamp must exceed the one on the stored head, or just the clock when
  // there is no head.
  auto l = lamport_sobre(*h ? (*h)->lamport : 0);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = replica();
  if (!r) return std::unexpected(std::move(r.error()));
  Cabeza c{nombre, *l, *r};
  return arbol_->insert(clave(kHead), codec::codificar(c));
}

error::Resultado<std::vector<std::pair<format::Texto, Hash>>> KardoRefsStore::listar_ramas() const {
  auto m = ramas_map();
  if (!m) return std::unexpected(std::move(m.error()));
  std::vector<std::pair<format::Texto, Hash>> out;
  for (const auto& [n, s] : m->slots())
    if (s.valor) out.emplace_back(n, *s.valor);
  return out;  // the map is ordered by name already
}

error::Resultado<void> KardoRefsStore::guardar_ramas(const Ramas& m) {
  return arbol_->insert(clave(kRamas), codec::codificar(m));
}

// Carries the branch map with its stamps and slots without a value, plus the head. The clock and
// the replica number stay out.
error::Resultado<codec::Bytes> KardoRefsStore::snapshot() const {
  RefsSnapshot s;
  auto m = ramas_map();
  if (!m) return std::unexpected(std::move(m.error()));
  s.ramas = std::move(*m);
  auto h = head_reg();
  if (!h) return std::unexpected(std::move(h.error()));
  s.head = std::move(*h);
  return codec::codificar(s);
}

error::Resultado<void> KardoRefsStore::fusionar_snapshot(codec::ByteView bytes) {
  // Decoded whole before the first write, so a malformed snapshot changes nothing.
  auto s = codec::decodificar<RefsSnapshot>(bytes);
  if (!s) return std::unexpected(StoreError::objeto("refs snapshot corrupto"));
  std::uint64_t visto = 0;
  if (s->head) {
    auto local = head_reg();
    if (!local) return std::unexpected(std::move(local.error()));
    // With no local head the incoming one is taken as it is; with no incoming head the local one
    // is not touched.
    Cabeza unido = *local ? (*local)->join(*s->head) : *s->head;
    visto = std::max(visto, unido.lamport);
    // Head, branches and clock are separate writes, so an error further down leaves this one in
    // place.
    if (auto w = arbol_->insert(clave(kHead), codec::codificar(unido)); !w) return w;
  }
  auto m = ramas_map();
  if (!m) return std::unexpected(std::move(m.error()));
  Ramas unido = m->join(s->ramas);
  // Looks at every slot, even those without a value, because their stamps must be exceeded too.
  for (const auto& [n, slot] : unido.slots()) visto = std::max(visto, slot.lamport);
  if (auto w = guardar_ramas(unido); !w) return w;
  // Lamport receive rule: later local writes must draw stamps above everything seen.
  auto actual = lamport();
  if (!actual) return std::unexpected(std::move(actual.error()));
  // The clock only moves up. At 5 with 9 seen, it becomes 9 and the next local write draws 10; at
  // 12 it stays.
  if (visto > *actual) return escribir_u64(kLamport, visto);
  return {};
}

// Goes through the encoded snapshot and only reads `otro`; joining both ways takes a second call
// with the stores swapped.
error::Resultado<void> KardoRefsStore::fusionar_desde(const KardoRefsStore& otro) {
  auto s = otro.snapshot();
  if (!s) return std::unexpected(std::move(s.error()));
  return fusionar_snapshot(*s);
}

}  // namespace corla_store::refs_store
