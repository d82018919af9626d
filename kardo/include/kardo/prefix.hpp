#pragma once
// Node keys are stored without the node's common prefix; these rebuild and re-encode.

#include <cstddef>

#include "kardo/ivec.hpp"

namespace kardo::prefix {

// The prefix followed by the stored key, as a new IVec (inline up to 22 bytes).
IVec decode(Bytes prefix, Bytes stored_key);

// The old prefix followed by the stored key, with its first `new_len` bytes removed:
// the same key stored under a node prefix of that length. Stops the program when
// `new_len` exceeds the full key's length.
IVec reencode(Bytes old_prefix, Bytes stored_key, std::size_t new_len);

// How many leading bytes `a` and `b` share.
std::size_t shared_len(Bytes a, Bytes b);

// The shortest key that parts two neighbouring keys of a leaf stored under `prefix`
// (`left_last` < `right_first`): `right_first` up to one byte past what the two share, as
// a whole key. Empty only for a leaf whose first stored key is empty and prefix none.
IVec separator(Bytes prefix, Bytes left_last, Bytes right_first);

}  // namespace kardo::prefix
