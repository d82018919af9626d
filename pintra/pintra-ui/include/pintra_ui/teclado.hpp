#pragma once
// The key probe of the main window's key input: one diagnostic line per key event of the
// window shell while PINTRA_DEBUG_KEY is on. Any thread (the line goes through the
// toolkit's warning writer).

#include <cstdint>
#include <string>

#include "pintra_entrada/teclas.hpp"

namespace pintra_ui::eventloop::helpers {

// "pintra-key: t={ms since 1970} state={Pressed|Released} repeat={bool} logical={key}
// text={Some(\"..\")|None} text_all_mods=None mods=Some(Modifiers { .. })", the shell's key in
// its debug form (Named(ArrowDown), Character("a"), Unidentified(Native(42)), Dead(None)).
std::string linea_tecla(std::uint64_t epoch_ms, const pintra_entrada::ShellKeyEvent& ev,
                        const pintra_entrada::Modifiers& m);
// Writes linea_tecla for now when the key probe is on; nothing otherwise.
void depurar_tecla(const pintra_entrada::ShellKeyEvent& ev, const pintra_entrada::Modifiers& m);

}  // namespace pintra_ui::eventloop::helpers
