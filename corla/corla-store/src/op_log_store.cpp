/*
 * Keeps a log of operations, each stored under the hash of its encoding and holding its parent's
 * id and a full view of the branches and current branch. registrar appends to the head and cadena
 * walks back from it. The same tree holds the head and one entry per working copy under text keys.
 * vista_actual takes a view from any Referencias and restaurar_vista writes one back;
 * MemReferencias is such a set of references held in memory.
 */
#include "corla_store/op_log_store.hpp"

#include <array>
#include <set>
#include <string_view>

#include "registro/registro.hpp"

namespace corla_store::op_log_store {

namespace {

constexpr std::string_view kCabeza = "cabeza_op";
constexpr std::string_view kWc = "wc:";

codec::ByteView bytes_de(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Three bytes of "wc:" and 32 of the id make 35, so these keys cannot equal a 32-byte operation id
// or the 9-byte head key.
std::array<std::uint8_t, 35> clave_wc(const Hash& id) {
  std::array<std::uint8_t, 35> k{};
  std::copy(kWc.begin(), kWc.end(), k.begin());
  std::copy(id.begin(), id.end(), k.begin() + 3);
  return k;
}

// A stored 32-byte value, else none (absent or of another length).
error::Resultado<std::optional<Hash>> leer_hash(const arbol_bytes::ArbolBytes& a, codec::ByteView clave) {
  auto v = a.get(clave);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v || (*v)->size() != 32) return std::optional<Hash>{};
  Hash h{};
  std::copy((*v)->begin(), (*v)->end(), h.begin());
  return std::optional<Hash>{h};
}

}  // namespace

// ---- records ----

void encode(codec::Writer& w, const Vista& v) {
  codec::encode(w, v.ramas);
  codec::encode(w, v.cabeza);
}

codec::Status decode(codec::Reader& r, Vista& v) {
  // Filled on the side, so `v` keeps its old value if a field fails to decode. The fields are read
  // in the order encode writes them.
  Vista t;
  CODEC_TRY(codec::decode(r, t.ramas));
  CODEC_TRY(codec::decode(r, t.cabeza));
  v = std::move(t);
  return {};
}

void encode(codec::Writer& w, const Operacion& o) {
  codec::encode(w, o.padre);
  format::encode(w, o.descripcion);
  encode(w, o.vista);
  w.varint(o.marca_tiempo);
}

codec::Status decode(codec::Reader& r, Operacion& o) {
  Operacion t;
  CODEC_TRY(codec::decode(r, t.padre));
  CODEC_TRY(format::decode(r, t.descripcion));
  CODEC_TRY(decode(r, t.vista));
  CODEC_TRY(codec::decode(r, t.marca_tiempo));
  o = std::move(t);
  return {};
}

// Covers every encoded field, the parent included, so a change to the encoding or its order
// changes the ids. It must stay the same hash that registrar uses as the key.
Hash Operacion::id() const { return format::cable::hash(codec::codificar(*this)); }

// ---- store ----

error::Resultado<Hash> KardoOpLogStore::registrar(format::Texto descripcion, Vista vista,
                                                  std::uint64_t marca_tiempo) {
  // With no head yet, the operation is stored without a parent and starts the chain.
  auto padre = cabeza();
  if (!padre) return std::unexpected(std::move(padre.error()));
  Operacion op{*padre, std::move(descripcion), std::move(vista), marca_tiempo};
  codec::Bytes bytes = codec::codificar(op);
  Hash id = format::cable::hash(bytes);
  // The record goes in before the head moves. If the second write fails, the head still names the
  // previous operation and the new record is merely unreachable.
  if (auto s = arbol_->insert(id, bytes); !s) return std::unexpected(std::move(s.error()));
  if (auto s = fijar_cabeza(id); !s) return std::unexpected(std::move(s.error()));
  return id;
}

error::Resultado<std::optional<Hash>> KardoOpLogStore::cabeza() const { return leer_hash(*arbol_, bytes_de(kCabeza)); }

error::Resultado<void> KardoOpLogStore::fijar_cabeza(const Hash& id) { return arbol_->insert(bytes_de(kCabeza), id); }

error::Resultado<std::optional<Operacion>> KardoOpLogStore::obtener(const Hash& id) const {
  auto v = arbol_->get(id);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<Operacion>{};
  auto op = codec::decodificar<Operacion>(**v);
  if (!op) return std::unexpected(error::StoreError::objeto("operación corrupta"));
  return std::optional<Operacion>{std::move(*op)};
}

// Newest first: if C follows B and B follows A, the result is C, B, A. An empty log gives an empty
// list.
error::Resultado<std::vector<std::pair<Hash, Operacion>>> KardoOpLogStore::cadena() const {
  std::vector<std::pair<Hash, Operacion>> lista;
  auto cab = cabeza();
  if (!cab) return std::unexpected(std::move(cab.error()));
  std::optional<Hash> id = *cab;
  std::set<Hash> vistos;
  while (id) {
    // Ids are hashes of records that hold their parent, so a repeat means a record stored
    // under a key that is not its own id; stop instead of walking the loop forever.
    if (!vistos.insert(*id).second) {
      registro::warn("corla_store::op_log_store", "cadena: la operación se repite; el registro está dañado");
      break;
    }
    auto op = obtener(*id);
    if (!op) return std::unexpected(std::move(op.error()));
    // A parent with no record ends the walk, keeping what was gathered so far; a record that fails
    // to decode is an error instead.
    if (!*op) break;
    // Copied out first, because the next line moves the operation away.
    std::optional<Hash> padre = (*op)->padre;
    lista.emplace_back(*id, std::move(**op));
    id = padre;
  }
  return lista;
}

error::Resultado<std::optional<Hash>> KardoOpLogStore::working_copy(const Hash& id) const {
  return leer_hash(*arbol_, clave_wc(id));
}

error::Resultado<void> KardoOpLogStore::fijar_working_copy(const Hash& id, const Hash& arbol) {
  return arbol_->insert(clave_wc(id), arbol);
}

// ---- views of the references ----

error::Resultado<std::vector<std::pair<format::Texto, Hash>>> MemReferencias::listar_ramas() const {
  return std::vector<std::pair<format::Texto, Hash>>(ramas_.begin(), ramas_.end());
}

error::Resultado<std::optional<format::Texto>> MemReferencias::cabeza() const { return cabeza_; }

error::Resultado<void> MemReferencias::fijar_rama(const format::Texto& nombre, const Hash& tip) {
  // Counts calls, not differences: setting the same tip again adds one too, as does deleting a
  // name that is not there.
  ++cambios_;
  ramas_.insert_or_assign(nombre, tip);
  return {};
}

error::Resultado<void> MemReferencias::borrar_rama(const format::Texto& nombre) {
  ++cambios_;
  ramas_.erase(nombre);
  return {};
}

error::Resultado<void> MemReferencias::fijar_cabeza(const format::Texto& nombre) {
  ++cambios_;
  cabeza_ = nombre;
  return {};
}

// Branches and current branch come from two separate reads, and a failure in either gives no view.
error::Resultado<Vista> vista_actual(const Referencias& refs) {
  auto ramas = refs.listar_ramas();
  if (!ramas) return std::unexpected(std::move(ramas.error()));
  auto cab = refs.cabeza();
  if (!cab) return std::unexpected(std::move(cab.error()));
  Vista v;
  for (auto& [nombre, tip] : *ramas) v.ramas.insert_or_assign(std::move(nombre), tip);
  v.cabeza = std::move(*cab);
  return v;
}

// Writes just the differences. With a=1, b=2 present and a view of a=1, c=3, it leaves a, sets c
// and deletes b. An error stops it midway, and the writes already made stay.
error::Resultado<void> restaurar_vista(Referencias& refs, const Vista& vista) {
  auto lista = refs.listar_ramas();
  if (!lista) return std::unexpected(std::move(lista.error()));
  // A copy of the present branches, so deleting through `refs` does not disturb the loop over it.
  std::map<format::Texto, Hash> actual(lista->begin(), lista->end());
  for (const auto& [nombre, tip] : vista.ramas) {
    auto it = actual.find(nombre);
    if (it != actual.end() && it->second == tip) continue;
    if (auto s = refs.fijar_rama(nombre, tip); !s) return s;
  }
  for (const auto& [nombre, tip] : actual) {
    if (vista.ramas.contains(nombre)) continue;
    if (auto s = refs.borrar_rama(nombre); !s) return s;
  }
  // A view without a current branch leaves the present one as it is.
  if (!vista.cabeza) return {};
  // Like a branch whose tip already matches, a current branch that already matches is not
  // written again, so restoring the present view writes nothing at all.
  auto cab = refs.cabeza();
  if (!cab) return std::unexpected(std::move(cab.error()));
  if (*cab == vista.cabeza) return {};
  return refs.fijar_cabeza(*vista.cabeza);
}

}  // namespace corla_store::op_log_store
