/*
 * Uploads an RGBA image into a new texture and reads a texture back into an image, converting
 * between tightly packed rows and the padded rows of the copy buffer.
 */
#include "pintra_hal/lectura.hpp"

#include <cstring>

namespace pintra_hal::lectura {

gpu::Texture textura_con(const Hal& hal, const referencia::Imagen& im, const char* label) {
  using namespace gpu;
  auto t = hal.device.create_texture({label, {im.w, im.h, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                                      TextureUsage::TextureBinding | TextureUsage::RenderAttachment |
                                          TextureUsage::CopySrc | TextureUsage::CopyDst});
  hal.queue.write_texture({t, 0, {}}, std::as_bytes(std::span(im.rgba)), {0, im.w * 4, im.h}, {im.w, im.h, 1});
  return t;
}

referencia::Imagen leer(const Hal& hal, const gpu::Texture& t) {
  using namespace gpu;
  // Rows in the copy buffer are padded to a multiple of 256 bytes: a width of 100 needs 400 bytes
  // and gets 512.
  std::uint32_t bpr = (t.width() * 4 + 255) / 256 * 256;
  auto b = hal.device.create_buffer({"pintra-lectura", std::uint64_t(bpr) * t.height(), BufferUsage::MapRead | BufferUsage::CopyDst});
  auto enc = hal.device.create_command_encoder("pintra-lectura");
  enc.copy_texture_to_buffer(t, b, bpr);
  hal.queue.submit(enc.finish());
  auto bytes = hal.queue.read_buffer(b);
  referencia::Imagen im{t.width(), t.height(), std::vector<std::uint8_t>(std::size_t(t.width()) * t.height() * 4)};
  // A short read returns the image at full size but zero-filled.
  if (bytes.size() < std::size_t(bpr) * t.height()) return im;
  for (std::uint32_t y = 0; y < t.height(); ++y)
    std::memcpy(im.at(0, y), bytes.data() + std::size_t(y) * bpr, std::size_t(t.width()) * 4);
  return im;
}

}  // namespace pintra_hal::lectura
