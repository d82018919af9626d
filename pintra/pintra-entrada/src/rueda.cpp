// The process-wide wheel policy switches.
#include "pintra_entrada/rueda.hpp"

#include <atomic>

namespace pintra_entrada {

namespace {
// Keeps two process-wide flags, mouse and touchpad, saying whether wheel deltas are inverted, and
// parses the words that name a direction.
std::atomic<bool> rueda_raton{false};
std::atomic<bool> rueda_touchpad{false};
}  // namespace

std::optional<SentidoRueda> sentido_rueda_desde_id(std::string_view p) {
  if (p == "natural" || p == "reverso" || p == "invertido" || p == "invertida") return SentidoRueda::Natural;
  // The escapes are the UTF-8 bytes of á; the s that follows is no hex digit, so it ends the
  // second escape.
  if (p == "clasico" || p == "cl\xc3\xa1sico" || p == "directo" || p == "no-reverso" || p == "no_reverso")
    return SentidoRueda::Clasico;
  return std::nullopt;
}

std::pair<bool, bool> politica_rueda() {
  return {rueda_raton.load(std::memory_order_relaxed), rueda_touchpad.load(std::memory_order_relaxed)};
}

void fijar_politica_rueda(bool raton, bool touchpad) {
  rueda_raton.store(raton, std::memory_order_relaxed);
  rueda_touchpad.store(touchpad, std::memory_order_relaxed);
}

}  // namespace pintra_entrada
