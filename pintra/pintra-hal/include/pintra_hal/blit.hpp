// A full-target copy of one texture view onto another (of any renderable format), drawn with
// a full-target triangle that samples the nearest texel.
#pragma once

#include "pintra_hal/gpu.hpp"

namespace pintra_hal {

class Blitter {
 public:
  Blitter() = default;
  Blitter(const gpu::Device& d, gpu::TextureFormat destino);
  // Records one render pass that replaces `destino` with `origen`.
  void blit(const gpu::Device& d, gpu::CommandEncoder& enc, const gpu::TextureView& origen,
            const gpu::TextureView& destino) const;

 private:
  gpu::RenderPipeline pipeline_;
  gpu::BindGroupLayout bgl_;
  gpu::Sampler sampler_;
};

}  // namespace pintra_hal
