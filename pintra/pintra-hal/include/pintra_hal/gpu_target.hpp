#pragma once
// pintra_hal::GpuTarget — what a view's GPU painter draws with: the frame's device, queue,
// command encoder and target view. Borrowed for the duration of one painter call; the
// painter records into the encoder and must not keep the references.

#include "pintra_hal/gpu.hpp"

namespace pintra_hal {

struct GpuTarget {
  gpu::Device& device;
  gpu::Queue& queue;
  gpu::CommandEncoder& encoder;
  const gpu::TextureView& view;
};

}  // namespace pintra_hal
