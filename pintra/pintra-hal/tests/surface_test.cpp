// Window surfaces on the scripted backend: creation, resize, the recovery ladder, the lost
// flag at present and the simulated device loss.
#include <algorithm>
#include <cstdlib>

#include "pintra_hal/guion.hpp"
#include "pintra_hal/surface.hpp"

namespace pintra_hal {
namespace {

using gpu::SurfaceStatus;
namespace guion = gpu::guion;
using T = SurfaceError::Tipo;

// A window without a window system: it hands out a fixed target and reports the size in w and h,
// which becomes the first size of the surface.
struct VentanaGuion : Ventana {
  std::uint32_t w = 640, h = 480;
  gpu::SurfaceTarget objetivo() const override { return {nullptr, 0, 7}; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return {w, h}; }
};

// Each test starts with a configured 640x480 surface and an empty call log. States, configure
// results and creation results are queued on the script, which hands them out as the surface asks.
class Superficie : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated loss is shared by the whole process, so it is switched off before anything
    // acquires; otherwise a scripted state could be masked by a fake loss.
    simulate_device_loss_trip::fijar_periodo_para_pruebas(std::nullopt);
    auto h = Hal::new_inner(nullptr);
    ASSERT_TRUE(h);
    hal_ = std::move(*h);
    auto s = WindowSurface::nueva(hal_, ventana_);
    ASSERT_TRUE(s) << s.error().display();
    s_.emplace(std::move(*s));
    // Drops the calls made by the bring-up, so exact comparisons of the log see only what the test
    // itself does.
    g_->limpiar_registro();
  }
  std::vector<std::string> llamadas() { return g_->llamadas_copia(); }
  guion::Instalado g_;
  Hal hal_;
  std::shared_ptr<VentanaGuion> ventana_ = std::make_shared<VentanaGuion>();
  std::optional<WindowSurface> s_;
};

TEST_F(Superficie, CreacionEligeFormatoPlanoYMailbox) {
  auto& c = s_->configuracion();
  EXPECT_EQ(c.format, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(c.present_mode, gpu::PresentMode::Mailbox);
  EXPECT_EQ(c.width, 640u);
  EXPECT_EQ(c.desired_maximum_frame_latency, 2u);
}

// Drawing goes to an Rgba8Unorm intermediate texture, not to the Bgra8Unorm swap chain. present()
// consumes the frame and copies the intermediate across with the blit pass.
TEST_F(Superficie, AcquirePresentCopiaLaVistaIntermedia) {
  auto f = s_->acquire();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 640u);
  EXPECT_EQ(f->render_view.texture().format(), gpu::TextureFormat::Rgba8Unorm);
  s_->present(std::move(*f), hal_);
  auto ll = llamadas();
  // The log lists a submit followed by its passes and draws, so the next two entries belong to the
  // blit. The assertion on the iterator has to come before they are read.
  auto desde = std::find(ll.begin(), ll.end(), "submit pintra-blit");
  ASSERT_NE(desde, ll.end());
  EXPECT_EQ(*(desde + 1), "pass pintra-blit-pass -> pintra-swapchain load");
  EXPECT_TRUE((desde + 2)->starts_with("draw pintra-blit-pipe [pintra-blit-bg] scissor=(0,0,640,480) v=3"));
  EXPECT_EQ(ll.back(), "present");
}

TEST_F(Superficie, EstadosSeTraducen) {
  // One state is used up per acquire here, since none of the four starts the recovery ladder.
  // Occluded means skip the frame, Validation is passed on by name, and Suboptimal still yields a
  // frame.
  g_->estados = {SurfaceStatus::Timeout, SurfaceStatus::Occluded, SurfaceStatus::Validation, SurfaceStatus::Suboptimal};
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::Timeout));
  EXPECT_EQ(s_->acquire().error().display(), "ventana tapada (no es falla: saltear el cuadro)");
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::Other, "Validation"));
  EXPECT_TRUE(s_->acquire());
}

TEST_F(Superficie, DesactualizadaQueReconfiguraDaCuadroSinMensaje) {
  // The first state sends acquire into the ladder; the second is what it gets when it asks again
  // after reconfiguring.
  g_->estados = {SurfaceStatus::Outdated, SurfaceStatus::Good};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(s_->acquire());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The exact list shows the cheapest rung was enough: one reconfigure with the same settings and
  // a second acquire, with no new surface created.
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"acquire Outdated", "configure Bgra8Unorm 640x480 Mailbox", "acquire Good",
                                                 "create_view pintra-swapchain"}));
}

TEST_F(Superficie, PerdidaQueRecreaLaSuperficie) {
  g_->estados = {SurfaceStatus::Lost, SurfaceStatus::Good};
  // Only the first configure fails. That pushes the ladder on to re-creating the surface, whose
  // own configure then finds the queue empty and succeeds.
  g_->configuraciones = {std::string("no va")};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(s_->acquire());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pintra-hal: WindowSurface RECREADA tras Lost (reconfigure falló: [Surface] no va)\n");
  EXPECT_TRUE(s_->tiene_surface());
}

TEST_F(Superficie, EscaleraAgotadaTerminaEnDeviceLost) {
  // Each rung is made to fail in turn: the state is bad, the reconfigure is refused, and so is the
  // new surface.
  g_->estados = {SurfaceStatus::Outdated};
  g_->configuraciones = {std::string("no va")};
  g_->superficies = {std::string("sin ventana")};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::DeviceLost));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pintra-hal: reconfigurar tras Outdated falló ([Surface] no va); recrear también falló (create_surface: sin "
            "ventana) → DeviceLost\n");
  // The old surface is already gone and no new one took its place, so each later acquire must
  // report DeviceLost instead of touching an empty surface.
  EXPECT_FALSE(s_->tiene_surface());
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::DeviceLost));
}

TEST_F(Superficie, SegundoEstadoMaloTrasLaEscalera) {
  // Each acquire uses two states, one before and one after the reconfigure. The first sees
  // Outdated twice and gives up with DeviceLost; the second sees Outdated and then Timeout, and
  // returns that Timeout as it is.
  g_->estados = {SurfaceStatus::Outdated, SurfaceStatus::Outdated, SurfaceStatus::Outdated, SurfaceStatus::Timeout};
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::DeviceLost));
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::Timeout));  // the ladder's second look
}

TEST_F(Superficie, DispositivoPerdidoNoPresentaYElSiguienteAcquireFalla) {
  auto f = s_->acquire();
  ASSERT_TRUE(f);
  // The loss arrives between acquire and present. present() returns no error, so it drops the
  // frame, logs it and leaves the failure to the next acquire.
  g_->perdida = "reinicio";
  ::testing::internal::CaptureStderr();
  s_->present(std::move(*f), hal_);
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("pintra-hal: device perdido — no presento este frame; DeviceLost en el próximo acquire\n"),
            std::string::npos);
  auto ll = llamadas();
  EXPECT_EQ(std::count(ll.begin(), ll.end(), "present"), 0);
  EXPECT_EQ(s_->acquire().error(), SurfaceError(T::DeviceLost));
  EXPECT_TRUE(s_->lost());
}

TEST_F(Superficie, DestruirElDispositivoNoEsPerdida) {
  // A device released on purpose (Destroyed) must not make the rebuilt surface refuse frames.
  auto f = s_->acquire();
  ASSERT_TRUE(f);
  // A second device from the same script; its deliberate release must not reach the flag of the
  // first.
  auto otro = Hal::new_inner(nullptr);
  ::testing::internal::CaptureStderr();
  otro->device.destroy();
  s_->present(std::move(*f), hal_);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s_->lost());
  EXPECT_TRUE(s_->acquire());
}

TEST_F(Superficie, RecreateForWindowDaSuperficieUtil) {
  // The old surface lets go of the window first, because a native window cannot serve two live
  // Vulkan swap chains at once.
  s_->soltar_vk_surface();
  auto r = Hal::recreate_for_window(ventana_);
  ASSERT_TRUE(r) << r.error().display();
  // The result pairs a new Hal with a new surface; both replace the old ones, as a surface belongs
  // to the device it was configured for.
  auto& [h, ws] = *r;
  EXPECT_TRUE(ws.acquire());
  EXPECT_FALSE(h.perdido->load());
}

TEST_F(Superficie, ResizeSubeACeroYIgualNoHaceNada) {
  // The size is the current one, so not even a configure is recorded.
  s_->resize(640, 480);
  EXPECT_TRUE(llamadas().empty());
  // Zero, as a minimised window may report, is raised to 1 on each side, because the device
  // refuses empty textures.
  s_->resize(0, 0);
  EXPECT_EQ(s_->configuracion().width, 1u);
  EXPECT_EQ(s_->configuracion().height, 1u);
  auto ll = llamadas();
  EXPECT_NE(std::find(ll.begin(), ll.end(), "configure Bgra8Unorm 1x1 Mailbox"), ll.end());
  ::testing::internal::CaptureStderr();
  s_->resize(9000, 10);  // over the 2D limit: keeps the old size
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pintra-hal: no se pudo crear la textura intermedia 9000x10 ([Texture \"pintra-intermediate\"] tamaño 9000x10 "
            "excede max_texture_dimension_2d 8192); me quedo en 1x1\n");
  // The configuration changes only once the new intermediate texture exists, so a refused size
  // leaves surface and texture in step at 1x1.
  EXPECT_EQ(s_->configuracion().width, 1u);
}

TEST_F(Superficie, PerdidaSimuladaCadaTercerAcquire) {
  simulate_device_loss_trip::fijar_periodo_para_pruebas(3);
  std::vector<bool> ok;
  for (int i = 0; i < 7; ++i) ok.push_back(s_->acquire().has_value());
  // With period 3 the counter fails acquires 3 and 6 and lets the rest through, so the surface
  // works again right after a simulated loss.
  EXPECT_EQ(ok, (std::vector<bool>{true, true, false, true, true, false, true}));
  simulate_device_loss_trip::fijar_periodo_para_pruebas(std::nullopt);
}

TEST(SuperficieEntorno, PerdidaSimuladaLeidaDelEntornoUnaVez) {
  // In a fresh process (the death-test child), the period comes from the environment on the
  // first acquire of any surface and the counter is shared by all surfaces.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("PINTRA_SIMULATE_DEVICE_LOSS", " +2 ", 1);
  // Runs in the child only. Acquires count across both surfaces: a is 1, b is 2 and lost, a is 3,
  // a is 4 and lost. The padded " +2 " must be read as 2, and the later "0" must have no effect.
  auto cuerpo = [] {
        guion::Instalado g;
        auto hal = Hal::new_inner(nullptr);
        auto v = std::make_shared<VentanaGuion>();
        auto a = WindowSurface::nueva(*hal, v);
        auto b = WindowSurface::nueva(*hal, v);
        bool r1 = a->acquire().has_value();
        ::setenv("PINTRA_SIMULATE_DEVICE_LOSS", "0", 1);  // read once, at the first acquire: too late
        bool r2 = b->acquire().has_value(), r3 = a->acquire().has_value(), r4 = a->acquire().has_value();
        // Exits with 0 when the pattern is right. Otherwise the code is 10 plus one bit per
        // acquire, so four successes give 25 and the failing step can be read from the status.
        std::exit(r1 && !r2 && r3 && !r4 ? 0 : 10 + r1 * 8 + r2 * 4 + r3 * 2 + r4);
  };
  EXPECT_EXIT(cuerpo(), ::testing::ExitedWithCode(0), "");
  ::unsetenv("PINTRA_SIMULATE_DEVICE_LOSS");
}

TEST(SuperficieCruda, PrefiereAlfaPremultiplicadoYExigeFormatos) {
  guion::Instalado g;
  // The premultiplied mode is listed last, so picking it shows a preference rather than the first
  // entry being taken.
  g->adapters[0].caps.alpha_modes = {gpu::CompositeAlphaMode::Opaque, gpu::CompositeAlphaMode::PostMultiplied,
                                     gpu::CompositeAlphaMode::PreMultiplied};
  auto hal = Hal::new_inner(nullptr);
  gpu::SurfaceTarget raw{nullptr, 0, 9};
  auto s = hal->instance.create_surface(raw);
  ASSERT_TRUE(s);
  // The target is passed along with the surface so that the surface can be created again later.
  // The width of 0 is raised to 1.
  auto r = RawSurface::from_surface(*hal, *s, raw, 0, 30);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->configuracion().alpha_mode, gpu::CompositeAlphaMode::PreMultiplied);
  EXPECT_EQ(r->configuracion().width, 1u);
  // A lost swap chain that cannot be reconfigured is re-created from the kept handles.
  g->estados = {SurfaceStatus::Lost, SurfaceStatus::Good};
  // The refused configure forces the path through re-creation, which has only the raw target to
  // work from and no Ventana to ask.
  g->configuraciones = {std::string("no va")};
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(r->acquire());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pintra-hal: surface RECREADA tras Lost (reconfigure falló: [Surface] no va)\n");
  // Clearing the list affects the next surface, whose capabilities are read when it is wrapped.
  // With no format to choose, the call must return an error that names the adapter.
  g->adapters[0].caps.formats.clear();
  auto sin = RawSurface::from_surface(*hal, *hal->instance.create_surface(raw), raw, 10, 10);
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().display(),
            "create_surface failed: la superficie no expone formatos (adapter Vulkan/Cpu): el compositor no la soporta "
            "por Vulkan WSI");
}

using SuperficieMuerte = Superficie;
TEST_F(SuperficieMuerte, UsarTrasSoltarDetieneElPrograma) {
  // In this style the child starts the program again and repeats SetUp and the release, so the
  // process that dies does not depend on threads copied by a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // From here on the surface is unusable by contract: acquire() stops the program instead of
  // returning an error as it does for a lost device.
  s_->soltar_vk_surface();
  EXPECT_DEATH(s_->acquire(), "WindowSurface usada después de soltar su VkSurface");
}

}  // namespace
}  // namespace pintra_hal
