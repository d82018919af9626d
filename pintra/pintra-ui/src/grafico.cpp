// What one window draws with: the CPU raster and its upload; the present path and the device
// are the presenter's.
#include "pintra_ui/grafico.hpp"

#include <future>
#include <span>

#include "pintra_hal/subida.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_ui/marcas.hpp"

namespace pintra_ui {

VentanaDeShell::VentanaDeShell(const pintra_entrada::Shell& shell, pintra_entrada::WindowId id)
    : shell_(shell), id_(id) {}

// Fills one of two forms: the X11 display and window with a zero id, or a null display and zero
// window with the shell's own id when x11_handles gives nothing.
pintra_hal::gpu::SurfaceTarget VentanaDeShell::objetivo() const {
  if (auto h = shell_.x11_handles(id_)) return {h->display, h->window, 0};
  return {nullptr, 0, id_};
}

std::pair<std::uint32_t, std::uint32_t> VentanaDeShell::tamano_interior() const { return shell_.inner_size(id_); }

namespace {

// Surface creation failures are the one case named "surface"; every other HAL error is named
// "hal". Nucleo::resumed prints that name before the text.
ErrorGrafico error_de(const pintra_hal::HalError& e) {
  return {e.tipo() == pintra_hal::HalError::Tipo::CreateSurface ? "surface" : "hal", e.display()};
}

}  // namespace

// A presenter that fails to start returns before the helper thread is launched, so the error path
// has no pixmap to wait for.
std::expected<std::unique_ptr<Grafico>, ErrorGrafico> Grafico::crear(std::shared_ptr<pintra_hal::Ventana> ventana) {
  std::unique_ptr<Grafico> g(new Grafico());
  g->ventana_ = ventana;
  g->renderer_ = std::make_unique<pintra_raster::CpuRenderer>();
  auto p = pintra_hal::Presentador::crear(std::move(ventana));
  if (!p) return std::unexpected(error_de(p.error()));
  g->presentador_ = std::move(*p);
  g->anunciar_via();
  // The first frame's pixmap (megabytes, each page faulted in as it is zeroed) is made on a
  // helper thread while the application builds its first view.
  const auto [w, h] = g->presentador_->tamano();
  // Width and height are captured by value, so the thread touches no member. A future from
  // std::async waits in its destructor, so dropping the object before the first render blocks
  // until the pixmap is made.
  g->pixmap_futuro_ = std::async(std::launch::async, [w, h] { return pintra_raster::Pixmap(w, h); });
  return g;
}

Grafico::~Grafico() = default;

// Reports the path only when it differs from the last one reported, so it can be called after any
// step that might switch it.
void Grafico::anunciar_via() {
  const char* v = presentador_->via();
  if (v != via_) marcas::via(v);
  via_ = v;
}

pintra_hal::Hal* Grafico::dispositivo_para_pases() {
  auto* hal = presentador_->dispositivo_para_pases();
  anunciar_via();
  return hal;
}

std::pair<std::uint32_t, std::uint32_t> Grafico::tamano() const { return presentador_->tamano(); }

std::expected<pintra_hal::Frame, pintra_hal::SurfaceError> Grafico::acquire(bool gpu) {
  return presentador_->acquire(gpu);
}

std::expected<void, std::string> Grafico::render(const pintra_raster::Scene& scene, const pintra_hal::Frame& frame,
                                                 const pintra_raster::Color& clear,
                                                 std::optional<pintra_raster::RowRange> filas) {
  // Cleared first, so a render that fails leaves no row range behind for present to pass on.
  filas_.reset();
  // get() leaves the future invalid, so this branch runs for the first render only.
  if (pixmap_futuro_.valid()) {
    filas.reset();  // the pixmap holds no frame yet
    auto p = pixmap_futuro_.get();
    // A window resized since crear makes the sizes differ; the helper's pixmap is then dropped and
    // the next check allocates one of the frame's size.
    if (p.width == frame.width && p.height == frame.height) pixmap_ = std::move(p);
  }
  if (pixmap_.width != frame.width || pixmap_.height != frame.height) {
    // A new pixmap has lost the previous frame, so painting only the changed rows would leave the
    // others blank.
    filas.reset();
    pixmap_ = pintra_raster::Pixmap(frame.width, frame.height);
  }
  pintra_raster::CpuRenderOptions opciones;
  opciones.rows = filas;
  if (auto r = renderer_->render(scene, pixmap_, clear, opciones); !r) return std::unexpected(r.error().display());
  filas_ = filas;
  if (!frame.render_view.valido()) return {};  // a CPU-path frame: present puts the pixmap
  return pintra_hal::subida::render_to_view(presentador_->dispositivo()->queue, frame.render_view, pixmap_.pixels,
                                            frame.width, frame.height, frame.width);
}

void Grafico::present(pintra_hal::Frame frame) {
  // When the pixmap's size is not the frame's, present hands over an empty span and no rows
  // instead of pixels laid out for another width.
  const bool a_tamano = pixmap_.width == frame.width && pixmap_.height == frame.height;
  std::optional<pintra_hal::shm::Filas> cambiadas;
  if (filas_ && a_tamano) cambiadas = pintra_hal::shm::Filas{filas_->y, filas_->h};
  presentador_->present(std::move(frame),
                        a_tamano ? std::span<const std::uint32_t>(pixmap_.pixels) : std::span<const std::uint32_t>{},
                        cambiadas);
  anunciar_via();  // a failed MIT-SHM put leaves the swap chain
}

std::expected<void, ErrorGrafico> Grafico::rehacer() {
  auto r = presentador_->rehacer();
  // Announced before the error is looked at, so a failed rebuild also reports the path it left in
  // use.
  anunciar_via();
  if (!r) return std::unexpected(error_de(r.error()));
  return {};
}

}  // namespace pintra_ui
