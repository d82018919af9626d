#pragma once
// The references (tree "refs"): the branch map and the current-branch register as
// last-writer-wins records, a Lamport counter and this replica's id.
//   "head"    -> LwwRegister<text> (value, lamport, replica)
//   "ramas"   -> LwwMap<text, 32-byte commit id>, ascending by name, tombstones kept
//   "lamport" -> u64, 8 bytes little-endian: the greatest stamp handed out or seen
//   "replica" -> u64, 8 bytes little-endian (absent or another length reads as 0)
// Stamps follow the Lamport rules both ways: a write draws a value above the counter and
// above the stamp of what it replaces, and a merge raises the counter to the greatest
// stamp it brought in. So a write made after merging a peer's newer stamps always wins
// locally (without the receive rule a branch could "move" without moving).
// Threads: a cheap handle; no lock and no transaction, so two writers acting at once
// can draw the same counter value or overwrite each other's map.
//
// Sections: snapshot record / store.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corla_store/arbol_kardo.hpp"
#include "corla_store/op_log_store.hpp"
#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "format/cable.hpp"
#include "format/texto.hpp"

namespace corla_store::refs_store {

using Hash = format::cable::Hash;
using Ramas = crdt::map::LwwMap<format::Texto, Hash>;
using Cabeza = crdt::reg::LwwRegister<format::Texto>;

// ---- snapshot record ----

// The exchange form of the references: the branch map as stored under "ramas", then an
// option of the register as stored under "head". Counter and replica are not part of it.
struct RefsSnapshot {
  Ramas ramas;
  std::optional<Cabeza> head;
};
void encode(codec::Writer& w, const RefsSnapshot& s);
codec::Status decode(codec::Reader& r, RefsSnapshot& s);

// ---- store ----

class KardoRefsStore final : public op_log_store::Referencias {
 public:
  explicit KardoRefsStore(std::shared_ptr<arbol_kardo::ArbolKardo> arbol) : arbol_(std::move(arbol)) {}

  // Readers. Undecodable "head": Objeto "HEAD corrupto"; "ramas": Objeto "ramas corruptas".
  error::Resultado<std::optional<Cabeza>> head_reg() const;
  error::Resultado<std::optional<format::Texto>> cabeza() const override;
  // The stored current branch, or "principal".
  error::Resultado<format::Texto> cabeza_o_defecto() const;
  error::Resultado<Ramas> ramas_map() const;
  // The branch's tip; none when missing or removed.
  error::Resultado<std::optional<Hash>> rama(const format::Texto& nombre) const;

  // The counter as stored (0 when absent or not 8 bytes long).
  error::Resultado<std::uint64_t> lamport() const;
  // Advances the counter by one (wrapping) and returns the new value.
  error::Resultado<std::uint64_t> lamport_next();
  error::Resultado<std::uint64_t> replica() const;
  // Writes `id` under "replica" unless the key exists (whatever its length).
  error::Resultado<void> asegurar_replica(std::uint64_t id);

  // Writers: each draws one stamp above the counter and above the stamp stored for what
  // it replaces, advancing the counter to it, so the change always takes effect here.
  error::Resultado<void> fijar_rama(const format::Texto& nombre, const Hash& tip) override;
  // Writes a tombstone (a name never set gets one too).
  error::Resultado<void> borrar_rama(const format::Texto& nombre) override;
  // Replaces the register (the name need not be a branch).
  error::Resultado<void> fijar_cabeza(const format::Texto& nombre) override;
  // Live branches ascending by name.
  error::Resultado<std::vector<std::pair<format::Texto, Hash>>> listar_ramas() const override;
  // Replaces "ramas" with the whole map.
  error::Resultado<void> guardar_ramas(const Ramas& m);

  // The encoded RefsSnapshot of the stored map and register.
  error::Resultado<codec::Bytes> snapshot() const;
  // Joins a peer's snapshot in: the register (greater stamp wins, the local one on a
  // tie; untouched when the snapshot has none), then the map (per name the greater
  // stamp), then raises the counter to the greatest lamport value now stored. Bytes that
  // do not decode: Objeto "refs snapshot corrupto", nothing written. Trailing bytes are
  // ignored.
  error::Resultado<void> fusionar_snapshot(codec::ByteView bytes);
  error::Resultado<void> fusionar_desde(const KardoRefsStore& otro);

 private:
  // Sets the counter to max(counter, minimo) + 1 (wrapping) and returns it.
  error::Resultado<std::uint64_t> lamport_sobre(std::uint64_t minimo);
  error::Resultado<void> escribir_u64(std::string_view clave, std::uint64_t v);

  std::shared_ptr<arbol_kardo::ArbolKardo> arbol_;
};

}  // namespace corla_store::refs_store
