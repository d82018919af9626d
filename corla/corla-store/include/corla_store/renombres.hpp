#pragma once
// Renamed files between two stored trees, as the tree merge follows them: a file gone
// from its path in the second tree is the same file as one that appeared at a new path
// when their bytes are equal, or failing that when most of the bytes are the same lines.
// Threads: the caller's; the store is only read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corla_object/objeto_store.hpp"
#include "corla_store/error.hpp"

namespace corla_store::renombres {

using Hash = corla_object::Hash;

// Per mille of the larger text's bytes that lie in lines (each up to and with its "\n")
// the other text also holds, every line of either matched at most once; 0 when either
// text is empty, 1000 for equal texts.
unsigned similitud(std::string_view a, std::string_view b);

// A file whose larger half stays is more the old file than a new one: the least
// similarity that counts as a rename.
inline constexpr unsigned kUmbral = 500;

// Above this many pairs of candidates (gone times appeared) only equal bytes count,
// so that a sweeping change of a large tree costs no quadratic comparison.
inline constexpr std::uint64_t kParesMaximos = 250'000;

struct Renombre {
  std::string origen, destino;  // paths, names joined with "/" from the roots
  unsigned similitud = 0;       // 1000 when the bytes are equal

  bool operator==(const Renombre&) const = default;
};

// The renames from `base` to `lado`. Candidates are files (kinds 0 and 2) of a nonzero
// size: a source is a path that holds a file in `base` and none in `lado` (absent or now
// a directory), a destination a path that holds a file in `lado` and none in `base`.
// Equal bytes pair first (a source and a destination of the same name before others,
// then in path order); the rest pair by falling similarity at or above `kUmbral`, ties
// broken the same way, each path used once. `relevante`, when given, limits the renames
// found by similarity to the sources it accepts (the pairing by equal bytes takes every
// one); those pair as they would among all sources: a source it rejects still takes from
// them a destination it ranks first for (so, transitively, every source competing for a
// destination they reach is compared), unless that takes more than `kParesMaximos`
// further comparisons, when they pair among themselves.
// Sorted by source path. Errors: a tree absent or unreadable, Objeto "árbol ausente en
// renombres"; undecodable data, the decoder's text; a tree that contains itself,
// HashMismatch; a candidate's file that cannot be read, Objeto "archivo ausente en
// renombres".
error::Resultado<std::vector<Renombre>> detectar(const corla_object::ObjetoStore& store, const Hash& base,
                                                 const Hash& lado,
                                                 const std::function<bool(std::string_view)>& relevante = {});

}  // namespace corla_store::renombres
