/*
 * Keeps petnames and signed review records in Kardo trees. Issues and proposals go through
 * `add_con_estado`, which stores a changeable state behind the signed record in the same value;
 * releases, reviews and attestations go through `add_por_tiempo`, where the later time wins.
 * Comments have their own `add`, which also numbers arrivals in a second tree, `orden_`.
 * Signatures are checked when a record is added. Reads recompute the key with `clave_propia` and
 * leave out a record that sits under another key or does not decode, so a read can give fewer
 * records than the tree has entries.
 */
#include "corla_store/forge_stores.hpp"

#include <algorithm>

namespace corla_store {

using error::StoreError;

namespace petname_store {

// `libreta` is asked by identity id, so the key first goes through the same derivation that
// `nombrar` uses.
std::optional<format::Texto> Petnames::nombre_de(const std::array<std::uint8_t, 32>& clave_publica) const {
  return libreta.nombre_de(fiduro_core::identity::IdentityId::from_public_key(clave_publica));
}

// Names the id first and records the key second, so a name that `libreta` refuses leaves `claves`
// untouched; the error is the identity id that `libreta` gave back. Naming the same key again
// overwrites its entry in `claves` instead of adding another.
std::expected<void, fiduro_core::identity::IdentityId> Petnames::nombrar(
    const std::array<std::uint8_t, 32>& clave_publica, const format::Texto& nombre) {
  auto id = fiduro_core::identity::IdentityId::from_public_key(clave_publica);
  if (auto r = libreta.nombrar(id, nombre); !r) return r;
  claves.insert_or_assign(id, clave_publica);
  return {};
}

void Petnames::olvidar(const format::Texto& nombre) {
  // The id has to be found before `libreta` forgets the name: afterwards nothing would lead from
  // the name to its entry in `claves`, and the key would stay behind. An unknown name erases no
  // key.
  if (auto id = libreta.id_de(nombre)) claves.erase(*id);
  libreta.olvidar(nombre);
}

// Joins `claves` and `libreta` by id and leaves out a key that has no name. Pairs compare by their
// first member, so the list is ordered by key bytes and then by name.
std::vector<std::pair<std::array<std::uint8_t, 32>, format::Texto>> Petnames::listar() const {
  std::vector<std::pair<std::array<std::uint8_t, 32>, format::Texto>> out;
  for (const auto& [id, clave] : claves) {
    // A stored pairing of one identity's id with another's key would show the key under
    // a name given to someone else.
    if (fiduro_core::identity::IdentityId::from_public_key(clave) != id) continue;
    if (auto n = libreta.nombre_de(id)) out.emplace_back(clave, *n);
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

void encode(codec::Writer& w, const Petnames& p) {
  fiduro_petnames::encode(w, p.libreta);
  codec::encode(w, p.claves);
}

// Reads in the order `encode` writes, `libreta` and then `claves`; the two functions must change
// together. Both parts go into a temporary, so input that fails halfway leaves `p` as it was.
codec::Status decode(codec::Reader& r, Petnames& p) {
  Petnames tmp;
  CODEC_TRY(fiduro_petnames::decode(r, tmp.libreta));
  CODEC_TRY(codec::decode(r, tmp.claves));
  p = std::move(tmp);
  return {};
}

namespace {
// The whole book is one value under this single key, so a `save` replaces all the names at once
// and two savers do not merge their changes.
codec::ByteView kClave() {
  static constexpr std::string_view k = "petnames";
  return {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()};
}
}  // namespace

error::Resultado<Petnames> KardoPetnameStore::load() const {
  auto v = a_->get(kClave());
  if (!v) return std::unexpected(std::move(v.error()));
  // Nothing saved yet is an empty book, not an error; bytes that are there but do not decode are
  // an error.
  if (!*v) return Petnames{};
  auto p = codec::decodificar<Petnames>(**v);
  if (!p) return std::unexpected(StoreError::codec(p.error()));
  return std::move(*p);
}

error::Resultado<void> KardoPetnameStore::save(const Petnames& p) const { return a_->insert(kClave(), codec::codificar(p)); }

}  // namespace petname_store

namespace {

// Joins two hashes with no separator. The first one leads the key, so a walk by that prefix finds
// every record about one target.
codec::Bytes clave_doble(const Hash32& a, const Hash32& b) {
  codec::Bytes k(a.begin(), a.end());
  k.insert(k.end(), b.begin(), b.end());
  return k;
}

// The key `add` writes each record under. A record read under any other key was put there
// by someone else (a comment moved to another target's thread, a review copied into
// another reviewer's place, an issue under another's id) and is not read.
codec::Bytes clave_propia(const corla_review::issue::IssueFirmado& r) {
  auto id = r.id();
  return {id.begin(), id.end()};
}
codec::Bytes clave_propia(const corla_review::propuesta::PropuestaFirmada& r) {
  auto id = r.id();
  return {id.begin(), id.end()};
}
codec::Bytes clave_propia(const corla_review::comentario::ComentarioFirmado& r) {
  return clave_doble(r.contenido.objetivo, r.id());
}
// The name's own bytes are the key, so a release name has one place in the tree, and a second
// release of that name has to compete for it in `add_por_tiempo`.
codec::Bytes clave_propia(const corla_review::release::ReleaseFirmado& r) {
  const auto& n = r.contenido.nombre.str();
  return {n.begin(), n.end()};
}
// One place per target and reviewer: a reviewer's new review of the same target lands on the old
// one, while another reviewer's gets its own key.
codec::Bytes clave_propia(const corla_review::firma::RevisionFirmada& r) {
  return clave_doble(r.contenido.objetivo, r.contenido.revisor);
}
codec::Bytes clave_propia(const corla_review::atestacion::AtestacionFirmada& r) {
  return clave_doble(r.contenido.objetivo, r.contenido.atestador);
}
// The four-iterator `equal` compares lengths too, so a key that is merely a prefix of the right
// one does not pass.
template <class Registro>
bool en_su_clave(codec::ByteView clave, const Registro& r) {
  const auto propia = clave_propia(r);
  return std::equal(clave.begin(), clave.end(), propia.begin(), propia.end());
}

// Reads a value laid out as the record followed by its state. An outer error means the tree
// failed; an empty optional covers a missing key, bytes that do not decode and a record under
// another's key, so callers cannot tell these three apart.
template <class Registro, class Estado>
error::Resultado<std::optional<std::pair<Registro, Estado>>> leer_con_estado(const arbol_kardo::ArbolKardo& a,
                                                                             const Hash32& id) {
  auto v = a.get(id);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<std::pair<Registro, Estado>>{};
  codec::Reader rd(**v);
  Registro reg;
  Estado est{};
  if (!decode(rd, reg) || !decode(rd, est) || !en_su_clave(id, reg)) return std::optional<std::pair<Registro, Estado>>{};
  return std::optional<std::pair<Registro, Estado>>{std::pair<Registro, Estado>{std::move(reg), std::move(est)}};
}

// Writes the record and then its state, the order in which `leer_con_estado` and `listar` decode
// them.
template <class Registro, class Estado>
error::Resultado<void> escribir_con_estado(arbol_kardo::ArbolKardo& a, const Hash32& id, const Registro& r,
                                           const Estado& e) {
  codec::Writer w;
  encode(w, r);
  encode(w, e);
  return a.insert(id, w.buffer());
}

// Add of a record kept with a state: verify, keep a stored state, write, return the id.
template <class Registro, class Estado>
error::Resultado<Hash32> add_con_estado(arbol_kardo::ArbolKardo& a, Registro r, Estado inicial) {
  if (!r.verificar()) return std::unexpected(StoreError::invalid_review());
  Hash32 id = r.id();
  auto previo = leer_con_estado<Registro, Estado>(a, id);
  if (!previo) return std::unexpected(std::move(previo.error()));
  // A record added again keeps the state it had reached: an issue moved on from `Abierto` does not
  // open again because its signed record arrives a second time. `inicial` serves only when no
  // readable entry exists.
  Estado e = *previo ? (*previo)->second : inicial;
  if (auto w = escribir_con_estado(a, id, r, e); !w) return std::unexpected(std::move(w.error()));
  return id;
}

// Rewrites the whole value with the stored record and the new state. Gives false, and writes
// nothing, when `leer_con_estado` finds no usable record under `id`.
template <class Registro, class Estado>
error::Resultado<bool> set_estado_de(arbol_kardo::ArbolKardo& a, const Hash32& id, Estado nuevo) {
  auto previo = leer_con_estado<Registro, Estado>(a, id);
  if (!previo) return std::unexpected(std::move(previo.error()));
  if (!*previo) return false;
  if (auto w = escribir_con_estado(a, id, (*previo)->first, nuevo); !w) return std::unexpected(std::move(w.error()));
  return true;
}

template <class Registro, class Estado>
error::Resultado<std::vector<std::pair<Registro, Estado>>> listar(const arbol_kardo::ArbolKardo& a) {
  std::vector<std::pair<Registro, Estado>> out;
  auto r = a.recorrer([&](codec::ByteView k, codec::ByteView v) {
    codec::Reader rd(v);
    Registro reg;
    Estado est{};
    // The state is decoded after the record from the same reader, so the order of these tests
    // matters. An entry that fails one is skipped and the walk goes on, so one bad value does not
    // hide the rest.
    if (decode(rd, reg) && decode(rd, est) && en_su_clave(k, reg)) out.emplace_back(std::move(reg), std::move(est));
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Every decodable record of a walk (whole tree, or one prefix) stored under its own key.
template <class Registro>
error::Resultado<std::vector<Registro>> registros(const arbol_kardo::ArbolKardo& a, std::optional<codec::ByteView> prefijo) {
  std::vector<Registro> out;
  auto visita = [&](codec::ByteView k, codec::ByteView v) {
    // The visitor returns true even for a skipped entry, because false would end the walk.
    if (auto x = Registro::deserializar(v); x && en_su_clave(k, *x)) out.push_back(std::move(*x));
    return true;
  };
  auto r = prefijo ? a.recorrer_prefijo(*prefijo, visita) : a.recorrer(visita);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Last writer by time: the stored record stays only when strictly later. With
// `kMismoAutor`, a replacement signed by another key is refused.
template <bool kMismoAutor, class Registro>
error::Resultado<void> add_por_tiempo(arbol_kardo::ArbolKardo& a, codec::ByteView clave, const Registro& r) {
  // Checked before the tree is touched, so a record with a failing signature can neither replace a
  // stored one nor learn who holds the place.
  if (!r.verificar()) return std::unexpected(StoreError::invalid_review());
  auto v = a.get(clave);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v) {
    // A record not under its own key, or whose signature fails, is someone else's writing
    // (`add` writes neither): it neither keeps the place nor holds a release name.
    if (auto previo = Registro::deserializar(**v); previo && en_su_clave(clave, *previo) && previo->verificar()) {
      // Tested before the times, so a different author is refused even with a later record. With
      // `kMismoAutor` false this branch is not instantiated, and the record type needs no `autor`
      // field.
      if constexpr (kMismoAutor)
        if (previo->contenido.autor != r.contenido.autor) return std::unexpected(StoreError::otro_autor());
      // An older record is dropped and still reports success. With 10 stored, an incoming 9 leaves
      // the tree alone, while an incoming 10 or 11 is written: on a tie the newcomer wins.
      if (previo->contenido.marca_tiempo > r.contenido.marca_tiempo) return {};
    }
  }
  return a.insert(clave, r.serializar());
}

}  // namespace

namespace issue_store {
using corla_review::issue::EstadoIssue;
using corla_review::issue::IssueFirmado;
error::Resultado<Hash32> KardoIssueStore::add(IssueFirmado issue) const {
  return add_con_estado<IssueFirmado, EstadoIssue>(*a_, std::move(issue), EstadoIssue::Abierto);
}
error::Resultado<std::optional<Entrada>> KardoIssueStore::get(const Hash32& id) const {
  return leer_con_estado<IssueFirmado, EstadoIssue>(*a_, id);
}
error::Resultado<bool> KardoIssueStore::set_estado(const Hash32& id, EstadoIssue nuevo) const {
  return set_estado_de<IssueFirmado, EstadoIssue>(*a_, id, nuevo);
}
error::Resultado<std::vector<Entrada>> KardoIssueStore::all() const { return listar<IssueFirmado, EstadoIssue>(*a_); }
}  // namespace issue_store

namespace propuesta_store {
using corla_review::propuesta::EstadoPropuesta;
using corla_review::propuesta::PropuestaFirmada;
// A new proposal starts as `Abierta`; one already stored keeps its state, as `add_con_estado`
// decides.
error::Resultado<Hash32> KardoPropuestaStore::add(PropuestaFirmada p) const {
  return add_con_estado<PropuestaFirmada, EstadoPropuesta>(*a_, std::move(p), corla_review::propuesta::Abierta{});
}
error::Resultado<std::optional<Entrada>> KardoPropuestaStore::get(const Hash32& id) const {
  return leer_con_estado<PropuestaFirmada, EstadoPropuesta>(*a_, id);
}
error::Resultado<bool> KardoPropuestaStore::set_estado(const Hash32& id, EstadoPropuesta nuevo) const {
  return set_estado_de<PropuestaFirmada, EstadoPropuesta>(*a_, id, std::move(nuevo));
}
error::Resultado<std::vector<Entrada>> KardoPropuestaStore::all() const {
  return listar<PropuestaFirmada, EstadoPropuesta>(*a_);
}
}  // namespace propuesta_store

namespace comentario_store {
using corla_review::comentario::ComentarioFirmado;
namespace {
// The arrival counter shares `orden_` with the entries keyed by comment id. At five bytes this key
// is shorter than an id, so the two cannot collide.
codec::ByteView kSeq() {
  static constexpr std::string_view k = "__seq";
  return {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()};
}
// Big-endian: the bytes 0,0,0,0,0,0,1,2 give 1 * 256 + 2 = 258. Callers check for eight bytes
// first, since longer input would push the leading ones out.
std::uint64_t be64(codec::ByteView v) {
  std::uint64_t x = 0;
  for (auto b : v) x = (x << 8) | b;
  return x;
}
// The inverse of `be64`: fills from index 7 down, the lowest byte of `x` last in the array, so 258
// ends in 1,2.
codec::Bytes a_be64(std::uint64_t x) {
  codec::Bytes b(8);
  for (int i = 7; i >= 0; --i, x >>= 8) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
  return b;
}
}  // namespace

// Stores the comment under its target and id, then draws the next number from the counter and
// files it under the id. Adding a comment that is already validly in place returns its id and
// draws no number, so repeats do not move it in the thread.
error::Resultado<Hash32> KardoComentarioStore::add(ComentarioFirmado c) const {
  if (!c.verificar()) return std::unexpected(StoreError::invalid_review());
  Hash32 id = c.id();
  auto clave = clave_doble(c.contenido.objetivo, id);
  auto previo = a_->get(clave);
  if (!previo) return std::unexpected(std::move(previo.error()));
  // Only the signed comment itself keeps the place; bytes another program wrote there
  // (undecodable, or the same content with a failing signature) are replaced.
  if (*previo)
    if (auto x = ComentarioFirmado::deserializar(**previo); x && en_su_clave(clave, *x) && x->verificar()) return id;
  if (auto w = a_->insert(clave, c.serializar()); !w) return std::unexpected(std::move(w.error()));
  // The counter is raised and read in one tree operation, so two comments added at once do not
  // take the same number.
  auto n = orden_->tree().update_and_fetch(kSeq(), kardo::tree::increment_counter);
  if (!n) return std::unexpected(StoreError::kardo(std::move(n.error())));
  std::uint64_t llegada = (*n && (*n)->size() == 8) ? be64((*n)->bytes()) : 1;
  if (auto w = orden_->insert(id, a_be64(llegada)); !w) return std::unexpected(std::move(w.error()));
  return id;
}

// Gives 0 when no arrival was recorded or the value is not eight bytes long, which puts such a
// comment at the front of its thread in `get`.
error::Resultado<std::uint64_t> KardoComentarioStore::llegada(const Hash32& id) const {
  auto v = orden_->get(id);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v || (*v)->size() != 8) return std::uint64_t{0};
  return be64(**v);
}

// Walks the comments whose key begins with the target and orders them by arrival on this store,
// not by any time the comment itself states. A failed arrival lookup fails the whole read.
error::Resultado<std::vector<ComentarioFirmado>> KardoComentarioStore::get(const Hash32& objetivo) const {
  auto cs = registros<ComentarioFirmado>(*a_, codec::ByteView(objetivo));
  if (!cs) return cs;
  std::vector<std::pair<std::uint64_t, ComentarioFirmado>> con;
  for (auto& c : *cs) {
    auto n = llegada(c.id());
    if (!n) return std::unexpected(std::move(n.error()));
    con.emplace_back(*n, std::move(c));
  }
  // Compares the numbers alone, so comments with equal numbers, such as several at 0, keep the
  // order of the walk.
  std::stable_sort(con.begin(), con.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<ComentarioFirmado> out;
  out.reserve(con.size());
  for (auto& [n, c] : con) out.push_back(std::move(c));
  return out;
}

// Gives the comments in the order of the walk; unlike `get`, it does not consult arrivals.
error::Resultado<std::vector<ComentarioFirmado>> KardoComentarioStore::all() const {
  return registros<ComentarioFirmado>(*a_, std::nullopt);
}
}  // namespace comentario_store

namespace release_store {
using corla_review::release::ReleaseFirmado;
// The first valid release under a name fixes its author: `add_por_tiempo<true>` refuses later ones
// from a different `autor`.
error::Resultado<void> KardoReleaseStore::add(ReleaseFirmado r) const {
  const auto& n = r.contenido.nombre.str();
  return add_por_tiempo<true>(*a_, codec::ByteView(reinterpret_cast<const std::uint8_t*>(n.data()), n.size()), r);
}
error::Resultado<std::optional<ReleaseFirmado>> KardoReleaseStore::get(std::string_view nombre) const {
  auto v = a_->get(codec::ByteView(reinterpret_cast<const std::uint8_t*>(nombre.data()), nombre.size()));
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<ReleaseFirmado>{};
  auto r = ReleaseFirmado::deserializar(**v);
  // The name inside the record must be the one asked for; a release copied under another name
  // reads as absent.
  if (r && !en_su_clave(codec::ByteView(reinterpret_cast<const std::uint8_t*>(nombre.data()), nombre.size()), *r))
    return std::optional<ReleaseFirmado>{};
  return r;
}
error::Resultado<std::vector<ReleaseFirmado>> KardoReleaseStore::all() const {
  return registros<ReleaseFirmado>(*a_, std::nullopt);
}
}  // namespace release_store

namespace review_store {
using corla_review::firma::RevisionFirmada;
// Needs no author check, because the reviewer is part of the key and another reviewer's record
// cannot land here.
error::Resultado<void> KardoReviewStore::add(RevisionFirmada r) const {
  return add_por_tiempo<false>(*a_, clave_doble(r.contenido.objetivo, r.contenido.revisor), r);
}
error::Resultado<std::vector<RevisionFirmada>> KardoReviewStore::get(const Hash32& objetivo) const {
  return registros<RevisionFirmada>(*a_, codec::ByteView(objetivo));
}
error::Resultado<std::vector<RevisionFirmada>> KardoReviewStore::all() const {
  return registros<RevisionFirmada>(*a_, std::nullopt);
}
}  // namespace review_store

namespace atestacion_build_store {
using corla_review::atestacion::AtestacionFirmada;
// Like reviews, with the attester in the key: each keeps one attestation per target, the latest by
// time.
error::Resultado<void> KardoAtestacionBuildStore::add(AtestacionFirmada r) const {
  return add_por_tiempo<false>(*a_, clave_doble(r.contenido.objetivo, r.contenido.atestador), r);
}
error::Resultado<std::vector<AtestacionFirmada>> KardoAtestacionBuildStore::get(const Hash32& objetivo) const {
  return registros<AtestacionFirmada>(*a_, codec::ByteView(objetivo));
}
error::Resultado<std::vector<AtestacionFirmada>> KardoAtestacionBuildStore::all() const {
  return registros<AtestacionFirmada>(*a_, std::nullopt);
}
}  // namespace atestacion_build_store

}  // namespace corla_store
