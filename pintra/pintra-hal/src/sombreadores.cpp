/*
 * Pairs the embedded shaders into module descriptors, each carrying GLSL text and SPIR-V words for
 * both stages. The blur, colour filter and blit share one vertex shader, while the overlay has its
 * own; overlay and blit share a fragment shader.
 */
#include "sombreadores.hpp"

#include <cstdint>

#include "blur_frag_glsl.h"
#include "blur_frag_spv.h"
#include "color_filter_frag_glsl.h"
#include "color_filter_frag_spv.h"
#include "completo_vert_glsl.h"
#include "completo_vert_spv.h"
#include "muestra_frag_glsl.h"
#include "muestra_frag_spv.h"
#include "overlay_vert_glsl.h"
#include "overlay_vert_spv.h"

namespace pintra_hal::sombreadores {

namespace {

// Taking the arrays by reference lets V and F be deduced, so each span gets its exact word count.
// The spans refer to the arrays without copying, so the arrays must outlive the descriptor's use.
template <std::size_t V, std::size_t F>
gpu::ShaderModuleDescriptor modulo(std::string label, std::string_view vs_glsl, const std::uint32_t (&vs)[V],
                                   std::string_view fs_glsl, const std::uint32_t (&fs)[F]) {
  return gpu::ShaderModuleDescriptor{std::move(label),
                                     {{"vs", gpu::Stage::Vertex, vs_glsl, std::span<const std::uint32_t>(vs)},
                                      {"fs", gpu::Stage::Fragment, fs_glsl, std::span<const std::uint32_t>(fs)}}};
}

}  // namespace

gpu::ShaderModuleDescriptor blur(std::string label) {
  return modulo(std::move(label), completo_vert_glsl, completo_vert_spv, blur_frag_glsl, blur_frag_spv);
}
gpu::ShaderModuleDescriptor color_filter(std::string label) {
  return modulo(std::move(label), completo_vert_glsl, completo_vert_spv, color_filter_frag_glsl, color_filter_frag_spv);
}
// Differs from blit only in the vertex stage.
gpu::ShaderModuleDescriptor overlay(std::string label) {
  return modulo(std::move(label), overlay_vert_glsl, overlay_vert_spv, muestra_frag_glsl, muestra_frag_spv);
}
gpu::ShaderModuleDescriptor blit(std::string label) {
  return modulo(std::move(label), completo_vert_glsl, completo_vert_spv, muestra_frag_glsl, muestra_frag_spv);
}

}  // namespace pintra_hal::sombreadores
