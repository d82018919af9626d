#pragma once
// Labels cut to the width of their box with an ellipsis. A line laid out with a maximum
// width still overflows when one word is wider than the box (a long file name has no
// place to break), so labels that must stay inside a box of known width are cut before
// they are laid out. Pure; the measuring form uses the calling thread's typesetter.

#include <functional>
#include <string>
#include <string_view>

namespace pintra_widget_tree {

// Width in px of a one-line text at a font size.
using Medida = std::function<float(std::string_view texto, float size)>;

// `texto` when it measures at most `ancho`; otherwise the longest prefix, cut on a code
// point boundary with trailing blanks dropped, that still fits with "…" appended; "…"
// alone when no character fits with it, and an empty text when not even "…" fits. A width
// that is not a number keeps the text whole.
std::string recortar_con(const Medida& medir, std::string_view texto, float size, float ancho);
// The same measured with pintra_text::text_width (UI thread: the thread's own typesetter).
std::string recortar(std::string_view texto, float size, float ancho);

}  // namespace pintra_widget_tree
