#pragma once
// Merging three versions of one source file given as text: parse each with the file's
// dialect, merge the trees with their texts (merge3 with sources: comments and spacing
// count as changes) and render the result twice, faithfully (untouched spans copied byte
// for byte from the version they came from, the left side where a conflict remains) and
// with a labelled conflict block in place of every conflict:
//
//   <<<<<<< izquierda
//   (left text)
//   ||||||| base
//   (base text)
//   =======
//   (right text)
//   >>>>>>> derecha
//
// A clean merge whose text does not parse back into the merged tree (a splice of spans
// that breaks the syntax, or changes it as mixed indentation does) is not returned as
// clean: it becomes one whole-file conflict
// (`sintaxis_rota` says so). When one side's text equals the base's (or both sides' texts
// are equal) the other side's text is returned byte for byte, without a tree merge.
// Threads: pure; any thread (parsers are per call).

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corla_core/parse.hpp"
#include "corla_merge/merge.hpp"

namespace corla_merge {

struct Rotulos {
  std::string izquierda = "izquierda";
  std::string base = "base";
  std::string derecha = "derecha";

  static Rotulos por_defecto() { return {}; }
};

struct ResultadoTexto {
  std::string texto;             // faithful rendering of the merged tree
  std::string texto_con_marcas;  // with conflict blocks; equal to `texto` without conflicts
  std::vector<Conflicto> conflictos;
  // The structural merge was clean but its text does not parse back into the merged
  // tree; `conflictos` then holds one whole-file conflict.
  bool sintaxis_rota = false;
};

// A piece of the marked rendering: plain text, or the index of a conflict.
using Segmento = std::variant<std::string, std::size_t>;

// Errors: the ParseError of the first text (base, then left, then right) that fails.
std::expected<ResultadoTexto, corla_core::parse::ParseError> merge_texto_con_rotulos(
    corla_core::parse::Dialect dialecto, std::string_view base, std::string_view izquierda,
    std::string_view derecha, const Rotulos& rotulos);

std::expected<ResultadoTexto, corla_core::parse::ParseError> merge_texto(corla_core::parse::Dialect dialecto,
                                                                         std::string_view base,
                                                                         std::string_view izquierda,
                                                                         std::string_view derecha);

// Renders `nodo` like SemanticNode::a_fuente_fiel into `buffer`, cutting it into
// `segmentos` at every conflict whose `ruta_resultado` is a child path reached (the
// covered `ancho` children are skipped). `ruta` is restored on return.
void caminar_marcando(const SemanticNode& nodo, std::span<const std::string_view> fuentes,
                      const std::vector<Conflicto>& conflictos, std::vector<std::size_t>& ruta,
                      std::string& buffer, std::vector<Segmento>& segmentos);

// Joins the segments into the marked text. A section holds its own version's text of
// the lines the conflict starts and ends on (not the merged text around the block); a
// side with nothing in the conflict shows its own line at the place it has nothing
// (`Conflicto::hueco_*`, the base's too), less what a block before already showed of that
// line, and a base with nothing and no place known shows none of the merged lines; a
// conflict over the whole file, the one segment, shows each version's bytes whole and
// ends with the end marker's line. Where the comments before the node are part of the
// conflict (`Conflicto::con_trivia`), each section shows its own version's comments from
// the line they start on, less what a block before already showed; a comment starting on
// the line of the node before, that line whole as its version has it. A block only blank
// lines after another joins it where a version's own spacing between its two sections
// differs from those lines (one section empty, or side by side in its text).
std::string marcas_de(std::vector<Segmento> segmentos, const std::vector<Conflicto>& conflictos,
                      std::span<const std::string_view> fuentes, const Rotulos& rotulos);

// One section of a block: `cuerpo` without leading and trailing line feeds, between
// `prefijo` and `sufijo`, then a line feed; nothing when all of it is empty or blank.
void bloque(std::string& salida, std::string_view prefijo, std::string_view cuerpo, std::string_view sufijo);

}  // namespace corla_merge
