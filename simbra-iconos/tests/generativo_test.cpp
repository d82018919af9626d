// The generative theme: kind colours, ink, tint, icon layers and emblems.
#include <gtest/gtest.h>

#include "simbra_iconos/generativo.hpp"
#include "tema.hpp"

namespace simbra_iconos {
namespace {

using bercal_icon_core::Forma;
using bercal_icon_core::Pintura;
using L = LugarProyecto;
using T = TipoIcono;

// Opaque colour with red in the lowest byte: rgb(0, 150, 255) is 0xFFFF9600. Arguments must lie in
// 0..255, since a larger one would spill into the next channel.
std::uint32_t rgb(int r, int g, int b) { return 0xFF000000u | r | g << 8 | b << 16; }

// Takes the colour of a filled or stroked layer. std::get throws if the paint or colour is of
// another kind, which fails the test.
std::uint32_t color_capa(const bercal_icon_core::Capa& c) {
  if (auto* r = std::get_if<Pintura::Relleno>(&c.pintura.v)) {
    return std::get<bercal_icon_core::Color::Rgba>(r->color.v).v;
  }
  return std::get<bercal_icon_core::Color::Rgba>(std::get<Pintura::Trazo>(c.pintura.v).color.v).v;
}

// The ink is either white with alpha 0xF0 or an opaque dark tone, depending on the colour beneath:
// orange takes the dark ink, mid blue the white one.
TEST(Generativo, InkAndTint) {
  EXPECT_EQ(tinta(rgb(0, 0, 0)), 0xF0FFFFFFu);
  EXPECT_EQ(tinta(rgb(255, 255, 255)), 0xFF2E2622u);
  EXPECT_EQ(tinta(rgb(255, 150, 0)), 0xFF2E2622u);
  EXPECT_EQ(tinta(rgb(0, 150, 255)), 0xF0FFFFFFu);
  // Each channel moves a fifth of the way to white: 0 becomes 51, and 128 becomes 128 + 25.4, so
  // 153.
  EXPECT_EQ(tinte_claro(rgb(0, 255, 128)), rgb(51, 255, 153));
  // Alpha 0x12 must survive; only the three colour channels are lightened.
  EXPECT_EQ(tinte_claro(0x12000000u), 0x12333333u);
}

// Most expectations go through the palette itself, so they check which hue a kind gets, not the
// colour arithmetic. The last two pin real bytes.
TEST(Generativo, KindColours) {
  Generativo g = Generativo::from_theme(prueba::tema_oscuro());
  const PaletaIconos& p = g.paleta;
  EXPECT_EQ(g.color_de(carpeta(L::Codigo)), p.tono(215));
  EXPECT_EQ(g.color_de(carpeta(L::Generado)), p.acento);
  EXPECT_EQ(g.color_de(carpeta(L::Git)), p.neutro);
  EXPECT_EQ(g.color_de(carpeta(L::Generica)), p.neutro);
  EXPECT_EQ(g.color_de(carpeta(L::Dependencias)), p.tono(12));
  EXPECT_EQ(g.color_de(T::Documento), p.tono(145));
  EXPECT_EQ(g.color_de(T::TextoPlano), p.acento);
  EXPECT_EQ(g.color_de(T::Desconocido), p.acento);
  EXPECT_EQ(g.color_de(T::Enlace), p.tono(230));
  EXPECT_EQ(g.color_de_lenguaje(Lenguaje::Rust), rgb(215, 114, 91));
  EXPECT_EQ(g.color_de_hue(145), rgb(91, 215, 173));
}

TEST(Generativo, Specs) {
  Generativo g = Generativo::from_theme(prueba::tema_oscuro());
  auto generica = g.spec(carpeta(L::Generica), "x");
  // A generic folder has just the three base layers and no glyph.
  ASSERT_EQ(generica.capas.size(), 3u);
  EXPECT_EQ(generica.capas[0].forma, (Forma{Forma::RectRedondeado{3, 4, 8.5f, 4.5f, 1.6f}}));
  EXPECT_EQ(generica.capas[2].forma, (Forma{Forma::RectRedondeado{3, 6.5f, 18, 4.2f, 2.6f}}));
  EXPECT_EQ(color_capa(generica.capas[2]), tinte_claro(g.paleta.neutro));
  EXPECT_EQ(generica.tamano, 24.0f);
  // Walks the enum values 0 to 30 by number; a kind added after them is not covered until the
  // bound grows.
  for (int k = 0; k < 31; ++k) {
    auto tipo = static_cast<TipoIcono>(k);
    auto s = g.spec(tipo, "nombre");
    EXPECT_EQ(s.nombre, "nombre");
    std::uint32_t ink = tinta(g.color_de(tipo));
    // Layers from this index on form the glyph and must all use the ink: folders have three base
    // layers, files one.
    std::size_t base = es_carpeta(tipo) ? 3 : 1;
    if (!es_carpeta(tipo)) {
      EXPECT_EQ(s.capas[0].forma, (Forma{Forma::RectRedondeado{3, 2, 18, 20, 5}})) << k;
      EXPECT_GT(s.capas.size(), 1u) << k;
    }
    for (std::size_t i = base; i < s.capas.size(); ++i) EXPECT_EQ(color_capa(s.capas[i]), ink) << k;
    for (const auto& c : s.capas) {
      EXPECT_TRUE(c.visible);
      EXPECT_FALSE(c.estilo);
    }
    // The name is carried along but must not change the drawing.
    EXPECT_EQ(g.spec(tipo, "otro").capas, s.capas);
  }
  auto doc = g.spec(T::Documento, "");
  auto txt = g.spec(T::TextoPlano, "");
  ASSERT_EQ(doc.capas.size(), txt.capas.size());
  EXPECT_EQ(doc.capas[1].forma, txt.capas[1].forma);
  // Same glyph, different plate: Documento uses tono(145), TextoPlano the accent.
  EXPECT_NE(color_capa(doc.capas[0]), color_capa(txt.capas[0]));
  auto git = g.spec(carpeta(L::Git), "");
  ASSERT_EQ(git.capas.size(), 8u);
  EXPECT_EQ(git.capas[5].forma, (Forma{Forma::Circulo{12, 10.4f, 1.5f}}));
  EXPECT_EQ(std::get<Pintura::Trazo>(git.capas[3].pintura.v).ancho, 1.4f);
}

TEST(Generativo, Emblems) {
  EXPECT_EQ(emblema_capas(Emblema::Estrellado).size(), 2u);
  EXPECT_EQ(emblema_capas(Emblema::Marca).size(), 2u);
  EXPECT_EQ(emblema_capas(Emblema::Eslabon).size(), 4u);
  EXPECT_EQ(emblema_capas(Emblema::Rama).size(), 4u);
  auto e = emblema_capas(Emblema::Rama);
  EXPECT_EQ(e[0].forma, (Forma{Forma::Circulo{18, 18, 5}}));
  EXPECT_EQ(color_capa(e[0]), 0xF5FFFFFFu);
  EXPECT_EQ(color_capa(e[3]), 0xFF342C28u);
}

}  // namespace
}  // namespace simbra_iconos
