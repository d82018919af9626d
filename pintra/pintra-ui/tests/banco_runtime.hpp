#pragma once
// A runtime on the fake shell, the manual clock and the scripted GPU backend, for the input
// tests and benchmarks: the loop runs once at construction (resumed and the first frame,
// plus any window events scripted by `eventos`), then events go straight to the runtime.
// Single-threaded.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>

#include "pintra_entrada/falso.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/runtime.hpp"

namespace pintra_ui::prueba {

template <App A>
struct BancoRuntime {
  using Msg = typename A::Msg;
  pintra_hal::gpu::guion::Instalado guion;
  pintra_base::ManualClock clock;
  pintra_entrada::FakeShell shell{&clock};
  pintra_entrada::EventLoop<UserEvent<Msg>> loop{shell, clock};
  A app;
  Runtime<A> rt;
  pintra_base::Instant t0 = clock.now();

  // `eventos` scripts window events (window 1) on the fake shell before the loop runs; the
  // loop then runs until nothing is left, sleeping on the manual clock.
  explicit BancoRuntime(A a, std::function<void(BancoRuntime&)> eventos = {})
      : app(std::move(a)), rt{app, clock, Handle<Msg>::proxy(EventLoopProxy<Msg>(loop.sender(), loop.waker()))} {
    shell.push_at(clock.now(), pintra_entrada::PlatformEvent{pintra_entrada::PlatformEvent::Resumed{}});
    if (eventos) eventos(*this);
    loop.run(rt);
  }
  void en(std::chrono::milliseconds t, pintra_entrada::WindowEvent e) { shell.push_window_at(t0 + t, 1, std::move(e)); }
  typename Runtime<A>::State& st() {
    auto* s = rt.state();
    if (!s || !s->marco) std::abort();
    return *s;
  }
  MarcoEstado& marco() { return *st().marco; }
  template <class E>
  void ev(E e) { rt.window_event(loop, 1, pintra_entrada::WindowEvent{std::move(e)}); }
  void mover(double x, double y) { ev(pintra_entrada::WindowEvent::CursorMoved{x, y}); }
  void pulsar(pintra_entrada::BotonRaton b = pintra_entrada::BotonRaton::Left) {
    ev(pintra_entrada::WindowEvent::MouseInput{b, true});
  }
  void soltar(pintra_entrada::BotonRaton b = pintra_entrada::BotonRaton::Left) {
    ev(pintra_entrada::WindowEvent::MouseInput{b, false});
  }
  // A full frame; the scripted backend's record of uploads is dropped (it keeps every
  // frame's bytes, which a long run would pile up).
  void frame() {
    ev(pintra_entrada::WindowEvent::RedrawRequested{});
    guion->limpiar_registro();
  }
};

}  // namespace pintra_ui::prueba
