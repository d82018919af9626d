// Moving whole RGBA8 images between the CPU and textures, for checks and the probe.
#pragma once

#include "pintra_hal/hal.hpp"
#include "pintra_hal/referencia.hpp"

namespace pintra_hal::lectura {

// A texture of the image's size (Rgba8Unorm; sampled, render attachment, copy source and
// destination) holding the image once the next submit runs.
gpu::Texture textura_con(const Hal& hal, const referencia::Imagen& im, const char* label = "pintra-lectura-fuente");
// Copies the texture (Rgba8Unorm with CopySrc) back to the CPU; blocks.
referencia::Imagen leer(const Hal& hal, const gpu::Texture& t);

}  // namespace pintra_hal::lectura
