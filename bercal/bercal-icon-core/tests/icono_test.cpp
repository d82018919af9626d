// Icon descriptions: the derived icon of a name, shapes as commands, the SVG form.
#include <gtest/gtest.h>

#include "bercal_icon_core/icono.hpp"

namespace bercal_icon_core {
namespace {

namespace vec = bercal_core::vector;

// Checks the icon derived from a name, the commands each kind of shape produces, and the SVG text.
// The first test pins hashes and whole layers to literal values, so a change to the hash, the
// palette order or the glyph choice shows up as a failure. The later tests compare command kinds
// by variant index and look for fragments of the SVG. This helper reads the background colour and
// throws if the first layer is not a plain fill with an Rgba colour.
std::uint32_t color_fondo(const IconSpec& s) {
  return std::get<Color::Rgba>(std::get<Pintura::Relleno>(s.capas[0].pintura.v).color.v).v;
}

TEST(Icono, DerivedSpecsOfKnownNames) {
  EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a64("abc"), 0xE71FA2190541574Bull);
  struct Caso {
    const char* nombre;
    std::uint32_t color;
    Forma glifo;
  };
  // The hash of "abc" ends in 0x574B: its low three bits are 3, the fourth palette colour, and the
  // hash shifted right by 8 is 3 modulo 6, the hexagon.
  const Caso casos[] = {
      {"", 0xFFC0B32B, Forma{Forma::Estrella{12, 12, 6, 2.6f, 5}}},
      {"abc", 0xFF30A8F0, Forma{Forma::PoligonoRegular{12, 12, 6, 6}}},
      {"x", 0xFFFA6E63, Forma{Forma::Estrella{12, 12, 6, 2.6f, 5}}},
      {"main.rs", 0xFFE8864A, Forma{Forma::RectRedondeado{7.5f, 7.5f, 9, 9, 2}}},
  };
  for (const Caso& c : casos) {
    IconSpec s = derivar_spec(c.nombre);
    EXPECT_EQ(s.nombre, c.nombre);
    EXPECT_EQ(s.tamano, 24.0f);
    // Fatal on mismatch, because the checks below index both layers.
    ASSERT_EQ(s.capas.size(), 2u);
    EXPECT_EQ(s.capas[0].forma, (Forma{Forma::RectRedondeado{2, 2, 20, 20, 5}}));
    EXPECT_EQ(color_fondo(s), c.color) << c.nombre;
    EXPECT_EQ(s.capas[1].forma, c.glifo) << c.nombre;
    EXPECT_EQ(s.capas[1].pintura, (Pintura{Pintura::Relleno{Color::rgba(0xFFFFFFFF)}}));
    EXPECT_TRUE(s.capas[1].visible);
    EXPECT_FALSE(s.capas[1].estilo);
    EXPECT_FALSE(s.capas[1].transformacion);
  }
  EXPECT_EQ(derivar_spec("abc"), derivar_spec("abc"));
  // Compares layers rather than whole specs, since the differing names alone would make the specs
  // unequal.
  EXPECT_NE(derivar_spec("abc").capas, derivar_spec("ABC").capas);
}

TEST(Icono, ShapesAsCommands) {
  auto idx = [](const std::vector<vec::ComandoPath>& c) {
    std::vector<std::size_t> out;
    for (const auto& x : c) out.push_back(x.index());
    return out;
  };
  using I = std::vector<std::size_t>;
  EXPECT_EQ(idx(Forma{Forma::PoligonoRegular{0, 0, 1, 0}}.comandos()), (I{0, 1, 1, 3}));
  EXPECT_EQ(idx(Forma{Forma::Circulo{0, 0, 1}}.comandos()), (I{0, 2, 2, 2, 2, 3}));
  EXPECT_EQ((Forma{Forma::Circulo{1, 2, 3}}.comandos()), (vec::ParamsVector::elipse(1, 2, 3, 3, {}).comandos));
  EXPECT_EQ(idx(Forma{Forma::Linea{0, 0, 1, 1}}.comandos()), (I{0, 1}));
  EXPECT_EQ(idx(Forma{Forma::Rect{0, 0, 1, 1}}.comandos()), (I{0, 1, 1, 1, 3}));
  // Zero points are expected to give four vertices, as many as a two-pointed star has.
  EXPECT_EQ(idx(Forma{Forma::Estrella{0, 0, 2, 1, 0}}.comandos()), (I{0, 1, 1, 1, 3}));
  EXPECT_EQ(idx(Forma::polilinea({{1, 2}}).comandos()), (I{0}));
  EXPECT_TRUE(Forma::polilinea({}).comandos().empty());
  EXPECT_EQ(Forma::polilinea({{1, 2}, {3, 4}}).comandos(),
            (std::vector<vec::ComandoPath>{vec::MoverA{1, 2}, vec::LineaA{3, 4}}));
}

TEST(Icono, SvgForm) {
  std::string svg = a_svg(derivar_spec("main.rs"), 48);
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 24 24\">"));
  // The palette entry 0xFFE8864A has red in its lowest byte, so it reads #4a86e8 in SVG.
  EXPECT_NE(svg.find("fill=\"#4a86e8\" fill-opacity=\"1\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"#ffffff\""), std::string::npos);
  // The background spans 2 to 22 with radius 5, so its top edge runs from x = 7 to x = 17 before
  // the first corner curve.
  EXPECT_NE(svg.find("d=\"M 7 2 L 17 2 C"), std::string::npos) << svg;
  IconSpec t;
  // An open polyline emits no closing command, so a "Z" in the output could come just from the
  // hidden rectangle.
  t.capas.push_back(Capa{Forma::polilinea({{1, 1}, {2, 2}}), Pintura{Pintura::Trazo{Color::rgba(0xF0FFFFFF), 1.5f}}, {}, {}, true});
  t.capas.push_back(Capa{Forma{Forma::Rect{0, 0, 1, 1}}, Pintura{Pintura::Relleno{Color::rgba(0xFF000000)}}, {}, {}, false});
  std::string s2 = a_svg(t);
  EXPECT_NE(s2.find("fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.9412\" stroke-width=\"1.5\""), std::string::npos) << s2;
  EXPECT_EQ(s2.find("Z"), std::string::npos);  // the invisible rectangle is not drawn
}

}  // namespace
}  // namespace bercal_icon_core
