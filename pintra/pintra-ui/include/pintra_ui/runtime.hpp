#pragma once
// pintra_ui::Runtime — the event loop's handler for one application: the application seen
// through its adapter (adaptador.hpp) and the runtime's core (nucleo.hpp), which does the
// work; this type only unpacks the loop's UserEvent and boxes the application's messages.
//
// Threads: the loop's thread only; other threads reach it through the loop's proxy.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "pintra_entrada/bucle.hpp"
#include "pintra_ui/adaptador.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/nucleo.hpp"
#include "pintra_ui/perf.hpp"

namespace pintra_ui {

template <App A>
class Runtime final : public pintra_entrada::Handler<UserEvent<typename A::Msg>> {
 public:
  using Msg = typename A::Msg;
  using Model = typename A::Model;
  using Loop = pintra_entrada::EventLoop<UserEvent<Msg>>;
  using State = RuntimeState;
  using AlPresentar = Nucleo::AlPresentar;

  // `app`, `clock` outlive the runtime; `handle` must be Handle::Proxy of the loop's proxy.
  Runtime(const A& app, const pintra_base::Clock& clock, Handle<Msg> handle)
      : app_(app, std::move(handle)), core_(app_, clock) {}

  // See Nucleo::AlPresentar.
  void al_presentar(AlPresentar f) { core_.al_presentar(std::move(f)); }
  // Makes the main window's accessibility adapter at each resume; none by default.
  void a11y_factory(a11y::AdapterFactory f) { core_.a11y_factory(std::move(f)); }

  State* state() { return core_.state(); }
  Secundarias& secundarias() { return core_.secundarias(); }
  // The main window's model slot (empty without a main window) and the model kept across a
  // suspend.
  std::optional<Model>& model() { return app_.modelo(); }
  const std::optional<Model>& saved_model() const { return app_.guardado(); }
  std::optional<std::uint64_t> touch_finger() const { return core_.touch_finger(); }
  Nucleo& core() { return core_; }

  void resumed(Loop& loop) override {
    if (!core_.state() && app_.handle().is_detached())
      detener("internal error: entered unreachable code: resumed sin event loop real");
    if (!core_.state() && app_.handle().is_lifted())
      detener("internal error: entered unreachable code: el runtime nunca corre con un handle lifteado");
    core_.resumed(loop);
  }
  void suspended(Loop& loop) override { core_.suspended(loop); }
  void window_event(Loop& loop, pintra_entrada::WindowId id, pintra_entrada::WindowEvent ev) override {
    core_.window_event(loop, id, std::move(ev));
  }
  void new_events(Loop& loop) override { core_.new_events(loop); }
  void about_to_wait(Loop& loop) override { core_.about_to_wait(loop); }
  void user_event(Loop& loop, UserEvent<Msg> ev) override {
    using U = UserEvent<Msg>;
    eventloop::perf::CronometroOtros cronometro(eventloop::perf::interval().has_value());
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, typename U::Message>) core_.deliver(loop, Mensaje(std::move(e.msg)));
          else if constexpr (std::is_same_v<T, typename U::Exit>) core_.salir(loop);
          else if constexpr (std::is_same_v<T, typename U::Minimize>) core_.minimizar(loop, e.on);
          else if constexpr (std::is_same_v<T, typename U::Fullscreen>) core_.pantalla_completa(loop, e.on);
          else if constexpr (std::is_same_v<T, typename U::FileDrop>) core_.archivo_soltado(loop, std::move(e.path));
          else if constexpr (std::is_same_v<T, typename U::Accessibility>) core_.a11y_event(loop, e.event);
          else if constexpr (std::is_same_v<T, typename U::OpenWindow>)
            core_.abrir_ventana(loop, e.key, std::move(e.title), e.width, e.height);
          else if constexpr (std::is_same_v<T, typename U::CloseWindow>) core_.cerrar_ventana(loop, e.key);
          // Wake: the idle step follows.
        },
        ev.v);
  }

  // Delivers one message: update through the watchdog, then the window is redrawn.
  void deliver(Loop& loop, Msg msg) { core_.deliver(loop, Mensaje(std::move(msg))); }
  void rebuild_gpu_after_device_loss(Loop& loop) { core_.rebuild_gpu_after_device_loss(loop); }

 private:
  Adaptador<A> app_;
  Nucleo core_;  // destroyed before the adapter it calls
};

}  // namespace pintra_ui
