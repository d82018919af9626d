#pragma once
// Segmented control: a rounded track of equally wide segments, one selected; a click on
// a segment sends the caller's message for its index. Pure builders; UI thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pintra_compositor/view.hpp"

namespace pintra_widget_segmented {

using pintra_compositor::Color;
using pintra_compositor::View;

struct SegmentedPalette {
  Color track{};
  Color selected_fill{};
  Color selected_text{};
  Color segment_text{};
  Color segment_hover{};
};

// The faint highlight over the upper half of a selected segment.
void paint_segment_sheen(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r);

template <class Msg>
View<Msg> segment_view(const std::string& label, bool selected, Msg m, const SegmentedPalette& p) {
  using V = View<Msg>;
  V v = V()
            .text(label, 11.5f, selected ? p.selected_text : p.segment_text)
            // One line cut with an ellipsis: a label wider than its segment left to wrap
            // would run out of the 28-high track over whatever lies below it.
            .ellipsis(1)
            .min_width(V::px(0))
            .width(V::pct(100))
            .height(V::pct(100))
            .padding(8, 8, 0, 0)
            .grow(1)
            .shrink(1)
            .centred()
            .radius_all(2)
            .role(7)
            .aria_label(label)
            .aria_pressed(selected)
            .on_click(std::move(m));
  if (selected) {
    return std::move(v).fill_color(p.selected_fill).paint_with(
        [](pintra_raster::Scene& s, pintra_text::Typesetter&, const pintra_compositor::NodeRect& r) {
          paint_segment_sheen(s, r);
        });
  }
  return std::move(v).hover(p.segment_hover);
}

template <class Msg, class F>
View<Msg> segmented_view(const std::vector<std::string>& labels, std::size_t selected, F&& on_select,
                         const SegmentedPalette& p) {
  using V = View<Msg>;
  std::vector<V> segs;
  segs.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) segs.push_back(segment_view<Msg>(labels[i], i == selected, on_select(i), p));
  return V()
      .width(V::pct(100))
      .height(V::px(28))
      .padding(2, 2, 2, 2)
      .gap(2, 2)
      .radius_all(4)
      .fill_color(p.track)
      .children(std::move(segs));
}

// The option cards' form: a shared on-select callback.
template <class Msg>
View<Msg> segmented_view_shared(const std::vector<std::string>& labels, std::size_t selected,
                                const std::shared_ptr<const std::function<Msg(std::size_t)>>& on_select,
                                const SegmentedPalette& p) {
  return segmented_view<Msg>(labels, selected, [&](std::size_t i) { return (*on_select)(i); }, p);
}

}  // namespace pintra_widget_segmented
