#pragma once
// pintra_ui::marcas — instants a measuring tool wants from the runtime: an input event
// reached the window's handler, a frame was handed to the window system, the event loop
// began a pass, the loop came to rest. Nothing is recorded until an observer is installed
// (benchmarks and demos install one at start). Apart from the observer, PINTRA_LOG_REPOSO
// in the environment ("1": stderr; otherwise a file, appended to; "0" or empty: off) makes
// every rest mark write "reposo <µs>": the wall-clock instant (µs since the epoch) at
// which the pass that came to rest began, so a script can wait for rest after its input.
//
// Threads: `instalar` before the event loop runs; the runtime calls the marks from the UI
// thread only.

namespace pintra_ui::marcas {

struct Observador {
  void (*entrada)() = nullptr;   // an input event (pointer, wheel, key, touch) arrived
  void (*presente)() = nullptr;  // a frame was presented (after the present call returns)
  void (*via)(const char*) = nullptr;  // how a window's frames reach the screen (at bring-up)
  // A pass of the event loop begins: input already queued for the window at this instant
  // is taken in this pass.
  void (*pase)() = nullptr;
  // At rest: the pass that began at the last `pase` took every queued input, presented
  // every frame it asked for and left no timer; the loop now waits for the next event.
  void (*reposo)() = nullptr;
};

// Replaces the observer; a default-constructed one turns the marks off.
void instalar(Observador o);
void entrada();
void presente();
void via(const char* descripcion);
void pase();
void reposo();

}  // namespace pintra_ui::marcas
