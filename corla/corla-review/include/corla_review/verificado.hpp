#pragma once
// A signed forge record whose signature has been checked. Only the record type's own
// `verificado` (which calls `verificar`) can make one, so tallies and consensus that take
// `Verificado<R>` never see an unchecked record. The record is immutable inside.
// Threads: a plain value.

#include <utility>

namespace corla_review {

template <class R>
class Verificado {
 public:
  const R& registro() const { return r_; }
  const R* operator->() const { return &r_; }
  bool operator==(const Verificado&) const = default;

 private:
  friend R;
  explicit Verificado(R r) : r_(std::move(r)) {}
  R r_;
};

}  // namespace corla_review
