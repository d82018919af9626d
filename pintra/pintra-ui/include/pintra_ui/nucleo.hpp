#pragma once
// pintra_ui::Nucleo — the runtime's core, the same for every application: main-window
// lifecycle (resumed creates the window hidden and shows it once it is set up, suspend
// keeps the model), window events, key input with software repeat, touch emulation, the
// pointer timers' bookkeeping, the idle step that fires the timers and chooses how the loop
// sleeps, secondary windows and the GPU rebuild after a device loss. Redraw requests are
// counted in `frames` for the frame cycle that draws them.
//
// It reaches the application only through Aplicacion, with messages boxed (Mensaje);
// Runtime<A> (runtime.hpp) owns one and forwards the event loop's calls to it.
// Threads: the loop's thread only; other threads reach it through the loop's proxy.
//
// Sections: records · Nucleo (lifecycle · events · messages · rebuild)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pintra_base/clock.hpp"
#include "pintra_entrada/bucle.hpp"
#include "pintra_entrada/shell.hpp"
#include "pintra_ui/a11y/adapter.hpp"
#include "pintra_ui/aplicacion.hpp"
#include "pintra_ui/gestos.hpp"
#include "pintra_ui/mensaje.hpp"
#include "pintra_ui/puntero.hpp"
#include "pintra_ui/redraw.hpp"
#include "pintra_ui/secundarias.hpp"

namespace pintra_ui {

// ---- records --------------------------------------------------------------------------------

struct KeyRepeat {
  std::optional<pintra_base::Instant> deadline;
  pintra_entrada::ShellKeyEvent held;
  bool primed = false;
};

// The main window's state, from a resume to the next suspend (the model lives with the
// application's adapter and survives a suspend).
struct RuntimeState {
  pintra_entrada::WindowId window = 0;
  double cursor_x = 0, cursor_y = 0;
  pintra_entrada::Modifiers modifiers;
  KeyRepeat key_repeat;
  bool platform_repeats = false;
  std::optional<PendingLongPress> long_press;
  std::optional<PendingTap> tap;
  LastTap last_tap;
  // Wheel deltas that arrived while no hit cache exists, applied after the next frame.
  std::optional<std::pair<float, float>> wheel_pending;
  std::uint64_t frames = 0;                 // redraws delivered to the frame cycle
  std::unique_ptr<MarcoEstado> marco;       // the main window's frame cycle and GPU stack
  std::optional<std::uint64_t> focused;     // keyboard focus (a view's focus key)
  std::unique_ptr<a11y::Adapter> a11y;      // the accessibility adapter (null: none)
  std::optional<DragState> drag;
  // The hover-reactive node under the pointer and the leave message copied when it became
  // hovered.
  std::optional<std::size_t> hovered;
  std::optional<Mensaje> hover_leave;
  // A pointer move came while no hit cache existed: `hovered` may lag what frames paint.
  bool hover_atrasado = false;
};

// ---- Nucleo ---------------------------------------------------------------------------------

class Nucleo {
 public:
  using Loop = pintra_entrada::BucleNucleo;
  using State = RuntimeState;
  // Called with every presented frame's number (from 1) and pixels, before present; false
  // ends the event loop after that frame.
  using AlPresentar = std::function<bool(std::uint64_t, const pintra_raster::Pixmap&)>;

  // `app` and `clock` outlive the core.
  Nucleo(Aplicacion& app, const pintra_base::Clock& clock);
  ~Nucleo();
  Nucleo(const Nucleo&) = delete;
  Nucleo& operator=(const Nucleo&) = delete;

  void al_presentar(AlPresentar f) { al_presentar_ = std::move(f); }
  // Makes the main window's accessibility adapter at each resume; none by default.
  void a11y_factory(a11y::AdapterFactory f) { a11y_factory_ = std::move(f); }

  State* state() { return state_ ? &*state_ : nullptr; }
  Secundarias& secundarias() { return secundarias_; }
  std::optional<std::uint64_t> touch_finger() const { return touch_finger_; }
  Aplicacion& app() { return app_; }
  const pintra_base::Clock& clock() const { return clock_; }

  // -- the event loop's calls
  void resumed(Loop& loop);
  void suspended(Loop& loop);
  void window_event(Loop& loop, pintra_entrada::WindowId id, pintra_entrada::WindowEvent ev);
  // A pass of the event loop begins (announced for scripts that wait on the rest mark).
  void new_events(Loop& loop);
  void about_to_wait(Loop& loop);
  // The user events other than application messages (UserEvent's variants).
  void salir(Loop& loop) { loop.exit(); }
  void minimizar(Loop& loop, bool on);
  void pantalla_completa(Loop& loop, bool on);
  void archivo_soltado(Loop& loop, std::filesystem::path p);
  void a11y_event(Loop& loop, const AccessibilityEvent& ev);
  void abrir_ventana(Loop& loop, std::uint64_t key, std::string title, std::uint32_t w, std::uint32_t h);
  void cerrar_ventana(Loop& loop, std::uint64_t key) { secundarias_.cerrar_clave(loop, key); }

  // -- messages
  // Delivers one message: update through the watchdog, then the window is redrawn. Nothing
  // without a main-window state.
  void deliver(Loop& loop, Mensaje msg);
  // Update alone: a drag's messages while it moves keep the hit cache (every frame of a
  // drag takes the full path anyway).
  void deliver_sin_invalidar(Mensaje msg);

  // -- rebuild
  // The GPU side rebuilt on a new device after a loss; the model and every CPU-side structure
  // stay. The old platform surface is released first and never used again; a failure leaves
  // the flag set and asks for a redraw, so the next frame (which skips acquisition while the
  // flag is set) is followed by another attempt. Nothing without a state.
  void rebuild_gpu_after_device_loss(Loop& loop);

 private:
  void primary(Loop& loop, pintra_entrada::WindowEvent ev);
  void frame(Loop& loop);
  void process_wheel(Loop& loop, float dx, float dy);
  void touch(Loop& loop, const pintra_entrada::WindowEvent::Touch& t);
  void key_input(Loop& loop, pintra_entrada::ShellKeyEvent ev);
  bool tab_focus(Loop& loop);
  void offer_key(Loop& loop, const pintra_entrada::KeyEvent& k);
  Secundarias::Contexto contexto(Loop& loop);

  Aplicacion& app_;
  const pintra_base::Clock& clock_;
  std::optional<State> state_;
  std::optional<std::uint64_t> touch_finger_;
  AlPresentar al_presentar_;
  a11y::AdapterFactory a11y_factory_;
  std::uint64_t presentados_ = 0;
  Secundarias secundarias_{app_, clock_};  // destroyed before the main state's device
};

}  // namespace pintra_ui
