#pragma once
// Three-way merge of texts by lines (diff3): each side's changes against the base, found
// through the longest common subsequence of lines, applied together where they neither
// overlap nor touch; changes of both sides that overlap or touch merge only when they
// are the same. Used on the text of one node, where the tree merge cannot take one
// side's bytes whole. Threads: pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corla_merge::detalle {

// Line-table cells past which a text is not merged by lines (the caller reports a
// conflict instead).
inline constexpr std::size_t kMaxCeldasLineas = std::size_t{1} << 22;

// The merged text, or nothing when the two sides' changes conflict (or the texts are too
// large to compare). Lines keep their line feeds; a last line without one is a line.
std::optional<std::string> fusionar_lineas(std::string_view base, std::string_view izquierda,
                                           std::string_view derecha);

}  // namespace corla_merge::detalle
