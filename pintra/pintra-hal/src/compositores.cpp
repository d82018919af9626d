// Blur, colour filter and overlay: pipelines and the passes they record.
#include "pintra_hal/compositores.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "pintra_hal/entorno.hpp"
#include "sombreadores.hpp"

namespace pintra_hal {

using namespace gpu;

namespace {

// Converts a float to an unsigned pixel coordinate while avoiding the undefined behaviour C++
// gives an out-of-range cast: negatives and NaN become 0, and large values saturate.
std::uint32_t a_u32(float v) {
  if (!(v > 0)) return 0;  // also NaN
  // As a float this literal rounds up to 2^32, so the largest value that can reach the cast is
  // 4294967040, which fits in 32 bits.
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// The span points at the caller's own object and is valid only while that object lives; a
// temporary argument lasts just until the end of the full expression that creates it.
template <class T>
std::span<const std::byte> bytes_de(const T& v) {
  return std::as_bytes(std::span<const T>(&v, 1));
}

struct Tuberia {
  RenderPipeline pipeline;
  BindGroupLayout bgl;
};

// The bind-group layout, pipeline layout and pipeline of one compositor, labelled from `base`.
Tuberia tuberia(const Device& d, const std::string& base, ShaderModuleDescriptor m, std::uint32_t vis_uniform,
                std::optional<BlendState> blend) {
  // pase fills these same three bindings, so the numbers and types here have to change together
  // with its entries. The uniform's visibility is a parameter because the overlay exposes it to
  // the vertex stage, and the blur and colour filter to the fragment stage.
  auto bgl = d.create_bind_group_layout({base + "-bgl",
                                         {{0, ShaderStage::Fragment, BindingType::FloatTexture},
                                          {1, ShaderStage::Fragment, BindingType::FilteringSampler},
                                          {2, vis_uniform, BindingType::UniformBuffer}}});
  auto pl = d.create_pipeline_layout({base + "-pl", {bgl}});
  auto sm = d.create_shader_module(m);
  // The target format is fixed, and set_pipeline rejects a pass whose attachment differs, so both
  // the scratch textures and the caller's target have to be Rgba8Unorm.
  auto p = d.create_render_pipeline({base + "-pipe", pl, sm, "vs", sm, "fs", {{TextureFormat::Rgba8Unorm, blend, 0xF}}});
  return {p, bgl};
}

Sampler muestreador(const Device& d, const std::string& label, FilterMode f) {
  SamplerDescriptor s;
  s.label = label;
  s.mag_filter = s.min_filter = f;
  s.mipmap_filter = FilterMode::Nearest;
  s.lod_min_clamp = 0;
  s.lod_max_clamp = 32;
  return d.create_sampler(s);
}

// Keeps the scratch between calls and rebuilds it only when the size changes, so old pixels remain
// in it. It needs both usages because one pass renders into it and the next samples it.
void asegurar_scratch(const Device& d, std::optional<BlurScratch>& s, std::uint32_t& sw, std::uint32_t& sh,
                      std::uint32_t W, std::uint32_t H, const char* label) {
  if (s && sw == W && sh == H) return;
  auto t = d.create_texture({label, {W, H, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                             TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
  s = BlurScratch{t, t.create_view()};
  sw = W;
  sh = H;
}

Buffer uniforme(const Device& d, const char* label, std::uint64_t size) {
  return d.create_buffer({label, size, BufferUsage::Uniform | BufferUsage::CopyDst, false});
}

void pase(const Device& d, CommandEncoder& enc, const RenderPipeline& p, const BindGroupLayout& bgl, const Sampler& s,
          const char* bg_label, const char* pass_label, const TextureView& fuente, const TextureView& destino,
          const Buffer& ubo, const ScissorRect* sc, std::uint32_t vertices) {
  BindGroupEntry e0{.binding = 0, .view = fuente}, e1{.binding = 1, .sampler = s}, e2{.binding = 2, .buffer = ubo};
  auto bg = d.create_bind_group({bg_label, bgl, {e0, e1, e2}});
  // Load preserves the pixels outside the scissor; clearing here would wipe the rest of the frame
  // around the rectangle.
  auto rp = enc.begin_render_pass({pass_label, {{destino, LoadOp::Load, {}, true}}});
  rp.set_pipeline(p);
  rp.set_bind_group(0, bg);
  // Without a scissor the pass keeps the one begin_render_pass set, which is the whole attachment.
  if (sc) rp.set_scissor_rect(sc->x, sc->y, sc->w, sc->h);
  // No vertex buffer is bound, so the vertex stage has only the vertex index to build positions
  // from. The destructor of rp then ends the pass, which lets the caller open the next one on the
  // same encoder.
  rp.draw(vertices, 1);
}

}  // namespace

// Clips the rectangle to the target and truncates its edges to whole pixels, since
// set_scissor_rect refuses anything outside the attachment. With W = 100, x = -5 and width = 20
// give columns 0 to 15; x = 120 gives x0 = 120 against x1 = 100, hence nullopt. A NaN edge also
// ends as nullopt.
std::optional<ScissorRect> regla_scissor(std::uint32_t W, std::uint32_t H, const Rect& r) {
  if (W == 0 || H == 0) return std::nullopt;
  auto x0 = a_u32(std::max(r.x, 0.0f));
  auto x1 = a_u32(std::max(std::min(r.x + r.width, static_cast<float>(W)), 0.0f));
  auto y0 = a_u32(std::max(r.y, 0.0f));
  auto y1 = a_u32(std::max(std::min(r.y + r.height, static_cast<float>(H)), 0.0f));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return ScissorRect{x0, y0, x1 - x0, y1 - y0};
}

// The reach is three sigmas rounded up and capped at 32: sigma 2 gives 6, while sigma 20 would
// give 60 and is cut to 32.
float radio_blur(float sigma) { return std::min(std::ceil(3.0f * sigma), 32.0f); }

ColorParams color_params_de(const ColorMatrix& m) {
  ColorParams p{};
  float* filas[] = {p.r, p.g, p.b, p.a};
  for (int k = 0; k < 4; ++k) {
    // The matrix is stored as four rows of five values, four factors and then the bias. m[7] is
    // row 1, column 2, so it lands in p.g[2], and m[9] lands in p.bias[1].
    for (int j = 0; j < 4; ++j) filas[k][j] = m[static_cast<std::size_t>(k * 5 + j)];
    p.bias[k] = m[static_cast<std::size_t>(k * 5 + 4)];
  }
  return p;
}

// Maps pixels to clip space, flipping y because pixel rows grow downwards. On a 100x100 target, x
// = 25, y = 0, width = 50, height = 50 gives {-0.5, 1, 0.5, 0}. A zero dimension counts as 1 to
// avoid dividing by zero.
std::array<float, 4> esquinas_ndc(const Rect& r, std::uint32_t W, std::uint32_t H) {
  float w = static_cast<float>(std::max(W, 1u)), h = static_cast<float>(std::max(H, 1u));
  return {2 * r.x / w - 1, 1 - 2 * r.y / h, 2 * (r.x + r.width) / w - 1, 1 - 2 * (r.y + r.height) / h};
}

// ---- blur ----

BlurCompositor::BlurCompositor(const Device& d) {
  auto t = tuberia(d, "pintra-blur", sombreadores::blur("pintra-blur-shader"), ShaderStage::Fragment, std::nullopt);
  pipeline_ = t.pipeline;
  bgl_ = t.bgl;
  sampler_ = muestreador(d, "pintra-blur-sampler", FilterMode::Linear);
}

// Records a horizontal pass from target to scratch and a vertical one back, so the target needs
// both TextureBinding and RenderAttachment usage. Nothing runs until the caller submits the
// encoder.
void BlurCompositor::blur(const Device& d, const Queue& q, CommandEncoder& enc, const TextureView& target,
                          std::uint32_t W, std::uint32_t H, const Rect& rect, float sigma) {
  // Written as a negation so that a NaN sigma returns here too.
  if (!(sigma > 0)) return;
  auto sc = regla_scissor(W, H, rect);
  if (!sc) return;
  asegurar_scratch(d, scratch_, sw_, sh_, W, H, "pintra-blur-scratch");
  float radius = radio_blur(sigma);
  // Each pass gets its own buffer because write_buffer goes through the queue, not the encoder:
  // with a shared one, the second write could replace the first before either recorded pass runs.
  auto ubo_h = uniforme(d, "pintra-blur-ubo-h", 32), ubo_v = uniforme(d, "pintra-blur-ubo-v", 32);
  float px = 1.0f / static_cast<float>(W), py = 1.0f / static_cast<float>(H);
  BlurParams ph{{1, 0}, {px, py}, sigma, radius, {0, 0}}, pv{{0, 1}, {px, py}, sigma, radius, {0, 0}};
  q.write_buffer(ubo_h, 0, bytes_de(ph));
  q.write_buffer(ubo_v, 0, bytes_de(pv));
  // The vertical pass reads up to `radius` rows above and below the rectangle from the scratch;
  // the horizontal pass therefore writes those rows too, or they would hold whatever an earlier
  // blur left there.
  auto r = static_cast<std::uint32_t>(radius);
  // With y = 10, h = 20, r = 6 and H = 100 the horizontal pass covers rows 4 to 36, so hz.y = 4
  // and hz.h = 32. Near the top or bottom the range stops at the target's edge.
  ScissorRect hz = *sc;
  hz.y = sc->y > r ? sc->y - r : 0;
  hz.h = std::min(H, sc->y + sc->h + r) - hz.y;
  pase(d, enc, pipeline_, bgl_, sampler_, "pintra-blur-bg-h", "pintra-blur-pass-h", target, scratch_->view, ubo_h, &hz, 3);
  pase(d, enc, pipeline_, bgl_, sampler_, "pintra-blur-bg-v", "pintra-blur-pass-v", scratch_->view, target, ubo_v, &*sc, 3);
}

// ---- colour filter ----

ColorFilterCompositor::ColorFilterCompositor(const Device& d) {
  auto t = tuberia(d, "pintra-color-filter", sombreadores::color_filter("pintra-color-filter-shader"),
                   ShaderStage::Fragment, std::nullopt);
  pipeline_ = t.pipeline;
  bgl_ = t.bgl;
  sampler_ = muestreador(d, "pintra-color-filter-sampler", FilterMode::Nearest);
}

// Filters the target into the scratch and then copies the result back, because a pass cannot
// sample the texture it is rendering to.
void ColorFilterCompositor::apply(const Device& d, const Queue& q, CommandEncoder& enc, const TextureView& target,
                                  std::uint32_t W, std::uint32_t H, const Rect& rect, const ColorMatrix& m) {
  auto sc = regla_scissor(W, H, rect);
  if (!sc) return;
  asegurar_scratch(d, scratch_, sw_, sh_, W, H, "pintra-color-filter-scratch");
  auto ubo_a = uniforme(d, "pintra-color-filter-ubo-apply", 80), ubo_c = uniforme(d, "pintra-color-filter-ubo-copy", 80);
  q.write_buffer(ubo_a, 0, bytes_de(color_params_de(m)));
  // The identity matrix with zero bias makes the return pass a plain copy; reusing m would filter
  // the colours twice.
  ColorParams id{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  q.write_buffer(ubo_c, 0, bytes_de(id));
  pase(d, enc, pipeline_, bgl_, sampler_, "pintra-color-filter-bg-apply", "pintra-color-filter-pass-apply", target,
       scratch_->view, ubo_a, &*sc, 3);
  pase(d, enc, pipeline_, bgl_, sampler_, "pintra-color-filter-bg-copy", "pintra-color-filter-pass-copy", scratch_->view,
       target, ubo_c, &*sc, 3);
}

// ---- overlay ----

OverlayCompositor::OverlayCompositor(const Device& d) {
  // The variable is read once, at construction, because the blend state is baked into the
  // pipeline. Unset, unreadable or other values select premultiplied blending.
  auto v = entorno::palabra("PINTRA_OVERLAY_BLEND");
  straight_ = v && *v == "straight";
  BlendComponent alpha{BlendFactor::One, BlendFactor::OneMinusSrcAlpha};
  // Straight mode weights the source colour by its alpha; the other mode takes it as already
  // multiplied. The alpha channel uses weight One in both, since weighting it by itself would turn
  // 0.5 into 0.25.
  BlendState b{straight_ ? BlendComponent{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha} : alpha, alpha};
  auto t = tuberia(d, "pintra-overlay", sombreadores::overlay("pintra-overlay-composite"), ShaderStage::Vertex, b);
  pipeline_ = t.pipeline;
  bgl_ = t.bgl;
  sampler_ = muestreador(d, "pintra-overlay-sampler", FilterMode::Nearest);
  uniforms_ = uniforme(d, "pintra-overlay-uniforms", 16);
}

// Takes the corners in clip space, first the top-left and then the bottom-right, and hands them to
// the vertex stage through the uniform buffer that the compositor keeps.
void OverlayCompositor::composite_ndc(const Device& d, const Queue& q, CommandEncoder& enc, const TextureView& target,
                                      const TextureView& source, float x0, float y0, float x1, float y1) {
  OverlayUniforms u{{x0, y0, x1, y1}};
  q.write_buffer(uniforms_, 0, bytes_de(u));
  pase(d, enc, pipeline_, bgl_, sampler_, "pintra-overlay-bg", "pintra-overlay-composite-pass", source, target, uniforms_,
       nullptr, 6);
}

void OverlayCompositor::composite_rect(const Device& d, const Queue& q, CommandEncoder& enc, const TextureView& target,
                                       const TextureView& source, const Rect& rect, std::uint32_t W, std::uint32_t H) {
  auto e = esquinas_ndc(rect, W, H);
  composite_ndc(d, q, enc, target, source, e[0], e[1], e[2], e[3]);
}

void OverlayCompositor::composite(const Device& d, const Queue& q, CommandEncoder& enc, const TextureView& target,
                                  const TextureView& source) {
  // These are the corners esquinas_ndc yields for a rectangle covering the full target.
  composite_ndc(d, q, enc, target, source, -1, 1, 1, -1);
}

}  // namespace pintra_hal
