// The GPU stack of one window: bring-up, acquisition at the window's size, raster and
// upload, presentation and the rebuild after a lost device.
#include "pintra_ui/grafico.hpp"

#include <span>

#include "pintra_hal/aviso.hpp"
#include "pintra_hal/entorno.hpp"
#include "pintra_hal/presente_shm.hpp"
#include "pintra_hal/subida.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_ui/marcas.hpp"

namespace pintra_ui {

VentanaDeShell::VentanaDeShell(const pintra_entrada::Shell& shell, pintra_entrada::WindowId id)
    : shell_(shell), id_(id) {}

pintra_hal::gpu::SurfaceTarget VentanaDeShell::objetivo() const {
  if (auto h = shell_.x11_handles(id_)) return {h->display, h->window, 0};
  return {nullptr, 0, id_};
}

std::pair<std::uint32_t, std::uint32_t> VentanaDeShell::tamano_interior() const { return shell_.inner_size(id_); }

std::expected<std::unique_ptr<Grafico>, ErrorGrafico> Grafico::crear(std::shared_ptr<pintra_hal::Ventana> ventana) {
  std::unique_ptr<Grafico> g(new Grafico());
  g->ventana_ = std::move(ventana);
  g->renderer_ = std::make_unique<pintra_raster::CpuRenderer>();
  if (auto r = g->rehacer(); !r) return std::unexpected(r.error());
  return g;
}

Grafico::~Grafico() = default;

std::pair<std::uint32_t, std::uint32_t> Grafico::tamano() const {
  auto [w, h] = ventana_->tamano_interior();
  return {std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1)};
}

std::expected<pintra_hal::Frame, pintra_hal::SurfaceError> Grafico::acquire(bool gpu) {
  auto [w, h] = tamano();
  const auto& c = surface_->configuracion();
  if (c.width != w || c.height != h) surface_->resize(w, h);
  if (shm_ && !gpu) {
    // The device and its loss (real or simulated) are what the swap-chain path would see.
    using T = pintra_hal::SurfaceError::Tipo;
    if (perdido()) return std::unexpected(pintra_hal::SurfaceError(T::DeviceLost));
    if (auto n = pintra_hal::simulate_device_loss_trip::periodo()) {
      auto k = pintra_hal::simulate_device_loss_trip::COUNT.fetch_add(1) + 1;
      if (k % *n == 0) return std::unexpected(pintra_hal::SurfaceError(T::DeviceLost));
    }
    pintra_hal::Frame f;
    f.width = surface_->configuracion().width;
    f.height = surface_->configuracion().height;
    return f;
  }
  return surface_->acquire();
}

std::expected<void, std::string> Grafico::render(const pintra_raster::Scene& scene, const pintra_hal::Frame& frame,
                                                 const pintra_raster::Color& clear) {
  if (pixmap_.width != frame.width || pixmap_.height != frame.height) pixmap_ = pintra_raster::Pixmap(frame.width, frame.height);
  if (auto r = renderer_->render(scene, pixmap_, clear); !r) return std::unexpected(r.error().display());
  if (!frame.render_view.valido()) return {};  // an MIT-SHM frame: present puts the pixmap
  return pintra_hal::subida::render_to_view(hal_->queue, frame.render_view, pixmap_.pixels, frame.width,
                                            frame.height, frame.width);
}

void Grafico::present(pintra_hal::Frame frame) {
  if (frame.swapchain.texture.valido()) {
    surface_->present(std::move(frame), *hal_);
    entero_ = true;  // the swap chain drew over the window: the next put is whole
    return;
  }
  if (!shm_) return;
  if (pixmap_.width != frame.width || pixmap_.height != frame.height) return;  // render failed before sizing
  if (auto r = shm_->presentar(pixmap_.pixels, frame.width, frame.height, entero_); !r) {
    pintra_hal::aviso::escribir("pintra-ui: MIT-SHM present failed (" + r.error() + "); back to the swap chain");
    shm_.reset();
    return;
  }
  entero_ = false;
}

// MIT-SHM when the device is a software one (its swap chain would copy the frame twice more
// on the CPU) and the window is an X11 one that allows it; else the swap chain.
void Grafico::elegir_presente() {
  shm_.reset();
  entero_ = true;
  const auto pedido = pintra_hal::entorno::palabra("PINTRA_PRESENT_SHM");
  const bool nunca = pedido && (*pedido == "0" || *pedido == "off" || *pedido == "no");
  const bool siempre = pedido && (*pedido == "1" || *pedido == "on" || *pedido == "si" || *pedido == "yes");
  const auto obj = ventana_->objetivo();
  if (!nunca && (siempre || hal_->adapter.info().device_type == pintra_hal::gpu::DeviceType::Cpu) &&
      obj.x11_display && obj.x11_window != 0) {
    auto p = pintra_hal::shm::PresentadorShm::crear(obj.x11_display, obj.x11_window);
    if (p) shm_ = std::move(*p);
    else pintra_hal::aviso::escribir("pintra-ui: no MIT-SHM present (" + p.error() + "); frames go through the swap chain");
  }
  marcas::via(shm_ ? "CPU raster (cairo), changed rectangles put through MIT-SHM"
                   : "CPU raster (cairo), uploaded and presented through the GPU swap chain");
}

bool Grafico::perdido() const { return (hal_ && hal_->perdido->load()) || (surface_ && surface_->lost()); }

std::expected<void, ErrorGrafico> Grafico::rehacer() {
  // The old surface goes first: it belongs to the old device and must never be used again.
  if (surface_) surface_->soltar_vk_surface();
  surface_.reset();
  shm_.reset();
  hal_.reset();
  auto par = pintra_hal::Hal::recreate_for_window(ventana_);
  if (!par) {
    auto paso = par.error().tipo() == pintra_hal::HalError::Tipo::CreateSurface ? "surface" : "hal";
    return std::unexpected(ErrorGrafico{paso, par.error().display()});
  }
  hal_.emplace(std::move(par->first));
  surface_.emplace(std::move(par->second));
  elegir_presente();
  return {};
}

}  // namespace pintra_ui
