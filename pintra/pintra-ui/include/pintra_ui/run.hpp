#pragma once
// pintra_ui::run — the toolkit's entry point: seeds the wheel policy, creates the window
// shell (pintra_entrada::crear_shell) and the event loop, and runs the application's Runtime on the calling
// (main) thread until the loop ends; the main window is served to assistive technology
// over AT-SPI (link pintra_ui_atspi). No display: one fixed line on standard error and
// exit code 3 (the process ends; run does not return).

#include <cstdlib>
#include <string>
#include <thread>

#include "pintra_entrada/bucle.hpp"
#include "pintra_entrada/plataforma.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_text/fonts.hpp"
#include "pintra_ui/a11y/atspi.hpp"
#include "pintra_ui/rueda.hpp"
#include "pintra_ui/runtime.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui {

// `al_presentar` (optional) sees every presented frame; see Runtime::al_presentar.
template <App A>
void run(const A& app, typename Runtime<A>::AlPresentar al_presentar = {}) {
  using Msg = typename A::Msg;
  eventloop::timing_hito("run:entrada");
  rueda::sembrar_politica_rueda();
  auto shell = [] {
    // Fontconfig loads while the shell connects to the display.
    std::thread fuentes([] { pintra_text::precargar_fontconfig(); });
    auto s = pintra_entrada::crear_shell();
    fuentes.join();
    return s;
  }();
  if (!shell) {
    pintra_hal::aviso::escribir("pintra-ui \xc2\xb7 no pude crear el event loop (" + shell.error() +
                                "): no hay compositor/display accesible. Salgo sin panichear.");
    std::exit(3);
  }
  {
    const auto& clock = pintra_base::process_clock();
    pintra_entrada::EventLoop<UserEvent<Msg>> loop(**shell, clock);
    Runtime<A> rt(app, clock, Handle<Msg>::proxy(EventLoopProxy<Msg>(loop.sender(), loop.waker())));
    rt.al_presentar(std::move(al_presentar));
    rt.a11y_factory(a11y::atspi_factory());
    loop.run(rt);
  }
  shell->reset();
}

}  // namespace pintra_ui
