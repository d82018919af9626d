#pragma once
// Hasher for hash maps keyed by 32-byte hashes that may come from outside (subjects of
// attestations, probe indexes): every byte counts and the mix is keyed by a per-process
// random seed, so chosen keys cannot pile up in one bucket by sharing a prefix.
// Threads: the seed is drawn once (thread-safe static); hashing is pure.

#include <cstddef>
#include <cstdint>

#include "corla_core/cas.hpp"

namespace corla_core {

// The per-process seed (four words from the operating system's random source).
const std::uint64_t* semilla_de_proceso();

struct HashSembrado {
  std::size_t operator()(const cas::ContentHash& h) const noexcept;
};

}  // namespace corla_core
