#pragma once
// Last-writer-wins register. Stored form: the value, then `lamport` and `replica` as
// varints (for the repository's "head" entry the value is a text: the branch name).
// Threads: a plain value, one owner at a time.

#include <cstdint>

#include "crdt/join.hpp"
#include "format/codec.hpp"

// `register` is a C++ keyword, so the register's namespace is `crdt::reg`.
namespace crdt::reg {

template <class T>
struct LwwRegister {
  T valor{};
  std::uint64_t lamport = 0;
  std::uint64_t replica = 0;

  bool operator==(const LwwRegister&) const = default;
  Sello sello() const { return {lamport, replica}; }

  // Replaces all three fields whatever the stored stamp.
  void set(T v, std::uint64_t l, std::uint64_t r) {
    valor = std::move(v);
    lamport = l;
    replica = r;
  }
  // `other` when its stamp is strictly newer, else a copy of this one.
  LwwRegister join(const LwwRegister& other) const { return other.sello() > sello() ? other : *this; }
};

template <class T>
void encode(codec::Writer& w, const LwwRegister<T>& x) {
  using codec::encode;
  encode(w, x.valor);
  codec::encode(w, x.lamport);
  codec::encode(w, x.replica);
}

template <class T>
codec::Status decode(codec::Reader& r, LwwRegister<T>& x) {
  using codec::decode;
  LwwRegister<T> tmp;
  if (auto s = decode(r, tmp.valor); !s) return s;
  if (auto s = codec::decode(r, tmp.lamport); !s) return s;
  if (auto s = codec::decode(r, tmp.replica); !s) return s;
  x = std::move(tmp);
  return {};
}

}  // namespace crdt::reg
