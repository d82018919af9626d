#pragma once
// pintra_ui::Grafico — the GPU stack of one window: the shell window seen by the GPU layer,
// the device (`Hal`), the window surface, the CPU vector renderer and the pixmap the frame
// is rasterised into before it is uploaded to the frame's render view. On a software device
// with an X11 window the frame skips the swap chain: the pixmap's changed rectangles are put
// on the window through MIT-SHM (PINTRA_PRESENT_SHM: 0|off never, 1|on on any device too).
// With MIT-SHM available the device comes up on a helper thread while the first frames are
// put through MIT-SHM; once it is up, a hardware device takes over through its swap chain.
// When no device comes up (at start or at a rebuild) and MIT-SHM works, the window is
// "CPU only": frames are the CPU raster put through MIT-SHM, without GPU passes, and
// `dispositivo()` is null. Every caller asks; nothing aborts for want of a device.
//
// Threads: the UI thread only. Errors: bring-up returns the step that failed ("hal",
// "surface", "renderer") with its text; the frame calls return the surface's errors.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "pintra_entrada/shell.hpp"
#include "pintra_hal/hal.hpp"
#include "pintra_hal/surface.hpp"
#include "pintra_raster/cpu_renderer.hpp"

namespace pintra_raster {
class Scene;
}
namespace pintra_hal::presente {
class PresentadorCpu;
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
  // Brings the device up together with the window's surface (a GL device needs the window's
  // display when its instance is made): on a helper thread when MIT-SHM can show the frames
  // meanwhile (the display connection must be thread-safe, as the shell's is), else before
  // returning. A failed background bring-up leaves the frames on MIT-SHM, with one warning.
  static std::expected<std::unique_ptr<Grafico>, ErrorGrafico> crear(std::shared_ptr<pintra_hal::Ventana> ventana);
  ~Grafico();

  // The window's current inner size (what the next acquisition is sized to).
  std::pair<std::uint32_t, std::uint32_t> tamano() const;
  // Resizes the surface to the window when they differ, then acquires. Never called while
  // the surface is released (`sin_surface`). When presenting through MIT-SHM the frame has
  // only its size (no swap-chain texture, no views) unless `gpu` asks for a surface frame
  // (a frame that runs GPU passes on its views).
  std::expected<pintra_hal::Frame, pintra_hal::SurfaceError> acquire(bool gpu = false);
  // Rasterises `scene` over `clear` into the pixmap and uploads it to the frame's render view
  // (a frame with a render view only).
  std::expected<void, std::string> render(const pintra_raster::Scene& scene, const pintra_hal::Frame& frame,
                                          const pintra_raster::Color& clear);
  // Shows the frame: the surface blit and present for a surface frame, else the pixmap's
  // damage since the last put (the whole pixmap after `pedir_frame_entero`).
  void present(pintra_hal::Frame frame);
  // The next MIT-SHM put sends the whole pixmap (the window may have lost its pixels).
  void pedir_frame_entero() { entero_ = true; }
  // Whether frames go through MIT-SHM instead of the swap chain.
  bool presenta_por_shm() const { return cpu_ != nullptr; }
  // Whether there is no device: frames go through MIT-SHM without GPU passes. Waits for a
  // background bring-up still running (its outcome decides).
  bool solo_cpu() { return dispositivo() == nullptr; }
  // Whether the device reported a loss (or the surface saw one).
  bool perdido() const;
  // The platform surface was released (a rebuild is pending); acquisition must be skipped.
  bool sin_surface() const;
  // Replaces device and surface (the surface first released, then the new device brought up
  // for the window); the renderer and pixmap stay. When no device comes up but MIT-SHM works,
  // the window goes CPU only (one warning) and this succeeds; otherwise the stack stays
  // released and the error is returned.
  std::expected<void, ErrorGrafico> rehacer();

  const pintra_raster::Pixmap& pixmap() const { return pixmap_; }
  // The device, or null when the window is CPU only; waits for a background bring-up still
  // running. Borrowed: valid until the next `rehacer`.
  pintra_hal::Hal* dispositivo();
  const std::shared_ptr<pintra_hal::Ventana>& ventana() const { return ventana_; }

 private:
  Grafico() = default;
  std::shared_ptr<pintra_hal::Ventana> ventana_;
  std::optional<pintra_hal::Hal> hal_;
  std::optional<pintra_hal::WindowSurface> surface_;
  std::unique_ptr<pintra_raster::CpuRenderer> renderer_;
  pintra_raster::Pixmap pixmap_;
  std::unique_ptr<pintra_hal::presente::PresentadorCpu> cpu_;  // MIT-SHM (or its stand-in)
  bool entero_ = true;
  struct Pendiente;                     // the device coming up on a helper thread
  std::unique_ptr<Pendiente> pendiente_;
  bool sin_gpu_ = false;                // no device came up: CPU only
  void elegir_presente();
  bool arrancar_en_fondo();
  void adoptar(bool esperar);
};

}  // namespace pintra_ui
