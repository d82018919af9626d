#include <gtest/gtest.h>

#include <cmath>

#include "simbra_iconos/paleta.hpp"

namespace {
using namespace simbra_iconos;

ColorF byte_a_color(int r, int g, int b) {
  constexpr float k = 1.0f / 255.0f;
  return ColorF{r * k, g * k, b * k, 255 * k};
}

ColoresTema oscuro() {
  ColoresTema t{};
  for (auto& c : t) c = byte_a_color(0, 0, 0);
  t[0] = byte_a_color(14, 16, 22);
  t[10] = byte_a_color(140, 152, 170);
  t[15] = byte_a_color(110, 140, 220);
  return t;
}

std::array<int, 4> bytes(Rgba8 c) { return {canal(c, 0), canal(c, 1), canal(c, 2), canal(c, 3)}; }

TEST(PaletaIconos, TemaOscuro) {
  const auto p = PaletaIconos::from_theme(oscuro());
  EXPECT_EQ(bytes(p.acento), (std::array<int, 4>{110, 140, 220, 255}));
  EXPECT_EQ(bytes(p.neutro), (std::array<int, 4>{140, 152, 170, 255}));
  EXPECT_NEAR(p.hue_acento, 223.64, 0.01);
  EXPECT_NEAR(p.saturacion, 0.6111, 0.0001);
  EXPECT_EQ(p.luminosidad, 0.60f);
  const auto g = Generativo::from_theme(oscuro());
  EXPECT_EQ(bytes(g.color_de_lenguaje(Lenguaje::Rust)), (std::array<int, 4>{215, 114, 91, 255}));
  EXPECT_EQ(bytes(g.color_de_lenguaje(Lenguaje::Python)), (std::array<int, 4>{91, 147, 215, 255}));
  EXPECT_EQ(bytes(g.color_de_hue(145)), (std::array<int, 4>{91, 215, 173, 255}));
}

TEST(PaletaIconos, AcentoGrisFondoClaroYSaturacionTope) {
  auto t = oscuro();
  t[15] = byte_a_color(120, 120, 120);
  t[0] = byte_a_color(250, 250, 250);
  auto p = PaletaIconos::from_theme(t);
  EXPECT_EQ(p.hue_acento, 0.0f);
  EXPECT_EQ(p.saturacion, 0.45f);
  EXPECT_EQ(p.luminosidad, 0.50f);
  t[15] = byte_a_color(255, 0, 0);
  p = PaletaIconos::from_theme(t);
  EXPECT_EQ(p.saturacion, 0.82f);
  EXPECT_EQ(p.hue_acento, 0.0f);
  const Rgba8 c = p.tono(-12.428f);  // a negative hue lands on the circle
  EXPECT_EQ(canal(c, 3), 255);
}

TEST(ABytes, Cuantiza) {
  EXPECT_EQ(a_byte(-1), 0);
  EXPECT_EQ(a_byte(std::nanf("")), 0);
  EXPECT_EQ(a_byte(2), 255);
  EXPECT_EQ(a_byte(0.5f), 128);  // 127.5 rounds away from zero
  for (int b = 0; b < 256; ++b) EXPECT_EQ(a_byte(b * (1.0f / 255.0f)), b);
}

TEST(Lenguaje, PorNombre) {
  struct Caso { const char* nombre; std::optional<Lenguaje> l; };
  for (const Caso& c : {Caso{"Main.RS", Lenguaje::Rust}, Caso{"lib.C++", Lenguaje::Cpp}, Caso{"x.H", Lenguaje::Cabecera},
                        Caso{".rs", Lenguaje::Rust}, Caso{"notes.markdown", Lenguaje::Markdown},
                        Caso{"a.jsonc", Lenguaje::Json}, Caso{"x.patch", Lenguaje::Diff},
                        Caso{"archive.tar.gz", std::nullopt}, Caso{"Makefile", std::nullopt},
                        Caso{"ends.", std::nullopt}, Caso{"a.b/c", std::nullopt},
                        Caso{"build.gradle", std::nullopt}, Caso{"x.markdownx", std::nullopt}}) {
    EXPECT_EQ(lenguaje_por_nombre(c.nombre), c.l) << c.nombre;
  }
  EXPECT_EQ(Generativo::hue_de_lenguaje(Lenguaje::Diff), 150.0f);
  EXPECT_EQ(Generativo::hue_de_lenguaje(Lenguaje::Css), 205.0f);
}
}  // namespace
