#pragma once
// pintra_ui secondary windows: further windows an application opens by key, each showing
// `App::view_window` for its key. A secondary window is rendered right after every change
// (no frame cycle): its view is mounted from scratch, laid out in physical pixels, painted
// whole and presented on a surface made on the main window's device. Input: hover fill,
// `on_hover_at`, the wheel through the scroll chain, left clicks on the press, the three drag
// kinds with drop, and keys to `App::on_key`. Every message goes through the application's
// `update` like the main window's. Input that comes before the window's first render, or
// after a GPU rebuild dropped its render and before the redraw, is hit-tested against the
// view laid out at that moment, never dropped.
//
// Faults handled here: consecutive failed acquisitions are counted per window like the main
// window's (the first 3 reported, a redraw asked up to the 7th, the GPU rebuild at the 8th),
// so a surface that keeps failing never spins the loop; a window is never drawn with objects
// of a lost device (its surface is dropped before the device is rebuilt and made again on
// the new one, at the latest at its next render); when the main window is CPU only (no
// device), a secondary window is put through MIT-SHM too, or its open is refused with one
// warning when it cannot be.
//
// Threads: the UI thread only. Ownership: the set owns its windows' states; dropping a state
// releases its surface before the shell window is destroyed. The application is reached
// through Aplicacion: nothing here knows its message type.
//
// Sections: records · the set (open/close · rebuild · events · render)

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <functional>

#include "pintra_base/clock.hpp"
#include "pintra_entrada/bucle.hpp"
#include "pintra_hal/presente_cpu.hpp"
#include "pintra_hal/surface.hpp"
#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_ui/aplicacion.hpp"
#include "pintra_ui/arbol.hpp"
#include "pintra_ui/gestos.hpp"
#include "pintra_ui/grafico.hpp"
#include "pintra_ui/redraw.hpp"

namespace pintra_ui {

// ---- records ------------------------------------------------------------------------------------

struct SecRenderCache {
  std::unique_ptr<Arbol> mounted;  // never null
  pintra_layout::ComputedLayout layout;
};

// A drag in a secondary window: payload, handler by kind (x0, y0: the press relative to the
// view, for At; samples for Velocity), last pointer position.
struct DragSec {
  std::optional<std::uint64_t> payload;
  DragHandlerKind kind = DragHandlerKind::Plain;
  ManejadorArrastre h;
  float x0 = 0, y0 = 0;
  VelocitySamples samples;
  double last_x = 0, last_y = 0;
};

struct SecondaryState {
  std::optional<std::size_t> hovered;
  pintra_text::Typesetter typesetter;
  std::optional<DragSec> drag;
  pintra_raster::Scene scene;
  pintra_layout::LayoutTree layout_tree;
  // Absent after a device loss until a surface is made on the new device.
  std::optional<pintra_hal::WindowSurface> surface;
  // The present path while the main window is CPU only (then there is no surface).
  std::unique_ptr<pintra_hal::presente::PresentadorCpu> cpu;
  std::optional<SecRenderCache> cache;
  std::shared_ptr<VentanaDeShell> ventana;
  pintra_entrada::WindowId window = 0;
  std::uint64_t window_key = 0;
  double cursor_x = 0, cursor_y = 0;
  pintra_entrada::Modifiers modifiers;
  std::uint32_t acquire_failures = 0;
  pintra_raster::Pixmap pixmap;
  std::uint64_t renders = 0;  // presented renders (tests, diagnostics)
  bool sin_camino_avisado = false;  // the missing CPU present path was reported
};

// ---- the set --------------------------------------------------------------------------------------

class Secundarias {
 public:
  using Loop = pintra_entrada::BucleNucleo;

  // What the runtime lends for one call. `marco` is null without a main-window state;
  // `dispatch` delivers one message (update, the main render invalidated, a main redraw).
  struct Contexto {
    Loop& loop;
    MarcoEstado* marco = nullptr;
    pintra_entrada::WindowId principal = 0;
    std::function<void(Mensaje)> dispatch;
  };

  // `app` and `clock` outlive the set.
  Secundarias(Aplicacion& app, const pintra_base::Clock& clock) : app_(app), clock_(clock) {}
  ~Secundarias();

  std::size_t size() const { return v_.size(); }
  SecondaryState& at(std::size_t i) { return *v_.at(i); }
  std::optional<std::size_t> indice_de_ventana(pintra_entrada::WindowId id) const;
  std::optional<std::size_t> indice_de_clave(std::uint64_t key) const;

  // -- open/close
  // Raises the window with `key`, or creates it (refused with one warning when it has no way
  // to present); nothing without a main-window state.
  void abrir(Contexto& c, std::uint64_t key, std::string title, std::uint32_t w, std::uint32_t h);
  void cerrar_clave(Loop& loop, std::uint64_t key);
  // Drops every window (suspend): surfaces first, then the shell windows.
  void soltar_todas(Loop& loop);

  // -- rebuild
  // Before the device is rebuilt: every surface belongs to the lost device and is released.
  void soltar_surfaces();
  // After a successful rebuild: a surface on the new device for every window (one that cannot
  // be made is reported and retried at the window's next render), its render cache dropped
  // and a redraw asked. Without a device (`hal` null) the windows are put through MIT-SHM,
  // made at their next render. Returns the number of windows.
  std::size_t rehacer_surfaces(Loop& loop, pintra_hal::Hal* hal);

  // -- events and render
  void evento(Contexto& c, std::size_t i, pintra_entrada::WindowEvent ev);
  void render(Contexto& c, std::size_t i);

 private:
  SecRenderCache rasterizar(SecondaryState& s, std::unique_ptr<Arbol> arbol, std::uint32_t w, std::uint32_t h);
  // The tree input is hit-tested against: the last render's, else (no render yet, or its
  // cache dropped by a GPU rebuild) the view mounted and laid out now at the window's size,
  // kept until the next render. Null without a main-window state.
  SecRenderCache* arbol_hit(Contexto& c, SecondaryState& s);
  void render_cpu(Contexto& c, std::size_t i, std::unique_ptr<Arbol> arbol, std::uint32_t w, std::uint32_t h);
  void cerrar(Loop& loop, std::size_t i);
  void despachar(Contexto& c, Mensaje msg);
  void despachar_y_render(Contexto& c, std::size_t i, Mensaje msg);
  void mover(Contexto& c, std::size_t i, double x, double y);
  void rueda(Contexto& c, std::size_t i, const pintra_entrada::WindowEvent::MouseWheel& w);
  void pulsar(Contexto& c, std::size_t i);
  void soltar_boton(Contexto& c, std::size_t i);

  Aplicacion& app_;
  const pintra_base::Clock& clock_;
  std::vector<std::unique_ptr<SecondaryState>> v_;
  // The vector renderer shared by every secondary window (CPU raster, then upload).
  std::unique_ptr<pintra_raster::CpuRenderer> renderer_;
};

}  // namespace pintra_ui
