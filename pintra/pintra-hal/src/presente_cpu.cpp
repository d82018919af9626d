// The CPU present paths: MIT-SHM on an X11 window, the recording stand-in on a scripted one.
#include "pintra_hal/presente_cpu.hpp"

#include "pintra_hal/guion.hpp"
#include "pintra_hal/presente_shm.hpp"

namespace pintra_hal::presente {

namespace {

// Adapts the shared-memory presenter to PresentadorCpu and owns it, so destroying the adapter also
// detaches its segment.
class PorShm final : public PresentadorCpu {
 public:
  explicit PorShm(std::unique_ptr<shm::PresentadorShm> p) : p_(std::move(p)) {}
  std::expected<void, std::string> presentar(std::span<const std::uint32_t> argb, std::uint32_t width,
                                             std::uint32_t height, bool todo,
                                             std::optional<shm::Filas> cambiadas) override {
    // The counts of rectangles and pixels in a successful result are dropped here; callers of this
    // interface learn only success or the error text.
    if (auto r = p_->presentar(argb, width, height, todo, cambiadas); !r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::unique_ptr<shm::PresentadorShm> p_;
};

// Records each frame in the shared script object instead of showing it, tagged with the window id
// so that several windows can share one list.
class PorGuion final : public PresentadorCpu {
 public:
  PorGuion(std::shared_ptr<gpu::guion::Guion> g, std::uint64_t ventana) : g_(std::move(g)), ventana_(ventana) {}
  std::expected<void, std::string> presentar(std::span<const std::uint32_t> argb, std::uint32_t width,
                                             std::uint32_t height, bool todo,
                                             std::optional<shm::Filas> cambiadas) override {
    const std::size_t n = std::size_t(width) * height;
    // A longer buffer is accepted and only its first width * height words are kept. A short one is
    // an error here, whereas PresentadorShm aborts on it.
    if (argb.size() < n) return std::unexpected(std::string("frame shorter than its size"));
    std::lock_guard lock(g_->mu);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> filas;
    // The row range is recorded as the caller gave it, without clamping to the height; no range
    // stays nullopt.
    if (cambiadas) filas = std::pair{cambiadas->y, cambiadas->h};
    g_->puestas_cpu.push_back(
        {ventana_, width, height, todo, {argb.begin(), argb.begin() + std::ptrdiff_t(n)}, filas});
    return {};
  }

 private:
  std::shared_ptr<gpu::guion::Guion> g_;
  std::uint64_t ventana_;
};

}  // namespace

std::expected<std::unique_ptr<PresentadorCpu>, std::string> crear_cpu(const gpu::SurfaceTarget& t) {
  // An X11 target settles the matter: if its set-up fails, the error goes back and the scripted
  // path is not tried.
  if (t.x11_display && t.x11_window != 0) {
    auto p = shm::PresentadorShm::crear(t.x11_display, t.x11_window);
    if (!p) return std::unexpected(p.error());
    return std::unique_ptr<PresentadorCpu>(new PorShm(std::move(*p)));
  }
  if (t.guion_ventana != 0) {
    if (auto g = gpu::guion::actual()) {
      std::lock_guard lock(g->mu);
      if (g->presente_cpu) return std::unique_ptr<PresentadorCpu>(new PorGuion(g, t.guion_ventana));
    }
  }
  return std::unexpected(std::string("the window has no CPU present path (not an X11 window)"));
}

}  // namespace pintra_hal::presente
