// Canvas layers: the group constructor, labels, origins and the layer encoding.
#include <gtest/gtest.h>

#include "bercal_core/capa.hpp"
#include "bercal_core/pixel.hpp"

namespace bercal_core::capa {
namespace {

// Fills each byte with b, so equal arguments give equal ids and a test can name a layer by one
// small number.
Uuid uid(std::uint8_t b) {
  Uuid u{};
  u.fill(b);
  return u;
}

TEST(Capa, GroupEncodesAsTheWorkedExample) {
  Capa g = Capa::grupo("Fondo");
  // The id and the name are each preceded by a length: 0x10 for the 16 id bytes, 0x05 for the 5
  // letters. The id has to be read from g because grupo makes a new one at each call, as the last
  // check of this test shows.
  codec::Bytes esperado{0x10};
  esperado.insert(esperado.end(), g.id.begin(), g.id.end());
  esperado.push_back(0x05);
  for (char c : std::string("Fondo")) esperado.push_back(static_cast<std::uint8_t>(c));
  esperado.insert(esperado.end(), 32, 0x00);
  // In order: mode 0, opacity 1.0 as a little-endian float (00 00 80 3F), an absent hash_extra,
  // bandera_a set, origin tag 0, class tag 1, an absent parent and one last zero byte.
  for (std::uint8_t b : {0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}) {
    esperado.push_back(b);
  }
  EXPECT_EQ(codec::codificar(g), esperado);
  EXPECT_EQ(codec::decodificar<Capa>(esperado), g);
  EXPECT_EQ(g.id[6] >> 4, 4);         // version 4
  EXPECT_EQ(g.id[8] & 0xC0, 0x80);    // RFC 4122 variant
  EXPECT_NE(Capa::grupo("a").id, Capa::grupo("a").id);
}

TEST(Capa, MadresAndLabels) {
  Capa c;
  EXPECT_TRUE(c.madres().empty());
  c.origen.v = OrigenCapa::Compuesta{{uid(1), uid(2), uid(1)}, {OpBooleano::Interseccion}, Frescura::Fresca};
  // madres() keeps the order and the repeated uid(1), so a caller that needs distinct sources has
  // to remove repeats itself.
  EXPECT_EQ(c.madres(), (std::vector<Uuid>{uid(1), uid(2), uid(1)}));
  EXPECT_EQ(OpCompuesta{OpBooleano::Interseccion}.etiqueta(), "booleano \u2229");
  EXPECT_EQ(OpCompuesta{OpBooleano::Diferencia}.etiqueta(), "booleano \u2212");
  EXPECT_EQ(OpLocal{OpLocal::Saturacion{1}}.etiqueta(), "saturación");
  // The size counts bytes, not letters: ten letters, with ó taking two bytes in UTF-8, give 11.
  EXPECT_EQ(OpLocal{OpLocal::Saturacion{1}}.etiqueta().size(), 11u);
  EXPECT_TRUE(OpLocal{OpLocal::EspejarH{}}.etiqueta().ends_with("\u2194"));
  EXPECT_TRUE(OpLocal{OpLocal::EspejarV{}}.etiqueta().ends_with("\u2195"));
  EXPECT_EQ(TransformacionPixel{TransformacionPixel::IaAtestada{}}.etiqueta(), "ia:");
  EXPECT_EQ((TransformacionPixel{TransformacionPixel::Ia{"cielo", {}, {}}}.etiqueta()), "ia:cielo");
  EXPECT_EQ(TransformacionPixel{TransformacionPixel::Local{OpLocal{OpLocal::Blur{2}}}}.etiqueta(), "blur");
  auto lut = pixel::lut_curva(OpLocal::curvas_identidad());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], i);
}

TEST(Capa, EveryVariantRoundTrips) {
  std::vector<Capa> capas;
  Capa d;
  d.id = uid(3);
  d.nombre = "derivada ñ";
  d.hash = Hash32{};
  d.hash[0] = 9;
  d.modo = ModoFusion::ColorMasClaro;
  d.opacidad = 0.25f;
  // Present but all zero: decoding must return it as a value, not as an absent optional.
  d.hash_extra = Hash32{};
  // The flags differ so that reading one into the other's place would break the equality check
  // below.
  d.bandera_a = false;
  d.bandera_b = true;
  d.padre = uid(7);
  d.origen.v = OrigenCapa::Derivada{uid(1), {TransformacionPixel::Local{OpLocal{OpLocal::Curvas{{{0, 1}, {1, 0}}}}}}, Frescura::Stale};
  d.clase.v = ClaseCapa::Ajuste{OpLocal{OpLocal::Niveles{0.1f, 0.9f, 2}}};
  capas.push_back(d);
  d.origen.v = OrigenCapa::Derivada{uid(1), {TransformacionPixel::IaAtestada{"x", "y", {1, 2}, Hash32{}}}, Frescura::Fresca};
  d.clase.v = ClaseCapa::Texto{vector::ParamsTexto{"hola", 3, {1, 2, 3, 4}, 5, 6}};
  capas.push_back(d);
  d.origen.v = OrigenCapa::Compuesta{{uid(1), uid(2)}, {OpBooleano::Diferencia}, Frescura::Stale};
  d.clase.v = ClaseCapa::Vector{vector::ParamsVector::elipse(1, 2, 3, 4, {0, 0, 0, 255})};
  capas.push_back(d);
  // One layer per OpLocal alternative, with Curvas under default. A new alternative needs its own
  // case and a higher bound, or it is not round-tripped here.
  for (int k = 0; k <= 10; ++k) {
    OpLocal op;
    switch (k) {
      case 0: op.op = OpLocal::Invertir{}; break;
      case 1: op.op = OpLocal::Brillo{0.5f}; break;
      case 2: op.op = OpLocal::Contraste{2}; break;
      case 3: op.op = OpLocal::Niveles{0, 1, 1}; break;
      case 4: op.op = OpLocal::Blur{3}; break;
      case 5: op.op = OpLocal::Opacidad{0.5f}; break;
      case 6: op.op = OpLocal::Saturacion{0}; break;
      case 7: op.op = OpLocal::Tonalidad{90}; break;
      case 8: op.op = OpLocal::EspejarH{}; break;
      case 9: op.op = OpLocal::EspejarV{}; break;
      default: op.op = OpLocal::Curvas{OpLocal::curvas_identidad()};
    }
    Capa a = Capa::grupo("op");
    a.clase.v = ClaseCapa::Ajuste{op};
    capas.push_back(a);
  }
  for (const Capa& c : capas) {
    auto bytes = codec::codificar(c);
    auto leida = codec::decodificar<Capa>(bytes);
    ASSERT_TRUE(leida.has_value()) << c.nombre;
    EXPECT_EQ(*leida, c) << c.nombre;
    // Cut anywhere, it fails rather than giving a partial layer.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      EXPECT_FALSE(codec::decodificar<Capa>(codec::ByteView(bytes).first(n)).has_value()) << n;
    }
  }
}

TEST(Capa, DecodingRejectsBadBytes) {
  const codec::Bytes buena = codec::codificar(Capa::grupo("Fondo"));
  // Offsets into the group's encoding: id length 1, id 16, name length 1, "Fondo" 5 and digest 32
  // put the mode at 55. Mode 1, opacity 4 and the absent hash_extra 1 put bandera_a at 61. The
  // one-byte origin and class tags follow, so the parent is at 64. A name of another length would
  // shift them all.
  const std::size_t modo = 1 + 16 + 1 + 5 + 32;
  const std::size_t bandera_a = modo + 1 + 4 + 1;
  const std::size_t padre = bandera_a + 3;
  struct Caso {
    const char* nombre;
    std::size_t pos;
    std::uint8_t valor;
  };
  for (const Caso& c : {Caso{"modo 27", modo, 27}, Caso{"bandera_a 2", bandera_a, 2},
                        Caso{"padre 2", padre, 2}, Caso{"id de 15", 0, 15},
                        Caso{"origen 3", bandera_a + 1, 3}, Caso{"clase 5", bandera_a + 2, 5}}) {
    codec::Bytes b = buena;
    b[c.pos] = c.valor;
    EXPECT_FALSE(codec::decodificar<Capa>(b).has_value()) << c.nombre;
  }
  // The untouched bytes must decode, which pins each failure above on the single byte it changed.
  EXPECT_TRUE(codec::decodificar<Capa>(buena).has_value());
}

}  // namespace
}  // namespace bercal_core::capa
