/*
 * Computes the detail table's sizes, header texts and spacing from plain values, without state.
 * Arrow, accessibility value and header colour all start from columna_ordenada, so they agree on
 * which column is sorted.
 */
#include "pintra_widget_detail_table/medidas.hpp"

#include <algorithm>
#include <cmath>

namespace pintra_widget_detail_table {

float alto_cabecera(float row_height) { return std::fmax(row_height - 2, 18.0f); }

// The floor of 13 holds for rows up to about 18 px and the cap of 18 from 25 px upwards.
float lado_icono(float row_height) { return std::fmin(18.0f, std::fmax(13.0f, 0.72f * row_height)); }

bool columna_ordenada(const SortState& s, std::uint64_t i) { return s.direction != 2 && s.column == i; }

std::string texto_cabecera(const std::string& label, const SortState& s, std::uint64_t i) {
  if (!columna_ordenada(s, i)) return label;
  if (s.direction == 0) return label + " \u25B2";
  if (s.direction == 1) return label + " \u25BC";
  // Reached for directions above 2, which columna_ordenada lets through.
  return label;
}

std::string valor_cabecera(const SortState& s, std::uint64_t i) {
  if (!columna_ordenada(s, i)) return "sin ordenar";
  if (s.direction == 1) return "descendente";
  if (s.direction == 0) return "ascendente";
  return "sin ordenar";
}

std::string etiqueta_asa(std::uint64_t i) { return "Ancho de la columna " + std::to_string(i + 1); }

float hueco_tras(std::span<const Column> cols, std::uint64_t i) {
  // Covers the last column and an empty span, so cols[i + 1] below stays in range.
  if (i + 1 >= cols.size()) return 0;
  return cols[i].align == 2 && cols[i + 1].align != 2 ? 12.0f : 0.0f;
}

}  // namespace pintra_widget_detail_table
