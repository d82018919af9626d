#pragma once
// The detail table's plain records and size and text rules. Values only; any thread.

#include <cstdint>
#include <span>
#include <string>

#include "pintra_compositor/records.hpp"

namespace pintra_widget_detail_table {

using Color = pintra_compositor::Color;

// Tag 1 is Fixed (value = width in px); any other tag is Flex (value = grow factor).
struct ColumnWidth {
  std::uint32_t tag = 0;
  float value = 1;
  static constexpr std::uint32_t kFixed = 1;
  static constexpr std::uint32_t kFlex = 0;
  static ColumnWidth Fixed(float px) { return {kFixed, px}; }
  static ColumnWidth Flex(float share) { return {kFlex, share}; }
  bool fija() const { return tag == kFixed; }
};

struct Column {
  std::string label;
  ColumnWidth width;
  std::uint8_t align = 0;  // 0 start, 1 centre, 2 end, 3 justified
};

// direction: 0 ascending, 1 descending, 2 not sorted.
struct SortState {
  std::uint64_t column = 0;
  std::uint8_t direction = 2;
};

struct DetailTablePalette {
  Color background;
  Color row_alt;
  Color header;
  Color selected;
  Color hover;
  Color text;
  Color muted;
  Color dim;
  Color accent;
  Color thumb;
};

// max(row height - 2, 18).
float alto_cabecera(float row_height);
// The leading box side: min(18, max(13, 0.72 x row height)).
float lado_icono(float row_height);
// Whether column i shows the sort arrow.
bool columna_ordenada(const SortState& s, std::uint64_t i);
// The header text of column i: the label, with " ▲" or " ▼" on the sorted column.
std::string texto_cabecera(const std::string& label, const SortState& s, std::uint64_t i);
// The header's accessibility value: "sin ordenar", "ascendente" or "descendente".
std::string valor_cabecera(const SortState& s, std::uint64_t i);
// Space kept after the text of column i: 12 px when it is end-aligned (numbers) and a
// column that is not follows, whose start-aligned text would otherwise sit right against
// the number (the row's gap alone); 0 otherwise.
float hueco_tras(std::span<const Column> cols, std::uint64_t i);
// "Ancho de la columna {}" with i + 1.
std::string etiqueta_asa(std::uint64_t i);

}  // namespace pintra_widget_detail_table
