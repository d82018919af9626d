/*
 * Stores one cache entry per path, with the path's bytes as the key, and defines the entry's byte
 * form. The last fields are optional in that form, so shorter records still decode.
 */
#include "corla_store/snapshot_cache_store.hpp"

namespace corla_store::snapshot_cache_store {

namespace {
codec::ByteView bytes_de(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

void encode(codec::Writer& w, const EntradaCache& e) {
  w.varint(e.modificado_ns);
  w.varint(e.tamano);
  w.u8(e.modo);
  w.raw(e.hash);
  // When all three are zero nothing is written. If only `cambiado_ns` is set, the two zeros before
  // it are still written, because fields are known by position alone.
  if (e.dispositivo != 0 || e.inodo != 0 || e.cambiado_ns != 0) {
    w.varint(e.dispositivo);
    w.varint(e.inodo);
    if (e.cambiado_ns != 0) w.varint(e.cambiado_ns);
  }
}

codec::Status decode(codec::Reader& r, EntradaCache& e) {
  EntradaCache t;
  CODEC_TRY(codec::decode(r, t.modificado_ns));
  CODEC_TRY(codec::decode(r, t.tamano));
  auto modo = r.u8();
  if (!modo) return std::unexpected(modo.error());
  t.modo = *modo;
  CODEC_TRY(r.raw(t.hash));
  std::uint64_t dispositivo = 0, inodo = 0;
  // A failed read here means the record ended early, not an error, and the fields keep their
  // defaults.
  if (codec::decode(r, dispositivo) && codec::decode(r, inodo)) {
    t.dispositivo = dispositivo;
    t.inodo = inodo;
    std::uint64_t cambiado = 0;
    if (codec::decode(r, cambiado)) t.cambiado_ns = cambiado;
  }
  // `e` is assigned only once the required fields have been read, so a failed decode leaves it
  // untouched.
  e = t;
  return {};
}

error::Resultado<std::optional<EntradaCache>> KardoSnapshotCacheStore::get(std::string_view ruta) const {
  auto v = arbol_->get(bytes_de(ruta));
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<EntradaCache>{};
  auto e = codec::decodificar<EntradaCache>(**v);
  if (!e) return std::unexpected(error::StoreError::objeto("caché de snapshot corrupta"));
  return std::optional<EntradaCache>{*e};
}

error::Resultado<void> KardoSnapshotCacheStore::put(std::string_view ruta, const EntradaCache& e) {
  return arbol_->insert(bytes_de(ruta), codec::codificar(e));
}

}  // namespace corla_store::snapshot_cache_store
