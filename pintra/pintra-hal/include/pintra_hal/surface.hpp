// Window surfaces and presentation: frames are rendered into an intermediate Rgba8Unorm
// texture and presenting blits it onto the swap-chain texture, whatever its format.
//
// Sections: errors and frames; colour tiers and present mode (PINTRA_COLOR,
// PINTRA_PRESENT_MODE); simulated device loss (PINTRA_SIMULATE_DEVICE_LOSS); the surfaces.
// Surfaces are used on the main thread only.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pintra_hal/blit.hpp"
#include "pintra_hal/gpu.hpp"
#include "pintra_hal/hal.hpp"

namespace pintra_hal {

class SurfaceError {
 public:
  enum class Tipo : std::uint8_t { Lost, Outdated, OutOfMemory, Timeout, Occluded, DeviceLost, Other };
  SurfaceError(Tipo t, std::string texto = {}) : tipo_(t), texto_(std::move(texto)) {}
  Tipo tipo() const { return tipo_; }
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const SurfaceError&, const SurfaceError&) = default;

 private:
  Tipo tipo_;
  std::string texto_;
};

// One acquired frame; lives from acquire to present. Keeps the intermediate views alive even
// if the surface replaces its intermediates meanwhile.
struct Frame {
  gpu::SurfaceTexture swapchain;
  gpu::TextureView swapchain_view;
  gpu::TextureView render_view;  // render into this
  gpu::TextureView second_view;
  std::uint32_t width = 0, height = 0;
};

// ---- colour tiers and present mode ----

enum class Tier : std::uint8_t { Srgb8, Rgb10, Float16 };
std::string_view nombre(Tier t);  // "srgb8", "rgb10", "float16"
std::span<const gpu::TextureFormat> formatos_de(Tier t);
std::optional<Tier> objetivo_pedido();  // from PINTRA_COLOR; may write the unrecognised line
std::optional<gpu::TextureFormat> elegir_formato(std::span<const gpu::TextureFormat> ofrecidos, Tier t);
std::string informe_formato(Tier t, std::optional<gpu::TextureFormat> elegido,
                            std::span<const gpu::TextureFormat> ofrecidos);
// origen: "ventana" or "layer".
std::optional<gpu::TextureFormat> formato_de_swapchain(std::span<const gpu::TextureFormat> ofrecidos,
                                                       std::string_view origen);
gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> ofrecidos);

// ---- simulated device loss ----

namespace simulate_device_loss_trip {
// The period parsed from a value ("+3", " 7 "); empty for 0, invalid text or overflow.
std::optional<std::uint64_t> parsear(std::string_view valor);
// The process-wide period, initialised once from the environment on first use.
std::optional<std::uint64_t> periodo();
extern std::atomic<std::uint64_t> COUNT;
// Tests only: replaces the period (initialising it if needed).
void fijar_periodo_para_pruebas(std::optional<std::uint64_t> p);
}  // namespace simulate_device_loss_trip

// ---- surfaces ----

std::optional<std::string> configure_checked(const gpu::Device& d, const gpu::Surface& s,
                                             const gpu::SurfaceConfiguration& c);
struct Intermedia {
  gpu::Texture texture;
  gpu::TextureView view;
};
Intermedia create_intermediate(const gpu::Device& d, std::uint32_t w, std::uint32_t h);
std::expected<Intermedia, std::string> create_intermediate_checked(const gpu::Device& d, std::uint32_t w,
                                                                   std::uint32_t h);

class Surface {
 public:
  virtual ~Surface() = default;
  virtual void resize(std::uint32_t w, std::uint32_t h) = 0;
  virtual std::expected<Frame, SurfaceError> acquire() = 0;
  virtual void present(Frame frame, const Hal& hal) = 0;
};

class WindowSurface final : public Surface {
 public:
  // A platform surface for the window on the Hal's instance, then `from_surface`.
  static std::expected<WindowSurface, HalError> nueva(const Hal& hal, std::shared_ptr<Ventana> ventana);
  static std::expected<WindowSurface, HalError> from_surface(const Hal& hal, std::shared_ptr<Ventana> ventana,
                                                             gpu::Surface surface);
  // Releases the platform surface now; acquire or resize afterwards stops the program.
  void soltar_vk_surface();
  void resize(std::uint32_t w, std::uint32_t h) override;
  std::expected<Frame, SurfaceError> acquire() override;
  void present(Frame frame, const Hal& hal) override;

  const gpu::SurfaceConfiguration& configuracion() const { return config_; }
  bool tiene_surface() const { return surface_.has_value(); }
  bool lost() const { return lost_; }

 private:
  WindowSurface() = default;
  std::optional<gpu::Surface> surface_;
  gpu::SurfaceConfiguration config_;
  Intermedia a_, b_;
  Blitter blitter_;
  std::shared_ptr<Ventana> ventana_;
  gpu::Device device_;
  gpu::Instance instance_;
  std::shared_ptr<std::atomic<bool>> perdido_;  // the device's loss flag
  bool lost_ = false;
  bool soltada_ = false;
};

class RawSurface final : public Surface {
 public:
  static std::expected<RawSurface, HalError> from_surface(const Hal& hal, gpu::Surface surface,
                                                          const gpu::SurfaceTarget& raw, std::uint32_t w,
                                                          std::uint32_t h);
  std::optional<std::string> recreate();
  void resize(std::uint32_t w, std::uint32_t h) override;
  std::expected<Frame, SurfaceError> acquire() override;
  void present(Frame frame, const Hal& hal) override;
  const gpu::SurfaceConfiguration& configuracion() const { return config_; }

 private:
  RawSurface() = default;
  gpu::Surface surface_;
  gpu::SurfaceConfiguration config_;
  Intermedia a_, b_;
  Blitter blitter_;
  gpu::Device device_;
  gpu::Instance instance_;
  gpu::SurfaceTarget raw_;
};

}  // namespace pintra_hal
