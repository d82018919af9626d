#pragma once
// The probe's pieces: key names to key events, and the printed items. UI-thread code run
// on the caller's thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace ovido_probe {

// "Down", "Up", "Left", "Right", "Enter", "Escape"/"Esc", "Backspace", "Home", "End",
// "PageUp", "PageDown", "Tab", "Space", "Delete", "Insert"; any other word is a character
// key whose text is the word.
ovido_app_pintra::Tecla tecla_de(std::string_view nombre);

// The lines of one item: estado, pie, miga, textos, filas, tarjetas, error, proyectos,
// baldosas (the tiles the window paints). Apart from the error message (printed as the
// viewer words it, line breaks included), a text from outside (name, path, description) is
// written with its tabs, line breaks and backslashes escaped (\t \n \r \\), so that every
// item is one line. None for an unknown item.
std::optional<std::vector<std::string>> imprimir(const ovido_app_pintra::Modelo& m, std::string_view item);

// Runs the probe: argv without the program name. Returns the exit code; prints to stdout
// and, for usage errors, to stderr.
int correr(const std::vector<std::string>& args);

}  // namespace ovido_probe
