// Repaint cache: replay of unchanged boundaries, pixel identity with the uncached frame,
// what enters the content hash, what is never cached, and boundary suggestions.

#include <gtest/gtest.h>

#include "paint_fixture.hpp"
#include "pintra_compositor/cache.hpp"
#include "pintra_raster/cpu_renderer.hpp"

using namespace pintra_compositor;
using namespace paint_fixture;
namespace cache = pintra_compositor::render::cache;

namespace {
const Color kInkC{0.1f, 0.1f, 0.1f, 1};

// A card: 8 nodes with a border, a shadow, a gradient strip and a title.
PV card(std::string title, std::uint64_t boundary, float top_margin = 0) {
  // In the laid-out list a card takes three places in tree order: the card itself, the strip, then
  // the title. Tests rely on that order when they pass node indices or pick child_views entries.
  PV c = box(100, 60).border(2, Color{0.2f, 0.3f, 0.8f, 1});
  c.fill = Color{1, 1, 1, 1};
  c.radius = 6;
  c.rare_mut().shadow = Shadow{Color{0, 0, 0, 0.4f}, 3, 0, 2, 0};
  // This number is the key of the card's cache entry, so two cards in one tree need different
  // values; page() uses 1 and 2.
  c.rare_mut().repaint_boundary = boundary;
  c.style.margin.top = pintra_layout::Dimension::length(top_margin);
  c.style.flex_direction = pintra_layout::FlexDirection::Column;
  PV strip = box(100, 10);
  Gradient g;
  g.start = {0, 0};
  g.end = {1, 0};
  g.stops = {{0, Color{1, 0, 0, 1}}, {1, Color{0, 0, 1, 1}}};
  strip.rare_mut().background = g;
  PV t = box(100, 30).text(std::move(title), 12, kInkC);
  return with(std::move(c), kids(std::move(strip), std::move(t)));
}

// Only the first card gets the margin, but the root is a column, so the second card moves down by
// the same amount. The list is root 0, first card 1 to 3, second card 4 to 6.
PV page(float shift, std::string second = "Dos") {
  PV root = with(box(256, 200), kids(card("Uno", 1, shift), card(std::move(second), 2)));
  root.fill = Color{0.9f, 0.9f, 0.9f, 1};
  root.style.flex_direction = pintra_layout::FlexDirection::Column;
  return root;
}

pintra_raster::Pixmap raster(const pintra_raster::Scene& s) {
  pintra_raster::CpuRenderer r;
  pintra_raster::Pixmap p(256, 200);
  EXPECT_TRUE(r.render(s, p, pintra_raster::Color{1, 1, 1, 1}).has_value());
  return p;
}

// Lays the view out as the root and hashes the node range from 0 to the list's size, so the result
// covers the whole subtree.
std::uint64_t hash_of(PV v) {
  Laid l(std::move(v), 200, 200);
  return cache::boundary_hash(l.list(), l.layout, 0, l.mounted.nodes.size(), 0, 0);
}
}  // namespace

TEST(RepaintCache, MovedBoundaryReplaysAndMatchesUncachedPixels) {
  cache::RepaintCache rc;
  {
    Laid l(page(0), 256, 200);
    pintra_raster::Scene s;
    cache::paint_cached(s, l.list(), l.layout, typesetter(), std::nullopt, std::nullopt, rc);
    EXPECT_EQ(rc.misses, 2u);
    EXPECT_EQ(rc.hits, 0u);
  }
  // The 12-pixel margin changes where both cards stand but nothing inside them, so position must
  // stay out of the hash for this frame to hit.
  Laid moved(page(12), 256, 200);
  pintra_raster::Scene cached;
  cache::paint_cached(cached, moved.list(), moved.layout, typesetter(), std::nullopt, std::nullopt, rc);
  EXPECT_EQ(rc.hits, 2u);  // both cards only moved
  EXPECT_EQ(rc.misses, 2u);
  pintra_raster::Scene direct;
  pintra_base::Affine base;
  // The reference paints the same moved tree over its full range without the cache; a replay left
  // at the old position would differ here by 12 rows.
  render::rango::paint_range(direct, moved.list(), moved.layout, typesetter(), std::nullopt, std::nullopt, 0,
                             moved.mounted.nodes.size(), base);
  EXPECT_EQ(raster(cached).pixels, raster(direct).pixels);

  // A changed text repaints that card only.
  Laid changed(page(12, "Otro"), 256, 200);
  pintra_raster::Scene s3;
  cache::paint_cached(s3, changed.list(), changed.layout, typesetter(), std::nullopt, std::nullopt, rc);
  EXPECT_EQ(rc.hits, 3u);
  EXPECT_EQ(rc.misses, 3u);
}

TEST(RepaintCache, HashCoversEverythingPaintingReads) {
  // Each edit is applied to a fresh card and compared with this value, so an unequal hash can be
  // put down to that one field. A field that painting reads but the hash leaves out would replay
  // stale pixels.
  const std::uint64_t base = hash_of(card("Uno", 1));
  // A second card built from scratch must hash the same; otherwise a tree rebuilt for the next
  // frame would miss even when unchanged.
  EXPECT_EQ(hash_of(card("Uno", 1)), base);
  using Edit = std::function<void(PV&)>;
  // The title is child 1 because card() adds the strip first. The dereference needs the text set
  // there.
  auto title = [](PV& c) -> TextSpec& { return *c.child_views[1].text_spec; };
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"fill", [](PV& c) { c.fill = Color{0, 0, 0, 1}; }},
      {"text content", [&](PV& c) { title(c).content = "Otro"; }},
      {"letter spacing", [&](PV& c) { title(c).letter_spacing = 1; }},
      {"underline", [&](PV& c) { title(c).underline = true; }},
      {"features", [&](PV& c) { title(c).features = "\"tnum\""; }},
      {"max lines", [&](PV& c) { title(c).max_lines = 1; }},
      {"coloured runs", [&](PV& c) {
         title(c).runs = std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, Color>>{{{0, 1}, kInkC}};
       }},
      {"rich spans", [&](PV& c) { title(c).spans = std::vector<pintra_text::TextSpan>{pintra_text::TextSpan{}}; }},
      {"drop shadow entry", [](PV& c) {
         FilterEntry f;
         f.code = 2;
         f.drop.blur = 3;
         c.rare_mut().shadows.push_back(f);
       }},
      {"transform origin", [](PV& c) { c.rare_mut().transform_origin = TransformOrigin{1, 0, 0, 0}; }},
      {"blend", [](PV& c) { c.rare_mut().blend = std::pair<std::uint8_t, std::uint8_t>{1, 3}; }},
      {"clip polygon", [](PV& c) { c.rare_mut().clip_polygon = std::vector<ClipPoint>{{1, 0, 0, 0}}; }},
      {"clip ellipse", [](PV& c) { c.rare_mut().clip_ellipse = ClipEllipse{}; }},
      {"clip path", [](PV& c) { c.rare_mut().clip_path = std::string("M0 0 L1 1 Z"); }},
      {"clip inset", [](PV& c) { c.rare_mut().clip_inset = std::array<float, 4>{1, 0, 0, 0}; }},
      {"clip box inset", [](PV& c) { c.rare_mut().clip_box_inset = std::array<float, 4>{0, 1, 0, 0}; }},
      {"border", [](PV& c) { c.rare_mut().border->width = 3; }},
      {"image fit", [](PV& c) { c.rare_mut().image_fit = 1; }},
  };
  for (const auto& [name, edit] : edits) {
    PV c = card("Uno", 1);
    edit(c);
    EXPECT_NE(hash_of(std::move(c)), base) << name;
  }
  // Handlers and hover fills are outside it.
  PV h = card("Uno", 1);
  // The hover colour may stay out of the hash because a boundary with the hovered node inside is
  // not kept, as the last part of the next test checks.
  h.hover_fill = Color{0, 1, 0, 1};
  EXPECT_EQ(hash_of(std::move(h)), base);
}

// Each row sets its feature on the strip, a child, so the check has to look through the boundary's
// subtree and not just at its root node.
TEST(RepaintCache, NeverCachedRanges) {
  struct Row {
    const char* name;
    std::function<void(PV&)> edit;
  } rows[] = {
      {"sticky", [](PV& c) {
         c.child_views[0].rare_mut().sticky = std::array<std::optional<float>, 4>{0.0f, {}, {}, {}};
       }},
      {"painter", [](PV& c) {
         c.child_views[0].painter = share<PainterFn>([](pintra_raster::Scene&, pintra_text::Typesetter&, const NodeRect&) {});
       }},
      {"ripple", [](PV& c) { c.child_views[0].rare_mut().ripple = RippleSpec{}; }},
      {"mask", [](PV& c) { c.child_views[0].rare_mut().mask_image = ImageBrush{image(1, 1, {0, 0, 0, 255}), 1}; }},
      {"anim", [](PV& c) { c.child_views[0].rare_mut().anim = AnimSpec{}; }},
  };
  for (const auto& r : rows) {
    PV c = card("Uno", 1);
    r.edit(c);
    Laid l(with(box(200, 200), kids(std::move(c))), 200, 200);
    // The card is node 1 and the last child, so its range runs from 1 to the list's size. The
    // predicate and paint_cached must agree, hence both are checked.
    EXPECT_FALSE(cache::boundary_cacheable(l.list(), 1, l.mounted.nodes.size(), std::nullopt, std::nullopt)) << r.name;
    cache::RepaintCache rc;
    pintra_raster::Scene s;
    cache::paint_cached(s, l.list(), l.layout, typesetter(), std::nullopt, std::nullopt, rc);
    EXPECT_TRUE(rc.entries.empty()) << r.name;
  }
  // Under a blocking ancestor (opacity): painted inline, no entry.
  PV parent = with(box(200, 200), kids(card("Uno", 1)));
  parent.opacity = 0.5f;
  Laid l(std::move(parent), 200, 200);
  cache::RepaintCache rc;
  pintra_raster::Scene s;
  cache::paint_cached(s, l.list(), l.layout, typesetter(), std::nullopt, std::nullopt, rc);
  EXPECT_TRUE(rc.entries.empty());
  // An inline card is not even counted as a miss.
  EXPECT_EQ(rc.misses + rc.hits, 0u);

  // Hovered inside: painted directly and its entry dropped at the end of the frame.
  Laid p(page(0), 256, 200);
  cache::RepaintCache hc;
  pintra_raster::Scene s1, s2;
  cache::paint_cached(s1, p.list(), p.layout, typesetter(), std::nullopt, std::nullopt, hc);
  EXPECT_EQ(hc.entries.size(), 2u);
  // Node 2 is the strip of the first card, so only entry 1 goes; the second card's entry survives.
  cache::paint_cached(s2, p.list(), p.layout, typesetter(), std::size_t{2}, std::nullopt, hc);
  EXPECT_EQ(hc.entries.size(), 1u);
  EXPECT_FALSE(hc.entries.contains(1));
}

TEST(Sugerencias, StableSubtreeOnItsThirtiethFrame) {
  auto tree = [] {
    std::vector<PV> rows;
    // The list has 15 rows plus itself, 16 nodes; with the 2 of the small box and the root that
    // makes 19.
    for (int k = 0; k < 15; ++k) rows.push_back(box(10, 2));
    rows[3] = box(10, 2).text("Una etiqueta bastante larga para cortarla", 10, kInkC);
    PV list = with(box(100, 100), std::move(rows));  // 16 nodes
    PV small = with(box(50, 50), kids(box(1, 1)));
    return with(box(200, 200), kids(std::move(list), std::move(small)));
  };
  Laid l(tree(), 200, 200);
  sugerencia::DetectorBoundaries d;
  for (int f = 1; f < 30; ++f) EXPECT_TRUE(d.observar(l.list(), l.layout, std::nullopt, std::nullopt).empty()) << f;
  auto s = d.observar(l.list(), l.layout, std::nullopt, std::nullopt);
  ASSERT_EQ(s.size(), 1u);  // the root (19 nodes) covers the list
  EXPECT_EQ(s[0].root, 0u);
  EXPECT_EQ(s[0].frames, 30u);
  // The label is cut after 28 characters, which here leaves the trailing space before the closing
  // quote.
  EXPECT_EQ(sugerencia::describir(s[0]),
            "  nodo 0 · 19 nodos · (0,0 200×200) · 30 cuadros quieto «Una etiqueta bastante larga »");
  // Hovered inside: never suggested.
  sugerencia::DetectorBoundaries h = sugerencia::DetectorBoundaries::con(16, 1);
  // Node 5 is the labelled row, so it lies inside both the root and the list. With these settings
  // a single frame without hover is enough, as the next call shows.
  EXPECT_EQ(h.observar(l.list(), l.layout, std::size_t{5}, std::nullopt).size(), 0u);
  EXPECT_EQ(h.observar(l.list(), l.layout, std::nullopt, std::nullopt).size(), 1u);
}
