#pragma once
// The petname book: one's own short names for identities, one name per identity and one
// identity per name, ordered by the names' bytes (no case folding).
// Threads: a plain value.

#include <expected>
#include <map>
#include <optional>

#include "fiduro_core/identity.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"

namespace fiduro_petnames {

using fiduro_core::identity::IdentityId;

class Libreta {
 public:
  using Mapa = std::map<format::Texto, IdentityId>;

  // Binds `nombre` to `id`; an identity given a new name loses its previous one. When the
  // name is bound to another identity, that identity is returned and nothing changes.
  std::expected<void, IdentityId> nombrar(const IdentityId& id, const format::Texto& nombre);
  // Removes the name's binding; nothing happens when it is unbound.
  void olvidar(const format::Texto& nombre);
  std::optional<IdentityId> id_de(const format::Texto& nombre) const;
  // The first name in name order bound to `id`.
  std::optional<format::Texto> nombre_de(const IdentityId& id) const;

  const Mapa& mapa() const { return mapa_; }
  Mapa& mapa() { return mapa_; }
  bool operator==(const Libreta&) const = default;

 private:
  Mapa mapa_;
};

// The ordered map: count, then name (text) and id (32 raw bytes) per entry; a repeated
// name keeps its later id.
void encode(codec::Writer& w, const Libreta& l);
codec::Status decode(codec::Reader& r, Libreta& l);

}  // namespace fiduro_petnames
