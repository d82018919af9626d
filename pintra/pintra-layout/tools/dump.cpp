// pintra-layout-dump FIXTURE.json — lays out every fixture of a corpus file (as written by
// tests/fixtures/generate.py) through LayoutTree and prints the rounded absolute
// rectangles as JSON, one node a line in pre-order. Exit code 1 on a bad file.
#include <cstdio>
#include <unordered_map>

#include "pintra_layout/fixture.hpp"
#include "pintra_layout/layout_tree.hpp"

using namespace pintra_layout;

namespace {

// Links a layout node back to its fixture node, since printing needs the id to find the rectangle
// and the fixture node for its path.
struct Built {
  NodeId id;
  const fixture::Node* node;
};

// Children are built before their parent because t.node takes their ids, yet the output is in
// pre-order. Each call therefore reserves its slot first and fills in the id afterwards.
NodeId build(LayoutTree& t, const fixture::Node& n, std::vector<Built>& order,
             std::unordered_map<NodeId, const fixture::TextRun*>& texts) {
  // An index, not a reference: the recursive calls push into the same vector and may reallocate
  // it.
  std::size_t at = order.size();
  order.push_back({0, &n});
  std::vector<NodeId> kids;
  for (const auto& c : n.children) kids.push_back(build(t, c, order, texts));
  auto id = t.node(n.style, kids);
  if (!id) {
    std::fprintf(stderr, "pintra-layout-dump: %s\n", id.error().display().c_str());
    std::exit(1);
  }
  order[at].id = *id;
  // The map points into the corpus, which must outlive every measuring call.
  if (n.text) texts[*id] = &*n.text;
  return *id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pintra-layout-dump FIXTURE.json\n");
    return 2;
  }
  auto corpus = fixture::load_corpus(argv[1]);
  if (!corpus) {
    std::fprintf(stderr, "pintra-layout-dump: %s\n", corpus.error().c_str());
    return 1;
  }
  std::printf("{\"fixtures\": [\n");
  for (std::size_t f = 0; f < corpus->size(); ++f) {
    const fixture::Fixture& fx = (*corpus)[f];
    LayoutTree tree;
    std::vector<Built> order;
    std::unordered_map<NodeId, const fixture::TextRun*> texts;
    NodeId root = build(tree, fx.root, order, texts);
    // A node without text takes its known dimensions, with 0 for a missing one: a known width of
    // 40 and no height gives 40 x 0.
    auto measure = [&](const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) {
      auto it = texts.find(id);
      if (it == texts.end()) return Measured(Size<float>{k.width.value_or(0), k.height.value_or(0)});
      return fixture::measure_text(*it->second, k, a);
    };
    auto map = tree.compute_with_measure_reciclando(root, fx.width, fx.height, measure, std::nullopt);
    if (!map) {
      std::fprintf(stderr, "pintra-layout-dump: %s\n", map.error().display().c_str());
      return 1;
    }
    std::printf("{\"name\":\"%s\",\"nodes\":[\n", fx.name.c_str());
    // The comma follows every node but the last, because JSON allows no trailing comma.
    for (std::size_t i = 0; i < order.size(); ++i) {
      LayoutRect r = *map->get(order[i].id);
      std::printf("{\"path\":\"%s\",\"x\":%g,\"y\":%g,\"width\":%g,\"height\":%g}%s\n", order[i].node->path.c_str(),
                  double(r.x), double(r.y), double(r.width), double(r.height), i + 1 < order.size() ? "," : "");
    }
    std::printf("]}%s\n", f + 1 < corpus->size() ? "," : "");
  }
  std::printf("]}\n");
  return 0;
}
