// Uploads from the CPU: a rendered pixmap into a render view, and the 8-bit atlas texture.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "pintra_hal/gpu.hpp"

namespace pintra_hal::subida {

// Writes a width x height premultiplied ARGB32 pixmap (0xAARRGGBB per pixel, rows `stride`
// pixels apart) into the texture of an Rgba8Unorm view, whole, through the queue: it lands
// before the next submission's commands. Errors: size not the texture's, short source.
std::expected<void, std::string> render_to_view(const gpu::Queue& q, const gpu::TextureView& view,
                                                std::span<const std::uint32_t> argb, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t stride);

// A square single-channel texture with its bind group; a side of 0 becomes 1.
class AtlasTextura {
 public:
  struct Recursos {
    gpu::BindGroupLayout layout;  // binding 0 texture, binding 1 sampler
    gpu::Sampler sampler;
  };
  AtlasTextura(const gpu::Device& d, const Recursos& r, std::uint32_t side);
  // Uploads rectangle (x, y, w, h) of an image laid out like the atlas (rows `side` bytes apart)
  // into the same place; clipped at the edges; nothing when it starts on or past an edge or when
  // the source is shorter than the bytes it would copy.
  void subir(const gpu::Queue& q, std::span<const std::uint8_t> pixels, std::uint32_t x, std::uint32_t y,
             std::uint32_t w, std::uint32_t h);
  std::uint32_t side() const { return side_; }
  const gpu::Texture& texture() const { return texture_; }
  const gpu::BindGroup& bind_group() const { return bind_group_; }

 private:
  std::uint32_t side_;
  gpu::Texture texture_;
  gpu::TextureView view_;
  gpu::BindGroup bind_group_;
};

}  // namespace pintra_hal::subida
