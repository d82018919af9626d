#pragma once
// pintra_ui::rueda — seeds the wheel policy of pintra_entrada from the family settings
// once per process and keeps it current with a settings watcher that lives until the
// process ends; a desktop session that applies the wheel direction itself ("vistel" in
// XDG_CURRENT_DESKTOP) leaves both switches off and nothing is read or watched.
//
// Threads: sembrar_politica_rueda on the main thread before the loop exists (safe against
// concurrent first calls); the watcher's callback runs on the settings debounce thread.

#include <optional>
#include <string_view>
#include <utility>

namespace sabro_config {
class SabroConfig;
}

namespace pintra_ui::rueda {

// True when XDG_CURRENT_DESKTOP names the "vistel" session.
bool la_sesion_ya_aplica_la_rueda();
// The same check on a given value (none: unset): ':'-separated pieces, each trimmed of
// white space and compared with "vistel" ignoring ASCII case.
bool sesion_aplica_rueda(std::optional<std::string_view> xdg_current_desktop);

// (mouse inverted, touchpad inverted) as the record's `entrada` section asks.
std::pair<bool, bool> de_config(const sabro_config::SabroConfig& c);

// Once per process: session check, then settings and watcher (see the header comment).
// Never fails and never writes a message.
void sembrar_politica_rueda();

}  // namespace pintra_ui::rueda
