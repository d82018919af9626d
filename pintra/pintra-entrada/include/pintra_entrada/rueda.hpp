#pragma once
// pintra_entrada wheel policy: two process-wide switches saying whether mouse-wheel and
// touchpad deltas are inverted. Relaxed single-byte atomics; any thread. The two writes of
// one fijar_politica_rueda are not one atomic step (a racing reader may see a mix).

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace pintra_entrada {

enum class SentidoRueda : std::uint8_t { Clasico, Natural };

// Exact, case-sensitive words: natural/reverso/invertido/invertida -> Natural;
// clasico/clásico/directo/no-reverso/no_reverso -> Clasico; anything else none.
std::optional<SentidoRueda> sentido_rueda_desde_id(std::string_view palabra);

// (mouse inverted, touchpad inverted); both false until written.
std::pair<bool, bool> politica_rueda();
void fijar_politica_rueda(bool raton, bool touchpad);

}  // namespace pintra_entrada
