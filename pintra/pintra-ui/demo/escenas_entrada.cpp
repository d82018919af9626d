// State changes and log lines of pintra-demo's input scenes.
#include "escenas_entrada.hpp"

#include <cmath>

namespace demo_entrada {

bool es_escena(std::string_view escena) {
  return escena == "drag-drop" || escena == "nested" || escena == "text-selection";
}

Estado actualizar(Estado e, const Mensaje& m) {
  using T = Mensaje::Tipo;
  switch (m.tipo) {
    case T::Arrastre:
      // A card outside 0..kTarjetas-1 changes nothing.
      if (m.a < 0 || m.a >= kTarjetas) break;
      if (m.b == 0) {
        // The first move of a different card starts from a zero offset while zones and scrollers
        // are kept. Later moves add up: dx 5 then 3 gives 8.
        if (e.arrastrando != m.a) e = Estado{e.zona, m.a, 0, 0, e.interior, e.exterior};
        e.dx += m.dx;
        e.dy += m.dy;
      } else {
        // The offset goes back to zero, so the card is drawn where its zone puts it; a drop
        // handled earlier has already set that zone.
        e.arrastrando = -1;
        e.dx = e.dy = 0;
      }
      break;
    case T::Soltar:
      // The zone later indexes kZonaX, so only 0 and 1 are stored.
      if (m.a >= 0 && m.a < kTarjetas && (m.b == 0 || m.b == 1)) e.zona[m.a] = m.b;
      break;
    case T::Interior: e.interior = std::clamp(e.interior + m.dy, 0.0f, kInteriorMax); break;
    case T::Exterior: e.exterior = std::clamp(e.exterior + m.dy, 0.0f, kExteriorMax); break;
  }
  return e;
}

std::optional<std::string> describir(const Mensaje& m, const Estado& e) {
  using T = Mensaje::Tipo;
  switch (m.tipo) {
    case T::Arrastre:
      if (m.b == 0) return std::nullopt;
      return "fin arrastre " + std::to_string(m.a);
    case T::Soltar: return "soltar " + std::to_string(m.a) + " en " + (m.b == 0 ? "A" : "B");
    // Logs the offset after clamping: from 2, a change of 2 gives "interior 3".
    case T::Interior: return "interior " + std::to_string(std::lround(e.interior));
    case T::Exterior: return "exterior " + std::to_string(std::lround(e.exterior));
  }
  return std::nullopt;
}

}  // namespace demo_entrada
