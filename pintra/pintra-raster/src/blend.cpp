// Per-pixel mix and composition (W3C compositing and blending formulas).

#include "blend.hpp"

#include <algorithm>
#include <cmath>

namespace pintra_raster::detail {

namespace {

// Straight colour without alpha, unlike the premultiplied Rgba that enters and leaves blend_pixel.
struct Rgb {
  float r, g, b;
};

// Mixes one straight channel, with cb the backdrop and cs the source. Overlay is hard light with
// the arguments swapped, and hard light's upper half is a screen: cb = 0.5, cs = 0.75 becomes
// screen(0.5, 0.5) = 0.75.
float sep(Mix mix, float cb, float cs) {
  switch (mix) {
    case Mix::Multiply: return cb * cs;
    case Mix::Screen: return cb + cs - cb * cs;
    case Mix::Overlay: return sep(Mix::HardLight, cs, cb);
    case Mix::Darken: return std::min(cb, cs);
    case Mix::Lighten: return std::max(cb, cs);
    case Mix::ColorDodge:
      // The order decides the corner case: a black backdrop stays black even under a full source.
      // The next test keeps 1 - cs from being zero in the division.
      if (cb == 0) return 0;
      if (cs >= 1) return 1;
      return std::min(1.f, cb / (1 - cs));
    case Mix::ColorBurn:
      // Mirror image of the dodge: a full backdrop stays 1 even when cs is 0, and the second test
      // guards the division by cs.
      if (cb >= 1) return 1;
      if (cs <= 0) return 0;
      return 1 - std::min(1.f, (1 - cb) / cs);
    case Mix::HardLight:
      return cs <= 0.5f ? cb * 2 * cs : sep(Mix::Screen, cb, 2 * cs - 1);
    case Mix::SoftLight: {
      if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
      const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case Mix::Difference: return std::abs(cb - cs);
    case Mix::Exclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

float lum(Rgb c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

// Pulls out-of-range channels towards the grey of equal luminosity, which leaves the luminosity
// unchanged. For (1.5, 0.5, 0.5), l is 0.8 and the offsets shrink by 0.2 / 0.7, giving about (1,
// 0.714, 0.714).
Rgb clip_color(Rgb c) {
  const float l = lum(c);
  const float n = std::min({c.r, c.g, c.b});
  const float x = std::max({c.r, c.g, c.b});
  if (n < 0) {
    c = {l + (c.r - l) * l / (l - n), l + (c.g - l) * l / (l - n), l + (c.b - l) * l / (l - n)};
  }
  if (x > 1) {
    c = {l + (c.r - l) * (1 - l) / (x - l), l + (c.g - l) * (1 - l) / (x - l),
         l + (c.b - l) * (1 - l) / (x - l)};
  }
  return c;
}

Rgb set_lum(Rgb c, float l) {
  const float d = l - lum(c);
  return clip_color({c.r + d, c.g + d, c.b + d});
}

float sat(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

// Sorts pointers to the channels, so the writes land in the right places of the local copy. With s
// = 0.4, (0.2, 0.6, 1.0) becomes (0, 0.2, 0.4); a grey has no spread to scale and becomes black.
Rgb set_sat(Rgb c, float s) {
  float* ch[3] = {&c.r, &c.g, &c.b};
  std::sort(ch, ch + 3, [](float* a, float* b) { return *a < *b; });
  float& mn = *ch[0];
  float& md = *ch[1];
  float& mx = *ch[2];
  if (mx > mn) {
    // The middle channel must be computed first, while mn and mx still hold their old values.
    md = (md - mn) * s / (mx - mn);
    mx = s;
  } else {
    md = mx = 0;
  }
  mn = 0;
  return c;
}

Rgb non_separable(Mix mix, Rgb cb, Rgb cs) {
  switch (mix) {
    // Saturation is set before luminosity because set_sat shifts the luminosity, which set_lum
    // then restores to the backdrop's.
    case Mix::Hue: return set_lum(set_sat(cs, sat(cb)), lum(cb));
    case Mix::Saturation: return set_lum(set_sat(cb, sat(cs)), lum(cb));
    case Mix::Color: return set_lum(cs, lum(cb));
    case Mix::Luminosity: return set_lum(cb, lum(cs));
    default: return cs;
  }
}

bool is_non_separable(Mix m) {
  return m == Mix::Hue || m == Mix::Saturation || m == Mix::Color || m == Mix::Luminosity;
}

// Gives the Porter-Duff weights: fa for the source and fb for the backdrop, from their alphas as
// and ab.
void factors(Compose c, float as, float ab, float& fa, float& fb) {
  switch (c) {
    case Compose::Clear: fa = 0; fb = 0; break;
    case Compose::Copy: fa = 1; fb = 0; break;
    case Compose::Dest: fa = 0; fb = 1; break;
    case Compose::SrcOver: fa = 1; fb = 1 - as; break;
    case Compose::DestOver: fa = 1 - ab; fb = 1; break;
    case Compose::SrcIn: fa = ab; fb = 0; break;
    case Compose::DestIn: fa = 0; fb = as; break;
    case Compose::SrcOut: fa = 1 - ab; fb = 0; break;
    case Compose::DestOut: fa = 0; fb = 1 - as; break;
    case Compose::SrcAtop: fa = ab; fb = 1 - as; break;
    case Compose::DestAtop: fa = 1 - ab; fb = as; break;
    case Compose::Xor: fa = 1 - ab; fb = 1 - as; break;
    case Compose::Plus:
    case Compose::PlusLighter: fa = 1; fb = 1; break;
  }
}

}  // namespace

Rgba blend_pixel(Mix mix, Compose compose, Rgba s, Rgba d) {
  // Straight colours for the mix.
  const Rgb cs = s.a > 0 ? Rgb{s.r / s.a, s.g / s.a, s.b / s.a} : Rgb{0, 0, 0};
  const Rgb cb = d.a > 0 ? Rgb{d.r / d.a, d.g / d.a, d.b / d.a} : Rgb{0, 0, 0};
  Rgb mixed = cs;
  // Normal and Clip keep the source colour as it is; the composition below still applies.
  if (mix != Mix::Normal && mix != Mix::Clip) {
    const Rgb b = is_non_separable(mix) ? non_separable(mix, cb, cs)
                                        : Rgb{sep(mix, cb.r, cs.r), sep(mix, cb.g, cs.g), sep(mix, cb.b, cs.b)};
    // The source takes the mixed colour where the backdrop is opaque.
    mixed = {(1 - d.a) * cs.r + d.a * b.r, (1 - d.a) * cs.g + d.a * b.g, (1 - d.a) * cs.b + d.a * b.b};
  }
  float fa = 0, fb = 0;
  factors(compose, s.a, d.a, fa, fb);
  Rgba o;
  // The mixed colour is straight, so s.a premultiplies it here, while d already carries its alpha.
  // Multiplying red at alpha 0.5 over opaque 0.5 grey gives red 0.5 * 0.5 + 0.5 * 0.5 = 0.5.
  o.r = s.a * fa * mixed.r + fb * d.r;
  o.g = s.a * fa * mixed.g + fb * d.g;
  o.b = s.a * fa * mixed.b + fb * d.b;
  o.a = s.a * fa + d.a * fb;
  // Alpha is clamped first because it is the upper bound for the channels, which keeps the result
  // validly premultiplied. Plus can overshoot: alphas 0.7 and 0.6 add up to 1.3 and become 1.
  o.a = std::clamp(o.a, 0.f, 1.f);
  o.r = std::clamp(o.r, 0.f, o.a);
  o.g = std::clamp(o.g, 0.f, o.a);
  o.b = std::clamp(o.b, 0.f, o.a);
  return o;
}

std::uint32_t pack_argb(Rgba c) {
  // Rounds to nearest, so 0.5 becomes 128. All channels round alike, so a colour no larger than
  // its alpha stays so after packing.
  auto q = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return (q(c.a) << 24) | (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

}  // namespace pintra_raster::detail
