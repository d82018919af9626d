// One window's way to the screen: the CPU present path (MIT-SHM, or the scripted stand-in)
// and, only once something needs it, the GPU device with the window's swap chain. The choice
// lives here; callers ask.
//
// States: a window whose CPU present path works starts "CPU only": no device, no driver
// loaded, frames are CPU pixels put through that path. The first frame that needs GPU passes
// brings the device up (`dispositivo_para_pases`, blocking). A software device keeps the CPU
// path for frames without passes; a hardware device takes over through its swap chain. When
// no device comes up the window stays CPU only for good (one warning). A window without a CPU
// path, PINTRA_PRESENT_SHM=0|off|no (forces the GPU path) and PINTRA_SIMULATE_DEVICE_LOSS
// (which needs a device to lose) bring the device up at creation;
// PINTRA_PRESENT_SHM=1|on|si|yes keeps the CPU path even on a hardware device.
//
// Threads: the window's thread only. Errors: creation and `rehacer` return the `HalError`
// of the device or surface that did not come up; frame calls return `SurfaceError`s.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "pintra_hal/hal.hpp"
#include "pintra_hal/presente_shm.hpp"
#include "pintra_hal/surface.hpp"

namespace pintra_hal {

namespace presente {
class PresentadorCpu;
}

class Presentador {
 public:
  // Sets the window up as above. Fails only when neither a CPU path nor a device exists.
  static std::expected<std::unique_ptr<Presentador>, HalError> crear(std::shared_ptr<Ventana> ventana);
  ~Presentador();
  Presentador(const Presentador&) = delete;
  Presentador& operator=(const Presentador&) = delete;

  // No device at present (none needed yet, or none came up): frames carry no GPU views.
  bool solo_cpu() const { return !hal_.has_value(); }
  // A device was asked for and none came up; it is not asked for again until `rehacer`.
  bool sin_dispositivo_posible() const { return sin_gpu_; }
  // Frames without passes go through the CPU path (else through the swap chain).
  bool presenta_por_cpu() const { return cpu_ != nullptr; }
  // What frames go through, in words, for the renderer line of diagnostics.
  const char* via() const;
  // The device, or null; never brings one up. Borrowed: valid until `rehacer`.
  Hal* dispositivo() { return hal_ ? &*hal_ : nullptr; }
  // The device for a frame with GPU passes: brought up now on first use (blocking), with one
  // warning when it cannot be; null while the window is CPU only.
  Hal* dispositivo_para_pases();

  // The window's inner size, each side at least 1.
  std::pair<std::uint32_t, std::uint32_t> tamano() const;
  // A frame at the window's size (the surface resized to it first). Through the CPU path the
  // frame has only its size, unless `gpu` asks for a surface frame (views to run passes on),
  // which fails with Other while there is no device. Never called while `sin_surface`.
  std::expected<Frame, SurfaceError> acquire(bool gpu);
  // Shows the frame: a surface frame is blitted and presented (its render view holds the
  // pixels); any other puts `argb` (premultiplied, rows packed, frame-sized) through the CPU
  // path, only what changed since the last put unless `pedir_frame_entero` was called. A
  // failed CPU put drops the CPU path (one warning): a device takes over at the next frame.
  // With `cambiadas` the caller vouches that `argb` differs from the last frame shown only
  // in those rows (the CPU path looks for damage there alone).
  void present(Frame frame, std::span<const std::uint32_t> argb, std::optional<shm::Filas> cambiadas = std::nullopt);
  // The next CPU put sends the whole frame (the window may have lost its pixels).
  void pedir_frame_entero() { entero_ = true; }
  // The device reported a loss (or the surface saw one).
  bool perdido() const;
  // Nothing can be acquired until `rehacer` (the platform surface was released, or no present
  // path is left).
  bool sin_surface() const;
  // Releases the surface, drops the device and brings a new one up for the window. Without a
  // device but with a CPU path the window goes CPU only (one warning) and this succeeds;
  // otherwise the stack stays released and the error is returned.
  std::expected<void, HalError> rehacer();

 private:
  explicit Presentador(std::shared_ptr<Ventana> v);
  bool traer_dispositivo();
  void elegir_presente();
  std::shared_ptr<Ventana> ventana_;
  std::optional<Hal> hal_;
  std::optional<WindowSurface> surface_;
  std::unique_ptr<presente::PresentadorCpu> cpu_;
  bool entero_ = true;
  bool sin_gpu_ = false;
};

}  // namespace pintra_hal
