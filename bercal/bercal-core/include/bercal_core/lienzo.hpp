#pragma once
// The layered canvas document: a stack of layers (index 0 at the bottom) with two
// stored 32-bit values in front. Stack edits, freshness of derived layers through a
// dependency graph of their origins, the regeneration order, and storage as a
// content-addressed object whose links are the layers' content blobs.
//
// A plain value owning its layers; one thread at a time. Layers are found by id: the
// first from the bottom wins (uniqueness is not enforced). Edits that find nothing
// report it through their result and change nothing; only decoding fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bercal_core/capa.hpp"
#include "dataflow/dep_graph.hpp"
#include "format/tipos.hpp"

namespace bercal_core {

// BLAKE3 of the bytes, the library's digest.
Hash32 hash_bytes(codec::ByteView bytes);

}  // namespace bercal_core

namespace bercal_core::lienzo {

// The document's error: the compact encoding's error. texto(): "codec: " + its message.
struct Error {
  codec::Error codec;
  std::string texto() const;
  bool operator==(const Error&) const = default;
};

struct Lienzo {
  std::uint32_t valor_a = 0;  // stored and encoded only
  std::uint32_t valor_b = 0;
  std::vector<capa::Capa> capas;

  // ---- stack edits ----
  const capa::Capa* capa(const Uuid& id) const;  // valid until the stack changes
  void apilar(capa::Capa c);
  bool mover_arriba(const Uuid& id);
  bool mover_abajo(const Uuid& id);
  // Indices, bottom to top, of the layers whose padre equals `padre` (none = top level).
  std::vector<std::size_t> hijos_directos(const std::optional<Uuid>& padre) const;
  // A full copy named "<name> (copia)" with id `nuevo_id`, right above the original.
  std::optional<Uuid> duplicar_con_id(const Uuid& id, const Uuid& nuevo_id);
  std::optional<Uuid> duplicar(const Uuid& id);
  // A group `id` named `nombre` right above the highest listed layer, taking that
  // layer's padre; every listed layer now names the group as padre. None when no
  // listed id is found.
  std::optional<Uuid> agrupar_con_id(const std::vector<Uuid>& ids, std::string nombre, const Uuid& id);

  // ---- freshness ----
  // Every layer a node, depending on its sources that exist in the document.
  dataflow::DepGraph<Uuid> grafo() const;
  // Marks stale the fresh derived layers that depend on `id` (not `id` itself); how many.
  std::size_t propagar_stale(const Uuid& id);
  // A derived layer regenerated with content `hash`: fresh again. False for a missing
  // layer or one of its own origin.
  bool marcar_fresca(const Uuid& id, const Hash32& hash);
  // Sources before what derives from them; every id bottom to top on a cycle.
  std::vector<Uuid> orden_regeneracion() const;

  // ---- digests ----
  // Per layer bottom to top: its hash, then its hash_extra when present (no dedup).
  std::vector<Hash32> hashes() const;
  // BLAKE3 of the document's encoding.
  Hash32 huella() const;

  bool operator==(const Lienzo&) const = default;
};

void encode(codec::Writer& w, const Lienzo& v);
codec::Status decode(codec::Reader& r, Lienzo& v);

// The object holding the encoding, linking the distinct content blobs of raster, text
// and vector layers (and every hash_extra) in order of first occurrence.
std::expected<format::tipos::Objeto, Error> lienzo_a_objeto(const Lienzo& l);
// Decodes `datos` (trailing bytes ignored; links not read).
std::expected<Lienzo, Error> lienzo_desde_objeto(const format::tipos::Objeto& o);

}  // namespace bercal_core::lienzo
