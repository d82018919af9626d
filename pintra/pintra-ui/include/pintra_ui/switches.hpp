#pragma once
// pintra_ui diagnostic switches: the runtime's environment variables, each read at its
// first use into a once-initialised cell and kept for the life of the process (any
// thread may read them). PINTRA_TIMING alone is looked up at every mark.
//
// Reading rules (the `regla_*` functions take the raw value, null when unset):
//   Set          on when set to valid UTF-8 (the empty text included).
//   Unless-off   off exactly for "0", "no", "off" (byte for byte); on otherwise, also unset.
//   Not-zero     on when set to valid UTF-8 other than exactly "0".
//   Milliseconds the whole non-empty text as a decimal float ("1e3", "+5" and "inf" are
//                numbers, " 50" is not); else the default.
//   Every-N      off when unset, empty, not UTF-8 or "0"; else an optional "+" and decimal
//                digits without overflow, values below 2 and failures giving the default.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pintra_entrada {
class Shell;
}

namespace pintra_ui::eventloop {

bool utf8_valido(std::string_view s);
bool regla_set(const char* raw);
bool regla_unless_off(const char* raw);
bool regla_not_zero(const char* raw);
double regla_ms(const char* raw, double def);
std::optional<std::uint64_t> regla_every_n(const char* raw, std::uint64_t def);

// PINTRA_FRAME_CALLBACK (Unless-off): the window shell's pre-present notification.
bool frame_callback_activo();
// Right before a window's frame is presented: the shell's pre-present notification for
// window `id` while PINTRA_FRAME_CALLBACK is on; nothing otherwise.
void notificar_present(pintra_entrada::Shell& shell, std::uint64_t id);
// PINTRA_VSYNC_FRAMES (Unless-off).
bool modo_vsync_activo();
// Writes "[pintra-timing] {mark} epoch_ms={ms since 1970}" when PINTRA_TIMING exists.
void timing_hito(std::string_view mark);
// The mark "primer-present", once per process.
void timing_primer_present();
// One diagnostic line through the warning writer.
void aviso_error(std::string_view text);

namespace redraw::handle_redraw {
bool over_fullframe();  // PINTRA_OVER_FULLFRAME (Set)
bool over_debug();      // PINTRA_DEBUG_OVER (Set)
bool over_off();        // PINTRA_OVER_OFF (Set)
bool over_nocache();    // PINTRA_OVER_NOCACHE (Set)
bool skip_habilitado(); // PINTRA_SKIP (Set)
}  // namespace redraw::handle_redraw

namespace input {
bool click_diag_enabled();  // MEDIA_CLICK_DIAG (Set)
}

namespace helpers {
bool sonda_teclas_activa();  // PINTRA_DEBUG_KEY (Not-zero)
}

namespace perf {
std::optional<std::uint64_t> boundary_hint();  // PINTRA_BOUNDARY_HINT (Every-N, 120)
std::optional<std::uint64_t> interval();       // PINTRA_PERF (Every-N, 60)
}  // namespace perf

namespace vigia {
double umbral_ms();       // PINTRA_UI_SLOW_MS (Milliseconds, 100)
double umbral_view_ms();  // PINTRA_UI_SLOW_VIEW_MS (Milliseconds, 1000/60)
}  // namespace vigia

}  // namespace pintra_ui::eventloop
