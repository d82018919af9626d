#include "corla_store/forge_stores.hpp"

namespace corla_store {

using error::StoreError;

namespace petname_store {

std::optional<format::Texto> Petnames::nombre_de(const std::array<std::uint8_t, 32>& clave_publica) const {
  return libreta.nombre_de(fiduro_core::identity::IdentityId::from_public_key(clave_publica));
}

void encode(codec::Writer& w, const Petnames& p) {
  fiduro_petnames::encode(w, p.libreta);
  codec::encode(w, p.claves);
}

codec::Status decode(codec::Reader& r, Petnames& p) {
  Petnames tmp;
  CODEC_TRY(fiduro_petnames::decode(r, tmp.libreta));
  CODEC_TRY(codec::decode(r, tmp.claves));
  p = std::move(tmp);
  return {};
}

namespace {
codec::ByteView kClave() {
  static constexpr std::string_view k = "petnames";
  return {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()};
}
}  // namespace

error::Resultado<Petnames> KardoPetnameStore::load() const {
  auto v = a_->get(kClave());
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return Petnames{};
  auto p = codec::decodificar<Petnames>(**v);
  if (!p) return std::unexpected(StoreError::codec(p.error()));
  return std::move(*p);
}

error::Resultado<void> KardoPetnameStore::save(const Petnames& p) const { return a_->insert(kClave(), codec::codificar(p)); }

}  // namespace petname_store

namespace {

template <class Registro, class Estado>
error::Resultado<std::vector<std::pair<Registro, Estado>>> listar(const arbol_kardo::ArbolKardo& a) {
  std::vector<std::pair<Registro, Estado>> out;
  auto r = a.recorrer([&](codec::ByteView, codec::ByteView v) {
    codec::Reader rd(v);
    Registro reg;
    Estado est{};
    if (decode(rd, reg) && decode(rd, est)) out.emplace_back(std::move(reg), std::move(est));
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace

namespace issue_store {
error::Resultado<std::vector<Entrada>> KardoIssueStore::all() const {
  return listar<corla_review::issue::IssueFirmado, corla_review::issue::EstadoIssue>(*a_);
}
}  // namespace issue_store

namespace propuesta_store {
error::Resultado<std::vector<Entrada>> KardoPropuestaStore::all() const {
  return listar<corla_review::propuesta::PropuestaFirmada, corla_review::propuesta::EstadoPropuesta>(*a_);
}
}  // namespace propuesta_store

}  // namespace corla_store
