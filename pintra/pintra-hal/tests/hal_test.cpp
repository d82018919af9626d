// Bring-up: adapter choice under the backend override with the fallback to every backend,
// device refusal, the handlers, and the per-device loss flag.
#include <cstdlib>

#include "apoyo.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_hal/hal.hpp"

namespace pintra_hal {
namespace {

using gpu::Backend;
namespace guion = gpu::guion;


// Only info is filled in; every other field of the script entry keeps its default.
guion::AdapterGuion adapter_de(Backend b, gpu::DeviceType t, const char* nombre) {
  guion::AdapterGuion a;
  a.info = {nombre, b, t, "guion"};
  return a;
}

// The script offers nothing but a GL adapter, so the llvmpipe result can only come from the wider
// search. The kept instance must be the one over all backends, since the adapter was found through
// it.
TEST(Hal, SinOverrideCaeAGlCuandoElPrimarioNoTieneAdapter) {
  guion::Instalado g;
  g->adapters = {adapter_de(Backend::Gl, gpu::DeviceType::Cpu, "llvmpipe")};
  prueba::Var v("PINTRA_GPU_BACKEND", nullptr);
  auto h = Hal::new_inner(nullptr);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->adapter.info().name, "llvmpipe");
  EXPECT_EQ(h->instance.backends(), gpu::BackendSet::all());
  auto ll = g->llamadas_copia();
  EXPECT_EQ(ll.front(), "request_device pintra-hal-device MemoryUsage");  // a CPU adapter saves memory
}

TEST(Hal, ConOverrideNoSeEnsanchaLaEleccion) {
  guion::Instalado g;
  g->adapters = {adapter_de(Backend::Gl, gpu::DeviceType::Cpu, "llvmpipe")};
  // The leading space and the capital are part of the case. Were the value not recognised and
  // treated as unset, the search would widen, find llvmpipe and the bring-up would succeed.
  prueba::Var v("PINTRA_GPU_BACKEND", " Vulkan");
  auto h = Hal::new_inner(nullptr);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), HalError::no_adapter());
  EXPECT_EQ(h.error().display(), "no GPU adapter available");
  EXPECT_EQ(h.error().debug(), "NoAdapter");
}

TEST(Hal, PrefiereLaDiscretaSalvoEnAhorro) {
  guion::Instalado g;
  // Both adapters share a backend, so only the device type and the power setting can decide. The
  // integrated one comes first, so taking the first entry would fail the discrete case below.
  g->adapters = {adapter_de(Backend::Vulkan, gpu::DeviceType::IntegratedGpu, "integrada"),
                 adapter_de(Backend::Vulkan, gpu::DeviceType::DiscreteGpu, "discreta")};
  prueba::Var v("PINTRA_GPU_BACKEND", nullptr);
  {
    prueba::Var p("PINTRA_GPU_POWER", nullptr);
    EXPECT_EQ(Hal::new_inner(nullptr)->adapter.info().name, "discreta");
  }
  {
    prueba::Var p("PINTRA_GPU_POWER", "ahorro");
    EXPECT_EQ(Hal::new_inner(nullptr)->adapter.info().name, "integrada");
  }
}

TEST(Hal, DeviceRechazadoDaRequestDevice) {
  guion::Instalado g;
  // The quotes inside the reason matter: display() passes them through as they are, while debug()
  // wraps the text in quotes and escapes the inner ones.
  g->adapters[0].rechazo = "sin memoria \"de video\"";
  auto h = Hal::new_inner(nullptr);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().display(), "request_device failed: sin memoria \"de video\"");
  EXPECT_EQ(h.error().debug(), "RequestDevice(\"sin memoria \\\"de video\\\"\")");
  EXPECT_EQ(HalError::create_surface("x").display(), "create_surface failed: x");
}

TEST(Hal, ErrorNoCapturadoSeEscribeYSigue) {
  guion::Instalado g;
  auto h = Hal::new_inner(nullptr);
  ASSERT_TRUE(h);
  ::testing::internal::CaptureStderr();
  // Width 0 makes the descriptor invalid. No error scope is open, so the message goes to the
  // handler installed at bring-up, which writes it to stderr and lets the program go on.
  h->device.create_texture({"pintra-mala", {0, 4, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm, gpu::TextureUsage::CopyDst});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "pintra-hal: error gpu no capturado (no fatal, ignorado): [Texture \"pintra-mala\"] tamaño 0\n");
}

TEST(Hal, PerdidaPorDispositivoYDestroyedNoCuenta) {
  guion::Instalado g;
  // Two devices come from one script, so a loss flag shared between them would show up in the
  // checks below.
  auto a = Hal::new_inner(nullptr);
  auto b = Hal::new_inner(nullptr);
  ASSERT_TRUE(a && b);
  ::testing::internal::CaptureStderr();
  b->device.destroy();  // a deliberate release is not a loss
  EXPECT_FALSE(b->perdido->load());
  g->perdida = "reinicio del driver";
  // Setting perdida reports nothing by itself; the submit, even of an empty command buffer, is
  // where the device notices the loss and runs its callback.
  a->queue.submit(a->device.create_command_encoder("x").finish());
  auto err = ::testing::internal::GetCapturedStderr();
  // Both endings are logged, in the order they happened, although only the Unknown one raises the
  // perdido flag.
  EXPECT_EQ(err,
            "pintra-hal: DEVICE PERDIDO (Destroyed): device destruido\n"
            "pintra-hal: DEVICE PERDIDO (Unknown): reinicio del driver\n");
  EXPECT_TRUE(a->perdido->load());
  // A rebuilt device starts clean: one loss never makes the next device look lost.
  auto c = Hal::new_inner(nullptr);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->perdido->load());
  EXPECT_TRUE(a->device.perdido());
}

TEST(Hal, FallbackRealConVulkanOculto) {
  // No script: the real drivers. With the Vulkan loader pointed at no driver the primary set
  // is empty; unset, the bring-up widens to GL; forced Vulkan fails.
  prueba::Var icd("VK_ICD_FILENAMES", "/nonexistent/pintra_icd.json");
  // The Vulkan loader knows this setting under two names, and which one it honours depends on its
  // version, so both are pointed at the missing file.
  prueba::Var icd2("VK_DRIVER_FILES", "/nonexistent/pintra_icd.json");
  {
    prueba::Var v("PINTRA_GPU_BACKEND", nullptr);
    auto h = Hal::new_inner(nullptr);
    ASSERT_TRUE(h) << h.error().display();
    EXPECT_EQ(h->adapter.info().backend, Backend::Gl);
  }
  {
    prueba::Var v("PINTRA_GPU_BACKEND", "vulkan");
    auto h = Hal::new_inner(nullptr);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().display(), "no GPU adapter available");
  }
}

TEST(Hal, SinOverrideEligeVulkanReal) {
  prueba::Var v("PINTRA_GPU_BACKEND", nullptr);
  auto h = Hal::new_inner(nullptr);
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->adapter.info().backend, Backend::Vulkan);
  // This needs a machine where the Vulkan adapter chosen is the software one; a hardware GPU would
  // report another device type.
  EXPECT_EQ(h->adapter.info().device_type, gpu::DeviceType::Cpu);  // lavapipe
}

}  // namespace
}  // namespace pintra_hal
