#pragma once
// pintra_ui::Runtime — the event loop's handler for one application: main-window
// lifecycle (resumed creates the window hidden and shows it once it is set up, suspend
// keeps the model), user events, key input with software repeat, touch emulation, the
// pointer timers' bookkeeping, and the idle step that fires the timers and chooses how
// the loop sleeps. Redraw requests are counted in `frames` for the frame cycle that draws
// them.
//
// Threads: the loop's thread only; other threads reach it through the loop's proxy.
//
// Sections: records · Runtime (lifecycle · window events · keys · user events · idle step)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>
#include <variant>

#include "pintra_base/clock.hpp"
#include "pintra_entrada/bucle.hpp"
#include "pintra_entrada/cursor.hpp"
#include "pintra_entrada/rueda.hpp"
#include "pintra_entrada/shell.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_ui/a11y/runtime_glue.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/gestos.hpp"
#include "pintra_ui/puntero.hpp"
#include "pintra_ui/marcas.hpp"
#include "pintra_ui/redraw.hpp"
#include "pintra_ui/secundarias.hpp"
#include "pintra_ui/switches.hpp"
#include "pintra_ui/teclado.hpp"
#include "pintra_ui/vigia.hpp"

namespace pintra_ui {

// ---- records --------------------------------------------------------------------------------

struct KeyRepeat {
  std::optional<pintra_base::Instant> deadline;
  pintra_entrada::ShellKeyEvent held;
  bool primed = false;
};

// ---- Runtime --------------------------------------------------------------------------------

template <App A>
class Runtime final : public pintra_entrada::Handler<UserEvent<typename A::Msg>> {
 public:
  using Msg = typename A::Msg;
  using Model = typename A::Model;
  using Loop = pintra_entrada::EventLoop<UserEvent<Msg>>;

  struct State {
    pintra_entrada::WindowId window = 0;
    std::optional<Model> model;
    double cursor_x = 0, cursor_y = 0;
    pintra_entrada::Modifiers modifiers;
    KeyRepeat key_repeat;
    bool platform_repeats = false;
    std::optional<PendingLongPress<Msg>> long_press;
    std::optional<PendingTap<Msg>> tap;
    LastTap last_tap;
    // Wheel deltas that arrived while no hit cache exists, applied after the next frame.
    std::optional<std::pair<float, float>> wheel_pending;
    std::uint64_t frames = 0;  // redraws delivered to the frame cycle
    std::unique_ptr<MarcoEstado<Msg>> marco;  // the main window's frame cycle and GPU stack
    std::optional<std::uint64_t> focused;     // keyboard focus (a view's focus key)
    std::unique_ptr<a11y::Adapter> a11y;      // the accessibility adapter (null: none)
    std::optional<DragState<Msg>> drag;
    // The hover-reactive node under the pointer and the leave message copied when it
    // became hovered.
    std::optional<std::size_t> hovered;
    std::optional<Msg> hover_leave;
    // A pointer move came while no hit cache existed: `hovered` may lag what frames paint.
    bool hover_atrasado = false;
  };

  // Called with every presented frame's number (from 1) and pixels, before present; false
  // ends the event loop after that frame.
  using AlPresentar = std::function<bool(std::uint64_t, const pintra_raster::Pixmap&)>;
  void al_presentar(AlPresentar f) { al_presentar_ = std::move(f); }
  // Makes the main window's accessibility adapter at each resume; none by default.
  void a11y_factory(a11y::AdapterFactory f) { a11y_factory_ = std::move(f); }

  // `app`, `clock` outlive the runtime; `handle` must be Handle::Proxy of the loop's proxy.
  Runtime(const A& app, const pintra_base::Clock& clock, Handle<Msg> handle)
      : app_(app), clock_(clock), handle_(std::move(handle)) {}

  State* state() { return state_ ? &*state_ : nullptr; }
  Secundarias<A>& secundarias() { return secundarias_; }
  const std::optional<Model>& saved_model() const { return saved_model_; }
  std::optional<std::uint64_t> touch_finger() const { return touch_finger_; }
  // For the input dispatcher (puntero.hpp).
  const A& app() const { return app_; }
  const pintra_base::Clock& clock() const { return clock_; }

  // -- lifecycle -----------------------------------------------------------------------------
  void resumed(Loop& loop) override {
    if (state_) return;
    eventloop::timing_hito("resumed:entrada");
    pintra_entrada::WindowAttributes attrs{std::string(app_.title()), 1280, 800, false};
    if constexpr (requires { app_.min_size(); }) std::tie(attrs.min_width, attrs.min_height) = app_.min_size();
    auto w = loop.shell().create_window(attrs);
    if (!w) {
      std::fprintf(stderr, "create window: %s\n", w.error().c_str());
      std::abort();
    }
    if (handle_.is_detached()) detener("internal error: entered unreachable code: resumed sin event loop real");
    if (handle_.is_lifted())
      detener("internal error: entered unreachable code: el runtime nunca corre con un handle lifteado");
    // The window stays hidden until everything that must exist before the first show
    // (the accessibility adapter) is attached.
    State s;
    s.window = *w;
    s.a11y = eventloop::create_a11y_adapter(a11y_factory_, handle_, std::string(app_.title()), *w);
    s.marco = std::make_unique<MarcoEstado<Msg>>();
    s.marco->etapas.reloj = &clock_;
    if (eventloop::perf::boundary_hint()) s.marco->detector_boundaries.emplace();
    eventloop::timing_hito("resumed:antes-de-Hal");
    auto g = Grafico::crear(std::make_shared<VentanaDeShell>(loop.shell(), *w));
    if (!g) {
      std::fprintf(stderr, "%s: %s\n", g.error().paso.c_str(), g.error().texto.c_str());
      std::abort();
    }
    eventloop::timing_hito("resumed:Hal-listo");
    s.marco->grafico = std::move(*g);
    eventloop::timing_hito("resumed:renderer-listo");
    s.marco->notificar_present = [&loop, win = *w] { eventloop::notificar_present(loop.shell(), win); };
    s.marco->antes_de_present = [this, &loop](const pintra_raster::Pixmap& px) {
      ++presentados_;
      if (al_presentar_ && !al_presentar_(presentados_, px)) loop.exit();
    };
    loop.shell().show_window(*w);
    loop.request_redraw(*w);
    if (saved_model_) {
      s.model = std::move(saved_model_);
      saved_model_.reset();
    } else {
      s.model.emplace(eventloop::vigia::aplicar_init(app_, handle_));
    }
    state_.emplace(std::move(s));
  }

  void suspended(Loop& loop) override {
    if (state_) {
      if (state_->model) saved_model_ = std::move(state_->model);
      const auto win = state_->window;
      secundarias_.soltar_todas(loop);
      state_.reset();  // the GPU stack goes before the window its surface was made for
      loop.forget_window(win);
      loop.shell().destroy_window(win);
    }
    touch_finger_.reset();
  }

  // -- window events -------------------------------------------------------------------------
  void window_event(Loop& loop, pintra_entrada::WindowId id, pintra_entrada::WindowEvent ev) override {
    using W = pintra_entrada::WindowEvent;
    // Event handling is charged to the next frame's sample; drawing a frame is not.
    eventloop::perf::CronometroOtros cronometro(!std::holds_alternative<W::RedrawRequested>(ev.v) &&
                                               eventloop::perf::interval().has_value());
    if (auto i = secundarias_.indice_de_ventana(id)) {
      auto c = contexto(loop);
      return secundarias_.evento(c, *i, std::move(ev));
    }
    if (state_ && es_entrada(ev)) state_->marco->etapas.latencia.entrada(clock_.now());
    if (es_entrada(ev)) marcas::entrada();
    if (auto* t = std::get_if<W::Touch>(&ev.v)) return touch(loop, *t);
    primary(loop, std::move(ev));
  }

  void user_event(Loop& loop, UserEvent<Msg> ev) override {
    using U = UserEvent<Msg>;
    eventloop::perf::CronometroOtros cronometro(eventloop::perf::interval().has_value());
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, typename U::Message>) {
            if (state_) deliver(loop, std::move(e.msg));
          } else if constexpr (std::is_same_v<T, typename U::Exit>) {
            loop.exit();
          } else if constexpr (std::is_same_v<T, typename U::Minimize>) {
            if (state_) loop.shell().set_minimized(state_->window, e.on);
          } else if constexpr (std::is_same_v<T, typename U::Fullscreen>) {
            if (state_) loop.shell().set_fullscreen(state_->window, e.on);
          } else if constexpr (std::is_same_v<T, typename U::FileDrop>) {
            if (state_) file_drop(loop, std::move(e.path));
          } else if constexpr (std::is_same_v<T, typename U::Accessibility>) {
            if (state_) a11y_event(loop, e.event);
          } else if constexpr (std::is_same_v<T, typename U::OpenWindow>) {
            auto c = contexto(loop);
            secundarias_.abrir(c, e.key, std::move(e.title), e.width, e.height);
          } else if constexpr (std::is_same_v<T, typename U::CloseWindow>) {
            secundarias_.cerrar_clave(loop, e.key);
          }
          // Wake: the idle step follows. Secondary windows are handled by their own module.
        },
        ev.v);
  }

  // -- idle step -----------------------------------------------------------------------------
  void new_events(Loop&) override { marcas::pase(); }

  void about_to_wait(Loop& loop) override {
    eventloop::perf::CronometroOtros cronometro(eventloop::perf::interval().has_value());
    if (!state_) return;
    State& s = *state_;
    s.marco->etapas.latencia.reposo();
    const auto now = clock_.now();
    bool poll = false;
    if (!s.platform_repeats && s.key_repeat.deadline && now >= *s.key_repeat.deadline) {
      if (!s.key_repeat.primed) {
        s.key_repeat.primed = true;
        poll = true;
      } else {
        s.key_repeat.deadline = now + std::chrono::milliseconds(40);
        s.key_repeat.primed = false;
        pintra_entrada::KeyEvent k{pintra_entrada::tecla_de_ventana(s.key_repeat.held.logical), s.key_repeat.held.text,
                                   s.modifiers, 0, true};
        offer_key(loop, k);
      }
    }
    if (state_ && state_->long_press && now >= state_->long_press->deadline) {
      auto lp = std::move(*state_->long_press);
      state_->long_press.reset();
      if (!state_->model) detener("model");
      if (auto m = lp.deliver.producir()) deliver(loop, std::move(*m));
    }
    if (state_ && state_->tap && state_->tap->deadline && now >= *state_->tap->deadline && state_->tap->released) {
      auto t = std::move(*state_->tap);
      state_->tap.reset();
      deliver(loop, std::move(t.msg));
    }
    if (poll) {
      loop.set_control_flow(pintra_entrada::ControlFlow::poll());
      return;
    }
    std::optional<pintra_base::Instant> earliest;
    auto consider = [&](pintra_base::Instant t) {
      if (!earliest || t < *earliest) earliest = t;
    };
    if (state_) {
      if (state_->long_press) consider(state_->long_press->deadline);
      if (!state_->platform_repeats && state_->key_repeat.deadline) consider(*state_->key_repeat.deadline);
      if (state_->tap && state_->tap->released && state_->tap->deadline) consider(*state_->tap->deadline);
    }
    loop.set_control_flow(earliest ? pintra_entrada::ControlFlow::wait_until(*earliest)
                                   : pintra_entrada::ControlFlow::wait());
    // Nothing left to draw and no timer: what this pass took in is on screen.
    if (!earliest && !loop.redraw_pending() && !loop.exiting()) marcas::reposo();
  }

  // Update alone: a drag's messages while it moves keep the hit cache (every frame of a
  // drag takes the full path anyway).
  void deliver_sin_invalidar(Msg msg) {
    if (state_) entregar(app_, state_->model, std::move(msg), handle_);
  }

  // Delivers one message: update through the watchdog, then the window is redrawn.
  void deliver(Loop& loop, Msg msg) {
    if (!state_) return;
    entregar(app_, state_->model, std::move(msg), handle_);
    if (state_) {
      invalidar_render(*state_->marco);
      loop.request_redraw(state_->window);
    }
  }

 private:
  static bool es_entrada(const pintra_entrada::WindowEvent& ev) {
    using W = pintra_entrada::WindowEvent;
    return std::holds_alternative<W::CursorMoved>(ev.v) || std::holds_alternative<W::MouseInput>(ev.v) ||
           std::holds_alternative<W::MouseWheel>(ev.v) || std::holds_alternative<W::KeyboardInput>(ev.v) ||
           std::holds_alternative<W::Touch>(ev.v);
  }

  void primary(Loop& loop, pintra_entrada::WindowEvent ev) {
    using W = pintra_entrada::WindowEvent;
    if (!state_) return;
    State& s = *state_;
    if (std::holds_alternative<W::CloseRequested>(ev.v)) {
      loop.exit();
    } else if (std::holds_alternative<W::Resized>(ev.v) || std::holds_alternative<W::ScaleFactorChanged>(ev.v)) {
      loop.request_redraw(s.window);
    } else if (auto* m = std::get_if<W::ModifiersChanged>(&ev.v)) {
      s.modifiers = m->modifiers;
    } else if (auto* k = std::get_if<W::KeyboardInput>(&ev.v)) {
      key_input(loop, std::move(k->event));
    } else if (auto* c = std::get_if<W::CursorMoved>(&ev.v)) {
      eventloop::input::pointer_moved(*this, loop, c->x, c->y);
    } else if (auto* b = std::get_if<W::MouseInput>(&ev.v)) {
      if (b->pressed && b->button == pintra_entrada::BotonRaton::Left) eventloop::input::handle_left_press(*this, loop);
      else if (b->pressed) press(loop, b->button);
      else if (b->button == pintra_entrada::BotonRaton::Left) eventloop::input::handle_left_release(*this, loop);
    } else if (auto* f = std::get_if<W::Focused>(&ev.v)) {
      if (!f->gained) eventloop::input::focus_lost(*this, loop);
    } else if (auto* p = std::get_if<W::PinchGesture>(&ev.v)) {
      auto [fase, valor] = eventloop::input::valor_pinch(p->phase, p->delta);
      eventloop::input::gesto(*this, loop, true, fase, valor);
    } else if (auto* g = std::get_if<W::RotationGesture>(&ev.v)) {
      auto [fase, valor] = eventloop::input::valor_rotacion(g->phase, g->delta_degrees);
      eventloop::input::gesto(*this, loop, false, fase, valor);
    } else if (auto* r = std::get_if<W::MouseWheel>(&ev.v)) {
      // With a hit cache the wheel is processed at once; without one the deltas are summed
      // for the next frame instead of building a cache per event.
      auto [dx, dy] = delta_rueda(r->lines, r->dx, r->dy, pintra_entrada::politica_rueda());
      if (s.marco->render_cache) {
        process_wheel(loop, dx, dy);
      } else {
        auto acc = s.wheel_pending.value_or(std::pair{0.f, 0.f});
        s.wheel_pending = std::pair{acc.first + dx, acc.second + dy};
        loop.request_redraw(s.window);
      }
    } else if (auto* d = std::get_if<W::DroppedFile>(&ev.v)) {
      file_drop(loop, std::move(d->path));
    } else if (std::holds_alternative<W::RedrawRequested>(ev.v)) {
      ++s.frames;
      frame(loop);
    }
  }

  // One frame, then the rebuild when the device was lost: the old surface is released before
  // a new device and surface are brought up; a failed rebuild is retried at the next redraw.
  void frame(Loop& loop) {
    State& s = *state_;
    MarcoEstado<Msg>& m = *s.marco;
    m.cursor_x = s.cursor_x;
    m.cursor_y = s.cursor_y;
    m.long_press_armado = s.long_press.has_value();
    m.drag_activo = s.drag.has_value();
    m.drag_payload = s.drag && s.drag->payload;
    m.ahora = clock_.now();
    const auto win = s.window;
    const auto completos = m.frames_completos;
    eventloop::redraw::handle_redraw::frame(app_, s.model, m, [&loop, win] { loop.request_redraw(win); });
    // A full frame renewed the render cache: the tree follows it.
    if (state_ && m.frames_completos != completos) eventloop::push_a11y_tree(state_->a11y.get(), m, state_->focused);
    if (state_ && m.gpu_lost) rebuild_gpu_after_device_loss(loop);
    if (state_ && state_->wheel_pending && state_->marco->render_cache) {
      auto [dx, dy] = *state_->wheel_pending;
      state_->wheel_pending.reset();
      process_wheel(loop, dx, dy);
    }
  }

  // Offers the wheel delta to the scroll chain under the pointer (innermost first) and
  // delivers the messages it returns, in order.
  void process_wheel(Loop& loop, float dx, float dy) {
    State& s = *state_;
    if (!s.marco->render_cache) return;
    if (eventloop::input::ctrl_wheel(*this, loop, dy)) return;
    namespace hit = pintra_compositor::render::hit;
    const auto t = s.marco->render_cache->hit();
    auto chain = hit::hit_test_scroll_chain(t.mounted.list(), t.layout, float(s.cursor_x), float(s.cursor_y));
    auto msgs = hit::consume_scroll_chain(t.mounted.nodes, chain, dx, dy);
    for (auto& msg : msgs) {
      if (!state_) return;
      deliver(loop, std::move(msg));
    }
  }

 public:
  // The GPU side rebuilt on a new device after a loss; the model and every CPU-side structure
  // stay. The old platform surface is released first and never used again; a failure leaves
  // the flag set and asks for a redraw, so the next frame (which skips acquisition while the
  // flag is set) is followed by another attempt. Nothing without a state.
  void rebuild_gpu_after_device_loss(Loop& loop) {
    if (!state_) return;
    State& s = *state_;
    MarcoEstado<Msg>& m = *s.marco;
    m.gpu_lost = false;
    // Objects of the lost device, never drawn with again: the secondary windows' surfaces,
    // the over-layer scratch texture with its cache, and the compositors.
    secundarias_.soltar_surfaces();
    etapas::soltar_over_layers(m.etapas);
    if (auto r = m.grafico->rehacer(); !r) {
      pintra_hal::aviso::escribir("pintra-ui: rebuild de device tras DeviceLost falló: " + r.error().texto +
                                  "; reintento al próximo frame");
      m.gpu_lost = true;
      loop.request_redraw(s.window);
      return;
    }
    invalidar_render(m);
    m.retained_frame.reset();
    m.last_fingerprint.present = false;
    loop.request_redraw(s.window);
    auto* hal = m.grafico->dispositivo();
    const std::size_t n = secundarias_.rehacer_surfaces(loop, hal);
    if (!hal) return;  // CPU only: the rebuild said so
    pintra_hal::aviso::escribir("pintra-ui: stack GPU reconstruido tras DeviceLost (device+surface+renderer+compositores+" +
                                std::to_string(n) + " secundaria/s).");
  }

 private:
  // -- pointer ---------------------------------------------------------------------------------
  // A right or middle press against the hit cache (built when absent).
  void press(Loop& loop, pintra_entrada::BotonRaton boton) {
    using B = pintra_entrada::BotonRaton;
    namespace hit = pintra_compositor::render::hit;
    State& s = *state_;
    if (!s.model) detener("model");
    if (!s.marco->render_cache) eventloop::input::build_hit_cache(*this);
    const auto rc = s.marco->render_cache->hit();
    const float x = float(s.cursor_x), y = float(s.cursor_y);
    const auto list = rc.mounted.list();
    std::optional<Msg> msg;
    if (boton == B::Right) {
      auto idx = hit::hit_test_pred(list, rc.layout, x, y, hit::Pred::RightClick);
      if (!idx) return;
      const auto& n = rc.mounted.nodes[*idx];
      const auto r = rc.layout.get(n.layout_node).value_or(pintra_layout::LayoutRect{});
      if (n.on_right_click_screen) msg = (*n.on_right_click_screen)(x, y, r.width, r.height);
      else if (n.on_right_click_at) msg = (*n.on_right_click_at)(x - r.x, y - r.y, r.width, r.height);
      else msg = n.on_right_click;
    } else if (boton == B::Middle) {
      auto idx = hit::hit_test_pred(list, rc.layout, x, y, hit::Pred::MiddleClick);
      if (idx) msg = rc.mounted.nodes[*idx].on_middle_click;
    }
    if (msg) deliver(loop, std::move(*msg));
  }

  void touch(Loop& loop, const pintra_entrada::WindowEvent::Touch& t) {
    using W = pintra_entrada::WindowEvent;
    using F = pintra_entrada::Fase;
    auto move = [&] { primary(loop, W{W::CursorMoved{t.x, t.y}}); };
    auto button = [&](bool pressed) { primary(loop, W{W::MouseInput{pintra_entrada::BotonRaton::Left, pressed}}); };
    if (!touch_finger_) {
      if (t.phase != F::Started) return;
      touch_finger_ = t.finger;
      move();
      button(true);
      return;
    }
    if (t.finger != *touch_finger_) return;
    switch (t.phase) {
      case F::Moved: move(); return;
      case F::Ended: case F::Cancelled: touch_finger_.reset(); move(); button(false); return;
      case F::Started: move(); button(true); return;
    }
  }

  void key_input(Loop& loop, pintra_entrada::ShellKeyEvent ev) {
    State& s = *state_;
    eventloop::helpers::depurar_tecla(ev, s.modifiers);
    if (ev.repeat) {
      s.platform_repeats = true;
      s.key_repeat.deadline.reset();
      s.key_repeat.primed = false;
    } else if (ev.pressed) {
      if (!s.platform_repeats) {
        if (repite_por_software(ev, s.modifiers)) {
          s.key_repeat.held = ev;
          s.key_repeat.deadline = clock_.now() + std::chrono::milliseconds(600);
        } else {
          s.key_repeat.deadline.reset();
        }
        s.key_repeat.primed = false;
      }
    } else if (s.key_repeat.deadline && misma_tecla(ev.logical, s.key_repeat.held.logical)) {
      s.key_repeat.deadline.reset();
      s.key_repeat.primed = false;
    }
    pintra_entrada::KeyEvent k{pintra_entrada::tecla_de_ventana(ev.logical), ev.text, s.modifiers,
                               static_cast<std::uint8_t>(ev.pressed ? 0 : 1), ev.repeat};
    if (ev.pressed && k.key == pintra_entrada::Key::nombrada(pintra_entrada::NamedKey::Tab) && tab_focus(loop)) return;
    if (ev.pressed && (s.modifiers.ctrl || s.modifiers.meta) && eventloop::helpers::key_is_char(k.key, 'c') &&
        eventloop::input::copiar_seleccion(*this, loop))
      return;
    offer_key(loop, k);
  }

  // Tab and Shift+Tab move the focus through the focusable views of the hit cache; false
  // (the Tab goes to the application) without a cache or without focusable views.
  bool tab_focus(Loop& loop) {
    State& s = *state_;
    if (!s.marco->render_cache) return false;
    const auto& rc = *s.marco->render_cache;
    namespace hit = pintra_compositor::render::hit;
    auto order = hit::focus_order(rc.mounted.list(), rc.layout);
    if (order.empty()) return false;
    s.focused = hit::next_focus(order, s.focused, s.modifiers.shift);
    invalidar_render(*s.marco);
    loop.request_redraw(s.window);
    return true;
  }

  void offer_key(Loop& loop, const pintra_entrada::KeyEvent& k) {
    if (!state_->model) detener("model");
    if (auto m = call_on_key(app_, *state_->model, k)) deliver(loop, std::move(*m));
  }

  void a11y_event(Loop& loop, const AccessibilityEvent& ev) {
    State& s = *state_;
    const auto win = s.window;
    eventloop::handle_a11y_event(
        s.a11y.get(), *s.marco, s.focused, s.model.has_value(), ev, [&](Msg m) { deliver(loop, std::move(m)); },
        [&loop, win] { loop.request_redraw(win); });
  }

  void file_drop(Loop& loop, std::filesystem::path p) {
    if (!state_->model) detener("model");
    if (auto m = call_on_file_drop(app_, *state_->model, std::move(p))) deliver(loop, std::move(*m));
  }

  const A& app_;
  const pintra_base::Clock& clock_;
  Handle<Msg> handle_;
  std::optional<State> state_;
  std::optional<Model> saved_model_;
  std::optional<std::uint64_t> touch_finger_;
  AlPresentar al_presentar_;
  a11y::AdapterFactory a11y_factory_;
  std::optional<std::size_t> hovered_;
  std::optional<Msg> hover_leave_;
  std::uint64_t presentados_ = 0;
  Secundarias<A> secundarias_{app_, clock_};  // destroyed before the main state's device

  typename Secundarias<A>::Contexto contexto(Loop& loop) {
    typename Secundarias<A>::Contexto c{loop, nullptr, nullptr, 0, {}};
    if (state_) {
      c.model = &state_->model;
      c.marco = state_->marco.get();
      c.principal = state_->window;
    }
    c.dispatch = [this, &loop](Msg m) { deliver(loop, std::move(m)); };
    return c;
  }
};

}  // namespace pintra_ui
