#pragma once
// pintra_entrada cursor icons: the views' cursor codes (0..18, 19 = none set) mapped to
// the icons the shell is asked for, named after the CSS cursor keywords.

#include <cstdint>
#include <string_view>

namespace pintra_entrada {

enum class CursorIcon : std::uint8_t {
  Default, Pointer, Text, Crosshair, Move, Grab, Grabbing, NotAllowed, Wait, Progress, Help,
  ColResize, RowResize, EwResize, NsResize, NeswResize, NwseResize, ZoomIn, ZoomOut
};

// Codes 0..18 in the order of CursorIcon; 19 and any other code give Default.
CursorIcon cursor_de_codigo(std::uint8_t code);
// The CSS keyword ("default", "pointer", "not-allowed", ...).
std::string_view nombre_css(CursorIcon c);

}  // namespace pintra_entrada
