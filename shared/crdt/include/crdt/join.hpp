#pragma once
// The trait every replicated type implements: `join` returns the least upper bound of two
// replica states and changes neither operand.

#include <concepts>
#include <cstdint>
#include <utility>

namespace crdt {

template <class T>
concept JoinSemilattice = requires(const T& a, const T& b) {
  { a.join(b) } -> std::same_as<T>;
};

// A write's stamp: Lamport counter first, then the replica id, both unsigned.
struct Sello {
  std::uint64_t lamport = 0;
  std::uint64_t replica = 0;
  auto operator<=>(const Sello&) const = default;
};

}  // namespace crdt
