// GPU bring-up: the `Hal` record (instance, adapter, device, queue), its creation under the
// environment overrides, the device limits and memory hint, and the error and loss handlers.
//
// Environment (read afresh at every call, trimmed and lower-cased):
//   PINTRA_GPU_BACKEND  gl|gles|egl|opengl, vk|vulkan, primary, all   (default: primary, then all)
//   PINTRA_GPU_POWER    low|ahorro|integrada, high|alto|discreta       (default: high)
//   PINTRA_GPU_MEM      low|min|ram|memoria, perf|performance|velocidad (default: by adapter type)
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pintra_hal/gpu.hpp"

namespace pintra_hal {

// A window of the shell as the GPU layer sees it. Implementations are shared between the
// runtime and the surfaces; both calls happen on the main thread.
class Ventana {
 public:
  virtual ~Ventana() = default;
  virtual gpu::SurfaceTarget objetivo() const = 0;
  // Inner size in physical pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> tamano_interior() const = 0;
};

class HalError {
 public:
  enum class Tipo : std::uint8_t { NoAdapter, RequestDevice, CreateSurface };
  static HalError no_adapter() { return HalError(Tipo::NoAdapter, {}); }
  static HalError request_device(std::string t) { return HalError(Tipo::RequestDevice, std::move(t)); }
  static HalError create_surface(std::string t) { return HalError(Tipo::CreateSurface, std::move(t)); }
  Tipo tipo() const { return tipo_; }
  const std::string& texto() const { return texto_; }
  std::string display() const;  // "no GPU adapter available", "request_device failed: {}", ...
  std::string debug() const;    // NoAdapter, RequestDevice("..."), CreateSurface("...")
  friend bool operator==(const HalError&, const HalError&) = default;

 private:
  HalError(Tipo t, std::string s) : tipo_(t), texto_(std::move(s)) {}
  Tipo tipo_;
  std::string texto_;
};

class WindowSurface;

class Hal {
 public:
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  // This device's loss flag: set by its lost handler when the reason is not Destroyed. A
  // deliberate destroy or an ordinary release never counts as a loss, and a rebuilt device
  // starts with a fresh flag, so one loss never makes later devices look lost.
  std::shared_ptr<std::atomic<bool>> perdido = std::make_shared<std::atomic<bool>>(false);

  // Brings the GPU up; blocks. `compatible` (may be null) must be presentable by the adapter.
  static std::expected<Hal, HalError> new_inner(const gpu::Surface* compatible);
  // A new device chosen together with a new surface for the window (the surface takes part in
  // the adapter choice). Defined with the surfaces.
  static std::expected<std::pair<Hal, WindowSurface>, HalError> recreate_for_window(
      const std::shared_ptr<Ventana>& ventana);
};

gpu::Instance instancia(gpu::BackendSet backends);
gpu::Instance instancia_con(gpu::BackendSet backends, const Ventana& ventana);
// The WebGPU default limits with the adapter's texture maxima (2D rounded down to a power of two).
gpu::Limits limites_para(const gpu::Adapter& adapter);
gpu::Limits limites_desde(const gpu::Limits& del_adapter);
gpu::MemoryHints resolver_memory_hint(const gpu::Adapter& adapter);
gpu::MemoryHints resolver_memory_hint_para(gpu::DeviceType tipo);
std::optional<gpu::BackendSet> backend_override();
gpu::PowerPreference power_preference_override();
// Installs the lost handler (sets `perdido` unless the reason is Destroyed; writes one line)
// and the uncaptured-error handler (writes one line, nothing else).
void instalar_handler_errores(const gpu::Device& device, std::shared_ptr<std::atomic<bool>> perdido);

}  // namespace pintra_hal
