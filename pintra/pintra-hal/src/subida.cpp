/*
 * Uploads CPU pixels to GPU textures. Whole ARGB frames are converted to RGBA and must match the
 * target view exactly, with a mismatch reported as an error. The atlas instead takes partial
 * updates, clips them to its square and ignores those it cannot satisfy. Both paths first build a
 * tightly packed buffer, so the source's stride never reaches write_texture.
 */
#include "pintra_hal/subida.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace pintra_hal::subida {

std::expected<void, std::string> render_to_view(const gpu::Queue& q, const gpu::TextureView& view,
                                                std::span<const std::uint32_t> argb, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t stride) {
  auto t = view.texture();
  if (t.width() != width || t.height() != height)
    return std::unexpected(fmt::format("pixmap {}x{} para una vista {}x{}", width, height, t.width(), t.height()));
  if (t.format() != gpu::TextureFormat::Rgba8Unorm)
    return std::unexpected(fmt::format("la vista es {}, no Rgba8Unorm", gpu::nombre(t.format())));
  // The last row needs no padding: width 3, height 2 and stride 5 require 5 + 3 = 8 words.
  if (stride < width || (height > 0 && argb.size() < std::size_t(stride) * (height - 1) + width))
    return std::unexpected(std::string("el pixmap es más corto que su tamaño"));
  // ARGB32 words to RGBA bytes, row by row.
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* src = argb.data() + std::size_t(y) * stride;
    auto* dst = rgba.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      auto p = src[x];
      // Shifts work on the word's value, not its memory order: 0x80402010 becomes the bytes 40 20
      // 10 80.
      dst[4 * x + 0] = static_cast<std::uint8_t>(p >> 16);
      dst[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      dst[4 * x + 2] = static_cast<std::uint8_t>(p);
      dst[4 * x + 3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  q.write_texture({t, 0, {}}, std::as_bytes(std::span(rgba)), {0, width * 4, height}, {width, height, 1});
  return {};
}

// A side of 0 is raised to 1, so the texture is never empty.
AtlasTextura::AtlasTextura(const gpu::Device& d, const Recursos& r, std::uint32_t side) : side_(std::max(side, 1u)) {
  texture_ = d.create_texture({"pintra-atlas", {side_, side_, 1}, 1, 1, gpu::TextureFormat::R8Unorm,
                               gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  view_ = texture_.create_view();
  gpu::BindGroupEntry e0{.binding = 0, .view = view_}, e1{.binding = 1, .sampler = r.sampler};
  bind_group_ = d.create_bind_group({"pintra-atlas-bg", r.layout, {e0, e1}});
}

// `pixels` is the whole atlas with rows of side_ bytes, not just the changed rectangle; x and y
// locate the rectangle in both source and texture.
void AtlasTextura::subir(const gpu::Queue& q, std::span<const std::uint8_t> pixels, std::uint32_t x, std::uint32_t y,
                         std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0 || x >= side_ || y >= side_) return;
  // The check above keeps these subtractions from wrapping. With side 8, x 6 and w 4, two columns
  // remain.
  auto filas = std::min(h, side_ - y), cols = std::min(w, side_ - x);
  if (pixels.size() < std::size_t(x) + std::size_t(side_) * (y + filas - 1) + cols) return;
  std::vector<std::uint8_t> empaquetado(std::size_t(cols) * filas);
  for (std::uint32_t f = 0; f < filas; ++f)
    std::copy_n(pixels.data() + x + std::size_t(side_) * (y + f), cols, empaquetado.data() + std::size_t(f) * cols);
  q.write_texture({texture_, 0, {x, y, 0}}, std::as_bytes(std::span(empaquetado)), {0, cols, filas}, {cols, filas, 1});
}

}  // namespace pintra_hal::subida
