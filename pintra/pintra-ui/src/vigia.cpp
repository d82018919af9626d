// Watchdog record and its lines.
#include "pintra_ui/vigia.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pintra_hal/aviso.hpp"

namespace pintra_ui::eventloop::vigia {
namespace {

// Each thread has its own record and flags, so they need no lock, and counts from different
// threads are not added up.
thread_local Vigia VIGIA;
thread_local bool VIGIA_PRESTADA = false;
thread_local bool PRIMER_VIEW = true;

std::string fijo(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}
// The lower bound avoids a division by zero. A time of 20 ms gives 50 fps.
double fps(double ms) { return 1000.0 / std::max(ms, 1e-9); }

// Exclusive use of the thread's record for one recording.
class Prestamo {
 public:
  Prestamo() {
    // A second loan on the same thread while one is open is a programming error and ends the
    // process.
    if (VIGIA_PRESTADA) {
      std::fprintf(stderr, "vigia ya prestada\n");
      std::abort();
    }
    VIGIA_PRESTADA = true;
  }
  ~Prestamo() { VIGIA_PRESTADA = false; }
  // The destructor of a copy would clear the flag while the first loan was still in use.
  Prestamo(const Prestamo&) = delete;
  Prestamo& operator=(const Prestamo&) = delete;
};

}  // namespace

Vigia& vigia_del_hilo() { return VIGIA; }

// True on the first call in each thread and false afterwards, because the exchange reads and
// clears the flag in one step.
bool tomar_primer_view() { return std::exchange(PRIMER_VIEW, false); }

// Counts a slow run and returns the entry only when it is worth a line: the first one of its kind
// or a new worst. With a threshold of 100, times of 150, 120 and 180 give an entry, nothing, and
// an entry with cuenta 3 and peor 180. A threshold of zero or less turns the record off.
std::optional<Peor> Vigia::anotar(const std::string& kind, double ms, double umbral) {
  if (umbral <= 0 || ms < umbral) return std::nullopt;
  // The entry is made only after the threshold test, so kinds that were never slow take no room.
  Peor& e = por_tipo_[kind];
  e.cuenta += 1;
  if (e.cuenta == 1) {
    e.peor = ms;
    return e;
  }
  // The run has already been counted, so the next line written includes the silent ones.
  if (ms <= e.peor) return std::nullopt;
  e.peor = ms;
  return e;
}

// The long advice goes out once per kind, and later lines give only the new worst and the count.
// registrar shares the same entries, so a kind passed to both would have one common count.
std::optional<std::string> Vigia::registrar_vista(const std::string& kind, double ms, double umbral) {
  auto e = anotar(kind, ms, umbral);
  if (!e) return std::nullopt;
  if (e->cuenta == 1)
    return "pintra: " + kind + " tardó " + fijo(ms, 1) + " ms y corre en CADA cuadro — si la ventana repinta en continuo, eso es un techo de " +
           fijo(fps(ms), 0) + " fps; el trabajo pesado se precomputa en `update` o va a un worker (ver COMPUTO-FUERA-DEL-HILO-UI.md)";
  return "pintra: " + kind + " tardó " + fijo(ms, 1) + " ms (techo " + fijo(fps(ms), 0) + " fps) — peor de " +
         std::to_string(e->cuenta) + " cuadros";
}

std::optional<std::string> Vigia::registrar(const std::string& kind, double ms, double umbral) {
  auto e = anotar(kind, ms, umbral);
  if (!e) return std::nullopt;
  if (e->cuenta == 1)
    return "pintra: update bloqueó el hilo de UI " + fijo(ms, 0) + " ms (" + kind +
           ") — el trabajo pesado va a un worker (ver COMPUTO-FUERA-DEL-HILO-UI.md)";
  return "pintra: update bloqueó el hilo de UI " + fijo(ms, 0) + " ms (" + kind + ") — peor de " +
         std::to_string(e->cuenta) + " veces en este sitio";
}

void avisar(const std::string& kind, double ms, double umbral) {
  std::optional<std::string> linea;
  {
    // The loan ends with this block, before the line is written, so a recording made during the
    // write would not find the record in use.
    Prestamo p;
    linea = VIGIA.registrar(kind, ms, umbral);
  }
  if (linea) pintra_hal::aviso::escribir(*linea);
}

void avisar_vista(const std::string& kind, double ms, double umbral) {
  std::optional<std::string> linea;
  {
    Prestamo p;
    linea = VIGIA.registrar_vista(kind, ms, umbral);
  }
  if (linea) pintra_hal::aviso::escribir(*linea);
}

// Leaves the record alone, so the next slow run of this kind is still counted as its first and
// gets the full advice.
void avisar_vista_primera(std::string_view kind, double ms) {
  pintra_hal::aviso::escribir("pintra: el primer " + std::string(kind) + " tardó " + fijo(ms, 1) +
                              " ms — incluye cachés frías (fuentes), así que todavía no dice nada sobre el régimen. Si se repite, se avisa de nuevo");
}

void avisar_init(double ms) {
  const double umbral = umbral_ms();
  // Tests the threshold itself, because this time does not go through anotar.
  if (umbral > 0 && ms >= umbral)
    pintra_hal::aviso::escribir("pintra: init tardó " + fijo(ms, 0) +
                                " ms antes del primer cuadro — corre DENTRO de `resumed`, con la ventana ya creada, así que eso es la ventana congelada (ver COMPUTO-FUERA-DEL-HILO-UI.md)");
}

std::string_view nombre_corto(std::string_view path) {
  constexpr std::string_view kMarca = "pintra-ui/";
  // The last occurrence counts: "/a/pintra-ui/src/x.cpp" gives "src/x.cpp", and a path without the
  // mark comes back whole. The result is a view into path, so the caller must keep those
  // characters alive.
  std::size_t at = path.rfind(kMarca);
  return at == std::string_view::npos ? path : path.substr(at + kMarca.size());
}

}  // namespace pintra_ui::eventloop::vigia
