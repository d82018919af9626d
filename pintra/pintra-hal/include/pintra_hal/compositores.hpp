// The three full-target compositing passes run on a frame's render view before present:
// separable Gaussian blur of a rectangle, colour-matrix filter of a rectangle, and compositing
// of another texture into a rectangle. Passes are recorded into the caller's encoder; nothing is
// submitted here. Main thread only; one compositor per device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pintra_hal/gpu.hpp"

namespace pintra_hal {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;  // pixels of the target
};
struct ScissorRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};
// The rectangle clipped to a W x H target; empty when nothing remains.
std::optional<ScissorRect> regla_scissor(std::uint32_t W, std::uint32_t H, const Rect& r);

// GPU uniform layouts (std140; little-endian 32-bit floats).
struct BlurParams {
  float direction[2];
  float pixel_size[2];
  float sigma;
  float radius;
  float _pad[2];
};
static_assert(sizeof(BlurParams) == 32);
struct OverlayUniforms {
  float dst[4];  // x0, y0 (top-left), x1, y1 (bottom-right), normalised device coordinates
};
static_assert(sizeof(OverlayUniforms) == 16);
struct ColorParams {
  float r[4], g[4], b[4], a[4];
  float bias[4];
};
static_assert(sizeof(ColorParams) == 80);

// Four rows of five (red, green, blue, alpha out; coefficients for r, g, b, a in, then offset).
using ColorMatrix = std::array<float, 20>;
ColorParams color_params_de(const ColorMatrix& m);
// min(ceil(3 sigma), 32).
float radio_blur(float sigma);

struct BlurScratch {
  gpu::Texture texture;
  gpu::TextureView view;
};

class BlurCompositor {
 public:
  explicit BlurCompositor(const gpu::Device& d);
  // Blurs the rectangle of the target in place. The horizontal pass covers the rectangle grown
  // by the radius above and below (clipped to the target), so the vertical pass reads only rows
  // this call wrote.
  void blur(const gpu::Device& d, const gpu::Queue& q, gpu::CommandEncoder& enc, const gpu::TextureView& target,
            std::uint32_t W, std::uint32_t H, const Rect& rect, float sigma);

 private:
  gpu::RenderPipeline pipeline_;
  gpu::Sampler sampler_;
  gpu::BindGroupLayout bgl_;
  std::optional<BlurScratch> scratch_;
  std::uint32_t sw_ = 0, sh_ = 0;
};

class ColorFilterCompositor {
 public:
  explicit ColorFilterCompositor(const gpu::Device& d);
  void apply(const gpu::Device& d, const gpu::Queue& q, gpu::CommandEncoder& enc, const gpu::TextureView& target,
             std::uint32_t W, std::uint32_t H, const Rect& rect, const ColorMatrix& m);

 private:
  gpu::RenderPipeline pipeline_;
  gpu::Sampler sampler_;
  gpu::BindGroupLayout bgl_;
  std::optional<BlurScratch> scratch_;
  std::uint32_t sw_ = 0, sh_ = 0;
};

class OverlayCompositor {
 public:
  // Reads PINTRA_OVERLAY_BLEND once: "straight" (any case, trimmed) selects straight alpha.
  explicit OverlayCompositor(const gpu::Device& d);
  void composite_ndc(const gpu::Device& d, const gpu::Queue& q, gpu::CommandEncoder& enc,
                     const gpu::TextureView& target, const gpu::TextureView& source, float x0, float y0, float x1,
                     float y1);
  void composite_rect(const gpu::Device& d, const gpu::Queue& q, gpu::CommandEncoder& enc,
                      const gpu::TextureView& target, const gpu::TextureView& source, const Rect& rect,
                      std::uint32_t W, std::uint32_t H);
  void composite(const gpu::Device& d, const gpu::Queue& q, gpu::CommandEncoder& enc, const gpu::TextureView& target,
                 const gpu::TextureView& source);
  bool straight() const { return straight_; }

 private:
  gpu::RenderPipeline pipeline_;
  gpu::Sampler sampler_;
  gpu::BindGroupLayout bgl_;
  gpu::Buffer uniforms_;
  bool straight_ = false;
};

// The corners of a pixel rectangle in normalised device coordinates (a 0 size counts as 1).
std::array<float, 4> esquinas_ndc(const Rect& r, std::uint32_t W, std::uint32_t H);

}  // namespace pintra_hal
