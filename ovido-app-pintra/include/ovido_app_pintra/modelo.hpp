#pragma once
// The viewer's whole state: the open projects (never empty), the active one, the lens,
// canvas mode and graph view, both side panels, the size cells painters fill in, and the
// derived values cached under signatures of their inputs. `Visor::update` is the only
// writer. Used on the UI thread; a copy is cheap (histories are shared, see Proyecto).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovido_app_pintra/proyecto.hpp"
#include "ovido_app_pintra/tema.hpp"
#include "ovido_core/cocambio.hpp"
#include "pintra_widget_rag_sidebar/estado.hpp"
#include "pintra_widget_scroll/tamano.hpp"

namespace ovido_app_pintra {

using proyecto::Proyecto;
using pintra_widget_rag_sidebar::RagSidebarState;
using pintra_widget_scroll::TamanoVisible;
using ovido_core::tiempo::Ventana;
using ovido_core::nivel::Nivel;

namespace tandas {
// One batch card of the right panel.
struct Tarjeta {
  std::string fecha;        // AAAA-MM-DD, UTC
  std::string descripcion;  // cleaned description
  std::string tipo;         // conventional-commit type, or empty
  bool ultima = false;      // the focus's latest batch, as the detail names it (textos::tanda_de_ultima)
  bool operator==(const Tarjeta&) const = default;
};
}  // namespace tandas

using NodoFoco = std::optional<std::pair<Nivel, std::string>>;

// Windows of the same kind with equal month text (month) or equal ranges (selection).
bool misma_ventana(const Ventana& a, const Ventana& b);

// Signature of the co-change edges and the graph framing.
struct Firma {
  std::size_t activo = 0;  // as stored, not clamped
  Ventana ventana;
  NodoFoco nodo;
  std::uint64_t pagina = 0;
  std::uint8_t lente = 0;
  bool operator==(const Firma& o) const;
};

// Signature of the batch cards.
struct FirmaTandas {
  std::size_t activo = 0;
  NodoFoco nodo;
  Ventana ventana;
  std::string grep;
  bool operator==(const FirmaTandas& o) const;
};

// One step of the breadcrumb chain.
struct Eslabon {
  Nivel nivel = Nivel::Cuadrante;
  std::string clave;
  std::string nombre;
};

// A project being read off the UI thread: the status line the window shows meanwhile,
// and for the first project the command-line options to replay once it is read.
struct Apertura {
  std::uint64_t id = 0;
  std::string texto;
  std::optional<std::vector<std::string>> opciones;
};

struct Modelo {
  std::vector<Proyecto> proyectos;
  std::size_t activo = 0;
  std::optional<std::string> error;
  std::uint8_t lente = 1;
  std::uint8_t lienzo = 0;  // 0 treemap, 1 by level, 2 node graph
  std::pair<float, float> paneo{0, 0};
  float zoom = 1.0f;
  // The canvas size the graph's pan and zoom were framed for, until the user moves or
  // zooms it: a canvas laid out at another size (the first paint after a framing made
  // before any, a resized window) shows the framing of its own size instead.
  std::optional<std::pair<float, float>> encuadre_para;
  RagSidebarState izq;
  RagSidebarState der;
  TamanoVisible visible_arbol;
  TamanoVisible visible_tandas;
  TamanoVisible visible_lienzo;
  std::optional<Firma> firma;
  ovido_core::cocambio::Cocambio cocambio;
  std::optional<FirmaTandas> firma_tandas;
  std::vector<tandas::Tarjeta> tarjetas;
  std::uint64_t tarjetas_fuera = 0;
  std::vector<Apertura> aperturas;  // in the order they were started
  std::uint64_t proxima_apertura = 1;

  // Construction; each refreshes the batch cards.
  static Modelo con_proyecto(Proyecto p);
  static Modelo con_error(std::string texto);
  static Modelo desde_eventos(std::vector<ovido_core::evento::Evento> eventos);

  // Changes.
  void sumar_proyecto(Proyecto p);
  void mirar_proyecto(std::size_t i);
  void refrescar_tandas();
  void abrir_hasta_el_foco();

  // Queries on the active project (index min(activo, count - 1)).
  std::size_t indice() const { return std::min(activo, proyectos.size() - 1); }
  const Proyecto& p() const { return proyectos[indice()]; }
  Proyecto& pm() { return proyectos[indice()]; }
  const ovido_core::proyeccion::Foco& foco() const { return p().foco; }
  const ovido_core::grafo::GrafoRepo& grafo() const { return *p().grafo; }
  const std::vector<ovido_core::evento::Evento>& eventos() const { return *p().eventos; }
  const std::string& origen() const { return p().origen; }
  const std::string& proyecto() const { return p().nombre; }
  std::optional<std::string> err() const;
  // The status line of the newest open in flight; none when none is.
  std::optional<std::string> aviso_de_apertura() const;
  std::optional<std::size_t> cursor(const ovido_core::proyeccion::Proyeccion& pr) const;
  const ovido_core::grafo::Nodo* nodo_en_foco() const;
  bool desplegado(Nivel n, std::string_view clave) const;
  float alto_del_arbol() const;
  std::vector<Eslabon> cadena() const;
  std::vector<Ventana> ventanas() const;
  static Tema tema() { return tema_oscuro(); }

  Firma firma_actual() const;
  FirmaTandas firma_tandas_actual() const;
};

}  // namespace ovido_app_pintra
