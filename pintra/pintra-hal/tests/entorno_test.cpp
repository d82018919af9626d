// The environment words of the GPU layer and the small rules built on them.
#include "apoyo.hpp"
#include "pintra_hal/compositores.hpp"
#include "pintra_hal/entorno.hpp"
#include "pintra_hal/hal.hpp"
#include "pintra_hal/surface.hpp"

namespace pintra_hal {
namespace {

// Sets a variable for one scope (unset when `valor` is null) and restores it.

template <class F>
std::string stderr_de(F&& f) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one stderr capture at a time, so `f` must not start another.
  f();
  return ::testing::internal::GetCapturedStderr();
}

// Blanks are trimmed at both ends, including no-break and ideographic spaces. Bytes that are not
// UTF-8 give no value at all, which differs from the empty string left by an all-blank input.
TEST(Entorno, NormalizaBlancosUnicodeYMayusculas) {
  EXPECT_EQ(entorno::normalizar(" \t Vulkan\n"), "vulkan");
  EXPECT_EQ(entorno::normalizar("\u00a0\u3000GL\u2003"), "gl");
  EXPECT_EQ(entorno::normalizar("ÁBC"), "Ábc");  // ASCII only
  EXPECT_EQ(entorno::normalizar("   "), "");
  EXPECT_EQ(entorno::normalizar("\xff\xfe"), std::nullopt);
}

// A null `valor` means the variable is unset, an empty `set` means no override, and `mensaje` is
// the exact stderr text, so "" also checks that nothing is printed.
struct CasoBackend {
  const char* valor;
  std::optional<gpu::BackendSet> set;
  const char* mensaje;
};

TEST(Entorno, PalabrasDeBackend) {
  // An unset variable is silent, but one set to the empty string is reported as an unknown word.
  // The message quotes the normalised word: " Metal " appears as «metal».
  const CasoBackend casos[] = {
      {nullptr, std::nullopt, ""},
      {"gl", gpu::BackendSet::gl(), ""},
      {" OpenGL ", gpu::BackendSet::gl(), ""},
      {"gles", gpu::BackendSet::gl(), ""},
      {"egl", gpu::BackendSet::gl(), ""},
      {"  Vulkan ", gpu::BackendSet::vulkan(), ""},
      {"vk", gpu::BackendSet::vulkan(), ""},
      {"primary", gpu::BackendSet::primary(), ""},
      {"ALL", gpu::BackendSet::all(), ""},
      {"", std::nullopt, "pintra-hal: PINTRA_GPU_BACKEND=«» no reconocido; uso el default (PRIMARY)\n"},
      {" Metal ", std::nullopt, "pintra-hal: PINTRA_GPU_BACKEND=«metal» no reconocido; uso el default (PRIMARY)\n"},
  };
  for (auto& c : casos) {
    // Lives for one iteration, so each case starts from the caller's own environment.
    prueba::Var v("PINTRA_GPU_BACKEND", c.valor);
    std::optional<gpu::BackendSet> r;
    EXPECT_EQ(stderr_de([&] { r = backend_override(); }), c.mensaje) << (c.valor ? c.valor : "(unset)");
    EXPECT_EQ(r, c.set) << (c.valor ? c.valor : "(unset)");
  }
}

TEST(Entorno, PalabrasDePotencia) {
  using P = gpu::PowerPreference;
  struct C {
    const char* valor;
    P p;
    const char* mensaje;
  } casos[] = {
      {nullptr, P::HighPerformance, ""},
      {"", P::HighPerformance, ""},
      {"DISCRETA", P::HighPerformance, ""},
      {"ahorro", P::LowPower, ""},
      {" integrada", P::LowPower, ""},
      {"low", P::LowPower, ""},
      {"turbo", P::HighPerformance, "pintra-hal: PINTRA_GPU_POWER=«turbo» no reconocido; uso HighPerformance\n"},
  };
  for (auto& c : casos) {
    prueba::Var v("PINTRA_GPU_POWER", c.valor);
    P r{};
    EXPECT_EQ(stderr_de([&] { r = power_preference_override(); }), c.mensaje);
    EXPECT_EQ(r, c.p);
  }
}

TEST(Entorno, PistaDeMemoria) {
  using M = gpu::MemoryHints;
  using T = gpu::DeviceType;
  struct C {
    const char* valor;
    T tipo;
    M m;
    const char* mensaje;
  } casos[] = {
      {nullptr, T::Cpu, M::MemoryUsage, ""},
      {nullptr, T::DiscreteGpu, M::Performance, ""},
      {nullptr, T::IntegratedGpu, M::Performance, ""},
      {"", T::Cpu, M::MemoryUsage, ""},
      {"RAM", T::DiscreteGpu, M::MemoryUsage, ""},
      {"velocidad", T::Cpu, M::Performance, ""},
      {"mucho", T::Cpu, M::MemoryUsage, "pintra-hal: PINTRA_GPU_MEM=«mucho» no reconocido; autodetecto\n"},
  };
  for (auto& c : casos) {
    prueba::Var v("PINTRA_GPU_MEM", c.valor);
    M r{};
    EXPECT_EQ(stderr_de([&] { r = resolver_memory_hint_para(c.tipo); }), c.mensaje);
    EXPECT_EQ(r, c.m);
  }
}

TEST(Entorno, LimitesRedondeanLa2DAPotenciaDeDos) {
  gpu::Limits a;
  a.max_texture_dimension_1d = 12000;
  a.max_texture_dimension_2d = 12000;
  a.max_texture_dimension_3d = 3000;
  a.max_bind_groups = 32;
  auto l = limites_desde(a);
  // Only the 2D limit is rounded, down to the highest power of two that fits: 12000 gives 8192,
  // while the 1D and 3D limits pass through.
  EXPECT_EQ(l.max_texture_dimension_2d, 8192u);
  EXPECT_EQ(l.max_texture_dimension_1d, 12000u);
  EXPECT_EQ(l.max_texture_dimension_3d, 3000u);
  EXPECT_EQ(l.max_bind_groups, 4u);  // WebGPU default, not the adapter's
  EXPECT_EQ(l.max_non_sampler_bindings, 1'000'000u);
  a.max_texture_dimension_2d = 16384;
  // An exact power of two must not drop to the next one down, and zero must stay zero.
  EXPECT_EQ(limites_desde(a).max_texture_dimension_2d, 16384u);
  a.max_texture_dimension_2d = 0;
  EXPECT_EQ(limites_desde(a).max_texture_dimension_2d, 0u);
}

TEST(Entorno, ColorYModoDePresentacion) {
  using gpu::PresentMode;
  using gpu::TextureFormat;
  {
    prueba::Var v("PINTRA_COLOR", nullptr);
    std::vector<TextureFormat> ofrece{TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm};
    std::optional<TextureFormat> f;
    EXPECT_EQ(stderr_de([&] { f = formato_de_swapchain(ofrece, "ventana"); }), "");
    EXPECT_EQ(f, TextureFormat::Bgra8Unorm);  // the plain one, though sRGB comes first
  }
  {
    prueba::Var v("PINTRA_COLOR", "hdr");
    std::vector<TextureFormat> ofrece{TextureFormat::Bgra8Unorm, TextureFormat::Rgb10a2Unorm};
    std::optional<TextureFormat> f;
    // "hdr" selects the float16 tier. As that format is not offered, the 10-bit one is taken even
    // though an 8-bit format comes first in the list, and the message names both what was wanted
    // and what was offered.
    EXPECT_EQ(stderr_de([&] { f = formato_de_swapchain(ofrece, "ventana"); }),
              "pintra-hal[ventana]: PINTRA_COLOR=float16 DEGRADADO a Rgb10a2Unorm: la surface no ofrece ninguno de "
              "[Rgba16Float]; ofrece [Bgra8Unorm, Rgb10a2Unorm]\n");
    EXPECT_EQ(f, TextureFormat::Rgb10a2Unorm);
  }
  {
    prueba::Var v("PINTRA_COLOR", "10");
    std::vector<TextureFormat> ofrece{TextureFormat::Rgb10a2Unorm};
    // A granted tier above the default is reported too, with the caller's name in brackets; the
    // default tier in the first block prints nothing when met.
    EXPECT_EQ(stderr_de([&] { formato_de_swapchain(ofrece, "layer"); }),
              "pintra-hal[layer]: PINTRA_COLOR=rgb10 concedido: Rgb10a2Unorm\n");
  }
  {
    prueba::Var v("PINTRA_COLOR", "rainbow");
    std::vector<TextureFormat> ofrece{TextureFormat::Rgba16Float};
    std::optional<TextureFormat> f;
    auto salida = stderr_de([&] { f = formato_de_swapchain(ofrece, "ventana"); });
    EXPECT_EQ(f, TextureFormat::Rgba16Float);  // none of the tier: the first offered
    // The unknown-word warning appears twice for one call, and the exact comparison depends on
    // that count.
    EXPECT_EQ(salida,
              "pintra-hal: PINTRA_COLOR=«rainbow» no reconocido; uso srgb8\n"
              "pintra-hal: PINTRA_COLOR=«rainbow» no reconocido; uso srgb8\n"
              "pintra-hal[ventana]: PINTRA_COLOR=srgb8 DEGRADADO a Rgba16Float: la surface no ofrece ninguno de "
              "[Bgra8Unorm, Rgba8Unorm]; ofrece [Rgba16Float]\n");
  }
  // With no format to name, the report says only that the surface offers none.
  EXPECT_EQ(informe_formato(Tier::Srgb8, std::nullopt, {}), "PINTRA_COLOR=srgb8: la surface no ofrece ningún formato");
  std::vector<PresentMode> fifo_mail{PresentMode::Fifo, PresentMode::Mailbox}, fifo{PresentMode::Fifo};
  {
    prueba::Var v("PINTRA_PRESENT_MODE", " Immediate ");
    // Immediate is in neither list, so the choice falls to Mailbox where offered and otherwise to
    // Fifo.
    EXPECT_EQ(choose_present_mode(fifo_mail), PresentMode::Mailbox);
    EXPECT_EQ(choose_present_mode(fifo), PresentMode::Fifo);
  }
  {
    prueba::Var v("PINTRA_PRESENT_MODE", "vsync");
    // Asking for vsync gives Fifo even though Mailbox, the choice when the variable is unset, is
    // available.
    EXPECT_EQ(choose_present_mode(fifo_mail), PresentMode::Fifo);
  }
  {
    prueba::Var v("PINTRA_PRESENT_MODE", nullptr);
    EXPECT_EQ(choose_present_mode(fifo_mail), PresentMode::Mailbox);
  }
}

TEST(Entorno, PeriodoDePerdidaSimulada) {
  using simulate_device_loss_trip::parsear;
  // A period must be a positive whole number; blanks around it and one leading plus are accepted.
  // Zero, a minus sign, trailing letters and a lone plus give no value.
  EXPECT_EQ(parsear("3"), 3u);
  EXPECT_EQ(parsear(" +7 "), 7u);
  EXPECT_EQ(parsear("0"), std::nullopt);
  EXPECT_EQ(parsear("+"), std::nullopt);
  EXPECT_EQ(parsear("-3"), std::nullopt);
  EXPECT_EQ(parsear("3x"), std::nullopt);
  EXPECT_EQ(parsear(""), std::nullopt);
  // One above the largest 64-bit unsigned value is rejected instead of wrapping to 0; the largest
  // itself, on the next line, is accepted.
  EXPECT_EQ(parsear("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parsear("18446744073709551615"), 18446744073709551615ull);
}

TEST(Entorno, OverlayRectanguloAEsquinas) {
  auto e = esquinas_ndc({0, 0, 640, 480}, 640, 480);
  EXPECT_EQ(e, (std::array<float, 4>{-1, 1, 1, -1}));
  // A surface of zero size must not divide by zero: the corners come out as they would for a 1 by
  // 1 surface.
  auto cero = esquinas_ndc({0, 0, 1, 1}, 0, 0);
  EXPECT_EQ(cero, (std::array<float, 4>{-1, 1, 1, -1}));
  // x runs from 160 to 480 of 640, or 0.25 to 0.75, which maps to -0.5 and 0.5; y is flipped, so
  // the top edge is the positive one.
  auto q = esquinas_ndc({160, 120, 320, 240}, 640, 480);
  EXPECT_EQ(q, (std::array<float, 4>{-0.5f, 0.5f, 0.5f, -0.5f}));
}

TEST(Entorno, ReglaDelScissor) {
  EXPECT_EQ(regla_scissor(100, 50, {10, 5, 20, 10}), (ScissorRect{10, 5, 20, 10}));
  // Cutting moves the origin and shrinks the size together: x from -10 to 10 leaves 10 pixels
  // starting at 0, not 20.
  EXPECT_EQ(regla_scissor(100, 50, {-10, -5, 20, 10}), (ScissorRect{0, 0, 10, 5}));
  EXPECT_EQ(regla_scissor(100, 50, {90, 45, 20, 10}), (ScissorRect{90, 45, 10, 5}));
  // A rectangle starting exactly at the right edge covers no pixel. Empty results are nullopt,
  // never a scissor of zero size, so callers can skip the draw.
  EXPECT_EQ(regla_scissor(100, 50, {100, 0, 5, 5}), std::nullopt);
  EXPECT_EQ(regla_scissor(100, 50, {10, 10, 0, 5}), std::nullopt);
  EXPECT_EQ(regla_scissor(0, 50, {0, 0, 5, 5}), std::nullopt);
  EXPECT_EQ(regla_scissor(100, 50, {-30, 0, 10, 5}), std::nullopt);
  // The radius is three sigmas rounded up, with a ceiling of 32: 0.3 gives 1, 60 gives 32 and 7.5
  // gives 8.
  EXPECT_EQ(radio_blur(0.1f), 1.0f);
  EXPECT_EQ(radio_blur(20.0f), 32.0f);
  EXPECT_EQ(radio_blur(2.5f), 8.0f);
}

}  // namespace
}  // namespace pintra_hal
