// The GPU stack of one window: bring-up, acquisition at the window's size, raster and
// upload, presentation and the rebuild after a lost device.
#include "pintra_ui/grafico.hpp"

#include <span>

#include "pintra_hal/subida.hpp"
#include "pintra_raster/scene.hpp"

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

std::pair<std::uint32_t, std::uint32_t> Grafico::tamano() const {
  auto [w, h] = ventana_->tamano_interior();
  return {std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1)};
}

std::expected<pintra_hal::Frame, pintra_hal::SurfaceError> Grafico::acquire() {
  auto [w, h] = tamano();
  const auto& c = surface_->configuracion();
  if (c.width != w || c.height != h) surface_->resize(w, h);
  return surface_->acquire();
}

std::expected<void, std::string> Grafico::render(const pintra_raster::Scene& scene, const pintra_hal::Frame& frame,
                                                 const pintra_raster::Color& clear) {
  if (pixmap_.width != frame.width || pixmap_.height != frame.height) pixmap_ = pintra_raster::Pixmap(frame.width, frame.height);
  if (auto r = renderer_->render(scene, pixmap_, clear); !r) return std::unexpected(r.error().display());
  return pintra_hal::subida::render_to_view(hal_->queue, frame.render_view, pixmap_.pixels, frame.width,
                                            frame.height, frame.width);
}

void Grafico::present(pintra_hal::Frame frame) { surface_->present(std::move(frame), *hal_); }

bool Grafico::perdido() const { return (hal_ && hal_->perdido->load()) || (surface_ && surface_->lost()); }

std::expected<void, ErrorGrafico> Grafico::rehacer() {
  // The old surface goes first: it belongs to the old device and must never be used again.
  if (surface_) surface_->soltar_vk_surface();
  surface_.reset();
  hal_.reset();
  auto par = pintra_hal::Hal::recreate_for_window(ventana_);
  if (!par) {
    auto paso = par.error().tipo() == pintra_hal::HalError::Tipo::CreateSurface ? "surface" : "hal";
    return std::unexpected(ErrorGrafico{paso, par.error().display()});
  }
  hal_.emplace(std::move(par->first));
  surface_.emplace(std::move(par->second));
  return {};
}

}  // namespace pintra_ui
