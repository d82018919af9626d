#pragma once
// pintra_ui::marcas — instants a measuring tool wants from the runtime: an input event
// reached the window's handler, a frame was handed to the window system. Nothing is
// recorded until an observer is installed (benchmarks and demos install one at start).
//
// Threads: `instalar` before the event loop runs; the runtime calls the marks from the UI
// thread only.

namespace pintra_ui::marcas {

struct Observador {
  void (*entrada)() = nullptr;   // an input event (pointer, wheel, key, touch) arrived
  void (*presente)() = nullptr;  // a frame was presented (after the present call returns)
  void (*via)(const char*) = nullptr;  // how a window's frames reach the screen (at bring-up)
};

// Replaces the observer; a default-constructed one turns the marks off.
void instalar(Observador o);
void entrada();
void presente();
void via(const char* descripcion);

}  // namespace pintra_ui::marcas
