#pragma once
// Grow-only set: elements are only ever added; join is the union. Stored form: the
// elements in ascending order as a list.
// Threads: a plain value, one owner at a time.

#include <set>
#include <vector>

#include "crdt/join.hpp"
#include "format/codec.hpp"

namespace crdt::set {

template <class T>
class GSet {
 public:
  void insertar(T x) { elementos_.insert(std::move(x)); }
  bool contiene(const T& x) const { return elementos_.contains(x); }
  GSet join(const GSet& other) const {
    GSet out = *this;
    out.elementos_.insert(other.elementos_.begin(), other.elementos_.end());
    return out;
  }
  const std::set<T>& elementos() const { return elementos_; }
  bool operator==(const GSet&) const = default;

 private:
  std::set<T> elementos_;
};

template <class T>
void encode(codec::Writer& w, const GSet<T>& s) {
  w.varint(s.elementos().size());
  for (const auto& x : s.elementos()) {
    using codec::encode;
    encode(w, x);
  }
}

template <class T>
codec::Status decode(codec::Reader& r, GSet<T>& s) {
  std::vector<T> v;
  if (auto st = codec::decode(r, v); !st) return st;
  GSet<T> out;
  for (auto& x : v) out.insertar(std::move(x));
  s = std::move(out);
  return {};
}

}  // namespace crdt::set
