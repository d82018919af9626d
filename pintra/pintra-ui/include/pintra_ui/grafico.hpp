#pragma once
// pintra_ui::Grafico — what one window draws with: the shell window seen by the GPU layer, its
// present path and device (`pintra_hal::Presentador`, which chooses between MIT-SHM and the
// swap chain and brings the device up only when a frame first needs GPU passes), the CPU
// vector renderer and the pixmap the frame is rasterised into. "CPU only" (no device) is a
// state every caller asks about; nothing aborts for want of a device.
//
// Threads: the UI thread only. Errors: bring-up returns the step that failed ("hal",
// "surface") with its text; the frame calls return the surface's errors.

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "pintra_entrada/shell.hpp"
#include "pintra_hal/hal.hpp"
#include "pintra_hal/presentador.hpp"
#include "pintra_hal/surface.hpp"
#include "pintra_raster/cpu_renderer.hpp"

namespace pintra_raster {
class Scene;
}

namespace pintra_ui {

// A shell window as the GPU layer sees it: its Xlib handles when the shell has them, else
// the window id as the scripted backend's stand-in window. Borrows the shell, which
// outlives every surface made for its windows.
class VentanaDeShell final : public pintra_hal::Ventana {
 public:
  VentanaDeShell(const pintra_entrada::Shell& shell, pintra_entrada::WindowId id);
  pintra_hal::gpu::SurfaceTarget objetivo() const override;
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override;

 private:
  const pintra_entrada::Shell& shell_;
  pintra_entrada::WindowId id_;
};

struct ErrorGrafico {
  std::string paso;   // "hal", "surface" or "renderer"
  std::string texto;  // the error's display text
};

class Grafico {
 public:
  // Sets the window's present path up (`Presentador::crear`): CPU only when MIT-SHM (or the
  // scripted stand-in) can show the frames, else with the device brought up now.
  static std::expected<std::unique_ptr<Grafico>, ErrorGrafico> crear(std::shared_ptr<pintra_hal::Ventana> ventana);
  ~Grafico();

  // The window's current inner size (what the next acquisition is sized to).
  std::pair<std::uint32_t, std::uint32_t> tamano() const;
  // Resizes the surface to the window when they differ, then acquires. Never called while
  // `sin_surface`. A CPU-path frame has only its size (no swap-chain texture, no views)
  // unless `gpu` asks for a surface frame (a frame that runs GPU passes on its views).
  std::expected<pintra_hal::Frame, pintra_hal::SurfaceError> acquire(bool gpu = false);
  // Rasterises `scene` over `clear` into the pixmap and uploads it to the frame's render view
  // (a frame with a render view only). With `filas`, the caller vouches that the scene
  // draws the pixmap's other rows as they are: only those rows are rasterised, unless the
  // pixmap is new or was resized (then all of it is).
  std::expected<void, std::string> render(const pintra_raster::Scene& scene, const pintra_hal::Frame& frame,
                                          const pintra_raster::Color& clear,
                                          std::optional<pintra_raster::RowRange> filas = std::nullopt);
  // Shows the frame: the surface blit and present for a surface frame, else the pixmap's
  // damage since the last put (the whole pixmap after `pedir_frame_entero`), looked for only
  // in the rows the last `render` was limited to.
  void present(pintra_hal::Frame frame);
  // The rows the last `render` rasterised, when it was limited to some (tests read it).
  std::optional<pintra_raster::RowRange> filas_ultimo_render() const { return filas_; }
  // The next MIT-SHM put sends the whole pixmap (the window may have lost its pixels).
  void pedir_frame_entero() { presentador_->pedir_frame_entero(); }
  // Whether frames without GPU passes go through MIT-SHM instead of the swap chain.
  bool presenta_por_shm() const { return presentador_->presenta_por_cpu(); }
  // Whether there is no device now: frames carry no GPU passes.
  bool solo_cpu() const { return presentador_->solo_cpu(); }
  // Whether the device reported a loss (or the surface saw one).
  bool perdido() const { return presentador_->perdido(); }
  // The platform surface was released (a rebuild is pending); acquisition must be skipped.
  bool sin_surface() const { return presentador_->sin_surface(); }
  // Replaces device and surface (the surface first released, then the new device brought up
  // for the window); the renderer and pixmap stay. When no device comes up but MIT-SHM works,
  // the window goes CPU only (one warning) and this succeeds; otherwise the stack stays
  // released and the error is returned.
  std::expected<void, ErrorGrafico> rehacer();

  const pintra_raster::Pixmap& pixmap() const { return pixmap_; }
  // The device, or null while the window is CPU only; never brings one up. Borrowed: valid
  // until the next `rehacer`.
  pintra_hal::Hal* dispositivo() { return presentador_->dispositivo(); }
  // The device for a frame that runs GPU passes: brought up on first use (blocking; one
  // warning when none comes up, after which the window stays CPU only); null when none.
  pintra_hal::Hal* dispositivo_para_pases();
  const std::shared_ptr<pintra_hal::Ventana>& ventana() const { return ventana_; }

 private:
  Grafico() = default;
  void anunciar_via();
  std::shared_ptr<pintra_hal::Ventana> ventana_;
  std::unique_ptr<pintra_hal::Presentador> presentador_;
  std::unique_ptr<pintra_raster::CpuRenderer> renderer_;
  pintra_raster::Pixmap pixmap_;
  std::future<pintra_raster::Pixmap> pixmap_futuro_;  // the first frame's pixmap, made meanwhile
  const char* via_ = nullptr;  // the present path last announced
  std::optional<pintra_raster::RowRange> filas_;  // the rows the last render was limited to
};

}  // namespace pintra_ui
