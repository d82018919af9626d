// The present path of one window and its device on first use.
#include "pintra_hal/presentador.hpp"

#include <algorithm>

#include "pintra_hal/aviso.hpp"
#include "pintra_hal/entorno.hpp"
#include "pintra_hal/presente_cpu.hpp"

namespace pintra_hal {

namespace {

// PINTRA_PRESENT_SHM: nullopt for automatic, true for always, false for never.
std::optional<bool> shm_pedido() {
  const auto p = entorno::palabra("PINTRA_PRESENT_SHM");
  if (p && (*p == "0" || *p == "off" || *p == "no")) return false;
  if (p && (*p == "1" || *p == "on" || *p == "si" || *p == "yes")) return true;
  return std::nullopt;
}

constexpr const char* kViaShm = "CPU raster (cairo), changed rectangles put through MIT-SHM";
constexpr const char* kViaSwapchain = "CPU raster (cairo), uploaded and presented through the GPU swap chain";

}  // namespace

std::expected<std::unique_ptr<Presentador>, HalError> Presentador::crear(std::shared_ptr<Ventana> ventana) {
  std::unique_ptr<Presentador> p(new Presentador(std::move(ventana)));
  if (shm_pedido() != false) {
    if (auto c = presente::crear_cpu(p->ventana_->objetivo())) p->cpu_ = std::move(*c);
  }
  if (!p->cpu_) {
    if (auto r = p->rehacer(); !r) return std::unexpected(r.error());
    return p;
  }
  // The simulated loss is of a device: there must be one to lose.
  if (simulate_device_loss_trip::periodo()) p->dispositivo_para_pases();
  return p;
}

Presentador::Presentador(std::shared_ptr<Ventana> v) : ventana_(std::move(v)) {}
Presentador::~Presentador() = default;

const char* Presentador::via() const { return cpu_ ? kViaShm : kViaSwapchain; }

Hal* Presentador::dispositivo_para_pases() {
  if (!hal_ && !sin_gpu_ && !(surface_ && !surface_->tiene_surface())) traer_dispositivo();
  return dispositivo();
}

bool Presentador::traer_dispositivo() {
  auto par = Hal::recreate_for_window(ventana_);
  if (!par) {
    aviso::escribir("pintra-ui: the GPU device did not come up (" + par.error().display() +
                    "); frames stay on MIT-SHM, without GPU passes");
    sin_gpu_ = true;
    return false;
  }
  hal_.emplace(std::move(par->first));
  surface_.emplace(std::move(par->second));
  // A hardware device presents through its swap chain; a software one would copy each frame
  // twice more on the CPU there, so frames without passes stay on the CPU path.
  const bool software = hal_->adapter.info().device_type == gpu::DeviceType::Cpu;
  if (!software && shm_pedido() != true) {
    cpu_.reset();
    entero_ = true;
  }
  return true;
}

std::pair<std::uint32_t, std::uint32_t> Presentador::tamano() const {
  auto [w, h] = ventana_->tamano_interior();
  return {std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1)};
}

std::expected<Frame, SurfaceError> Presentador::acquire(bool gpu) {
  using T = SurfaceError::Tipo;
  auto [w, h] = tamano();
  if (!surface_) {
    if (!cpu_) return std::unexpected(SurfaceError(T::DeviceLost));
    if (gpu) return std::unexpected(SurfaceError(T::Other, "no GPU device"));
    Frame f;
    f.width = w;
    f.height = h;
    return f;
  }
  const auto& c = surface_->configuracion();
  if (c.width != w || c.height != h) surface_->resize(w, h);
  if (cpu_ && !gpu) {
    // The device and its loss (real or simulated) are what the swap-chain path would see.
    if (perdido()) return std::unexpected(SurfaceError(T::DeviceLost));
    if (auto n = simulate_device_loss_trip::periodo()) {
      auto k = simulate_device_loss_trip::COUNT.fetch_add(1) + 1;
      if (k % *n == 0) return std::unexpected(SurfaceError(T::DeviceLost));
    }
    Frame f;
    f.width = surface_->configuracion().width;
    f.height = surface_->configuracion().height;
    return f;
  }
  return surface_->acquire();
}

void Presentador::present(Frame frame, std::span<const std::uint32_t> argb, std::optional<shm::Filas> cambiadas) {
  if (frame.swapchain.texture.valido()) {
    surface_->present(std::move(frame), *hal_);
    entero_ = true;  // the swap chain drew over the window: the next put is whole
    return;
  }
  if (!cpu_) return;
  if (argb.size() != std::size_t(frame.width) * frame.height) return;  // nothing was rendered at this size
  if (auto r = cpu_->presentar(argb, frame.width, frame.height, entero_, cambiadas); !r) {
    aviso::escribir("pintra-ui: MIT-SHM present failed (" + r.error() + "); back to the swap chain");
    cpu_.reset();
    return;
  }
  entero_ = false;
}

// After a rebuild: MIT-SHM when the device is a software one and the X11 window allows it;
// else the swap chain.
void Presentador::elegir_presente() {
  cpu_.reset();
  entero_ = true;
  const auto pedido = shm_pedido();
  const auto obj = ventana_->objetivo();
  if (pedido != false && (pedido == true || hal_->adapter.info().device_type == gpu::DeviceType::Cpu) &&
      obj.x11_display && obj.x11_window != 0) {
    auto p = presente::crear_cpu(obj);
    if (p) cpu_ = std::move(*p);
    else
      aviso::escribir("pintra-ui: no MIT-SHM present (" + p.error() + "); frames go through the swap chain");
  }
}

bool Presentador::perdido() const { return (hal_ && hal_->perdido->load()) || (surface_ && surface_->lost()); }

bool Presentador::sin_surface() const {
  if (!surface_) return !cpu_;
  return !surface_->tiene_surface();
}

std::expected<void, HalError> Presentador::rehacer() {
  sin_gpu_ = false;
  // The old surface goes first: it belongs to the old device and must never be used again.
  if (surface_) surface_->soltar_vk_surface();
  surface_.reset();
  cpu_.reset();
  hal_.reset();
  auto par = Hal::recreate_for_window(ventana_);
  if (!par && shm_pedido() != false) {
    // No device: the window goes on with the CPU raster when MIT-SHM can show it.
    if (auto p = presente::crear_cpu(ventana_->objetivo())) {
      aviso::escribir("pintra-ui: no GPU device (" + par.error().display() +
                      "); frames go through MIT-SHM, without GPU passes");
      cpu_ = std::move(*p);
      entero_ = true;
      sin_gpu_ = true;
      return {};
    }
  }
  if (!par) return std::unexpected(par.error());
  hal_.emplace(std::move(par->first));
  surface_.emplace(std::move(par->second));
  elegir_presente();
  return {};
}

}  // namespace pintra_hal
