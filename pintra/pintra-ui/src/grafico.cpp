// The GPU stack of one window: bring-up, acquisition at the window's size, raster and
// upload, presentation and the rebuild after a lost device.
#include "pintra_ui/grafico.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <span>

#include "pintra_hal/aviso.hpp"
#include "pintra_hal/entorno.hpp"
#include "pintra_hal/hilo.hpp"
#include "pintra_hal/presente_cpu.hpp"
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

namespace {

using Par = std::expected<std::pair<pintra_hal::Hal, pintra_hal::WindowSurface>, pintra_hal::HalError>;

// The window as the helper thread sees it: its handles and size taken on the UI thread, so
// the shell is never called from the helper.
class VentanaFija final : public pintra_hal::Ventana {
 public:
  explicit VentanaFija(const pintra_hal::Ventana& v) : obj_(v.objetivo()), tam_(v.tamano_interior()) {}
  pintra_hal::gpu::SurfaceTarget objetivo() const override { return obj_; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return tam_; }

 private:
  pintra_hal::gpu::SurfaceTarget obj_;
  std::pair<std::uint32_t, std::uint32_t> tam_;
};

// PINTRA_PRESENT_SHM: nullopt for automatic, true for always, false for never.
std::optional<bool> shm_pedido() {
  const auto p = pintra_hal::entorno::palabra("PINTRA_PRESENT_SHM");
  if (p && (*p == "0" || *p == "off" || *p == "no")) return false;
  if (p && (*p == "1" || *p == "on" || *p == "si" || *p == "yes")) return true;
  return std::nullopt;
}

constexpr const char* kViaShm = "CPU raster (cairo), changed rectangles put through MIT-SHM";
constexpr const char* kViaSwapchain = "CPU raster (cairo), uploaded and presented through the GPU swap chain";

}  // namespace

// The bring-up waits for the first put: on two cores, the device's start-up threads would
// otherwise compete with the first frame's raster for the CPU.
struct Grafico::Pendiente {
  std::shared_ptr<pintra_hal::Ventana> fija;  // the window as the helper thread sees it
  std::future<Par> f;
  bool lanzado = false;
  void lanzar() {
    if (lanzado) return;
    lanzado = true;
    f = std::async(std::launch::async, [fija = fija] {
      auto par = pintra_hal::Hal::recreate_for_window(fija);
      pintra_hal::hilo::soltar_contexto_actual();
      return par;
    });
  }
};

std::expected<std::unique_ptr<Grafico>, ErrorGrafico> Grafico::crear(std::shared_ptr<pintra_hal::Ventana> ventana) {
  std::unique_ptr<Grafico> g(new Grafico());
  g->ventana_ = std::move(ventana);
  g->renderer_ = std::make_unique<pintra_raster::CpuRenderer>();
  if (g->arrancar_en_fondo()) return g;
  if (auto r = g->rehacer(); !r) return std::unexpected(r.error());
  return g;
}

// The device's bring-up (instance, adapter, device, swap chain, pipelines) costs tens of
// milliseconds; with MIT-SHM the first frames need none of it.
bool Grafico::arrancar_en_fondo() {
  if (shm_pedido() == false) return false;
  auto p = pintra_hal::presente::crear_cpu(ventana_->objetivo());
  if (!p) return false;  // the synchronous bring-up says why, if it matters
  cpu_ = std::move(*p);
  entero_ = true;
  pendiente_ = std::make_unique<Pendiente>();
  pendiente_->fija = std::make_shared<VentanaFija>(*ventana_);
  marcas::via(kViaShm);
  return true;
}

// Takes the background bring-up's result when it is ready (or waits for it): keeps MIT-SHM
// for a software device, hands over to the swap chain for a hardware one.
void Grafico::adoptar(bool esperar) {
  if (!pendiente_) return;
  if (!esperar && !pendiente_->lanzado) return;
  pendiente_->lanzar();
  if (!esperar && pendiente_->f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  Par par = pendiente_->f.get();
  pendiente_.reset();
  if (!par) {
    pintra_hal::aviso::escribir("pintra-ui: the GPU device did not come up (" + par.error().display() +
                                "); frames stay on MIT-SHM, without GPU passes");
    sin_gpu_ = true;
    return;
  }
  hal_.emplace(std::move(par->first));
  surface_.emplace(std::move(par->second));
  const bool software = hal_->adapter.info().device_type == pintra_hal::gpu::DeviceType::Cpu;
  if (!software && shm_pedido() != true) {
    cpu_.reset();
    marcas::via(kViaSwapchain);
  }
}

Grafico::~Grafico() = default;

pintra_hal::Hal* Grafico::dispositivo() {
  adoptar(true);
  return hal_ ? &*hal_ : nullptr;
}

bool Grafico::sin_surface() const {
  if (!surface_) return !(cpu_ && (pendiente_ || sin_gpu_));
  return !surface_->tiene_surface();
}

std::pair<std::uint32_t, std::uint32_t> Grafico::tamano() const {
  auto [w, h] = ventana_->tamano_interior();
  return {std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1)};
}

std::expected<pintra_hal::Frame, pintra_hal::SurfaceError> Grafico::acquire(bool gpu) {
  using T = pintra_hal::SurfaceError::Tipo;
  adoptar(gpu);
  auto [w, h] = tamano();
  if (!surface_) {
    if (!cpu_) return std::unexpected(pintra_hal::SurfaceError(T::DeviceLost));
    if (gpu) return std::unexpected(pintra_hal::SurfaceError(T::Other, "no GPU device"));
    pintra_hal::Frame f;
    f.width = w;
    f.height = h;
    return f;
  }
  const auto& c = surface_->configuracion();
  if (c.width != w || c.height != h) surface_->resize(w, h);
  if (cpu_ && !gpu) {
    // The device and its loss (real or simulated) are what the swap-chain path would see.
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
  if (!cpu_) return;
  if (pixmap_.width != frame.width || pixmap_.height != frame.height) return;  // render failed before sizing
  if (auto r = cpu_->presentar(pixmap_.pixels, frame.width, frame.height, entero_); !r) {
    pintra_hal::aviso::escribir("pintra-ui: MIT-SHM present failed (" + r.error() + "); back to the swap chain");
    cpu_.reset();
    return;
  }
  entero_ = false;
  if (pendiente_) pendiente_->lanzar();
}

// MIT-SHM when the device is a software one (its swap chain would copy the frame twice more
// on the CPU) and the window is an X11 one that allows it; else the swap chain.
void Grafico::elegir_presente() {
  cpu_.reset();
  entero_ = true;
  const auto pedido = shm_pedido();
  const auto obj = ventana_->objetivo();
  if (pedido != false && (pedido == true || hal_->adapter.info().device_type == pintra_hal::gpu::DeviceType::Cpu) &&
      obj.x11_display && obj.x11_window != 0) {
    auto p = pintra_hal::presente::crear_cpu(obj);
    if (p) cpu_ = std::move(*p);
    else pintra_hal::aviso::escribir("pintra-ui: no MIT-SHM present (" + p.error() + "); frames go through the swap chain");
  }
  marcas::via(cpu_ ? kViaShm : kViaSwapchain);
}

bool Grafico::perdido() const { return (hal_ && hal_->perdido->load()) || (surface_ && surface_->lost()); }

std::expected<void, ErrorGrafico> Grafico::rehacer() {
  // A device still coming up is taken first (never two bring-ups at once), then dropped.
  adoptar(true);
  sin_gpu_ = false;
  // The old surface goes first: it belongs to the old device and must never be used again.
  if (surface_) surface_->soltar_vk_surface();
  surface_.reset();
  cpu_.reset();
  hal_.reset();
  auto par = pintra_hal::Hal::recreate_for_window(ventana_);
  if (!par && shm_pedido() != false) {
    // No device: the window goes on with the CPU raster when MIT-SHM can show it.
    if (auto p = pintra_hal::presente::crear_cpu(ventana_->objetivo())) {
      pintra_hal::aviso::escribir("pintra-ui: no GPU device (" + par.error().display() +
                                  "); frames go through MIT-SHM, without GPU passes");
      cpu_ = std::move(*p);
      entero_ = true;
      sin_gpu_ = true;
      marcas::via(kViaShm);
      return {};
    }
  }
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
