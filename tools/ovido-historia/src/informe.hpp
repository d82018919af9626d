#pragma once
// Text reports of a history for the developer tool; each returns the text to print.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_core/cocambio.hpp"
#include "ovido_core/grafo.hpp"
#include "ovido_core/proyeccion.hpp"

namespace ovido_historia {

struct Historia {
  std::vector<ovido_core::evento::Evento> eventos;
  ovido_core::grafo::GrafoRepo grafo;
};

// A selection's ranges as "3..5 9" (empty text for the empty selection).
std::string tramos_texto(const ovido_core::seleccion::Seleccion& s);

// The whole-history summary: batches by month, the root projection per lens and the
// co-change edges of the root rows and of every domain.
std::string resumen(const Historia& h, std::string_view nombre);

std::string proyeccion(const Historia& h, ovido_core::proyeccion::Lente l,
                       const ovido_core::proyeccion::Foco& f);
std::string conteo(const Historia& h, ovido_core::nivel::Nivel n, std::string_view clave,
                   const ovido_core::tiempo::Ventana& v);
std::string miga(const Historia& h, ovido_core::nivel::Nivel n, std::string_view clave);
// Co-change among the rows of the change-lens projection for `f` (the page shown).
std::string cocambio(const Historia& h, const ovido_core::proyeccion::Foco& f);
// Months with their counts and selections, the time line's extremes, the newest month,
// and each requested date range resolved (or its error text).
std::string ventanas(const Historia& h, const std::vector<std::pair<std::string, std::string>>& rangos);

}  // namespace ovido_historia
