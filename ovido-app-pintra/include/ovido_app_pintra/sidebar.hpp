#pragma once
// The rows of the project tree in the left panel, as plain data recomputed on demand.
// Pure functions of the model; UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"
#include "ovido_app_pintra/msg.hpp"

namespace pintra_compositor {
template <class Msg>
class View;
}
namespace pintra_widget_tree {
template <class Msg>
struct TreeRow;
}
namespace simbra_iconos {
class Generativo;
}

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

// ---- the panel's view (pure; UI thread) ----

using Vista = pintra_compositor::View<Msg>;

// The whole left panel: one tooth per project, the active project's tree in the drawer.
Vista panel(const Modelo& m, const Tema& t);
pintra_widget_tree::TreeRow<Msg> fila_view(const FilaArbol& f, const Tema& t, const simbra_iconos::Generativo& g);
Vista icono(const simbra_iconos::Generativo& g, const FilaArbol& f);
// A 16 x 16 outlined tile with a short text; `baldosa_lado` at side max(size, 10).
Vista baldosa(Color c, std::string texto);
Vista baldosa_lado(Color c, std::string texto, float size);
// The trailing number of a row.
Vista numero(std::uint64_t n, const Tema& t);
// The tooth's initial: the first character upper-cased (full mapping), "·" for an empty name.
std::string inicial(std::string_view nombre);
// The two-letter label of a language code, "" beyond the table.
std::string_view etiqueta_lenguaje(std::uint8_t codigo);

}  // namespace ovido_app_pintra::sidebar
