/*
 * Draws one texture view into another through a pipeline and sampler built once in the
 * constructor, so each blit only creates a bind group and records a pass into the caller's
 * encoder.
 */
#include "pintra_hal/blit.hpp"

#include "sombreadores.hpp"

namespace pintra_hal {

Blitter::Blitter(const gpu::Device& d, gpu::TextureFormat destino) {
  using namespace gpu;
  bgl_ = d.create_bind_group_layout({"pintra-blit-bgl",
                                     {{0, ShaderStage::Fragment, BindingType::FloatTexture},
                                      {1, ShaderStage::Fragment, BindingType::FilteringSampler}}});
  auto pl = d.create_pipeline_layout({"pintra-blit-pl", {bgl_}});
  auto m = d.create_shader_module(sombreadores::blit("pintra-blit-shader"));
  // The pipeline is tied to destino, so views later passed as the blit target must have this
  // format.
  pipeline_ = d.create_render_pipeline({"pintra-blit-pipe", pl, m, "vs", m, "fs", {{destino, std::nullopt, 0xF}}});
  sampler_ = d.create_sampler({.label = "pintra-blit-sampler"});
}

void Blitter::blit(const gpu::Device& d, gpu::CommandEncoder& enc, const gpu::TextureView& origen,
                   const gpu::TextureView& destino) const {
  using namespace gpu;
  // Slots 0 and 1 must match bgl_.
  BindGroupEntry t{.binding = 0, .view = origen}, s{.binding = 1, .sampler = sampler_};
  auto bg = d.create_bind_group({"pintra-blit-bg", bgl_, {t, s}});
  auto pase = enc.begin_render_pass({"pintra-blit-pass", {{destino, LoadOp::Load, {}, true}}});
  pase.set_pipeline(pipeline_);
  pase.set_bind_group(0, bg);
  // No vertex buffer is bound, so the vertex stage must derive three positions itself.
  pase.draw(3);
}

}  // namespace pintra_hal
