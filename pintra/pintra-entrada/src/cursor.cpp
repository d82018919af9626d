// Cursor codes of views and their CSS names.
#include "pintra_entrada/cursor.hpp"

#include <array>

namespace pintra_entrada {

// Turns a cursor code byte into its icon, with codes past ZoomOut falling back to Default, and an
// icon into its CSS keyword.
CursorIcon cursor_de_codigo(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(CursorIcon::ZoomOut)) return CursorIcon::Default;
  return static_cast<CursorIcon>(code);
}

std::string_view nombre_css(CursorIcon c) {
  // Indexed by the icon's numeric value, so the order here must follow the enum's.
  static constexpr std::array<std::string_view, 19> nombres = {
      "default", "pointer", "text", "crosshair", "move", "grab", "grabbing", "not-allowed", "wait", "progress",
      "help", "col-resize", "row-resize", "ew-resize", "ns-resize", "nesw-resize", "nwse-resize", "zoom-in",
      "zoom-out"};
  return nombres[static_cast<std::size_t>(c)];
}

}  // namespace pintra_entrada
