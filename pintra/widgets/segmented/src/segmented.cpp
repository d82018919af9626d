/*
 * Defines the selected segment's sheen here, so the header needs no panel include.
 */
#include "pintra_widget_segmented/segmented.hpp"

#include "pintra_widget_panel/panel.hpp"

namespace pintra_widget_segmented {

void paint_segment_sheen(pintra_raster::Scene& s, const pintra_compositor::NodeRect& r) {
  pintra_widget_panel::paint_top_gloss(s, r, 2, 28);
}

}  // namespace pintra_widget_segmented
