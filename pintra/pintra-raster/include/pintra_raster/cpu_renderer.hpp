#pragma once
// pintra_raster::CpuRenderer — rasterises an encoded scene on the CPU into premultiplied
// ARGB32 pixels (cairo and pixman underneath; blurred rounded rectangles, sweep gradients,
// luminance masks and blends that combine a mix with a composition are our own code).
//
// A renderer keeps per-band caches (font faces, blur masks, converted images) between
// frames; it is used from one thread at a time. With more than one band, the target is cut
// into horizontal bands rendered concurrently, each band with its own caches.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pintra_raster/scene.hpp"

namespace pintra_raster {

struct RasterError {
  enum class Kind : std::uint8_t { Init, Render };
  Kind kind = Kind::Render;
  std::string text;
  // "vectorial init: {text}" or "vectorial render: {text}".
  std::string display() const;
};

// Premultiplied ARGB32 in native byte order (0xAARRGGBB as a 32-bit value), rows packed.
struct Pixmap {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  Pixmap() = default;
  Pixmap(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h, 0) {}
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * width + x]; }
  // Straight (unpremultiplied) RGBA bytes, rows packed.
  std::vector<std::uint8_t> to_rgba8() const;
  // Writes a PNG; false (with errno-style text in `error`) when the file cannot be written.
  bool write_png(const std::string& path, std::string* error = nullptr) const;
  // Reads a PNG into premultiplied ARGB32; empty optional-like result on failure.
  static std::expected<Pixmap, std::string> read_png(const std::string& path);
};

// A run of whole rows of the target: rows [y, y + h).
struct RowRange {
  std::uint32_t y = 0, h = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

struct CpuRenderOptions {
  std::uint32_t bands = 1;  // clamped to [1, 16] and to the height
  // When set, only these rows (clamped to the target) are cleared and drawn; the rest of the
  // target keeps what it held. Each pixel in them comes out exactly as a whole-target render
  // of the same scene draws it (whole rows: a clip across a row would change the rounding of
  // the drawing library's edge coverage and gradient steps).
  std::optional<RowRange> rows = std::nullopt;
};

class CpuRenderer {
 public:
  CpuRenderer();
  ~CpuRenderer();
  CpuRenderer(const CpuRenderer&) = delete;
  CpuRenderer& operator=(const CpuRenderer&) = delete;

  // Clears `target` to `base` and draws the scene over it. Layers still open at the end of
  // the scene are closed. Errors come from the drawing library (an out-of-memory surface).
  std::expected<void, RasterError> render(const Scene& scene, Pixmap& target, const Color& base,
                                          const CpuRenderOptions& options = {});

  // Blur masks built since creation (tests and benchmarks read it to see the cache work).
  std::uint64_t blur_masks_built() const;

  struct Band;  // per-band caches, defined with the renderer

 private:
  std::vector<std::unique_ptr<Band>> bands_;
};

}  // namespace pintra_raster
