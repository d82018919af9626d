#pragma once
// Building a SemanticNode from a tree-sitter tree. Separate from ast.hpp so that only
// the code that parses sees the parser's headers.
// Threads: pure functions of their inputs; the tree must not change meanwhile.

#include <span>

#include <tree_sitter/api.h>

#include "corla_core/ast.hpp"

namespace corla_core::ast {

// The whole tree below `root`, extras left out (they become trivia); the root's span is
// widened to the whole source. `source` must be the parsed bytes (fewer than 2^32).
SemanticNode from_tree_sitter(TSNode root, std::span<const std::uint8_t> source);

// Worker: the subtree at `node`, hanging in `field` (may be null), whose trivia starts
// at `inicio_trivia`. Walks a tree cursor, not the call stack.
SemanticNode build(TSNode node, std::span<const std::uint8_t> source, const char* field,
                   std::uint32_t inicio_trivia);

}  // namespace corla_core::ast
