#pragma once
// What the history viewer reads of the forge and trust trees:
//   "petnames"   "petnames" -> Petnames (the book, then the id -> public key map)
//   "issues"     issue id -> (IssueFirmado, EstadoIssue)
//   "propuestas" proposal id -> (PropuestaFirmada, EstadoPropuesta)
//   "releases", "reviews": counts only.
// Listings skip values that do not decode; an engine failure part way fails the call.
// Threads: cheap handles, safe from any thread as their trees are.

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corla_review/issue.hpp"
#include "corla_review/propuesta.hpp"
#include "corla_store/arbol_kardo.hpp"
#include "fiduro_petnames/libreta.hpp"

namespace corla_store {

namespace petname_store {
struct Petnames {
  fiduro_petnames::Libreta libreta;
  std::map<fiduro_core::identity::IdentityId, std::array<std::uint8_t, 32>> claves;

  // The first petname (name order) of the key's identity (BLAKE3 of the key).
  std::optional<format::Texto> nombre_de(const std::array<std::uint8_t, 32>& clave_publica) const;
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
  // Every decodable entry in ascending id order.
  error::Resultado<std::vector<Entrada>> all() const;
  std::uint64_t len() const { return a_->len(); }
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
  error::Resultado<std::vector<Entrada>> all() const;
  std::uint64_t len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace propuesta_store

// Trees of the forge whose records are read only as counts here.
namespace release_store {
class KardoReleaseStore {
 public:
  explicit KardoReleaseStore(std::shared_ptr<arbol_kardo::ArbolKardo> a) : a_(std::move(a)) {}
  std::uint64_t len() const { return a_->len(); }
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
  std::uint64_t len() const { return a_->len(); }
  bool is_empty() const { return a_->is_empty(); }
  arbol_kardo::ArbolKardo& arbol() const { return *a_; }

 private:
  std::shared_ptr<arbol_kardo::ArbolKardo> a_;
};
}  // namespace review_store

}  // namespace corla_store
