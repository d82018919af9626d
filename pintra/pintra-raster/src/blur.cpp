// Blurred rounded-rectangle masks: coverage drawn with the drawing library, then blurred
// horizontally and vertically with a normalised Gaussian kernel of radius ceil(3 sigma).

#include "blur.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pintra_raster::detail {

// The surface draws on the memory of `data` without owning it. A destructor body runs before the
// members are destroyed, so the surface goes first.
BlurMask::~BlurMask() {
  if (surface) cairo_surface_destroy(surface);
}

namespace {

void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius above half the shorter side would make the arcs overlap: a 20 x 10 rectangle asked
  // for 8 gets 5.
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  const double pi = 3.14159265358979323846;
  // Without a new sub-path, cairo would join any current point to the start of the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

std::vector<float> kernel(double sigma, int radius) {
  std::vector<float> k(static_cast<std::size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    const double v = std::exp(-(double(i) * i) / (2 * sigma * sigma));
    k[static_cast<std::size_t>(i + radius)] = static_cast<float>(v);
    sum += v;
  }
  // Dividing by the sum makes the weights add up to 1, so areas further than the radius from an
  // edge keep full coverage.
  for (float& v : k) v = static_cast<float>(v / sum);
  return k;
}

// One pass of the separable blur along rows (stride 1) or columns (stride = width).
void blur_pass(const std::vector<float>& in, std::vector<float>& out, int len, int lines,
               int step, int line_step, const std::vector<float>& k, int radius) {
  for (int l = 0; l < lines; ++l) {
    const int base = l * line_step;
    for (int i = 0; i < len; ++i) {
      float acc = 0;
      // The window is cut at the ends and the weights are not rescaled, so samples outside count
      // as zero. With radius 18 and i = 2, j starts at 0 with weight index 16.
      const int lo = std::max(0, i - radius), hi = std::min(len - 1, i + radius);
      for (int j = lo; j <= hi; ++j)
        acc += in[static_cast<std::size_t>(base + j * step)] * k[static_cast<std::size_t>(j - i + radius)];
      out[static_cast<std::size_t>(base + i * step)] = acc;
    }
  }
}

}  // namespace

// The cache owns the returned mask, and the pointer holds until that entry is evicted by a later
// call. Null means unusable dimensions, a sigma that is not positive, or a mask over the size
// limit.
const BlurMask* BlurCache::get(double w, double h, double r, double sigma) {
  if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(r) || !std::isfinite(sigma) ||
      !(sigma > 0) || w < 0 || h < 0)
    return nullptr;
  // Keys compare as bit patterns, so only exactly equal parameters share a mask.
  const std::uint64_t key[4] = {std::bit_cast<std::uint64_t>(w), std::bit_cast<std::uint64_t>(h),
                                std::bit_cast<std::uint64_t>(r), std::bit_cast<std::uint64_t>(sigma)};
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (std::equal(key, key + 4, it->key)) {
      // Moves the hit to the front, which keeps the list in order of last use; splicing relinks
      // the node and leaves the mask where it is.
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().mask.get();
    }
  }
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  // The margin leaves room on every side for the blur to spread. A 140 x 76 shape with sigma 6 has
  // radius 18 and a 176 x 112 mask.
  const double fw = std::ceil(w) + 2.0 * radius, fh = std::ceil(h) + 2.0 * radius;
  // Compared in floating point, before the sizes are converted to int.
  if (fw * fh > 64.0 * 1024 * 1024) return nullptr;
  auto mask = std::make_unique<BlurMask>();
  mask->width = static_cast<int>(fw);
  mask->height = static_cast<int>(fh);
  mask->margin = radius;
  // Cairo may pad each row, so the mask bytes are indexed by stride, while the float buffers below
  // are packed by width.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, mask->width);
  mask->data.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(mask->height), 0);

  // Coverage of the shape.
  cairo_surface_t* cov = cairo_image_surface_create_for_data(mask->data.data(), CAIRO_FORMAT_A8,
                                                             mask->width, mask->height, stride);
  cairo_t* cr = cairo_create(cov);
  rounded_rect_path(cr, radius, radius, w, h, r);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the memory before the loop below reads it directly.
  cairo_surface_flush(cov);

  // Separable Gaussian on floats.
  const auto n = static_cast<std::size_t>(mask->width) * static_cast<std::size_t>(mask->height);
  std::vector<float> a(n), b(n);
  for (int y = 0; y < mask->height; ++y)
    for (int x = 0; x < mask->width; ++x)
      a[static_cast<std::size_t>(y * mask->width + x)] =
          mask->data[static_cast<std::size_t>(y * stride + x)] / 255.f;
  const auto k = kernel(sigma, radius);
  // Rows go from a to b, then columns from b back to a, so the result ends in a. The second call
  // swaps length with line count and steps by the width.
  blur_pass(a, b, mask->width, mask->height, 1, mask->width, k, radius);
  blur_pass(b, a, mask->height, mask->width, mask->width, 1, k, radius);
  for (int y = 0; y < mask->height; ++y)
    for (int x = 0; x < mask->width; ++x)
      mask->data[static_cast<std::size_t>(y * stride + x)] = static_cast<std::uint8_t>(
          std::lround(std::clamp(a[static_cast<std::size_t>(y * mask->width + x)], 0.f, 1.f) * 255.f));
  // Tells cairo that the pixels were changed behind its back, so it drops anything it held about
  // the old contents.
  cairo_surface_mark_dirty(cov);
  mask->surface = cov;
  ++built_;

  Entry e;
  std::copy(key, key + 4, e.key);
  e.mask = std::move(mask);
  entries_.push_front(std::move(e));
  // The new entry is at the front, so the one dropped is the least recently used.
  if (entries_.size() > kCapacity) entries_.pop_back();
  return entries_.front().mask.get();
}

}  // namespace pintra_raster::detail
