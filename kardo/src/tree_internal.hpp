#pragma once
// Helpers shared by the tree's source files; not part of the public interface.

#include "kardo/node.hpp"

namespace kardo::tree::detail {

// Gathers the values of a leaf that live in buffers of their own into one buffer, as
// windows of it in key order, so a walk reads a leaf's values from adjacent lines.
// Nothing for an index node.
void pack_values(node::Node& n);

}  // namespace kardo::tree::detail
