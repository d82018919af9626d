#pragma once
// pintra_ui frame cycle: one frame of a window, either the fast path (the vector scene kept
// from the last full frame re-rendered into a new surface frame) or the full path (view,
// incremental mount, layout with text measure, painting with the repaint cache,
// fingerprint, raster, upload, present), plus the retained render that pointer input uses
// as its hit cache and its invalidation. The application's side of a frame (its views and
// their mounting) is reached through Aplicacion; nothing here knows its message type.
//
// Threads: the UI thread only.
//
// Sections: records · performance marks · invalidar_render · overlay · acquisition failures ·
// handle_redraw

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pintra_compositor/cache.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_compositor/ripple.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_ui/aplicacion.hpp"
#include "pintra_ui/arbol.hpp"
#include "pintra_ui/etapas.hpp"
#include "pintra_ui/grafico.hpp"
#include "pintra_ui/perf.hpp"
#include "pintra_ui/seleccion.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui {

// Stops the program with a fixed message naming the operation.
[[noreturn]] void detener(const char* what);

// ---- records --------------------------------------------------------------------------------

// The application's overlay view as last mounted: its own tree and layout, and the node its
// painting shows as hovered (the overlay's hover-reactive node under the pointer).
struct OverlayCache {
  std::optional<std::size_t> hovered;
  std::unique_ptr<Arbol> mounted;
  pintra_layout::ComputedLayout layout;
};

// A tree the pointer hit-tests: borrowed from a RenderCache, valid while it is unchanged.
struct ArbolHit {
  const Arbol& mounted;
  const pintra_layout::ComputedLayout& layout;
};

struct RenderCache {
  std::optional<std::size_t> drop_target;
  std::optional<OverlayCache> overlay;
  std::unique_ptr<Arbol> mounted;  // never null
  pintra_layout::ComputedLayout layout;
  // Pointer hit tests read the overlay's tree when there is an overlay (it lies above the
  // main view), the main tree otherwise. Drop targets, Tab order and the selection's
  // painting always read the main tree.
  ArbolHit hit() const { return overlay ? ArbolHit{*overlay->mounted, overlay->layout} : ArbolHit{*mounted, layout}; }
};

struct RetainedFrame {
  std::uint32_t width = 0, height = 0;
  bool animating = false, ripples_live = false, has_overlay = false, used_gpu_passes = false;
};

struct LastFingerprint {
  bool present = false;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0, height = 0;
};

// Clear colour of the main scene: opaque black.
inline constexpr pintra_raster::Color kClearPrincipal{0, 0, 0, 1};
inline constexpr std::uint32_t kLimiteFallosAcquire = 8;

// What the frame cycle keeps between frames for one window.
struct MarcoEstado {
  std::unique_ptr<Grafico> grafico;
  pintra_text::Typesetter typesetter;
  pintra_layout::LayoutTree layout_tree;
  pintra_layout::LayoutTree layout_tree_builders;
  pintra_layout::LayoutTree layout_tree_overlay;  // the overlay view, mounted afresh each frame
  std::optional<pintra_compositor::render::retenido::RetainedLayout> retained_layout;
  pintra_compositor::render::cache::RepaintCache repaint_cache;
  // Present while repaint-boundary suggestions are asked for (PINTRA_BOUNDARY_HINT).
  std::optional<pintra_compositor::sugerencia::DetectorBoundaries> detector_boundaries;
  pintra_raster::Scene scene;
  std::optional<RenderCache> render_cache;
  // The hover-reactive node the last full frame painted as hovered, in the tree that hit
  // tests use (the overlay's when there is one): it follows the pointer at paint time.
  std::optional<std::size_t> hover_pintado;
  std::unique_ptr<Arbol> recycled_mounted;
  std::optional<pintra_layout::ComputedLayout> recycled_layout;
  std::optional<RetainedFrame> retained_frame;
  LastFingerprint last_fingerprint;
  std::uint32_t acquire_failures = 0;
  bool gpu_lost = false;
  // Input read by the frame.
  double cursor_x = 0, cursor_y = 0;
  bool drag_activo = false;
  bool drag_payload = false;  // the drag carries a payload: the frame tracks its drop target
  bool long_press_armado = false;
  pintra_base::Instant ahora{};  // the frame's instant (ripples)
  // Pointer state the frame paints: the text selection and the live press ripples.
  std::optional<TextSelection> seleccion;
  pintra_compositor::ripple::RippleRegistry ripples;
  // Called with the frame's pixels (premultiplied ARGB) right before present, when set.
  std::function<void(const pintra_raster::Pixmap&)> antes_de_present;
  // The window's pre-present notification (eventloop::notificar_present), when set.
  std::function<void()> notificar_present;
  std::uint64_t frames_completos = 0;  // full-path frames presented
  // Calls of invalidar_render so far: a change recorded at one count is the last change
  // while the count stays.
  std::uint64_t invalidaciones = 0;
  // A hover change is all that changed on screen since the last frame (besides what its
  // enter and leave messages did to the model): the invalidation count right after it.
  std::optional<std::uint64_t> solo_hover;
  std::uint64_t frames_hover = 0;  // hover frames presented (rows of the retained tree)
  // End of the previous presented frame, while the performance report is on.
  std::optional<std::chrono::steady_clock::time_point> fin_previo;
  // Animation and hero registries, the frame clock, the GPU passes' state (the memo
  // registry lives with the application's adapter).
  EtapasMarco etapas;
};

// ---- performance marks -----------------------------------------------------------------------

// The instants and allocation counters of one full frame, taken only while the report is on.
struct MarcasPerf {
  using Reloj = std::chrono::steady_clock;
  bool on = false;
  std::array<std::optional<Reloj::time_point>, 8> t;  // t0..t7
  std::array<std::uint64_t, 5> n{}, b{};               // allocations at t0, t1, t2, t3, t4
  void marcar(std::size_t i) {
    if (on) t[i] = Reloj::now();
  }
  void contar(std::size_t i) {
    if (!on) return;
    n[i] = alloc::ASIGNACIONES.load(std::memory_order_relaxed);
    b[i] = alloc::BYTES.load(std::memory_order_relaxed);
  }
  double us(std::size_t a, std::size_t z) const {
    if (!t[a] || !t[z]) return 0;
    return std::chrono::duration<double, std::micro>(*t[z] - *t[a]).count();
  }
};

// ---- invalidar_render --------------------------------------------------------------------------

// Discards the retained render (its trees are kept for recycling) and arms the latency probe.
void invalidar_render(MarcoEstado& m);

// Whether the retained frame can be redrawn in place with another node hovered: the last
// frame was a full one of the window's size, nothing animates, no overlay, no GPU passes,
// no drag and no armed long press.
bool hover_retenible(const MarcoEstado& m, std::uint32_t w, std::uint32_t h);

// ---- overlay ------------------------------------------------------------------------------------

namespace eventloop::helpers {
// Lays out a freshly mounted overlay tree at (w, h); its hovered node is the hover-reactive
// node at (cx, cy). A layout failure stops the program with "layout".
OverlayCache maquetar_overlay(std::unique_ptr<Arbol> mounted, pintra_layout::LayoutTree& tree, float w, float h,
                              pintra_text::Typesetter& ts, float cx, float cy);
}  // namespace eventloop::helpers

// ---- acquisition failures ------------------------------------------------------------------------

namespace redraw {
enum class TrasFallo : std::uint8_t { Nada, Redibujar, Perdido };
// Books one failed acquisition on the full path and says what follows: Occluded counts and
// ends silently; DeviceLost marks the device lost; anything else counts, reports the first
// three, asks for a redraw up to the 7th and marks the device lost at the 8th.
TrasFallo fallo_acquire(std::uint32_t& fallos, const pintra_hal::SurfaceError& e);
}  // namespace redraw

// ---- handle_redraw ---------------------------------------------------------------------------------

// The switches of the frame live in this namespace too (switches.hpp).
namespace eventloop::redraw::handle_redraw {

// Draws one frame of `app`'s main view. `pedir_redraw` asks the window for another frame.
// Skips everything while the device is marked lost or the platform surface is gone (the
// rebuild runs next).
void frame(Aplicacion& app, MarcoEstado& m, const std::function<void()>& pedir_redraw);

// The hover frame: when a hover change is all that changed on screen (`solo_hover`), the
// retained tree (its layout untouched, the application not asked for a view) is painted with
// the node under the pointer hovered, and only the rows of the two nodes whose highlight
// changed are rasterised and put. `frame` runs it first, and when the enter and leave
// messages moved the model, the full frame right after it. When it does not apply the
// retained render is discarded, so the path that runs instead paints the hover. A failed
// acquisition is booked as on the full path (`Fallido`: the frame ends there).
enum class Hover : std::uint8_t { NoAplica, Presentado, PresentadoModeloMovido, Fallido };
Hover frame_hover(MarcoEstado& m, const std::function<void()>& pedir_redraw);

}  // namespace eventloop::redraw::handle_redraw

}  // namespace pintra_ui
