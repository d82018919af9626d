#pragma once
// pintra_hal::GpuTarget — what a view's GPU painter draws with: the frame's device, queue,
// command encoder and target view. Borrowed for the duration of one painter call; the
// painter records into the encoder and must not keep the references.
//
// Declarations only: code that hands the target on (the view tree, over layers) needs
// nothing of the GPU layer; a painter that records into it includes pintra_hal/gpu.hpp and
// links pintra_hal.

namespace pintra_hal {

namespace gpu {
class Device;
class Queue;
class CommandEncoder;
class TextureView;
}  // namespace gpu

struct GpuTarget {
  gpu::Device& device;
  gpu::Queue& queue;
  gpu::CommandEncoder& encoder;
  const gpu::TextureView& view;
};

}  // namespace pintra_hal
