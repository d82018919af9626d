#pragma once
// Text helpers of the by-level views. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace ovido_app_pintra::niveles {

// Unicode scalar values of a UTF-8 text (invalid bytes count one each).
std::size_t caracteres(std::string_view s);
// The width is at least chars x 12 x 0.62, the text's estimated width at 12 px.
bool cabe_en(std::string_view texto, float ancho);
// The text when it has at most n characters, else its first n - 1 and "…".
std::string recortar(std::string_view texto, std::size_t n);

}  // namespace ovido_app_pintra::niveles
