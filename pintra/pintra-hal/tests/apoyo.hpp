// Shared by the tests: devices on the real backends, pixel patterns and readback.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pintra_hal/gpu.hpp"
#include "pintra_hal/hal.hpp"

namespace pintra_hal::prueba {

// A Hal on exactly this backend set (no fallback), or empty when it has no adapter.
inline std::optional<Hal> hal_en(gpu::BackendSet set) {
  auto inst = instancia(set);
  auto a = inst.request_adapter({});
  if (!a) return std::nullopt;
  auto d = a->request_device({"pintra-hal-device", limites_para(*a), resolver_memory_hint(*a)});
  if (!d) return std::nullopt;
  Hal h;
  h.instance = inst;
  h.adapter = *a;
  h.device = *d;
  h.queue = d->queue();
  instalar_handler_errores(h.device, h.perdido);
  return h;
}

struct Imagen {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgba;  // rows packed
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return rgba.data() + (std::size_t(y) * w + x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (std::size_t(y) * w + x) * 4; }
};

// A pattern that differs along both axes and is not symmetric, so flipped axes show.
inline Imagen patron(std::uint32_t w, std::uint32_t h, bool opaco = true) {
  Imagen im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = im.at(x, y);
      p[0] = std::uint8_t((x * 37 + y * 3) % 256);
      p[1] = std::uint8_t((y * 29 + x * x) % 256);
      p[2] = std::uint8_t(x < w / 3 ? 240 : (y < h / 4 ? 20 : 128));
      p[3] = opaco ? 255 : std::uint8_t((x * 5 + y * 11) % 256);
      if (!opaco)  // keep it premultiplied
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] * p[3] / 255);
    }
  return im;
}

inline gpu::Texture textura_con(const Hal& hal, const Imagen& im, const char* label = "pintra-prueba") {
  using namespace gpu;
  auto t = hal.device.create_texture({label, {im.w, im.h, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                                      TextureUsage::TextureBinding | TextureUsage::RenderAttachment |
                                          TextureUsage::CopySrc | TextureUsage::CopyDst});
  hal.queue.write_texture({t, 0, {}}, std::as_bytes(std::span(im.rgba)), {0, im.w * 4, im.h}, {im.w, im.h, 1});
  return t;
}

inline Imagen leer(const Hal& hal, const gpu::Texture& t) {
  using namespace gpu;
  std::uint32_t bpr = (t.width() * 4 + 255) / 256 * 256;
  auto b = hal.device.create_buffer({"pintra-lectura", std::uint64_t(bpr) * t.height(), BufferUsage::MapRead | BufferUsage::CopyDst});
  auto enc = hal.device.create_command_encoder("pintra-lectura");
  enc.copy_texture_to_buffer(t, b, bpr);
  hal.queue.submit(enc.finish());
  auto bytes = hal.queue.read_buffer(b);
  Imagen im{t.width(), t.height(), std::vector<std::uint8_t>(std::size_t(t.width()) * t.height() * 4)};
  if (bytes.size() < std::size_t(bpr) * t.height()) return im;
  for (std::uint32_t y = 0; y < t.height(); ++y)
    std::memcpy(im.at(0, y), bytes.data() + std::size_t(y) * bpr, std::size_t(t.width()) * 4);
  return im;
}

}  // namespace pintra_hal::prueba
