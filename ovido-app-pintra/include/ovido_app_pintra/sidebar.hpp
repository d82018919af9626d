#pragma once
// The rows of the project tree in the left panel, as plain data recomputed on demand.
// Pure functions of the model; UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"

namespace ovido_app_pintra::sidebar {

using ovido_core::grafo::Nodo;
using ovido_core::seleccion::Seleccion;

struct FilaArbol {
  std::string clave;
  std::string nombre;
  std::uint64_t profundidad = 0;
  std::uint64_t valor = 0;
  std::uint16_t barra = 0;  // thousandths of the siblings' largest value
  bool expandible = false;
  bool desplegada = false;
  bool enfocada = false;
  bool aviso = false;
  bool raiz = false;
  Nivel nivel = Nivel::Cuadrante;
  bool operator==(const FilaArbol&) const = default;
};

inline constexpr std::size_t kHermanos = 30;
inline constexpr std::size_t kCoincidencias = 80;

std::vector<FilaArbol> filas(const Modelo& m);
bool hay_coincidencias(const Modelo& m);
std::uint32_t valor_de(const Modelo& m, const Nodo& n, const Seleccion* sel);
FilaArbol fila_de(const Modelo& m, const Nodo& n, std::uint64_t profundidad, std::uint32_t maximo,
                  const Seleccion* sel);
void tanda(const Modelo& m, std::vector<const Nodo*> grupo, std::uint64_t profundidad, const Seleccion* sel,
           std::vector<FilaArbol>& out);
// Width of the tree's content: 54 + the widest row (depth x 14 + 58 + chars x 7.44).
float ancho_del_contenido(const std::vector<FilaArbol>& filas);

namespace filtrar {
void bajar(const Modelo& m, std::vector<const Nodo*> grupo, const std::string& aguja, const Seleccion* sel,
           std::uint64_t profundidad, std::vector<FilaArbol>& pendientes, std::vector<FilaArbol>& out,
           std::size_t& mostradas, std::size_t& fuera);
}  // namespace filtrar

}  // namespace ovido_app_pintra::sidebar
