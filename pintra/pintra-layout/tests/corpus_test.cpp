// The engine against the browser-rendered corpus (tests/fixtures/corpus.json): unrounded
// rectangles within 0.02 px, then whole-pixel rounding of the same rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>

#include "pintra_layout/engine.hpp"
#include "pintra_layout/fixture.hpp"

using namespace pintra_layout;
using namespace pintra_layout::fixture;

namespace {

// Ties an engine id to the fixture node it was built from, so the expected rectangle can be found
// after layout. The pointer refers into the static fixture list and stays valid for the whole
// test.
struct Built {
  NodeId id;
  const Node* node;
};

// Builds bottom-up, because new_with_children needs the ids of finished children. The list in out
// therefore has children before their parent, and the root comes last.
NodeId build(Engine& e, const Node& n, std::vector<Built>& out, std::unordered_map<NodeId, const TextRun*>& texts) {
  std::vector<NodeId> kids;
  for (const auto& c : n.children) kids.push_back(build(e, c, out, texts));
  NodeId id = *e.new_with_children(n.style, kids);
  if (n.text) texts[id] = &*n.text;
  out.push_back({id, &n});
  return id;
}

struct Abs {
  float x, y, w, h;
};

// The engine stores parent-relative positions and the corpus absolute ones, so the offsets are
// summed on the way down. The flag chooses which of the two stored layouts is read.
void absolute(const Engine& e, NodeId id, float ox, float oy, bool rounded, std::unordered_map<NodeId, Abs>& out) {
  Layout l = rounded ? *e.layout(id) : *e.unrounded_layout(id);
  float x = ox + l.x, y = oy + l.y;
  out[id] = {x, y, l.width, l.height};
  std::size_t n = *e.child_count(id);
  for (std::size_t i = 0; i < n; ++i) absolute(e, *e.child_at(id, i), x, y, rounded, out);
}

// Rounding of the browser's value is only checked away from the half-pixel boundary,
// where its 1/64-pixel units and our floats may fall on different sides.
bool near_half(float v) { return std::abs(v - std::floor(v) - 0.5f) < 0.03f; }

}  // namespace

class Corpus : public ::testing::TestWithParam<std::size_t> {
 public:
  // The corpus is loaded once, on the first call, which comes from the parameter range before a
  // test body runs. The path is relative, so the working directory matters.
  static const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = [] {
      auto c = load_corpus("tests/fixtures/corpus.json");
      if (!c) {
        ADD_FAILURE() << c.error();
        // An empty list makes the range 0 to 0, so GetParam never indexes a missing fixture.
        return std::vector<Fixture>{};
      }
      return *c;
    }();
    return all;
  }
};

TEST_P(Corpus, MatchesBrowser) {
  const Fixture& fx = fixtures()[GetParam()];
  SCOPED_TRACE(fx.name);
  Engine e;
  std::vector<Built> built;
  std::unordered_map<NodeId, const TextRun*> texts;
  NodeId root = build(e, fx.root, built, texts);
  auto measure = [&](const KnownDimensions& k, const Size<AvailableSpace>& a, NodeId id) {
    auto it = texts.find(id);
    // A box without text has no content: it reports the dimensions already known and zero for the
    // others.
    if (it == texts.end()) return Measured(Size<float>{k.width.value_or(0), k.height.value_or(0)});
    return measure_text(*it->second, k, a);
  };
  ASSERT_TRUE(e.compute(root, {AvailableSpace::definite(fx.width), AvailableSpace::definite(fx.height)}, measure));
  std::unordered_map<NodeId, Abs> unrounded, rounded;
  absolute(e, root, 0, 0, false, unrounded);
  absolute(e, root, 0, 0, true, rounded);
  for (const auto& b : built) {
    const Abs& u = unrounded[b.id];
    SCOPED_TRACE(b.node->path + " {" + b.node->css + "}");
    // Only the size is checked for such a node; its position is left open.
    if (!b.node->expected) {  // not rendered: an empty box
      EXPECT_EQ(u.w, 0);
      EXPECT_EQ(u.h, 0);
      continue;
    }
    const auto& ex = *b.node->expected;
    EXPECT_NEAR(u.x, ex[0], 0.02f);
    EXPECT_NEAR(u.y, ex[1], 0.02f);
    EXPECT_NEAR(u.w, ex[2], 0.02f);
    EXPECT_NEAR(u.h, ex[3], 0.02f);
    const Abs& r = rounded[b.id];
    // The engine rounds edges, not widths. With x 10.4 and width 20.3 the edges are 10.4 and 30.7,
    // rounded to 10 and 31, so the width is 21 and not 20. If either edge is near a half, such as
    // 30.48, both checks on that axis are skipped.
    if (!near_half(ex[0]) && !near_half(ex[0] + ex[2])) {
      EXPECT_EQ(r.x, std::round(ex[0]));
      EXPECT_EQ(r.w, std::round(ex[0] + ex[2]) - std::round(ex[0]));
    }
    if (!near_half(ex[1]) && !near_half(ex[1] + ex[3])) {
      EXPECT_EQ(r.y, std::round(ex[1]));
      EXPECT_EQ(r.h, std::round(ex[1] + ex[3]) - std::round(ex[1]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Corpus, ::testing::Range<std::size_t>(0, Corpus::fixtures().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique: "a-b" and "a b" would both become
                           // "a_b".
                           std::string n = Corpus::fixtures()[i.param].name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
