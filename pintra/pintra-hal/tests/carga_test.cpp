// The GPU driver is loaded on first use: a window whose frames need no GPU pass is shown
// through MIT-SHM with no Vulkan library, driver or compiler mapped in the process; the first
// frame that needs passes brings the device up, and its frames then carry GPU views. Its own
// program, so that nothing else has loaded a driver; it needs a display (ctest runs it under
// a private Xvfb through con_xvfb.sh, with PINTRA_GPU_BACKEND=vk).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pintra_hal/presentador.hpp"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>

namespace {

// Mappings of the Vulkan loader, the software driver and the compiler it brings.
std::vector<std::string> mapped_gpu_libraries() {
  static const char* const kLibs[] = {"libvulkan", "libLLVM", "libvulkan_lvp"};
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* lib : kLibs)
      if (line.find(lib) != std::string::npos) found.push_back(line);
  return found;
}

bool mapped(const char* lib) {
  for (const auto& l : mapped_gpu_libraries())
    if (l.find(lib) != std::string::npos) return true;
  return false;
}

class VentanaX11 final : public pintra_hal::Ventana {
 public:
  VentanaX11(Display* d, ::Window w) : d_(d), w_(w) {}
  pintra_hal::gpu::SurfaceTarget objetivo() const override { return {d_, w_, 0}; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return {64, 48}; }

 private:
  Display* d_;
  ::Window w_;
};

TEST(CargaGpu, NoDriverIsMappedUntilAFrameNeedsGpuPasses) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) GTEST_SKIP() << "no X display";
  const ::Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 48, 0, 0, 0);
  XMapWindow(d, win);
  XSync(d, False);
  {
    auto p = pintra_hal::Presentador::crear(std::make_shared<VentanaX11>(d, win));
    ASSERT_TRUE(p.has_value()) << p.error().display();
    auto& pr = **p;
    EXPECT_TRUE(pr.solo_cpu());
    EXPECT_TRUE(pr.presenta_por_cpu());
    EXPECT_EQ(pr.dispositivo(), nullptr);
    // Frames without passes: sized CPU frames, put through MIT-SHM.
    std::vector<std::uint32_t> px(64 * 48, 0xff336699u);
    for (int i = 0; i < 3; ++i) {
      auto f = pr.acquire(false);
      ASSERT_TRUE(f.has_value()) << f.error().display();
      EXPECT_FALSE(f->render_view.valido());
      EXPECT_EQ(f->width, 64u);
      px[std::size_t(i)] = 0xffffffffu;
      pr.present(std::move(*f), px);
    }
    // A surface frame is refused while there is no device, and asking so loads nothing.
    auto sin = pr.acquire(true);
    ASSERT_FALSE(sin.has_value());
    EXPECT_EQ(sin.error().tipo(), pintra_hal::SurfaceError::Tipo::Other);
    EXPECT_EQ(mapped_gpu_libraries(), std::vector<std::string>{});
    EXPECT_TRUE(pr.solo_cpu());

    // The first frame with passes brings the device up.
    auto* hal = pr.dispositivo_para_pases();
    ASSERT_NE(hal, nullptr) << "no Vulkan device on this machine";
    EXPECT_FALSE(pr.solo_cpu());
    EXPECT_EQ(pr.dispositivo(), hal);
    EXPECT_TRUE(mapped("libvulkan")) << "the check above would see the loader";
    auto g = pr.acquire(true);
    ASSERT_TRUE(g.has_value()) << g.error().display();
    EXPECT_TRUE(g->render_view.valido());
    pr.present(std::move(*g), {});
    // A software device keeps frames without passes on MIT-SHM; a hardware one takes over.
    const bool software = hal->adapter.info().device_type == pintra_hal::gpu::DeviceType::Cpu;
    EXPECT_EQ(pr.presenta_por_cpu(), software);
    auto h = pr.acquire(false);
    ASSERT_TRUE(h.has_value()) << h.error().display();
    EXPECT_EQ(h->render_view.valido(), !software);
  }
  XDestroyWindow(d, win);
  XCloseDisplay(d);
}

}  // namespace
