/*
 * Looks up names directly in the sorted map and finds an identity's name by scanning it; decoding
 * fills a separate map first, so a failed read leaves the book unchanged.
 */
#include "fiduro_petnames/libreta.hpp"

namespace fiduro_petnames {

std::expected<void, IdentityId> Libreta::nombrar(const IdentityId& id, const format::Texto& nombre) {
  // Checked before anything is erased, so a refused name does not cost the identity its old one.
  if (auto it = mapa_.find(nombre); it != mapa_.end() && it->second != id) return std::unexpected(it->second);
  // `viejo` is a copy, so erasing its entry cannot invalidate the key in use.
  if (auto viejo = nombre_de(id); viejo && *viejo != nombre) mapa_.erase(*viejo);
  mapa_.insert_or_assign(nombre, id);
  return {};
}

void Libreta::olvidar(const format::Texto& nombre) { mapa_.erase(nombre); }

std::optional<IdentityId> Libreta::id_de(const format::Texto& nombre) const {
  auto it = mapa_.find(nombre);
  if (it == mapa_.end()) return std::nullopt;
  return it->second;
}

std::optional<format::Texto> Libreta::nombre_de(const IdentityId& id) const {
  for (const auto& [nombre, x] : mapa_)
    if (x == id) return nombre;
  return std::nullopt;
}

void encode(codec::Writer& w, const Libreta& l) { codec::encode(w, l.mapa()); }

codec::Status decode(codec::Reader& r, Libreta& l) {
  Libreta::Mapa m;
  CODEC_TRY(codec::decode(r, m));
  l.mapa() = std::move(m);
  return {};
}

}  // namespace fiduro_petnames
