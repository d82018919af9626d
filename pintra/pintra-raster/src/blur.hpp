#pragma once
// Masks of blurred rounded rectangles: the coverage of the shape, blurred by an exact
// separable Gaussian, kept in a small cache keyed by size, radius and standard deviation.

#include <cairo.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace pintra_raster::detail {

struct BlurMask {
  int width = 0, height = 0;
  int margin = 0;  // the shape's origin sits at (margin, margin) in the mask
  std::vector<std::uint8_t> data;
  cairo_surface_t* surface = nullptr;  // A8 over `data`
  BlurMask() = default;
  BlurMask(const BlurMask&) = delete;
  BlurMask& operator=(const BlurMask&) = delete;
  ~BlurMask();
};

class BlurCache {
 public:
  static constexpr std::size_t kCapacity = 64;
  // The mask for a w x h rectangle with corner radius r blurred by sigma > 0. Null when the
  // mask would be absurdly large (more than 64 Mi pixels) or a value is not finite.
  const BlurMask* get(double w, double h, double r, double sigma);
  std::uint64_t built() const { return built_; }

 private:
  struct Entry {
    std::uint64_t key[4];
    std::unique_ptr<BlurMask> mask;
  };
  std::list<Entry> entries_;  // most recently used first
  std::uint64_t built_ = 0;
};

}  // namespace pintra_raster::detail
