// Validation of create and record calls, routed to error scopes or the uncaptured handler.
#include "pintra_hal/guion.hpp"
#include "pintra_hal/hal.hpp"

namespace pintra_hal {
namespace {

using namespace gpu;

// Errors take one of two ways: to the innermost open scope whose filter matches, or to the
// uncaptured handler, which stores them in sueltos_. The tests check the text and also which way
// it went.
class Validacion : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = Hal::new_inner(nullptr);
    ASSERT_TRUE(h);
    hal_ = std::move(*h);
    hal_.device.on_uncaptured_error([this](const Error& e) { sueltos_.push_back(e.mensaje); });
  }
  // The error a call produces inside a validation scope, or "" when it passes.
  template <class F>
  std::string error_de(F&& f) {
    // The scope wraps exactly one call of f. f must close any scope it opens, or the pop below
    // would take the wrong one.
    hal_.device.push_error_scope(ErrorFilter::Validation);
    f();
    auto e = hal_.device.pop_error_scope();
    return e ? e->mensaje : "";
  }
  // All these textures share the label pintra-t, which the expected messages quote; only size,
  // usage and format vary.
  Texture tex(std::uint32_t w, std::uint32_t h, std::uint32_t uso, TextureFormat f = TextureFormat::Rgba8Unorm) {
    return hal_.device.create_texture({"pintra-t", {w, h, 1}, 1, 1, f, uso});
  }
  guion::Instalado g_;
  Hal hal_;
  std::vector<std::string> sueltos_;
};

TEST_F(Validacion, CreacionDeTexturas) {
  // After the valid first case, each descriptor breaks a single rule, so the message cannot depend
  // on the order of the checks. 8193, for instance, is one over the limit of 8192.
  struct C {
    TextureDescriptor d;
    const char* error;
  } casos[] = {
      {{"a", {16, 16, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst}, ""},
      {{"b", {0, 16, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst}, "[Texture \"b\"] tamaño 0"},
      {{"c", {8193, 16, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst},
       "[Texture \"c\"] tamaño 8193x16 excede max_texture_dimension_2d 8192"},
      {{"d", {16, 16, 1}, 2, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst},
       "[Texture \"d\"] solo un nivel de mip y una muestra"},
      {{"e", {16, 16, 1}, 1, 1, TextureFormat::Rgba8Unorm, 0}, "[Texture \"e\"] uso vacío o desconocido"},
      {{"f", {16, 16, 1}, 1, 1, TextureFormat::Bgra8Unorm, TextureUsage::StorageBinding},
       "[Texture \"f\"] el formato Bgra8Unorm no admite StorageBinding"},
  };
  for (auto& c : casos) EXPECT_EQ(error_de([&] { hal_.device.create_texture(c.d); }), c.error);
  // An error caught by a scope must not be reported a second time through the handler.
  EXPECT_TRUE(sueltos_.empty());
}

TEST_F(Validacion, ScopesAnidadosYFiltros) {
  // The validation scope is the outer one, so an error it should catch has to travel through the
  // inner scope, whose filter does not match.
  hal_.device.push_error_scope(ErrorFilter::Validation);
  hal_.device.push_error_scope(ErrorFilter::OutOfMemory);
  tex(0, 1, TextureUsage::CopyDst);  // a validation error passes the OOM scope by
  tex(1, 0, TextureUsage::CopyDst);  // the second error of a scope is dropped
  // Pops run from the inside out: the first closes the out-of-memory scope, which caught nothing,
  // and the second returns the validation error.
  EXPECT_EQ(hal_.device.pop_error_scope(), std::nullopt);
  auto e = hal_.device.pop_error_scope();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mensaje, "[Texture \"pintra-t\"] tamaño 0");
  EXPECT_TRUE(sueltos_.empty());
  // Both scopes are closed by now, so this error goes straight to the handler and stands first in
  // sueltos_, before the complaint about the pop.
  tex(0, 0, TextureUsage::CopyDst);
  EXPECT_EQ(hal_.device.pop_error_scope(), std::nullopt);  // nothing open: reported uncaptured
  EXPECT_EQ(sueltos_, (std::vector<std::string>{"[Texture \"pintra-t\"] tamaño 0", "pop_error_scope sin scope abierto"}));
}

TEST_F(Validacion, BindGroupsContraElLayout) {
  auto bgl = hal_.device.create_bind_group_layout({"pintra-bgl",
                                                   {{0, ShaderStage::Fragment, BindingType::FloatTexture},
                                                    {1, ShaderStage::Fragment, BindingType::FilteringSampler},
                                                    {2, ShaderStage::Vertex, BindingType::UniformBuffer}}});
  auto s = hal_.device.create_sampler({.label = "pintra-s"});
  auto ubo = hal_.device.create_buffer({"pintra-u", 16, BufferUsage::Uniform | BufferUsage::CopyDst});
  // Same size as the valid buffer but without Uniform, so usage is the only thing that can be
  // refused. The view t_mal plays the same part for textures.
  auto sin_uniform = hal_.device.create_buffer({"pintra-nu", 16, BufferUsage::CopyDst});
  auto t_ok = tex(4, 4, TextureUsage::TextureBinding).create_view();
  auto t_mal = tex(4, 4, TextureUsage::CopyDst).create_view();
  // Builds the full group of three entries and returns its error, so each call below changes one
  // argument against the valid combination.
  auto grupo = [&](TextureView v, Buffer b, std::uint64_t off = 0) {
    BindGroupEntry e0{.binding = 0, .view = v}, e1{.binding = 1, .sampler = s}, e2{.binding = 2, .buffer = b, .offset = off};
    return error_de([&] { hal_.device.create_bind_group({"pintra-bg", bgl, {e0, e1, e2}}); });
  };
  EXPECT_EQ(grupo(t_ok, ubo), "");
  EXPECT_EQ(grupo(t_mal, ubo), "[BindGroup \"pintra-bg\"] binding 0: la textura \"pintra-t\" no tiene uso TextureBinding");
  EXPECT_EQ(grupo(t_ok, sin_uniform), "[BindGroup \"pintra-bg\"] binding 2: el buffer \"pintra-nu\" no tiene uso Uniform");
  // The offset lies past the end of the 16-byte buffer. The entry gives no size, which is why the
  // message shows the range as 256+0.
  EXPECT_EQ(grupo(t_ok, ubo, 256), "[BindGroup \"pintra-bg\"] binding 2: rango 256+0 fuera del buffer de 16");
  // The number of entries is compared with the layout, so leaving bindings out is an error and not
  // a partial group.
  EXPECT_EQ(error_de([&] { hal_.device.create_bind_group({"pintra-bg", bgl, {}}); }),
            "[BindGroup \"pintra-bg\"] 0 entradas para un layout de 3");
  EXPECT_EQ(error_de([&] {
              hal_.device.create_bind_group_layout({"pintra-bgl2",
                                                    {{0, ShaderStage::Fragment, BindingType::FloatTexture},
                                                     {0, ShaderStage::Fragment, BindingType::FilteringSampler}}});
            }),
            "[BindGroupLayout \"pintra-bgl2\"] binding 0 repetido");
}

TEST_F(Validacion, EscriturasDeLaCola) {
  auto ubo = hal_.device.create_buffer({"pintra-u", 16, BufferUsage::Uniform | BufferUsage::CopyDst});
  auto ro = hal_.device.create_buffer({"pintra-ro", 16, BufferUsage::Uniform});
  std::array<std::byte, 16> datos{};
  EXPECT_EQ(error_de([&] { hal_.queue.write_buffer(ubo, 0, datos); }), "");
  // The data alone would fit; it is the offset that makes it end at byte 20 of 16.
  EXPECT_EQ(error_de([&] { hal_.queue.write_buffer(ubo, 4, datos); }),
            "[Queue \"write_buffer\"] 4+16 excede el buffer \"pintra-u\" de 16");
  EXPECT_EQ(error_de([&] { hal_.queue.write_buffer(ro, 0, datos); }),
            "[Queue \"write_buffer\"] el buffer \"pintra-ro\" no tiene uso CopyDst");
  auto t = tex(4, 4, TextureUsage::CopyDst);
  // Exactly one 4x4 image at four bytes per pixel: four rows of 16 bytes, 64 in all.
  std::vector<std::byte> px(64);
  EXPECT_EQ(error_de([&] { hal_.queue.write_texture({t, 0, {}}, px, {0, 16, 4}, {4, 4, 1}); }), "");
  // The data is sufficient, but columns 2 to 5 do not fit in a texture four wide.
  EXPECT_EQ(error_de([&] { hal_.queue.write_texture({t, 0, {2, 0, 0}}, px, {0, 16, 4}, {4, 4, 1}); }),
            "[Queue \"write_texture\"] región (2, 0) 4x4 fuera de la textura 4x4");
  // The last row starts at byte 48 and needs 16 more, so 60 bytes fall four short.
  EXPECT_EQ(error_de([&] { hal_.queue.write_texture({t, 0, {}}, std::span(px).first(60), {0, 16, 4}, {4, 4, 1}); }),
            "[Queue \"write_texture\"] los datos no alcanzan para la región");
}

TEST_F(Validacion, GrabacionDePases) {
  auto bgl = hal_.device.create_bind_group_layout({"pintra-bgl", {{0, ShaderStage::Fragment, BindingType::FloatTexture}}});
  auto pl = hal_.device.create_pipeline_layout({"pintra-pl", {bgl}});
  // The shader bodies are placeholders, which the scripted backend accepts; the checks below use
  // only the names and stages of the entry points.
  auto m = hal_.device.create_shader_module({"pintra-m", {{"vs", Stage::Vertex, "x", {}}, {"fs", Stage::Fragment, "y", {}}}});
  // The name exists in the module but belongs to the fragment stage, a different error from the
  // missing "main" that follows.
  EXPECT_EQ(error_de([&] { hal_.device.create_render_pipeline({"pintra-p", pl, m, "fs", m, "fs", {{}}}); }),
            "[RenderPipeline \"pintra-p\"] el punto de entrada \"fs\" es de otra etapa");
  EXPECT_EQ(error_de([&] { hal_.device.create_render_pipeline({"pintra-p", pl, m, "main", m, "fs", {{}}}); }),
            "[RenderPipeline \"pintra-p\"] no existe el punto de entrada \"main\"");
  auto p = hal_.device.create_render_pipeline({"pintra-p", pl, m, "vs", m, "fs", {{TextureFormat::Rgba8Unorm, {}, 0xF}}});
  // Three views differ in one respect each: destino can be drawn to, bgra has another format, and
  // fuente lacks the attachment usage.
  auto destino = tex(8, 8, TextureUsage::RenderAttachment).create_view();
  auto bgra = tex(8, 8, TextureUsage::RenderAttachment, TextureFormat::Bgra8Unorm).create_view();
  auto fuente = tex(8, 8, TextureUsage::TextureBinding).create_view();
  auto grupo = hal_.device.create_bind_group({"pintra-bg", bgl, {{.binding = 0, .view = fuente}}});
  // Records one pass, submits it and returns the first error. The inner block ends the pass by
  // destroying rp before finish(), and the submit stays inside the scope because recording errors
  // may come out there.
  auto graba = [&](const TextureView& v, auto&& cuerpo) {
    return error_de([&] {
      auto enc = hal_.device.create_command_encoder("pintra-enc");
      {
        auto rp = enc.begin_render_pass({"pintra-pase", {{v, LoadOp::Load, {}, true}}});
        cuerpo(rp);
      }
      hal_.queue.submit(enc.finish());
    });
  };
  EXPECT_EQ(graba(destino, [&](RenderPass& rp) {
              rp.set_pipeline(p);
              rp.set_bind_group(0, grupo);
              // The scissor reaches exactly the edge, 2 + 6 = 8, which is still allowed.
              rp.set_scissor_rect(2, 2, 6, 6);
              rp.draw(3);
            }),
            "");
  EXPECT_EQ(graba(destino, [&](RenderPass& rp) { rp.draw(3); }), "[CommandEncoder \"pintra-enc\"] draw sin pipeline");
  // The pipeline's layout has one group, so setting the pipeline alone is not enough to draw.
  EXPECT_EQ(graba(destino, [&](RenderPass& rp) {
              rp.set_pipeline(p);
              rp.draw(3);
            }),
            "[CommandEncoder \"pintra-enc\"] draw sin bind group 0");
  // One pixel too wide: 4 + 5 = 9 on an attachment of 8.
  EXPECT_EQ(graba(destino, [&](RenderPass& rp) { rp.set_scissor_rect(4, 4, 5, 1); }),
            "[CommandEncoder \"pintra-enc\"] scissor (4, 4, 5, 1) fuera del adjunto 8x8");
  // The mismatch is found when the pipeline is set, with no draw needed.
  EXPECT_EQ(graba(bgra, [&](RenderPass& rp) { rp.set_pipeline(p); }),
            "[CommandEncoder \"pintra-enc\"] pipeline \"pintra-p\" escribe Rgba8Unorm pero el adjunto 0 es Bgra8Unorm");
  // The body is empty, so the error must come from opening the pass itself.
  EXPECT_EQ(graba(fuente, [&](RenderPass&) {}),
            "[CommandEncoder \"pintra-enc\"] pase \"pintra-pase\": la textura \"pintra-t\" no tiene uso RenderAttachment");
  // An invalid buffer is refused at the submit too, and nothing of it reaches the backend.
  auto ll = g_->llamadas_copia();
  // Of the three recordings that call draw, only the valid first one may show up in the log.
  EXPECT_EQ(std::count_if(ll.begin(), ll.end(), [](auto& l) { return l.starts_with("draw "); }), 1);
}

TEST_F(Validacion, DispositivoPerdidoCallaTodo) {
  hal_.device.destroy();
  // Zero size and no usage would each be an error on a live device; after destroy() neither the
  // scope nor the handler hears of them.
  EXPECT_EQ(error_de([&] { tex(0, 0, 0); }), "");
  EXPECT_TRUE(sueltos_.empty());
  EXPECT_TRUE(hal_.device.perdido());
}

}  // namespace
}  // namespace pintra_hal
