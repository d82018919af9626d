#pragma once
// The forge's record stores and the petname book, one named tree each:
//   "petnames"    "petnames" -> Petnames (the book, then the id -> public key map)
//   "issues"      issue id -> (IssueFirmado, EstadoIssue)
//   "propuestas"  proposal id -> (PropuestaFirmada, EstadoPropuesta)
//   "comentarios" objetivo ++ comment id -> ComentarioFirmado; "comentarios_orden" holds
//                 "__seq" (the arrival counter) and comment id -> arrival number, both
//                 u64 big-endian in 8 bytes
//   "releases"    name bytes -> ReleaseFirmado
//   "reviews"     objetivo ++ revisor -> RevisionFirmada
//   "atestaciones_build" objetivo ++ atestador -> AtestacionFirmada
// Every `add` checks the record's signature first (InvalidReview, nothing written).
// Issues and proposals keep their stored state when re-added; comments are immutable;
// releases, reviews and build attestations keep the later `marca_tiempo` (ties to the
// newcomer), and a release name stays with its first author (OtroAutor). Only a stored
// record `add` could have written (under its own key, signature valid) keeps its place.
// Reads skip values that do not decode and records not under the key `add` would write
// them under (another program moved or copied them there); an engine failure part way
// fails the call.
// Threads: cheap handles, safe from any thread as their trees are; read-then-write steps
// are not atomic except the arrival counter.
//
// Sections: petnames / issues / proposals / comments / releases / reviews / build attestations.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corla_review/atestacion.hpp"
#include "corla_review/comentario.hpp"
#include "corla_review/firma.hpp"
#include "corla_review/issue.hpp"
#include "corla_review/propuesta.hpp"
#include "corla_review/release.hpp"
#include "corla_store/arbol_kardo.hpp"
#include "fiduro_petnames/libreta.hpp"

namespace corla_store {

using Hash32 = std::array<std::uint8_t, 32>;


namespace petname_store {
struct Petnames {
  fiduro_petnames::Libreta libreta;
  std::map<fiduro_core::identity::IdentityId, std::array<std::uint8_t, 32>> claves;

  // The first petname (name order) of the key's identity (BLAKE3 of the key).
  std::optional<format::Texto> nombre_de(const std::array<std::uint8_t, 32>& clave_publica) const;
  // Binds the name to the key's identity (dropping a different name it had) and records the
  // key; a name held by another identity returns that identity and changes nothing.
  std::expected<void, fiduro_core::identity::IdentityId> nombrar(const std::array<std::uint8_t, 32>& clave_publica,
                                                                 const format::Texto& nombre);
  // Forgets the name and the key of the identity it named; an unbound name changes nothing.
  void olvidar(const format::Texto& nombre);
  // (public key, name) of every named identity, by key bytes then name bytes; a key stored
  // under an id that is not its own is left out.
  std::vector<std::pair<std::array<std::uint8_t, 32>, format::Texto>> listar() const;
  bool operator==(const Petnames&) const = default;
};
void encode(codec::Writer& w, const Petnames& p);
codec::Status decode(codec::Reader& r, Petnames& p);

class KardoPetnameStore {
 public:
  explicit KardoPetnameStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // The book under "petnames"; empty when absent; a value that does not decode: Codec.
  error::Resultado<Petnames> load() const;
  error::Resultado<void> save(const Petnames& p) const;

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace petname_store

namespace issue_store {
using Entrada = std::pair<corla_review::issue::IssueFirmado, corla_review::issue::EstadoIssue>;
class KardoIssueStore {
 public:
  explicit KardoIssueStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // Verifies, keeps a stored state (Abierto for a new issue); returns the id.
  error::Resultado<Hash32> add(corla_review::issue::IssueFirmado issue) const;
  // None when absent or undecodable.
  error::Resultado<std::optional<Entrada>> get(const Hash32& id) const;
  // False (nothing written) when no decodable issue has the id.
  error::Resultado<bool> set_estado(const Hash32& id, corla_review::issue::EstadoIssue nuevo) const;
  // Every decodable entry in ascending id order.
  error::Resultado<std::vector<Entrada>> all() const;
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace issue_store

namespace propuesta_store {
using Entrada = std::pair<corla_review::propuesta::PropuestaFirmada, corla_review::propuesta::EstadoPropuesta>;
class KardoPropuestaStore {
 public:
  explicit KardoPropuestaStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  error::Resultado<Hash32> add(corla_review::propuesta::PropuestaFirmada p) const;
  error::Resultado<std::optional<Entrada>> get(const Hash32& id) const;
  error::Resultado<bool> set_estado(const Hash32& id, corla_review::propuesta::EstadoPropuesta nuevo) const;
  error::Resultado<std::vector<Entrada>> all() const;
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace propuesta_store

namespace comentario_store {
class KardoComentarioStore {
 public:
  KardoComentarioStore(std::shared_ptr<arbol_kardo::ArbolKardo> registros, std::shared_ptr<arbol_kardo::ArbolKardo> orden)
      : a_(std::move(registros)), orden_(std::move(orden)) {}
  // Verifies; a comment already stored (signature valid) is left as it is, with no new
  // arrival number.
  error::Resultado<Hash32> add(corla_review::comentario::ComentarioFirmado c) const;
  // The comments on `objetivo` in arrival order (unnumbered ones first, in id order).
  error::Resultado<std::vector<corla_review::comentario::ComentarioFirmado>> get(const Hash32& objetivo) const;
  error::Resultado<std::vector<corla_review::comentario::ComentarioFirmado>> all() const;
  // The arrival number, 0 when none was recorded.
  error::Resultado<std::uint64_t> llegada(const Hash32& id) const;
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
  std::shared_ptr<arbol_kardo::ArbolKardo> orden_;
};
}  // namespace comentario_store

namespace release_store {
class KardoReleaseStore {
 public:
  explicit KardoReleaseStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  // Verifies; a stored release of another author is never replaced (OtroAutor); a stored
  // one with a strictly later time stays (success, nothing written).
  error::Resultado<void> add(corla_review::release::ReleaseFirmado r) const;
  error::Resultado<std::optional<corla_review::release::ReleaseFirmado>> get(std::string_view nombre) const;
  error::Resultado<std::vector<corla_review::release::ReleaseFirmado>> all() const;  // by name bytes
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }
  arbol_kardo::ArbolKardo& arbol() const { return *a_; }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace release_store

namespace review_store {
class KardoReviewStore {
 public:
  explicit KardoReviewStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  error::Resultado<void> add(corla_review::firma::RevisionFirmada r) const;
  // The reviews of `objetivo` by reviewer key bytes.
  error::Resultado<std::vector<corla_review::firma::RevisionFirmada>> get(const Hash32& objetivo) const;
  error::Resultado<std::vector<corla_review::firma::RevisionFirmada>> all() const;
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }
  arbol_kardo::ArbolKardo& arbol() const { return *a_; }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace review_store

namespace atestacion_build_store {
class KardoAtestacionBuildStore {
 public:
  explicit KardoAtestacionBuildStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  error::Resultado<void> add(corla_review::atestacion::AtestacionFirmada r) const;
  error::Resultado<std::vector<corla_review::atestacion::AtestacionFirmada>> get(const Hash32& objetivo) const;
  error::Resultado<std::vector<corla_review::atestacion::AtestacionFirmada>> all() const;
  error::Resultado<std::uint64_t> len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace atestacion_build_store

}  // namespace corla_store
