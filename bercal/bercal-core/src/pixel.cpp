// Pixel adjustments. Every formula is evaluated in f32 exactly as written (the library
// is built without floating-point contraction).
//
// Sections: quantisation and HSL, curve table, operations.
#include <algorithm>
#include <cmath>

#include "bercal_core/pixel.hpp"

namespace bercal_core::pixel {

namespace {

// ---- quantisation and HSL -------------------------------------------------------------

// clamp to [0, 1], × 255, round half away from zero; NaN gives 0.
std::uint8_t q(float v) {
  // Written as a negated test so that NaN is caught too; v < 0 would let it reach the integer
  // cast, where it is undefined. 0.5 gives 127.5 and rounds to 128.
  if (!(v >= 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  return static_cast<std::uint8_t>(std::round(v * 255.0f));
}

// One channel as a function of hue: it rises from p to qq over the first sixth of the turn, holds
// until one half, falls back by two thirds and then stays at p. A single wrap is enough because
// callers pass a hue in [0, 1] shifted by at most a third.
float canal(float p, float qq, float t) {
  if (t < 0.0f) {
    t = t + 1.0f;
  } else if (t > 1.0f) {
    t = t - 1.0f;
  }
  if (t < 0.16666667f) return ((qq - p) * 6.0f) * t + p;
  if (t < 0.5f) return qq;
  if (t < 0.6666667f) return ((0.6666667f - t) * (qq - p)) * 6.0f + p;
  return p;
}

// h is a fraction of a turn, not degrees.
struct Hsl {
  float h, s, l;
};

Hsl a_hsl(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  float r = static_cast<float>(R) / 255.0f;
  float g = static_cast<float>(G) / 255.0f;
  float b = static_cast<float>(B) / 255.0f;
  float mx = std::max(std::max(r, g), b);
  float mn = std::min(std::min(r, g), b);
  float d = mx - mn;
  float l = (mx + mn) * 0.5f;
  // Greys have no hue, and returning here avoids dividing by zero. Distinct bytes differ by at
  // least 1/255, well above the threshold.
  if (std::fabs(d) < 1e-6f) return {0.0f, 0.0f, l};
  float s = l < 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
  float h;
  if (std::fabs(mx - r) < 1e-6f) {
    // Adding 6 keeps the hue from going negative: (255, 0, 128) gives -0.502 + 6 = 5.498, hence h
    // of about 0.916.
    h = (g - b) / d + (g < b ? 6.0f : 0.0f);
  } else if (std::fabs(mx - g) < 1e-6f) {
    h = (b - r) / d + 2.0f;
  } else {
    h = (r - g) / d + 4.0f;
  }
  return {h / 6.0f, s, l};
}

// Leaves the fourth byte of the pixel as it was.
void poner(std::uint8_t* px, std::array<std::uint8_t, 3> rgb) {
  px[0] = rgb[0];
  px[1] = rgb[1];
  px[2] = rgb[2];
}

// ---- curve table ------------------------------------------------------------------------

// Stable merge sort by x with plain less-than: defined for any input, NaN included (a
// NaN compares neither less nor greater, so it keeps its place within each merge).
void ordenar_por_x(std::vector<vector::Punto>& v) {
  std::vector<vector::Punto> tmp(v.size());
  for (std::size_t ancho = 1; ancho < v.size(); ancho *= 2) {
    for (std::size_t ini = 0; ini < v.size(); ini += 2 * ancho) {
      // The limits cut off the last runs: with 5 elements and ancho 2, the run at 4 gets mitad =
      // fin = 5 and is simply copied.
      std::size_t mitad = std::min(ini + ancho, v.size());
      std::size_t fin = std::min(ini + 2 * ancho, v.size());
      std::size_t a = ini, b = mitad, k = ini;
      while (a < mitad && b < fin) tmp[k++] = v[b].first < v[a].first ? v[b++] : v[a++];
      while (a < mitad) tmp[k++] = v[a++];
      while (b < fin) tmp[k++] = v[b++];
    }
    v.swap(tmp);
  }
}

}  // namespace

// For h = 0, s = 1, l = 0.5, qq is 1 and p is 0, so the three channel lookups give (255, 0, 0).
std::array<std::uint8_t, 3> hsl_a_rgb(float h, float s, float l) {
  if (std::fabs(s) < 1e-6f) {
    std::uint8_t g = q(l);
    return {g, g, g};
  }
  float qq = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  float p = 2.0f * l - qq;
  return {q(canal(p, qq, h + 0.33333334f)), q(canal(p, qq, h)), q(canal(p, qq, h - 0.33333334f))};
}

// Builds a cubic Hermite curve through the points with limited tangents, then samples it once per
// byte value. Fewer than two distinct x positions give the identity table.
std::array<std::uint8_t, 256> lut_curva(const std::vector<vector::Punto>& entrada) {
  std::array<std::uint8_t, 256> lut{};
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(i);
  std::vector<vector::Punto> pts;
  pts.reserve(entrada.size());
  for (auto [x, y] : entrada) pts.emplace_back(std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f));
  if (pts.size() >= 2) {
    ordenar_por_x(pts);
    std::vector<vector::Punto> unicos;
    for (const auto& p : pts) {
      // Of points sharing an x, the first one supplied survives because the sort is stable.
      // Clamping can create such ties: 1.2 and 1.5 both become 1.
      if (!unicos.empty() && std::fabs(p.first - unicos.back().first) < 1e-6f) continue;
      unicos.push_back(p);
    }
    pts.swap(unicos);
  }
  const std::size_t n = pts.size();
  if (n < 2) return lut;
  std::vector<float> d(n - 1), m(n);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    d[k] = (pts[k + 1].second - pts[k].second) / std::max(pts[k + 1].first - pts[k].first, 1e-6f);
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = (d[k - 1] + d[k]) * 0.5f;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // A flat segment needs zero tangents at both ends to stay flat, and its slope cannot be a
    // divisor below.
    if (std::fabs(d[k]) < 1e-12f) {
      m[k] = 0.0f;
      m[k + 1] = 0.0f;
      continue;
    }
    float a = m[k] / d[k];
    float b = m[k + 1] / d[k];
    float suma = a * a + b * b;
    // Scales the tangent pair back to radius 3 so that the segment does not overshoot its end
    // points. With a = 4 and b = 3, suma is 25 and tau 0.6, giving 2.4 and 1.8. The next segment
    // starts from the m[k + 1] adjusted here.
    if (suma > 9.0f) {
      float tau = 3.0f / std::sqrt(suma);
      m[k] = d[k] * (a * tau);
      m[k + 1] = d[k] * (b * tau);
    }
  }
  for (int i = 0; i < 256; ++i) {
    float u = static_cast<float>(i) / 255.0f;
    float v;
    // Outside the given points the curve holds the nearest end value.
    if (u <= pts[0].first) {
      v = pts[0].second;
    } else if (u >= pts[n - 1].first) {
      v = pts[n - 1].second;
    } else {
      std::size_t k = 0;
      while (k + 2 < n && !(u <= pts[k + 1].first)) ++k;
      float w = std::max(pts[k + 1].first - pts[k].first, 1e-6f);
      float s = std::clamp((u - pts[k].first) / w, 0.0f, 1.0f);
      float s2 = s * s;
      float s3 = s2 * s;
      v = pts[k].second * (2.0f * s3 - 3.0f * s2 + 1.0f) + w * (s3 - 2.0f * s2 + s) * m[k] +
          pts[k + 1].second * (3.0f * s2 - 2.0f * s3) + w * (s3 - s2) * m[k + 1];
    }
    lut[static_cast<std::size_t>(i)] = q(v);
  }
  return lut;
}

// ---- operations -------------------------------------------------------------------------

bool ajustar_rgb_inplace(const capa::OpLocal& op, std::span<std::uint8_t> pixeles) {
  using O = capa::OpLocal;
  // Rounds down to whole 4-byte pixels: with 10 bytes, the last 2 are untouched.
  const std::size_t n = pixeles.size() / 4 * 4;
  auto cada_canal = [&](auto&& f) {
    for (std::size_t i = 0; i < n; i += 4) {
      for (std::size_t c = 0; c < 3; ++c) pixeles[i + c] = f(pixeles[i + c]);
    }
  };
  auto cada_pixel = [&](auto&& f) {
    for (std::size_t i = 0; i < n; i += 4) f(&pixeles[i]);
  };
  auto x = [](std::uint8_t c) { return static_cast<float>(c) / 255.0f; };

  if (std::holds_alternative<O::Invertir>(op.op)) {
    cada_canal([](std::uint8_t c) { return static_cast<std::uint8_t>(255 - c); });
  } else if (auto* b = std::get_if<O::Brillo>(&op.op)) {
    cada_canal([&](std::uint8_t c) { return q(x(c) + b->valor); });
  } else if (auto* k = std::get_if<O::Contraste>(&op.op)) {
    cada_canal([&](std::uint8_t c) { return q((x(c) - 0.5f) * k->factor + 0.5f); });
  } else if (auto* nv = std::get_if<O::Niveles>(&op.op)) {
    float exponente = nv->gamma > 1.1920929e-7f ? 1.0f / nv->gamma : 1.0f;
    float dif = nv->blanco - nv->negro;
    // Keeps the divisor positive when blanco does not exceed negro; the result is then practically
    // a threshold at negro.
    float rango = dif > 1e-6f ? dif : 1e-6f;
    cada_canal([&](std::uint8_t c) {
      // With negro 0.2, blanco 0.8 and gamma 2, the byte 128 gives t of about 0.503, whose square
      // root is 0.709, stored as 181.
      float t = std::clamp((x(c) - nv->negro) / rango, 0.0f, 1.0f);
      return q(std::pow(t, exponente));
    });
  } else if (auto* s = std::get_if<O::Saturacion>(&op.op)) {
    cada_pixel([&](std::uint8_t* px) {
      Hsl h = a_hsl(px[0], px[1], px[2]);
      // The inner clamp removes rounding excess from a_hsl before scaling; the outer one bounds
      // the scaled result.
      float s2 = std::clamp(std::clamp(h.s, 0.0f, 1.0f) * s->factor, 0.0f, 1.0f);
      poner(px, hsl_a_rgb(h.h, s2, std::min(h.l, 1.0f)));
    });
  } else if (auto* t = std::get_if<O::Tonalidad>(&op.op)) {
    cada_pixel([&](std::uint8_t* px) {
      Hsl h = a_hsl(px[0], px[1], px[2]);
      float hh = std::fmod(h.h + t->grados / 360.0f, 1.0f);
      // fmod keeps the sign of its dividend: hue 0.1 turned by -90 degrees gives -0.15, wrapped to
      // 0.85.
      if (hh < 0.0f) hh = hh + 1.0f;
      poner(px, hsl_a_rgb(hh, std::clamp(h.s, 0.0f, 1.0f), std::min(h.l, 1.0f)));
    });
  } else if (auto* cv = std::get_if<O::Curvas>(&op.op)) {
    // Computed once per call, so the cost per channel is one table lookup.
    auto lut = lut_curva(cv->puntos);
    cada_canal([&](std::uint8_t c) { return lut[c]; });
  } else {
    // Reports an operation not handled here, with the pixels unchanged.
    return false;
  }
  return true;
}

}  // namespace bercal_core::pixel
