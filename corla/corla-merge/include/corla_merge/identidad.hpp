#pragma once
// Node identity for the structural merge: structure hash (FNV-1a 64), bag of subtree
// hashes, Dice similarity, signature keys that name a definition, shape test, kinds that
// occur once, and the ordered pairing of two child lists (`emparejar`).
// Equality of nodes is SemanticNode's structural equality (spans ignored).
// Every function is pure and walks trees with explicit stacks; threads: any.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corla_core/ast.hpp"

namespace corla_merge {

using corla_core::ast::SemanticNode;
using Par = std::pair<std::size_t, std::size_t>;
using Pares = std::vector<Par>;

// FNV-1a 64 over kind, 0x00, field, 0x00, text, then each child's hash as 8 bytes LE.
std::uint64_t hash_estructura(const SemanticNode& n);

// Appends the hash of `n` and of every node below it, depth first in child order.
void bolsa(const SemanticNode& n, std::vector<std::uint64_t>& out);

// 0.0 when kind or field differ; 1.0 when equal; 0.5 for two childless nodes; else the
// Dice coefficient of the two bags (multiset intersection).
double similitud(const SemanticNode& a, const SemanticNode& b);

// kind, 0x00, tokens of the first child with field "name"; else, with a "declarator"
// child (C), kind, 0x00, the identifier its chain of "declarator" children ends in, or
// nothing when it ends in something else; else kind, 0x00, tokens of the "trait" child,
// 0x00, tokens of the "type" child when either exists; else nothing.
std::optional<std::string> clave_firma(const SemanticNode& n);

// Kind, field and leaf text equal (children not compared).
bool misma_forma(const SemanticNode& a, const SemanticNode& b);

// Kinds that occur exactly once in `nodos`.
std::set<std::string> clases_unicas(std::span<const SemanticNode> nodos);

// Ordered pairing of two child lists: exact pairs by longest common subsequence (ties
// skip the base child first), then pairs inside each gap by unique kind, signature key
// or similarity >= 0.5 (a base child taking, of the side children it may pair with at no
// loss of pairs, the most alike, the first of equals), never of a child whose exact copy
// on the other list was left unpaired (that copy is where it went), nor by similarity of two named children one of
// which has an unpaired namesake on the other list (that one is its pair). Ascending in both components, each index at
// most once.
// Lists too wide for a quadratic table are paired through their common ends and
// elements unique on both sides instead; gaps too wide are left unpaired.
Pares emparejar(std::span<const SemanticNode> base, std::span<const SemanticNode> otro);

}  // namespace corla_merge
