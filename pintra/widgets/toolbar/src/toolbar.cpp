/*
 * Estimates button widths and counts how many fit, setting room aside for the overflow button only
 * when the whole row is too wide.
 */
#include "pintra_widget_toolbar/toolbar.hpp"

#include "pintra_text/typesetter.hpp"

namespace pintra_widget_toolbar {

float item_width(const std::optional<std::string>& label) {
  // 35 is the builder's 7 + 7 padding, 16 glyph and 5 gap; without a label the gap goes too,
  // leaving 30.
  return label ? pintra_text::text_width(*label, 11.5f) + 35 : 30.0f;
}

std::size_t overflow_count(const std::vector<float>& widths, float available, float overflow_width, float gap) {
  const std::size_t n = widths.size();
  if (n == 0) return 0;
  float suma = 0;
  for (float w : widths) suma += w;
  if (available >= suma + static_cast<float>(n - 1) * gap) return n;
  const float room = std::fmax(available - overflow_width, 0.0f);
  if (widths[0] > room) return 0;
  float running = widths[0];
  for (std::size_t j = 1; j < n; ++j) {
    running += gap + widths[j];
    if (running > room) return j;
  }
  return n;
}

}  // namespace pintra_widget_toolbar
