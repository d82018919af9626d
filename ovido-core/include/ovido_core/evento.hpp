#pragma once
// One change batch as the history model sees it, and the entities it touched.
// Plain values built by the history sources; no state, any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace ovido_core::evento {

// One touched entity: a file path (segments separated by "/"), an optional symbol
// inside it (empty for the whole file) and the source's action word.
struct Tocado {
  std::string ruta;
  std::string simbolo;
  std::string accion;

  // True when the action is "nace" under ASCII case folding (a birth).
  bool nace() const;
  // True when the action is "muere" under ASCII case folding (a death).
  bool muere() const;
};

// One change batch. `orden` is the source's ordinal (need not be dense or in order);
// `ts` is Unix seconds UTC, 0 meaning unknown. `id` is carried, never interpreted.
struct Evento {
  std::string id;
  std::string autor;
  std::string descripcion;
  std::vector<Tocado> tocados;
  std::uint64_t orden = 0;
  std::uint64_t ts = 0;
};

// Declared for the verdict records of the health lens; nothing creates or reads them yet.
enum class Severidad : std::uint8_t { Info, Aviso, Grave };
struct Veredicto {
  std::string clave;
  Severidad severidad = Severidad::Info;
  std::string texto;
};

}  // namespace ovido_core::evento
