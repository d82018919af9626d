#pragma once
// Merging three versions of a text by lines, for files no dialect parses: every base
// line kept by both sides anchors the merge; between anchors a region changed by one
// side only takes that side's lines, one changed alike by both takes them once, and one
// changed differently by both becomes a labelled block
//
//   <<<<<<< izquierda
//   (left lines)
//   ||||||| base
//   (base lines)
//   =======
//   (right lines)
//   >>>>>>> derecha
//
// Lines keep their terminators, so a clean merge is made of the sides' exact bytes; a
// block's side whose last line has no terminator gets one "\n" so that the marker after
// it starts a line. Changes to adjacent lines count as one region (a conflict when both
// sides made them). Each side is paired with the base by a shortest edit script whose
// runs of changes are slid down over equal lines as far as they go (back up only to end
// where a change of the other text ends): among scripts of one length, the one that keeps
// a line between two nearby edits, and aligns the same edit alike on both sides. Where
// that merge conflicts and the scripts before sliding merge with fewer conflicts, those
// (each is a least-cost pairing of its side with the base). Bytes are compared as they are; the texts need not be UTF-8.
// Threads: pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corla_merge/texto.hpp"

namespace corla_merge {

struct MergeLineas {
  std::string texto;  // the merged text, with a labelled block for every conflict
  std::size_t conflictos = 0;
};

MergeLineas merge_lineas(std::string_view base, std::string_view izquierda, std::string_view derecha,
                         const Rotulos& rotulos);

// For every line of `base`, the line of `otro` (0-based) that the merge by lines pairs it
// with first (its shortest edit script, runs of changes slid), -1 when none.
std::vector<std::int64_t> pares_de_lineas(std::string_view base, std::string_view otro);

}  // namespace corla_merge
