// The layer's shader modules, each with a vertex entry "vs" and a fragment entry "fs".
#pragma once

#include "pintra_hal/gpu.hpp"

namespace pintra_hal::sombreadores {

gpu::ShaderModuleDescriptor blur(std::string label);
gpu::ShaderModuleDescriptor color_filter(std::string label);
gpu::ShaderModuleDescriptor overlay(std::string label);
gpu::ShaderModuleDescriptor blit(std::string label);

}  // namespace pintra_hal::sombreadores
