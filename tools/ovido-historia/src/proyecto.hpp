#pragma once
// Project-folder mode of the developer tool: the history a project's folder yields through
// the viewer's history bridge, printed as text lines or as JSON.
#include <filesystem>
#include <string>
#include <vector>

#include "ovido_core/evento.hpp"
#include "ovido_f0/puente.hpp"

namespace ovido_historia {

// The header of every project-mode output: "# proyecto\tRAIZ", "# fuente\tNOMBRE",
// "# detalle\tLINEA", one line each (texts escaped as in `eventos_texto`).
std::string cabecera(const std::filesystem::path& raiz, const ovido_f0::puente::HistoriaLeida& h);

// "# eventos\tN", then per event a "tanda" line (orden, ts, id, autor, descripcion) and one
// "toca" line per touched entity (ruta, simbolo, accion), tab-separated as in a fixture.
// Tab, line feed, carriage return and backslash inside a text are written \t \n \r \\,
// so the lines read back as a fixture whenever no text holds one of them.
std::string eventos_texto(const std::vector<ovido_core::evento::Evento>& eventos);

// One JSON object: {"raiz", "fuente", "detalle", "eventos": [{"id", "autor",
// "descripcion", "orden", "ts", "tocados": [{"ruta", "simbolo", "accion"}]}]}; the first
// three only when `h` is given. Bytes that are not UTF-8 become U+FFFD.
std::string eventos_json(const std::vector<ovido_core::evento::Evento>& eventos,
                         const std::filesystem::path* raiz, const ovido_f0::puente::HistoriaLeida* h);

// A text as a JSON string literal, quotes included.
std::string json_texto(std::string_view s);

}  // namespace ovido_historia
