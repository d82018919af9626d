#pragma once
// The command line of fasco-tandas, apart from main so tests can drive it in-process:
//   fasco-tandas append ROOT --autor A --ts N [--mensaje M] [--id ID] [--etiqueta E]
//                [--tocado RUTA:SIMBOLO:ACCION ...]
//   fasco-tandas list ROOT
// ROOT is a project root, an existing folder; the history file is the one the viewer reads
// for it. append refuses an empty --id and an id the history already holds.
// Threads: one call at a time (writes to the given streams).

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "fasco_core/tanda.hpp"

namespace fasco_tandas {

// "RUTA:SIMBOLO:ACCION": the path ends at the first colon, the action starts after the
// last one, and the symbol is what lies between (it may be empty or hold "::").
std::expected<fasco_core::SimboloTocado, std::string> parse_tocado(std::string_view s);

// One line per entry: numero, id, ts, autor, human line, touched symbols as
// RUTA:SIMBOLO:ACCION separated by spaces; tab-separated, with tab, line feed, carriage
// return and backslash escaped as \t \n \r \\.
std::string linea_de_entrada(std::uint64_t numero, std::string_view id, const fasco_core::Tanda& t);

// Runs the command; returns the exit status (0 done, 1 failed, 2 bad usage).
int ejecutar(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fasco_tandas
