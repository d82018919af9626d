#pragma once
// Helpers of the main window's key input: the key probe (one diagnostic line per key event
// of the window shell while PINTRA_DEBUG_KEY is on; any thread, the line goes through the
// toolkit's warning writer) and the copy to the clipboard.

#include <cstdint>
#include <string>

#include <string_view>

#include "pintra_entrada/shell.hpp"
#include "pintra_entrada/teclas.hpp"

namespace pintra_ui::eventloop::helpers {

// "pintra-key: t={ms since 1970} state={Pressed|Released} repeat={bool} logical={key}
// text={Some(\"..\")|None} text_all_mods=None mods=Some(Modifiers { .. })", the shell's key in
// its debug form (Named(ArrowDown), Character("a"), Unidentified(Native(42)), Dead(None)).
std::string linea_tecla(std::uint64_t epoch_ms, const pintra_entrada::ShellKeyEvent& ev,
                        const pintra_entrada::Modifiers& m);
// Writes linea_tecla for now when the key probe is on; nothing otherwise.
void depurar_tecla(const pintra_entrada::ShellKeyEvent& ev, const pintra_entrada::Modifiers& m);

// Puts `text` on the system clipboard; a clipboard that cannot be reached or refuses loses
// the copy silently. The loop's thread.
inline void copy_to_clipboard(pintra_entrada::Shell& shell, std::string_view text) { (void)shell.set_clipboard(text); }

}  // namespace pintra_ui::eventloop::helpers
