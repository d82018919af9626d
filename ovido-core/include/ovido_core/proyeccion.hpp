#pragma once
// Projects the children of a focused node into sorted pages of table rows for one of
// three lenses, and cleans batch descriptions for display. Pure functions of the graph;
// any thread that may read the graph.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_core/grafo.hpp"
#include "ovido_core/nivel.hpp"
#include "ovido_core/tiempo.hpp"

namespace ovido_core::proyeccion {

enum class Lente : std::uint8_t { Estructura = 0, Cambio = 1, Salud = 2 };

// "estructura", "cambio", "salud".
std::string_view nombre(Lente l);

inline constexpr std::uint64_t kFilasPorPagina = 30;

struct Foco {
  tiempo::Ventana ventana;
  nivel::Nivel nivel = nivel::Nivel::Cuadrante;
  std::optional<std::string> clave;  // none: the repository root
  std::uint64_t pagina = 0;

  // The focus on `n`: a copy of the window, the node's level and key, page 0.
  static Foco adentro_de(const tiempo::Ventana& v, const grafo::Nodo& n);
};

struct Fila {
  std::string clave;
  std::string nombre;
  std::vector<std::string> celdas;
  std::uint64_t peso = 0;
  bool hoja = false;
};

struct Proyeccion {
  tiempo::Ventana ventana;
  std::vector<std::string> miga;
  std::vector<std::string> columnas;
  std::vector<Fila> filas;            // the page, at most 30 rows
  std::optional<std::string> nota;
  std::uint64_t resto = 0;            // rows after the page
  std::uint64_t peso_resto = 0;
  std::uint64_t primera = 0;          // index of the page's first row
  std::uint64_t total = 0;            // rows before paging
  std::uint64_t peso_max = 0;
  Lente lente = Lente::Estructura;
  nivel::Nivel nivel = nivel::Nivel::Cuadrante;

  // Tab-separated rendering: header lines starting with "#", the column headers and
  // one line per row of the page.
  std::string a_tsv() const;
};

// The focused node's children (the quadrants at the root) as rows of lens `l`, sorted
// by weight descending then key in byte order, one page of them.
Proyeccion proyectar(const grafo::GrafoRepo& g, Lente l, const Foco& f);
// The structure lens's weight of a node: crates under a quadrant or domain, files under a
// crate, symbols in a file, 0 for a symbol.
std::uint64_t peso_estructura(const grafo::Nodo& n);
// One node's row under lens `l`, counting over `sel` (null: every batch).
Fila fila(Lente l, const grafo::Nodo& n, const seleccion::Seleccion* sel);
// Tabs and line breaks to spaces, hash-like words to "…", outer white space trimmed.
std::string limpiar(std::string_view texto);
// More than 6 bytes, all ASCII hex digits, at least one letter.
bool parece_hex(std::string_view palabra);

}  // namespace ovido_core::proyeccion
