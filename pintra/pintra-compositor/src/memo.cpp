// Memo and layout-builder steps that need no message type.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pintra_compositor/memo.hpp"

namespace pintra_compositor::render::memo {

void memo_invariant(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace pintra_compositor::render::memo

namespace pintra_compositor::layout_builder {

std::vector<std::pair<float, float>> collect_builder_constraints(NodeList nodes,
                                                                 const pintra_layout::ComputedLayout& layout) {
  std::vector<std::pair<float, float>> out;
  std::size_t i = 0;
  while (i < nodes.size()) {
    const NodeBase& n = nodes[i];
    if (!n.has_layout_builder) {
      ++i;
      continue;
    }
    auto r = layout.get(n.layout_node);
    out.emplace_back(r ? r->width : 0.0f, r ? r->height : 0.0f);
    // Expansion replaces this node's declared children, so builders among them never run.
    i = std::max(i + 1, n.subtree_end);
  }
  return out;
}

}  // namespace pintra_compositor::layout_builder
