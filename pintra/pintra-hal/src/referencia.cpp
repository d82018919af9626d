/*
 * Computes reference images on the CPU: a test pattern, a separable Gaussian blur, a colour matrix
 * and a source-over overlay, plus a byte-by-byte comparison. Each operation leaves its inputs
 * untouched and returns a new image. The blur and the matrix change only pixels inside the
 * rectangle that regla_scissor yields, and return a plain copy when it yields none.
 */
#include "pintra_hal/referencia.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pintra_hal::referencia {

namespace {
// Clamping comes first so the cast cannot wrap; 0.5 gives 127.5, which lround takes to 128.
std::uint8_t q8(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }
}  // namespace

Imagen patron(std::uint32_t w, std::uint32_t h, bool opaco) {
  Imagen im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = im.at(x, y);
      p[0] = std::uint8_t((x * 37 + y * 3) % 256);
      p[1] = std::uint8_t((y * 29 + x * x) % 256);
      p[2] = std::uint8_t(x < w / 3 ? 240 : (y < h / 4 ? 20 : 128));
      p[3] = opaco ? 255 : std::uint8_t((x * 5 + y * 11) % 256);
      // Premultiplies with truncation, so no colour exceeds its alpha: 240 at alpha 128 gives
      // 30720 / 255 = 120.
      if (!opaco)
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] * p[3] / 255);
    }
  return im;
}

Imagen blur(const Imagen& in, const Rect& rect, float sigma) {
  auto sc = regla_scissor(in.w, in.h, rect);
  // Written as a negation so that a NaN sigma also returns the input.
  if (!sc || !(sigma > 0)) return in;
  int r = int(radio_blur(sigma));
  std::vector<double> w;
  double suma = 0;
  for (int i = -r; i <= r; ++i) suma += w.emplace_back(std::exp(-double(i * i) / (2.0 * sigma * sigma)));
  // Horizontal pass over the rectangle grown by the radius above and below.
  Imagen hz = in;
  // The vertical pass reads r rows beyond the rectangle, so those need the horizontal pass too: y
  // 10, height 20 and r 6 cover rows 4 to 35.
  int y0 = std::max(0, int(sc->y) - r), y1 = std::min(int(in.h), int(sc->y + sc->h) + r);
  for (int y = y0; y < y1; ++y)
    for (std::uint32_t x = sc->x; x < sc->x + sc->w; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int i = -r; i <= r; ++i)
          acc += w[std::size_t(i + r)] * in.at(std::uint32_t(std::clamp(int(x) + i, 0, int(in.w) - 1)), std::uint32_t(y))[c];
        hz.at(x, std::uint32_t(y))[c] = q8(acc / suma / 255.0);
      }
  Imagen out = in;
  for (std::uint32_t y = sc->y; y < sc->y + sc->h; ++y)
    for (std::uint32_t x = sc->x; x < sc->x + sc->w; ++x)
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (int i = -r; i <= r; ++i)
          acc += w[std::size_t(i + r)] * hz.at(x, std::uint32_t(std::clamp(int(y) + i, 0, int(in.h) - 1)))[c];
        out.at(x, y)[c] = q8(acc / suma / 255.0);
      }
  return out;
}

Imagen filtro(const Imagen& in, const Rect& rect, const ColorMatrix& m) {
  auto sc = regla_scissor(in.w, in.h, rect);
  Imagen out = in;
  if (!sc) return out;
  for (std::uint32_t y = sc->y; y < sc->y + sc->h; ++y)
    for (std::uint32_t x = sc->x; x < sc->x + sc->w; ++x) {
      double c[4];
      for (int k = 0; k < 4; ++k) c[k] = in.at(x, y)[k] / 255.0;
      for (int k = 0; k < 4; ++k) {
        // Each output channel has five coefficients, the fifth being an offset on the 0 to 1
        // scale.
        double v = m[std::size_t(k * 5 + 4)];
        for (int j = 0; j < 4; ++j) v += m[std::size_t(k * 5 + j)] * c[j];
        out.at(x, y)[k] = q8(v);
      }
    }
  return out;
}

Imagen overlay(const Imagen& dst, const Imagen& src, std::uint32_t ox, std::uint32_t oy) {
  Imagen out = dst;
  for (std::uint32_t y = 0; y < src.h; ++y)
    for (std::uint32_t x = 0; x < src.w; ++x) {
      if (ox + x >= dst.w || oy + y >= dst.h) continue;
      auto* s = src.at(x, y);
      auto* d = out.at(ox + x, oy + y);
      double sa = s[3] / 255.0;
      // The source colour is taken as premultiplied, so it is not scaled by sa.
      for (int c = 0; c < 4; ++c) d[c] = q8(s[c] / 255.0 + d[c] / 255.0 * (1 - sa));
    }
  return out;
}

Diferencia comparar(const Imagen& a, const Imagen& b) {
  Diferencia d;
  if (a.w != b.w || a.h != b.h) return {255, 0, 0, 0};
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    int v = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    // The strict comparison keeps the first of equal maxima. With a.w = 10, byte 57 is pixel 14: x
    // 4, y 1, channel 1.
    if (v > d.maxima) d = {v, std::uint32_t(i / 4 % a.w), std::uint32_t(i / 4 / a.w), std::uint32_t(i % 4)};
  }
  return d;
}

}  // namespace pintra_hal::referencia
