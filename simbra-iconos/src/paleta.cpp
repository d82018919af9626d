// The theme-derived palette and the language table. f32 arithmetic as written (built
// without floating-point contraction).
#include <cmath>
#include <string>

#include "minusculas.hpp"
#include "simbra_iconos/paleta.hpp"

namespace simbra_iconos {

namespace {

// Red goes in the lowest byte and alpha in the highest, so opaque red is 0xFF0000FF. The channels
// are widened before the shifts, which keeps alpha << 24 in unsigned arithmetic.
std::uint32_t empaquetar(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}

std::uint32_t cuantizar_color(const std::array<float, 4>& c) {
  return empaquetar(cuantizar(c[0]), cuantizar(c[1]), cuantizar(c[2]), cuantizar(c[3]));
}

// Floating remainder brought into [0, m).
float modulo(float v, float m) {
  // fmod keeps the sign of v, so -20 with m = 360 stays -20 until m is added and gives 340.
  float r = std::fmod(v, m);
  if (r < 0.0f) r = r + m;
  return r;
}

struct Entrada {
  std::string_view ext;
  Lenguaje lenguaje;
};

constexpr Entrada kExtensiones[] = {
    {"rs", Lenguaje::Rust},        {"py", Lenguaje::Python},     {"pyi", Lenguaje::Python},
    {"pyw", Lenguaje::Python},     {"js", Lenguaje::JavaScript}, {"mjs", Lenguaje::JavaScript},
    {"cjs", Lenguaje::JavaScript}, {"ts", Lenguaje::TypeScript}, {"mts", Lenguaje::TypeScript},
    {"cts", Lenguaje::TypeScript}, {"jsx", Lenguaje::Jsx},       {"tsx", Lenguaje::Tsx},
    {"go", Lenguaje::Go},          {"c", Lenguaje::C},           {"h", Lenguaje::Cabecera},
    {"hh", Lenguaje::Cabecera},    {"hpp", Lenguaje::Cabecera},  {"hxx", Lenguaje::Cabecera},
    {"cc", Lenguaje::Cpp},         {"cpp", Lenguaje::Cpp},       {"cxx", Lenguaje::Cpp},
    {"c++", Lenguaje::Cpp},        {"java", Lenguaje::Java},     {"kt", Lenguaje::Kotlin},
    {"kts", Lenguaje::Kotlin},     {"rb", Lenguaje::Ruby},       {"php", Lenguaje::Php},
    {"swift", Lenguaje::Swift},    {"lua", Lenguaje::Lua},       {"zig", Lenguaje::Zig},
    {"nim", Lenguaje::Nim},        {"hs", Lenguaje::Haskell},    {"ml", Lenguaje::Ocaml},
    {"mli", Lenguaje::Ocaml},      {"el", Lenguaje::Elisp},      {"vim", Lenguaje::Vim},
    {"rhai", Lenguaje::Rhai},      {"sh", Lenguaje::Shell},      {"bash", Lenguaje::Shell},
    {"zsh", Lenguaje::Shell},      {"fish", Lenguaje::Shell},    {"ksh", Lenguaje::Shell},
    {"sql", Lenguaje::Sql},        {"json", Lenguaje::Json},     {"jsonc", Lenguaje::Json},
    {"ron", Lenguaje::Ron},        {"toml", Lenguaje::Toml},     {"yaml", Lenguaje::Yaml},
    {"yml", Lenguaje::Yaml},       {"ini", Lenguaje::Ini},       {"cfg", Lenguaje::Ini},
    {"conf", Lenguaje::Ini},       {"xml", Lenguaje::Xml},       {"html", Lenguaje::Html},
    {"htm", Lenguaje::Html},       {"css", Lenguaje::Css},       {"scss", Lenguaje::Scss},
    {"sass", Lenguaje::Scss},      {"less", Lenguaje::Scss},     {"md", Lenguaje::Markdown},
    {"mdx", Lenguaje::Markdown},   {"markdown", Lenguaje::Markdown}, {"wat", Lenguaje::Wat},
    {"diff", Lenguaje::Diff},      {"patch", Lenguaje::Diff},
};

// Hues in degrees, indexed by the numeric value of Lenguaje. Inserting or moving an enum value
// means moving its hue here too.
constexpr float kHues[37] = {20,  210, 50,  205, 190, 195, 185, 225, 240, 215, 8,   280, 355,
                             250, 25,  235, 35,  55,  285, 30,  265, 120, 340, 105, 180, 45,
                             65,  28,  300, 200, 95,  15,  205, 330, 195, 260, 150};

}  // namespace

// Maps 0..1 to 0..255, with halves rounded away from zero: 0.5 gives 127.5 and so 128.
std::uint8_t cuantizar(float c) {
  // Written as a negated test so that NaN, which fails every comparison, also returns 0 and does
  // not reach the integer cast.
  if (!(c >= 0.0f)) return 0;
  if (c > 1.0f) c = 1.0f;
  return static_cast<std::uint8_t>(std::round(c * 255.0f));
}

// Reads three theme entries: 15 for the accent, 10 for the neutral and 0 for the background. The
// accent supplies hue and saturation, the background only the lightness that tono uses later.
PaletaIconos PaletaIconos::from_theme(const ColoresTema& tema) {
  PaletaIconos p;
  p.acento = cuantizar_color(tema[15]);
  p.neutro = cuantizar_color(tema[10]);
  // The channels come back out of the packed accent, so the hue belongs to the clamped 8-bit
  // colour and not to the raw theme floats.
  float r = static_cast<float>(p.acento & 0xFF) / 255.0f;
  float g = static_cast<float>((p.acento >> 8) & 0xFF) / 255.0f;
  float b = static_cast<float>((p.acento >> 16) & 0xFF) / 255.0f;
  float mx = std::fmax(std::fmax(r, g), b);
  float mn = std::fmin(std::fmin(r, g), b);
  float d = mx - mn;
  float s = 0.0f;
  // Distinct bytes differ by at least 1/255, so only a pure grey gets here. It has no hue, and
  // dividing by d below would fail.
  if (d < 0.000001f) {
    p.hue_acento = 0.0f;
  } else {
    float l = (mx + mn) / 2.0f;
    // Accent (110, 140, 220) has d = 0.4314 and l = 0.6471, so s = 0.4314 / 0.7059 = 0.6111.
    s = std::fmin(std::fmax(d / (1.0f - std::fabs(2.0f * l - 1.0f)), 0.0f), 1.0f);
    float h6;
    // The strongest channel picks the third of the circle. For (110, 140, 220) blue wins: (110 -
    // 140) / 110 + 4 = 3.727, times 60 is 223.64 degrees.
    if (mx == r) {
      h6 = modulo((g - b) / d, 6.0f);
    } else if (mx == g) {
      h6 = (b - r) / d + 2.0f;
    } else {
      h6 = (r - g) / d + 4.0f;
    }
    p.hue_acento = modulo(h6 * 60.0f, 360.0f);
  }
  // The limits keep derived tones coloured under a grey accent (0 becomes 0.45) and hold back a
  // pure one (1 becomes 0.82).
  p.saturacion = std::fmin(std::fmax(s, 0.45f), 0.82f);
  float fr = static_cast<float>(cuantizar(tema[0][0])) / 255.0f;
  float fg = static_cast<float>(cuantizar(tema[0][1])) / 255.0f;
  float fb = static_cast<float>(cuantizar(tema[0][2])) / 255.0f;
  float y = 0.2126f * fr + 0.7152f * fg + 0.0722f * fb;
  // A dark background gets lighter tones, a light one darker tones.
  p.luminosidad = y < 0.5f ? 0.60f : 0.50f;
  return p;
}

std::uint32_t PaletaIconos::tono(float hue) const {
  const float k = 0.017453292f;
  // The hues are blended as unit vectors, 22% accent and 78% requested, since averaging degrees
  // fails across 0: accent 350 and hue 10 give about 5.6, not a value near 85.
  float x = 0.22f * std::cos(hue_acento * k) + 0.78f * std::cos(hue * k);
  float y = 0.22f * std::sin(hue_acento * k) + 0.78f * std::sin(hue * k);
  float theta = std::atan2(y, x) * 57.29578f;
  // A tiny negative angle plus 360 can round to exactly 360; the second pass turns that into 0.
  theta = modulo(modulo(theta, 360.0f), 360.0f);
  // With lightness 0.60 and saturation 0.6111, c is 0.489 and m 0.356, so the channels run from 91
  // to 215.
  float c = (1.0f - std::fabs(2.0f * luminosidad - 1.0f)) * saturacion;
  float hp = theta / 60.0f;
  // This middle channel is the only one that depends on the hue within a sector, so a NaN hue
  // makes it NaN and cuantizar then writes 0.
  float xx = c * (1.0f - std::fabs(modulo(hp, 2.0f) - 1.0f));
  float m = luminosidad - c / 2.0f;
  float r = 0, g = 0, b = 0;
  // A NaN hue has no sector; it lands in the first (its channels quantise to 0).
  int sector = hp >= 0.0f && hp < 6.0f ? static_cast<int>(hp) : (hp >= 6.0f ? 5 : 0);
  switch (sector) {
    case 0: r = c, g = xx, b = 0; break;
    case 1: r = xx, g = c, b = 0; break;
    case 2: r = 0, g = c, b = xx; break;
    case 3: r = 0, g = xx, b = c; break;
    case 4: r = xx, g = 0, b = c; break;
    default: r = c, g = 0, b = xx; break;
  }
  return empaquetar(cuantizar(r + m), cuantizar(g + m), cuantizar(b + m), 255);
}

std::optional<Lenguaje> lenguaje_por_nombre(std::string_view nombre) {
  std::size_t punto = nombre.rfind('.');
  // Must come before the substr: npos + 1 wraps to 0 and would take the whole name as the
  // extension.
  if (punto == std::string_view::npos || punto + 1 == nombre.size()) return std::nullopt;
  std::string ext = detail::minusculas(nombre.substr(punto + 1));
  for (const Entrada& e : kExtensiones) {
    if (e.ext == ext) return e.lenguaje;
  }
  return std::nullopt;
}

float hue_de_lenguaje(Lenguaje l) { return kHues[static_cast<std::size_t>(l)]; }

}  // namespace simbra_iconos
