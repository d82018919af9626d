// The theme-derived palette, hues to colours and the language of a file name.
#include <gtest/gtest.h>

#include <cmath>

#include "simbra_iconos/paleta.hpp"
#include "tema.hpp"

namespace simbra_iconos {
namespace {

// Undoes the packing, red first, so that a failure prints decimal channels instead of one large
// number.
std::array<int, 4> bytes(std::uint32_t c) {
  return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int(c >> 24)};
}

TEST(Paleta, DarkTheme) {
  PaletaIconos p = PaletaIconos::from_theme(prueba::tema_oscuro());
  EXPECT_EQ(bytes(p.acento), (std::array<int, 4>{110, 140, 220, 255}));
  EXPECT_EQ(bytes(p.neutro), (std::array<int, 4>{140, 152, 170, 255}));
  EXPECT_NEAR(p.hue_acento, 223.64f, 0.01f);
  EXPECT_NEAR(p.saturacion, 0.6111f, 0.0001f);
  // Background (14, 16, 22) has a luminance of about 0.06, below the 0.5 limit, hence the lighter
  // value.
  EXPECT_EQ(p.luminosidad, 0.60f);
  // The extremes 91 and 215 return in all three tones because they depend only on saturation and
  // lightness; the hue decides which channels get them.
  EXPECT_EQ(bytes(p.tono(hue_de_lenguaje(Lenguaje::Rust))), (std::array<int, 4>{215, 114, 91, 255}));
  EXPECT_EQ(bytes(p.tono(hue_de_lenguaje(Lenguaje::Python))), (std::array<int, 4>{91, 147, 215, 255}));
  EXPECT_EQ(bytes(p.tono(145)), (std::array<int, 4>{91, 215, 173, 255}));
  // A negative hue lands in the circle after the blend.
  EXPECT_EQ(p.tono(-20), p.tono(340));
  // A NaN hue still gives an opaque colour (its undefined channel quantises to 0).
  EXPECT_EQ(p.tono(std::nanf("")) >> 24, 255u);
  // The mask picks green, the channel that carries the NaN in the first sector.
  EXPECT_EQ(p.tono(std::nanf("")) & 0xFF00, 0u);
}

TEST(Paleta, GreyAccentLightBackgroundAndSaturationLimit) {
  ColoresTema t = prueba::tema_oscuro();
  // Equal channels leave no hue and saturation 0, which is raised to the lower limit 0.45.
  t[15] = {0.5f, 0.5f, 0.5f, 1};
  t[0] = {0.9f, 0.9f, 0.9f, 1};
  PaletaIconos gris = PaletaIconos::from_theme(t);
  EXPECT_EQ(gris.hue_acento, 0.0f);
  EXPECT_EQ(gris.saturacion, 0.45f);
  EXPECT_EQ(gris.luminosidad, 0.50f);
  // Pure red has saturation 1 and is cut to the upper limit.
  t[15] = {1, 0, 0, 1};
  EXPECT_EQ(PaletaIconos::from_theme(t).saturacion, 0.82f);
  t[15] = std::array<float, 4>{2, -1, std::nanf(""), 1};  // out of range and NaN quantise to 255, 0, 0
  EXPECT_EQ(PaletaIconos::from_theme(t).acento, 0xFF0000FFu);
}

TEST(Lenguajes, ByName) {
  struct Caso {
    const char* nombre;
    std::optional<Lenguaje> l;
  };
  // ".rs" counts as an extension without a stem, while "a.b/c" yields "b/c", which matches no key.
  const Caso casos[] = {
      {"Main.RS", Lenguaje::Rust},      {"lib.C++", Lenguaje::Cpp},
      {"x.H", Lenguaje::Cabecera},      {".rs", Lenguaje::Rust},
      {"notes.markdown", Lenguaje::Markdown}, {"archive.tar.gz", std::nullopt},
      {"Makefile", std::nullopt},       {"x.", std::nullopt},
      {"a.b/c", std::nullopt},          {"x.jsonc", Lenguaje::Json},
      {"build.gradle", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(lenguaje_por_nombre(c.nombre), c.l) << c.nombre;
  EXPECT_EQ(hue_de_lenguaje(Lenguaje::Diff), 150.0f);
  // Two languages may share a hue, so a hue does not identify its language.
  EXPECT_EQ(hue_de_lenguaje(Lenguaje::Css), hue_de_lenguaje(Lenguaje::TypeScript));
}

}  // namespace
}  // namespace simbra_iconos
