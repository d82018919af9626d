#pragma once
// The types of an event subscription stream. Only the filter rule is fixed; the stream's
// byte layout belongs to its transport.
// Threads: plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dostel_core/evento.hpp"

namespace dostel_core::proto {

struct Filtro {
  std::vector<Clase> clases;       // empty: every class
  std::optional<std::string> prefijo;  // the origin must begin with these bytes

  // Class in `clases` (when any), and `origen` starts with `prefijo` (when present).
  bool deja_pasar(const Evento& e) const;
};

// A subscriber's request.
struct Buscar { Filtro filtro; };
struct PorClase { Clase clase = Clase::Notificacion; };
using Solicitud = std::variant<Buscar, PorClase>;

// The stream's answers.
struct Suscrito { std::uint64_t suscripcion = 0; };
struct Empuje { Evento evento; };
struct Hueco { std::uint64_t perdidos = 0; };  // events dropped for a slow subscriber
using Respuesta = std::variant<Suscrito, Empuje, Hueco>;

}  // namespace dostel_core::proto
