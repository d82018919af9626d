/*
 * Builds breadcrumbs with zero, one and three labels and checks the resulting tree. No labels give
 * no children; a single label gives only the current item, which has no click message. From then
 * on links and separators alternate in front of it, so three labels give five children.
 */
#include <gtest/gtest.h>

#include "pintra_widget_breadcrumb/breadcrumb.hpp"
#include "pintra_widget_prueba/inspector.hpp"

// Label widths come from the per-thread typesetter, which asks fontconfig for system
// fonts; fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {
using namespace pintra_widget_breadcrumb;
namespace pr = pintra_widget_prueba;

TEST(Breadcrumb, EnlacesChevronesYActual) {
  BreadcrumbPalette p{{0.5f, 0.5f, 0.9f, 1}, {1, 1, 1, 1}, {0.4f, 0.4f, 0.4f, 1}, {0.2f, 0.2f, 0.2f, 1}};
  auto cb = [](std::size_t i) { return int(i); };
  EXPECT_EQ(breadcrumb_view<int>({}, p, cb).child_views.size(), 0u);
  auto uno = breadcrumb_view<int>({"raiz"}, p, cb);
  ASSERT_EQ(uno.child_views.size(), 1u);
  EXPECT_EQ(pr::rol(uno.child_views[0]), 4);
  EXPECT_FALSE(uno.child_views[0].click_msg);
  auto v = breadcrumb_view<int>({"raiz", "ovido-core", "grafo.rs"}, p, cb);
  ASSERT_EQ(v.child_views.size(), 5u);
  EXPECT_EQ(v.style.size.height, pintra_layout::Dimension::length(22));
  // Even child k belongs to label k / 2: child 2 is "ovido-core" and must carry message 1, the
  // index the callback returns.
  for (std::size_t k : {0u, 2u}) {
    EXPECT_EQ(pr::rol(v.child_views[k]), 5);
    EXPECT_EQ(v.child_views[k].click_msg, int(k / 2));
    EXPECT_TRUE(v.child_views[k].hover_fill);
  }
  EXPECT_EQ(pr::rol(v.child_views[4]), 4);
  EXPECT_EQ(v.child_views[1].style.size.width, pintra_layout::Dimension::length(12));
  EXPECT_TRUE(v.child_views[1].child_views.at(0).painter);
  // Measured instead of hard-coded because the width depends on the fonts found. The check above
  // zero keeps an empty measurement from passing unnoticed.
  const float w = pintra_text::text_width("ovido-core", 11.5f);
  EXPECT_GT(w, 0);
  EXPECT_EQ(v.child_views[2].style.size.width, pintra_layout::Dimension::length(w + 12));
  EXPECT_EQ(v.child_views[2].style.flex_shrink, 0);
}

}  // namespace
