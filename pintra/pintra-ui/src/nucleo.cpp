// The runtime's core: main-window lifecycle, window and user events, keys, the idle step,
// messages and the GPU rebuild.
#include "pintra_ui/nucleo.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <variant>

#include "pintra_compositor/hit.hpp"
#include "pintra_entrada/cursor.hpp"
#include "pintra_entrada/rueda.hpp"
#include "pintra_entrada/teclas.hpp"
#include "pintra_hal/aviso.hpp"
#include "pintra_ui/a11y/runtime_glue.hpp"
#include "pintra_ui/marcas.hpp"
#include "pintra_ui/perf.hpp"
#include "pintra_ui/switches.hpp"
#include "pintra_ui/teclado.hpp"

namespace pintra_ui {

namespace {
// Decides what counts as input for the latency sample and the input mark. Focus changes, modifier
// changes, gestures and dropped files do not count.
bool es_entrada(const pintra_entrada::WindowEvent& ev) {
  using W = pintra_entrada::WindowEvent;
  return std::holds_alternative<W::CursorMoved>(ev.v) || std::holds_alternative<W::MouseInput>(ev.v) ||
         std::holds_alternative<W::MouseWheel>(ev.v) || std::holds_alternative<W::KeyboardInput>(ev.v) ||
         std::holds_alternative<W::Touch>(ev.v);
}
}  // namespace

// ---- accessibility glue -------------------------------------------------------------------------

namespace eventloop {
// Returns false without an adapter or a render cache, since the tree is built from the mounted
// views and their layout.
bool push_a11y_tree(a11y::Adapter* adapter, const MarcoEstado& m, std::optional<std::uint64_t> focused) {
  if (!adapter || !m.render_cache) return false;
  const auto& rc = *m.render_cache;
  return rc.mounted->a11y_push(*adapter, rc.layout, focused);
}

void handle_a11y_event(a11y::Adapter* adapter, MarcoEstado& m, std::optional<std::uint64_t>& focused,
                       bool model_present, const AccessibilityEvent& ev, const std::function<void(Mensaje)>& deliver,
                       const std::function<void()>& redraw) {
  using K = AccessibilityEvent::Kind;
  switch (ev.kind) {
    case K::InitialTreeRequested:
      // Without a cache there is no tree to send yet; the redraw makes one, and Nucleo::frame
      // pushes it after a full frame.
      if (m.render_cache) push_a11y_tree(adapter, m, focused);
      else redraw();
      return;
    case K::ActionRequested: {
      if (!m.render_cache) return;
      if (!model_present) detener("model");
      const auto& rc = *m.render_cache;
      auto out = rc.mounted->a11y_accion(rc.layout, ev, focused);
      // From here on only out is used: rc refers into the cache that is being invalidated. The
      // focus change is settled before the message is delivered, so the application's reaction
      // comes on top of it.
      if (out.focus_changed) {
        invalidar_render(m);
        redraw();
      }
      if (out.deliver) deliver(std::move(*out.deliver));
      return;
    }
    case K::Deactivated:
      return;
  }
}
}  // namespace eventloop

// ---- lifecycle -----------------------------------------------------------------------------------

Nucleo::Nucleo(Aplicacion& app, const pintra_base::Clock& clock) : app_(app), clock_(clock) {}
Nucleo::~Nucleo() = default;

void Nucleo::resumed(Loop& loop) {
  // A repeated resume with a live window does nothing; suspended must have cleared state_ before a
  // new window is made.
  if (state_) return;
  eventloop::timing_hito("resumed:entrada");
  const std::string title = app_.titulo();
  pintra_entrada::WindowAttributes attrs{title, 1280, 800, false};
  if (auto min = app_.tamano_minimo()) std::tie(attrs.min_width, attrs.min_height) = *min;
  auto w = loop.shell().create_window(attrs);
  if (!w) {
    std::fprintf(stderr, "create window: %s\n", w.error().c_str());
    std::abort();
  }
  // The window stays hidden until everything that must exist before the first show
  // (the accessibility adapter) is attached.
  State s;
  s.window = *w;
  s.a11y = app_.crear_a11y(a11y_factory_, title, *w);
  s.marco = std::make_unique<MarcoEstado>();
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
  // The window id is copied but the loop is held by reference, so the loop must outlive the frame
  // state that stores this callback.
  s.marco->notificar_present = [&loop, win = *w] { eventloop::notificar_present(loop.shell(), win); };
  // The count is raised before the observer sees it, and suspended does not reset it, so numbering
  // runs on across a suspend and resume. An observer that returns false ends the loop.
  s.marco->antes_de_present = [this, &loop](const pintra_raster::Pixmap& px) {
    ++presentados_;
    if (al_presentar_ && !al_presentar_(presentados_, px)) loop.exit();
  };
  loop.shell().show_window(*w);
  loop.request_redraw(*w);
  app_.reanudar();
  // Stored last, once everything has been built. Until this line deliver drops messages, because
  // it tests state_, and that includes messages sent while app_.reanudar() runs.
  state_.emplace(std::move(s));
}

// The application is told first, while its window still exists. The id is copied out because reset
// destroys the state holding it, and the window itself goes last.
void Nucleo::suspended(Loop& loop) {
  if (state_) {
    app_.suspender();
    const auto win = state_->window;
    secundarias_.soltar_todas(loop);
    state_.reset();  // the GPU stack goes before the window its surface was made for
    loop.forget_window(win);
    loop.shell().destroy_window(win);
  }
  // Cleared even without a window: touch ignores all other fingers while one is tracked, so a
  // finger whose lift was never seen would block touch after the next resume.
  touch_finger_.reset();
}

// ---- events ----------------------------------------------------------------------------------------

void Nucleo::window_event(Loop& loop, pintra_entrada::WindowId id, pintra_entrada::WindowEvent ev) {
  using W = pintra_entrada::WindowEvent;
  // Event handling is charged to the next frame's sample; drawing a frame is not.
  eventloop::perf::CronometroOtros cronometro(!std::holds_alternative<W::RedrawRequested>(ev.v) &&
                                             eventloop::perf::interval().has_value());
  // Events of secondary windows end here, so they reach neither the main window's latency sample
  // nor the input mark below.
  if (auto i = secundarias_.indice_de_ventana(id)) {
    auto c = contexto(loop);
    return secundarias_.evento(c, *i, std::move(ev));
  }
  if (state_ && es_entrada(ev)) state_->marco->etapas.latencia.entrada(clock_.now());
  if (es_entrada(ev)) marcas::entrada();
  // A touch is counted as input once, here; the mouse events it is turned into go straight to
  // primary and skip the counting above.
  if (auto* t = std::get_if<W::Touch>(&ev.v)) return touch(loop, *t);
  primary(loop, std::move(ev));
}

void Nucleo::minimizar(Loop& loop, bool on) {
  if (state_) loop.shell().set_minimized(state_->window, on);
}
void Nucleo::pantalla_completa(Loop& loop, bool on) {
  if (state_) loop.shell().set_fullscreen(state_->window, on);
}
void Nucleo::archivo_soltado(Loop& loop, std::filesystem::path p) {
  if (!state_) return;
  if (!app_.tiene_modelo()) detener("model");
  if (auto m = app_.al_soltar_archivo(std::move(p))) deliver(loop, std::move(*m));
}
void Nucleo::a11y_event(Loop& loop, const AccessibilityEvent& ev) {
  if (!state_) return;
  State& s = *state_;
  const auto win = s.window;
  eventloop::handle_a11y_event(
      s.a11y.get(), *s.marco, s.focused, app_.tiene_modelo(), ev, [&](Mensaje m) { deliver(loop, std::move(m)); },
      [&loop, win] { loop.request_redraw(win); });
}
void Nucleo::abrir_ventana(Loop& loop, std::uint64_t key, std::string title, std::uint32_t w, std::uint32_t h) {
  auto c = contexto(loop);
  secundarias_.abrir(c, key, std::move(title), w, h);
}

// ---- idle step -------------------------------------------------------------------------------------

void Nucleo::new_events(Loop&) { marcas::pase(); }

// Runs the timers that are due (key repeat, long press, delayed tap), then tells the loop how long
// to sleep. Every delivery can run application code that ends the window, so state_ is tested
// again after each one and s is not used past the key repeat step.
void Nucleo::about_to_wait(Loop& loop) {
  eventloop::perf::CronometroOtros cronometro(eventloop::perf::interval().has_value());
  if (!state_) return;
  State& s = *state_;
  s.marco->etapas.latencia.reposo();
  const auto now = clock_.now();
  bool poll = false;
  // A software repeat takes two passes. The first one past the deadline only primes it and asks
  // for polling, so the loop reads waiting input once more; if the release is there, key_input
  // clears the deadline and no extra repeat is sent. The second pass sends the key.
  if (!s.platform_repeats && s.key_repeat.deadline && now >= *s.key_repeat.deadline) {
    if (!s.key_repeat.primed) {
      s.key_repeat.primed = true;
      poll = true;
    } else {
      // Counted from now and not from the old deadline, so a late pass sends one repeat and not a
      // burst. A key pressed at 0 ms is due at 600; if its repeat goes out at 603, the next is due
      // at 643.
      s.key_repeat.deadline = now + std::chrono::milliseconds(40);
      s.key_repeat.primed = false;
      pintra_entrada::KeyEvent k{pintra_entrada::tecla_de_ventana(s.key_repeat.held.logical), s.key_repeat.held.text,
                                 s.modifiers, 0, true};
      // Goes directly to the application and not through key_input, so a software repeat never
      // moves the focus, copies a selection or restarts its own timer. It carries the modifiers
      // held now, not those at the press.
      offer_key(loop, k);
    }
  }
  if (state_ && state_->long_press && now >= state_->long_press->deadline) {
    // Taken out of the state before it is delivered, so the handler finds no armed long press and
    // the same one cannot fire twice. The tap below is treated the same way.
    auto lp = std::move(*state_->long_press);
    state_->long_press.reset();
    if (!app_.tiene_modelo()) detener("model");
    if (auto m = std::move(lp.deliver).producir()) deliver(loop, std::move(*m));
  }
  // A tap fires only when its deadline has passed and the finger or button is up; one still held
  // is left in place.
  if (state_ && state_->tap && state_->tap->deadline && now >= *state_->tap->deadline && state_->tap->released) {
    auto t = std::move(*state_->tap);
    state_->tap.reset();
    deliver(loop, std::move(t.msg));
  }
  // A primed repeat needs the next pass at once, so no wait is computed and the pass is not marked
  // as rest.
  if (poll) {
    loop.set_control_flow(pintra_entrada::ControlFlow::poll());
    return;
  }
  std::optional<pintra_base::Instant> earliest;
  // Keeps the nearest deadline: with a long press due at 500 ms and a repeat due at 640, the loop
  // sleeps until 500.
  auto consider = [&](pintra_base::Instant t) {
    if (!earliest || t < *earliest) earliest = t;
  };
  if (state_) {
    if (state_->long_press) consider(state_->long_press->deadline);
    if (!state_->platform_repeats && state_->key_repeat.deadline) consider(*state_->key_repeat.deadline);
    // Same conditions as the firing test above. Counting a tap that is still held would wake the
    // loop for a deadline that nothing acts on, over and over.
    if (state_->tap && state_->tap->released && state_->tap->deadline) consider(*state_->tap->deadline);
  }
  loop.set_control_flow(earliest ? pintra_entrada::ControlFlow::wait_until(*earliest)
                                 : pintra_entrada::ControlFlow::wait());
  // Nothing left to draw and no timer: what this pass took in is on screen.
  if (!earliest && !loop.redraw_pending() && !loop.exiting()) marcas::reposo();
}

// ---- messages --------------------------------------------------------------------------------------

void Nucleo::deliver_sin_invalidar(Mensaje msg) {
  // Unlike deliver, this neither invalidates the render nor asks for a redraw, so a change the
  // message makes is not shown on its account.
  if (state_) app_.entregar(std::move(msg), std::source_location::current());
}

void Nucleo::deliver(Loop& loop, Mensaje msg) {
  if (!state_) return;
  app_.entregar(std::move(msg), std::source_location::current());
  // Tested a second time because handling the message may have ended the window; the first test
  // covers only the state before it.
  if (state_) {
    invalidar_render(*state_->marco);
    loop.request_redraw(state_->window);
  }
}

// ---- main window -----------------------------------------------------------------------------------

void Nucleo::primary(Loop& loop, pintra_entrada::WindowEvent ev) {
  using W = pintra_entrada::WindowEvent;
  namespace input = eventloop::input;
  // touch calls this more than once per event, so each call has to check for itself that the
  // window is still there.
  if (!state_) return;
  State& s = *state_;
  if (std::holds_alternative<W::CloseRequested>(ev.v)) {
    loop.exit();
  } else if (std::holds_alternative<W::Resized>(ev.v) || std::holds_alternative<W::ScaleFactorChanged>(ev.v)) {
    // No size is kept here; the redraw takes the size that is current when the frame is made.
    loop.request_redraw(s.window);
  } else if (auto* m = std::get_if<W::ModifiersChanged>(&ev.v)) {
    // Key events and software repeats read the modifiers from this field, not from the event.
    s.modifiers = m->modifiers;
  } else if (auto* k = std::get_if<W::KeyboardInput>(&ev.v)) {
    key_input(loop, std::move(k->event));
  } else if (auto* c = std::get_if<W::CursorMoved>(&ev.v)) {
    input::pointer_moved(*this, loop, c->x, c->y);
  } else if (auto* b = std::get_if<W::MouseInput>(&ev.v)) {
    // Left presses and releases have their own handlers. Other buttons act on the press, and their
    // release is ignored.
    if (b->pressed && b->button == pintra_entrada::BotonRaton::Left) input::handle_left_press(*this, loop);
    else if (b->pressed) input::press(*this, loop, b->button);
    else if (b->button == pintra_entrada::BotonRaton::Left) input::handle_left_release(*this, loop);
  } else if (auto* f = std::get_if<W::Focused>(&ev.v)) {
    if (!f->gained) input::focus_lost(*this, loop);
  } else if (auto* p = std::get_if<W::PinchGesture>(&ev.v)) {
    auto [fase, valor] = input::valor_pinch(p->phase, p->delta);
    // The flag separates the two gestures: true for a pinch, false for a rotation.
    input::gesto(*this, loop, true, fase, valor);
  } else if (auto* g = std::get_if<W::RotationGesture>(&ev.v)) {
    auto [fase, valor] = input::valor_rotacion(g->phase, g->delta_degrees);
    input::gesto(*this, loop, false, fase, valor);
  } else if (auto* r = std::get_if<W::MouseWheel>(&ev.v)) {
    // With a hit cache the wheel is processed at once; without one the deltas are summed
    // for the next frame instead of building a cache per event.
    auto [dx, dy] = delta_rueda(r->lines, r->dx, r->dy, pintra_entrada::politica_rueda());
    if (s.marco->render_cache) {
      process_wheel(loop, dx, dy);
    } else {
      // Two events with dy 10 and 15 before the next frame are kept as 25 and handled once, after
      // frame has a cache to test against.
      auto acc = s.wheel_pending.value_or(std::pair{0.f, 0.f});
      s.wheel_pending = std::pair{acc.first + dx, acc.second + dy};
      loop.request_redraw(s.window);
    }
  } else if (auto* d = std::get_if<W::DroppedFile>(&ev.v)) {
    archivo_soltado(loop, std::move(d->path));
  } else if (std::holds_alternative<W::RedrawRequested>(ev.v)) {
    ++s.frames;
    frame(loop);
  }
}

// One frame, then the rebuild when the device was lost: the old surface is released before
// a new device and surface are brought up; a failed rebuild is retried at the next redraw.
void Nucleo::frame(Loop& loop) {
  State& s = *state_;
  MarcoEstado& m = *s.marco;
  // The stages see only MarcoEstado, so pointer, long press and drag state are copied in before
  // each frame.
  m.cursor_x = s.cursor_x;
  m.cursor_y = s.cursor_y;
  m.long_press_armado = s.long_press.has_value();
  m.drag_activo = s.drag.has_value();
  m.drag_payload = s.drag && s.drag->payload;
  m.ahora = clock_.now();
  const auto win = s.window;
  // Compared after drawing: an unchanged count means no full frame was made, and the accessibility
  // tree is not sent again.
  const auto completos = m.frames_completos;
  eventloop::redraw::handle_redraw::frame(app_, m, [&loop, win] { loop.request_redraw(win); });
  // A full frame renewed the render cache: the tree follows it.
  if (state_ && m.frames_completos != completos) eventloop::push_a11y_tree(state_->a11y.get(), m, state_->focused);
  if (state_ && m.gpu_lost) {
    rebuild_gpu_after_device_loss(loop);
    // Input read before the redraw the rebuild asked for (the next pass takes input first)
    // finds the model's tree: a move would otherwise change no hover, and send no enter or
    // leave, until a further move after that frame.
    if (state_ && !state_->marco->render_cache) eventloop::input::build_hit_cache(*this);
  }
  // Runs after both ways of getting a cache, the frame and the rebuild. If there is still none,
  // the sum stays for a later frame. It is cleared before use, so it is not applied twice.
  if (state_ && state_->wheel_pending && state_->marco->render_cache) {
    auto [dx, dy] = *state_->wheel_pending;
    state_->wheel_pending.reset();
    process_wheel(loop, dx, dy);
  }
}

// Offers the wheel delta to the scroll chain under the pointer (innermost first) and
// delivers the messages it returns, in order.
void Nucleo::process_wheel(Loop& loop, float dx, float dy) {
  State& s = *state_;
  if (!s.marco->render_cache) return;
  // A wheel turn taken by the ctrl handler never reaches the scroll chain.
  if (eventloop::input::ctrl_wheel(*this, loop, dy)) return;
  namespace hit = pintra_compositor::render::hit;
  const auto t = s.marco->render_cache->hit();
  auto chain = hit::hit_test_scroll_chain(t.mounted.list(), t.layout, float(s.cursor_x), float(s.cursor_y));
  // Messages are collected first and delivered once scrolling is done, because delivering
  // invalidates the render that t refers to.
  std::vector<Mensaje> msgs;
  t.mounted.desplazar(chain, dx, dy, msgs);
  for (auto& msg : msgs) {
    // A message may end the window; the rest of the batch is then dropped.
    if (!state_) return;
    deliver(loop, std::move(msg));
  }
}

// Turns one finger into the left mouse button, so views need no touch handling of their own. The
// first finger down is tracked until it lifts: with finger 7 down, finger 9 is ignored, and its
// moves stay ignored after 7 lifts until a new touch starts.
void Nucleo::touch(Loop& loop, const pintra_entrada::WindowEvent::Touch& t) {
  using W = pintra_entrada::WindowEvent;
  using F = pintra_entrada::Fase;
  auto move = [&] { primary(loop, W{W::CursorMoved{t.x, t.y}}); };
  auto button = [&](bool pressed) { primary(loop, W{W::MouseInput{pintra_entrada::BotonRaton::Left, pressed}}); };
  if (!touch_finger_) {
    if (t.phase != F::Started) return;
    touch_finger_ = t.finger;
    // The move comes first so that the press is tested at the finger's position and not at the
    // last pointer position.
    move();
    button(true);
    return;
  }
  if (t.finger != *touch_finger_) return;
  switch (t.phase) {
    case F::Moved: move(); return;
    // A cancelled touch also sends the release, so no button is left held. Tracking ends before
    // the events go out, leaving the next touch free to start.
    case F::Ended: case F::Cancelled: touch_finger_.reset(); move(); button(false); return;
    case F::Started: move(); button(true); return;
  }
}

void Nucleo::key_input(Loop& loop, pintra_entrada::ShellKeyEvent ev) {
  State& s = *state_;
  eventloop::helpers::depurar_tecla(ev, s.modifiers);
  // One repeat from the platform proves that it repeats keys itself, so the software timer is
  // dropped and stays off for this window; otherwise each held key would repeat twice.
  if (ev.repeat) {
    s.platform_repeats = true;
    s.key_repeat.deadline.reset();
    s.key_repeat.primed = false;
  } else if (ev.pressed) {
    if (!s.platform_repeats) {
      // The first repeat waits 600 ms; about_to_wait then spaces the later ones by 40. Pressing a
      // key that does not repeat also stops the one held before it.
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
  // The fourth field is 0 for a press and 1 for a release. Releases are offered to the application
  // as well.
  pintra_entrada::KeyEvent k{pintra_entrada::tecla_de_ventana(ev.logical), ev.text, s.modifiers,
                             static_cast<std::uint8_t>(ev.pressed ? 0 : 1), ev.repeat};
  // The Tab is used up only when the focus really moved; otherwise it falls through to the
  // application.
  if (ev.pressed && k.key == pintra_entrada::Key::nombrada(pintra_entrada::NamedKey::Tab) && tab_focus(loop)) return;
  // Ctrl+C or Meta+C is kept from the application only when copiar_seleccion reports that it
  // handled the key.
  if (ev.pressed && (s.modifiers.ctrl || s.modifiers.meta) && eventloop::helpers::key_is_char(k.key, 'c') &&
      eventloop::input::copiar_seleccion(*this, loop))
    return;
  offer_key(loop, k);
}

// Tab and Shift+Tab move the focus through the focusable views of the hit cache; false
// (the Tab goes to the application) without a cache or without focusable views.
bool Nucleo::tab_focus(Loop& loop) {
  State& s = *state_;
  if (!s.marco->render_cache) return false;
  const auto& rc = *s.marco->render_cache;
  namespace hit = pintra_compositor::render::hit;
  auto order = hit::focus_order(rc.mounted->list(), rc.layout);
  if (order.empty()) return false;
  // The order is worked out from the cache before the next line invalidates it, so rc must not be
  // read after that.
  s.focused = hit::next_focus(order, s.focused, s.modifiers.shift);
  invalidar_render(*s.marco);
  loop.request_redraw(s.window);
  return true;
}

void Nucleo::offer_key(Loop& loop, const pintra_entrada::KeyEvent& k) {
  if (!app_.tiene_modelo()) detener("model");
  if (auto m = app_.al_teclear(k)) deliver(loop, std::move(*m));
}

Secundarias::Contexto Nucleo::contexto(Loop& loop) {
  // Without a main window the context carries a null frame state and window 0, so users of it must
  // test the pointer. The dispatch callback holds the loop by reference and must not be kept
  // longer than the loop lives.
  Secundarias::Contexto c{loop, nullptr, 0, {}};
  if (state_) {
    c.marco = state_->marco.get();
    c.principal = state_->window;
  }
  c.dispatch = [this, &loop](Mensaje m) { deliver(loop, std::move(m)); };
  return c;
}

// ---- rebuild ---------------------------------------------------------------------------------------

void Nucleo::rebuild_gpu_after_device_loss(Loop& loop) {
  if (!state_) return;
  State& s = *state_;
  MarcoEstado& m = *s.marco;
  // Lowered before the attempt and raised again on failure, so each failed rebuild leads to one
  // more try at the redraw requested below.
  m.gpu_lost = false;
  // Objects of the lost device, never drawn with again: the secondary windows' surfaces,
  // the over-layer scratch texture with its cache, and the compositors.
  secundarias_.soltar_surfaces();
  etapas::soltar_over_layers(m.etapas);
  // On failure the secondary windows stay without surfaces, since they are only given new ones
  // after a later attempt succeeds.
  if (auto r = m.grafico->rehacer(); !r) {
    pintra_hal::aviso::escribir("pintra-ui: rebuild de device tras DeviceLost falló: " + r.error().texto +
                                "; reintento al próximo frame");
    m.gpu_lost = true;
    loop.request_redraw(s.window);
    return;
  }
  // Everything remembered from the old device's last frame is forgotten together; a kept frame or
  // matching fingerprint could let the next frame skip drawing onto the new surface.
  invalidar_render(m);
  m.retained_frame.reset();
  m.last_fingerprint.present = false;
  loop.request_redraw(s.window);
  auto* hal = m.grafico->dispositivo();
  // Called with a null device too, so secondary windows are also handled when the rebuild ended
  // without a GPU.
  const std::size_t n = secundarias_.rehacer_surfaces(loop, hal);
  if (!hal) return;  // CPU only: the rebuild said so
  pintra_hal::aviso::escribir("pintra-ui: stack GPU reconstruido tras DeviceLost (device+surface+renderer+compositores+" +
                              std::to_string(n) + " secundaria/s).");
}

}  // namespace pintra_ui
