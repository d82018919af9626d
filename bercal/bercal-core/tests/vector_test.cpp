// Vector paths: constructors, edits, queries, flattening and the encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bercal_core/vector.hpp"

namespace bercal_core::vector {
namespace {

const Color kNegro{0, 0, 0, 255};

// Reduces a path to its variant indices, 0 MoverA, 1 LineaA, 2 CurvaA and 3 Cerrar, to check its
// structure without coordinates. The codec writes the same numbers as tags, so reordering the
// variant would change stored data.
std::vector<std::size_t> indices(const ParamsVector& p) {
  std::vector<std::size_t> out;
  for (const ComandoPath& c : p.comandos) out.push_back(c.index());
  return out;
}

using I = std::vector<std::size_t>;

TEST(Vector, RectanguloEncodesAsTheWorkedExample) {
  auto p = ParamsVector::rectangulo(0, 0, 1, 1, kNegro);
  // Five commands, then the tag of MoverA and its two zero floats, four bytes each.
  codec::Bytes esperado{0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  // Appends one LineaA: its tag, then x and y. memcpy gets the bit pattern without breaking
  // aliasing rules, and the shifts put the low byte first on any host: 1.0f is 0x3F800000 and
  // becomes 00 00 80 3F.
  auto f = [&](float a, float b) {
    esperado.push_back(0x01);
    for (float v : {a, b}) {
      std::uint32_t u;
      std::memcpy(&u, &v, 4);
      for (int i = 0; i < 4; ++i) esperado.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
  };
  f(1, 0);
  f(1, 1);
  f(0, 1);
  // Starts with the tag of Cerrar, a 1 for a fill that is present and its four channels, the last
  // being alpha 0xFF.
  for (std::uint8_t b : {0x03, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00}) {
    esperado.push_back(b);
  }
  EXPECT_EQ(codec::codificar(p), esperado);
  auto d = codec::decodificar<ParamsVector>(esperado);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, p);
}

TEST(Vector, RectRedondeadoClampsTheRadius) {
  // The radius is limited to half the shorter side: 5 becomes 4 / 2 = 2, so the top edge runs from
  // x = 2 to 8. The right side then has no length, but its line is kept, and the path always has
  // ten commands: a move, four lines, four curves and a close.
  auto p = ParamsVector::rect_redondeado(0, 0, 10, 4, 5, kNegro);
  ASSERT_EQ(p.comandos.size(), 10u);
  EXPECT_EQ(p.comandos[0], ComandoPath(MoverA{2, 0}));
  EXPECT_EQ(p.comandos[1], ComandoPath(LineaA{8, 0}));
  EXPECT_EQ(p.comandos[3], ComandoPath(LineaA{10, 2}));
  EXPECT_EQ(std::get<CurvaA>(p.comandos[2]).y, 2.0f);  // a zero-length right side
  // A negative radius becomes 0 and still gives ten commands, so code that relies on their
  // positions keeps working.
  auto neg = ParamsVector::rect_redondeado(0, 0, 10, 4, -3, kNegro);
  ASSERT_EQ(neg.comandos.size(), 10u);
  EXPECT_EQ(neg.comandos[0], ComandoPath(MoverA{0, 0}));
  // NaN ends up at the upper limit, 2, and not at 0 as a negative radius does.
  auto nan = ParamsVector::rect_redondeado(0, 0, 10, 4, std::nanf(""), kNegro);
  EXPECT_EQ(nan.comandos[0], ComandoPath(MoverA{2, 0}));
  EXPECT_EQ(p.regla, ReglaRelleno::NoCero);
  EXPECT_EQ(p.relleno, kNegro);
}

TEST(Vector, PolygonsAndStars) {
  // Fewer than three sides are raised to three. The first vertex lies straight above the centre,
  // at y = 12 - 6 = 6, because y grows downwards.
  for (std::uint32_t lados : {0u, 1u, 2u, 3u}) {
    auto t = ParamsVector::poligono_regular(12, 12, 6, lados, kNegro);
    EXPECT_EQ(indices(t), (I{0, 1, 1, 3})) << lados;
    auto m = std::get<MoverA>(t.comandos[0]);
    EXPECT_FLOAT_EQ(m.x, 12.0f);
    EXPECT_FLOAT_EQ(m.y, 6.0f);
  }
  // A star has two vertices per point, outer and inner, and at least two points: 2 * 2 + 1 for the
  // close gives 5 commands, and five points give 11.
  for (std::uint32_t puntas : {0u, 1u, 2u}) {
    EXPECT_EQ(ParamsVector::estrella(0, 0, 2, 1, puntas, kNegro).comandos.size(), 5u) << puntas;
  }
  EXPECT_EQ(ParamsVector::estrella(0, 0, 2, 1, 5, kNegro).comandos.size(), 11u);
  // Huge counts are bounded.
  EXPECT_EQ(ParamsVector::poligono_regular(0, 0, 1, 0xFFFFFFFFu, kNegro).comandos.size(),
            kMaxVertices + 1);
  // The limit applies to the star's vertices, not to its points, so the size matches the
  // polygon's.
  EXPECT_EQ(ParamsVector::estrella(0, 0, 1, 1, 0xFFFFFFFFu, kNegro).comandos.size(), kMaxVertices + 1);
  // No points give no commands at all, not a lone Cerrar.
  EXPECT_TRUE(ParamsVector::poligono({}, kNegro).comandos.empty());
  EXPECT_EQ(indices(ParamsVector::poligono({{1, 2}}, kNegro)), (I{0, 3}));
}

TEST(Vector, LineaWidth) {
  // Widths below 0.5 are raised to 0.5, and NaN takes that minimum too.
  EXPECT_EQ(ParamsVector::linea(0, 0, 1, 1, kNegro, 0.2f).ancho_trazo, 0.5f);
  EXPECT_EQ(ParamsVector::linea(0, 0, 1, 1, kNegro, 3).ancho_trazo, 3.0f);
  auto l = ParamsVector::linea(0, 0, 1, 1, kNegro, std::nanf(""));
  EXPECT_EQ(l.ancho_trazo, 0.5f);
  EXPECT_FALSE(l.relleno);
  EXPECT_EQ(l.trazo, kNegro);
  EXPECT_EQ(indices(l), (I{0, 1}));
}

TEST(Vector, Edits) {
  ParamsVector p;
  // A path has to begin with a move, so the first vertex added becomes a MoverA and later ones a
  // LineaA.
  p.agregar_vertice(1, 1);
  EXPECT_EQ(indices(p), (I{0}));
  p.comandos = {MoverA{0, 0}, LineaA{1, 0}, Cerrar{}};
  // The new vertex goes in before the final Cerrar, so the path stays closed.
  p.agregar_vertice(2, 2);
  EXPECT_EQ(p.comandos, (std::vector<ComandoPath>{MoverA{0, 0}, LineaA{1, 0}, LineaA{2, 2}, Cerrar{}}));
  auto antes = p;
  // Index 3 is the Cerrar, which is not a vertex, and 9 is past the end; both calls leave the path
  // as it is.
  p.eliminar_vertice(3);
  p.eliminar_vertice(9);
  EXPECT_EQ(p, antes);
  p.eliminar_vertice(1);
  EXPECT_EQ(indices(p), (I{0, 1, 3}));
  ParamsVector solo_cerrar;
  solo_cerrar.comandos = {Cerrar{}};
  // There is no vertex before the Cerrar, so the new one must be a MoverA even though the path is
  // not empty.
  solo_cerrar.agregar_vertice(5, 5);
  EXPECT_EQ(solo_cerrar.comandos, (std::vector<ComandoPath>{MoverA{5, 5}, Cerrar{}}));
  ParamsVector abierto;
  abierto.cerrar_path();
  EXPECT_TRUE(abierto.comandos.empty());
  abierto.comandos = {MoverA{0, 0}};
  // Closing twice must leave a single Cerrar, and an empty path, above, gets none.
  abierto.cerrar_path();
  abierto.cerrar_path();
  EXPECT_EQ(indices(abierto), (I{0, 3}));
}

TEST(Vector, InsertVertexInSegment) {
  ParamsVector p;
  p.comandos = {MoverA{0, 0}, LineaA{10, 0}, CurvaA{0, 10, 10, 10, 10, 0}, Cerrar{}};
  const auto original = p;
  // Each pair must change nothing: t of 0 or 1 would add a vertex on top of an existing one, index
  // 0 is a move and 3 a close, neither of which can be split, 9 is out of range, and NaN is no
  // position.
  for (auto [i, t] : std::vector<std::pair<std::size_t, float>>{
           {1, 0.0f}, {1, 1.0f}, {0, 0.5f}, {3, 0.5f}, {9, 0.5f}, {1, std::nanf("")}}) {
    p.insertar_vertice_en_segmento(i, t);
    EXPECT_EQ(p, original) << i << " " << t;
  }
  // The line from (0, 0) to (10, 0) is cut at a quarter, so the new vertex (2.5, 0) takes index 1
  // and the rest of the path moves up by one.
  p.insertar_vertice_en_segmento(1, 0.25f);
  EXPECT_EQ(p.comandos[1], ComandoPath(LineaA{2.5f, 0}));
  p = original;
  // The curve starts where the line before it ends, at (10, 0), and is replaced by two. The second
  // half must end exactly on the old end point, or the following segment would move.
  p.insertar_vertice_en_segmento(2, 0.5f);
  ASSERT_EQ(p.comandos.size(), 5u);
  auto a = std::get<CurvaA>(p.comandos[2]);
  auto b = std::get<CurvaA>(p.comandos[3]);
  // B(0.5) of (10,0) (0,10) (10,10) (10,0): x = 1.25+0+3.75+1.25 = 6.25, y = 0+3.75+3.75+0 = 7.5
  EXPECT_FLOAT_EQ(a.x, 6.25f);
  EXPECT_FLOAT_EQ(a.y, 7.5f);
  EXPECT_EQ(b.x, 10.0f);
  EXPECT_EQ(b.y, 0.0f);
}

TEST(Vector, ReverseOrientation) {
  ParamsVector p;
  p.comandos = {MoverA{0, 0}, LineaA{1, 0}, CurvaA{2, 0, 2, 1, 1, 1}, Cerrar{}};
  const auto original = p;
  p.invertir_orientacion();
  // A command stores only its end point, so reversing shifts these by one: the path starts at the
  // old end (1, 1), the curve now ends at (1, 0) with its control points swapped, and the line
  // ends at the old start. Cerrar stays last.
  EXPECT_EQ(p.comandos, (std::vector<ComandoPath>{MoverA{1, 1}, CurvaA{2, 1, 2, 0, 1, 0},
                                                   LineaA{0, 0}, Cerrar{}}));
  p.invertir_orientacion();
  EXPECT_EQ(p, original);
}

TEST(Vector, NearestSegment) {
  ParamsVector vacio;
  EXPECT_FALSE(vacio.segmento_mas_cercano(0, 0));
  // Moves draw nothing, so a path made only of them has no segment to return.
  vacio.comandos = {MoverA{0, 0}, MoverA{1, 1}};
  EXPECT_FALSE(vacio.segmento_mas_cercano(0, 0));
  auto tri = ParamsVector::poligono({{0, 0}, {10, 0}, {10, 10}}, kNegro);
  // Near the closing edge (10,10)->(0,0): still one of the explicit edges.
  auto r = tri.segmento_mas_cercano(4, 5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::get<0>(*r) == 1 || std::get<0>(*r) == 2);
  // (5, -1) projects onto (5, 0), halfway along the first line and one unit away. The tuple holds
  // the command index, the position t along it and that separation.
  auto r2 = tri.segmento_mas_cercano(5, -1);
  ASSERT_TRUE(r2);
  EXPECT_EQ(std::get<0>(*r2), 1u);
  EXPECT_FLOAT_EQ(std::get<1>(*r2), 0.5f);
  EXPECT_FLOAT_EQ(std::get<2>(*r2), 1.0f);
  auto e = ParamsVector::elipse(0, 0, 10, 10, kNegro);
  auto re = e.segmento_mas_cercano(10, 0);
  ASSERT_TRUE(re);
  EXPECT_EQ(std::get<0>(*re), 1u);  // the first curve starts there; ties keep the earlier
  EXPECT_EQ(std::get<1>(*re), 0.0f);
}

TEST(Vector, Flatten) {
  auto rect = ParamsVector::rectangulo(0, 0, 2, 3, kNegro);
  auto a = rect.aplanar(4);
  ASSERT_EQ(a.size(), 1u);
  // Lines add only their end points whatever the step count, and the ring does not repeat its
  // first point.
  EXPECT_EQ(a[0], (Anillo{{0, 0}, {2, 0}, {2, 3}, {0, 3}}));
  auto e = ParamsVector::elipse(0, 0, 1, 1, kNegro).aplanar(8);
  ASSERT_EQ(e.size(), 1u);
  // One start point plus 8 steps for each of 4 curves gives 33. The last curve ends on the start,
  // so here the first point does appear twice.
  ASSERT_EQ(e[0].size(), 33u);
  EXPECT_EQ(e[0].front(), e[0].back());
  // Two points enclose no area, so they form no ring.
  EXPECT_TRUE(ParamsVector::linea(0, 0, 1, 1, kNegro, 1).aplanar(4).empty());
  // Zero steps count as one per curve, giving 1 + 4 points, and the next check shows the upper
  // limit, kMaxPasos.
  EXPECT_EQ(ParamsVector::elipse(0, 0, 1, 1, kNegro).aplanar(0)[0].size(), 5u);
  EXPECT_EQ(ParamsVector::elipse(0, 0, 1, 1, kNegro).aplanar(0xFFFFFFFFu)[0].size(), 1 + 4 * kMaxPasos);
  // The two-point ring is dropped and only the rectangle is rebuilt. The paint comes from rect,
  // but the rule is set to ParImpar, under which a ring inside another cuts a hole whichever way
  // it runs.
  auto rehecho = ParamsVector::desde_anillos({{{0, 0}, {1, 0}}, a[0]}, rect);
  EXPECT_EQ(rehecho.regla, ReglaRelleno::ParImpar);
  EXPECT_EQ(indices(rehecho), (I{0, 1, 1, 1, 3}));
  EXPECT_EQ(rehecho.relleno, rect.relleno);
}

TEST(Vector, Combine) {
  auto a = ParamsVector::rectangulo(0, 0, 1, 1, kNegro);
  auto b = ParamsVector::linea(0, 0, 1, 1, Color{1, 2, 3, 4}, 2);
  // The commands are joined, 5 + 2 = 7, while the paint comes from a alone, so the stroke of b is
  // lost. The flag chooses the rule: true for ParImpar, false for NoCero.
  auto c = a.combinar_con(b, false);
  EXPECT_EQ(c.comandos.size(), 7u);
  EXPECT_EQ(c.relleno, a.relleno);
  EXPECT_EQ(c.trazo, std::nullopt);
  EXPECT_EQ(c.regla, ReglaRelleno::NoCero);
  EXPECT_EQ(a.combinar_con(b, true).regla, ReglaRelleno::ParImpar);
  auto q = ParamsVector::rectangulo(0, 0, 1, 1, kNegro);
  q.trasladar(1, 2);
  EXPECT_EQ(q.puntos_ancla().front(), (std::pair<std::size_t, Punto>{0, {1, 2}}));
  auto ctl = ParamsVector::elipse(0, 0, 1, 1, kNegro).puntos_control();
  // Four curves with two control points each. The flag is true for a curve's first control point
  // and false for its second.
  EXPECT_EQ(ctl.size(), 8u);
  EXPECT_EQ(std::get<0>(ctl[0]), 1u);
  EXPECT_TRUE(std::get<1>(ctl[0]));
  EXPECT_FALSE(std::get<1>(ctl[1]));
}

TEST(Vector, CodecRoundTripAndRejections) {
  ParamsVector p = ParamsVector::elipse(1, 2, 3, 4, kNegro);
  p.gradiente = Gradiente{Gradiente::RadialAfin{1, 2, 3, {1, 0, 0, 1, 5, 6}, {{0.5f, kNegro}}}};
  p.trazo = Color{9, 8, 7, 6};
  p.estilo = EstiloTrazo{CapTrazo::Cuadrado, JoinTrazo::Bisel, {1, 2}};
  auto bytes = codec::codificar(p);
  auto d = codec::decodificar<ParamsVector>(bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, p);
  auto lin = Gradiente::lineal(0, 0, 1, 1, kNegro, Color{255, 255, 255, 255});
  EXPECT_EQ(std::get<Gradiente::Lineal>(lin.forma).paradas.size(), 2u);
  EXPECT_EQ(codec::decodificar<Gradiente>(codec::codificar(lin)), lin);
  ParamsTexto t{"hola ñ", 12.5f, kNegro, 300, 7};
  EXPECT_EQ(codec::decodificar<ParamsTexto>(codec::codificar(t)), t);

  // Command tags run from 0 to 3, so 4 is refused as a bad value and not as missing input.
  EXPECT_EQ(codec::decodificar<ComandoPath>(codec::Bytes{0x04}).error(), codec::Error::DeCustom);
  EXPECT_FALSE(codec::decodificar<ComandoPath>(codec::Bytes{0x01, 0, 0}).has_value());
  EXPECT_FALSE(codec::decodificar<Gradiente>(codec::Bytes{0x03}).has_value());
  EXPECT_FALSE(codec::decodificar<EstiloTrazo>(codec::Bytes{0x00, 0x03, 0x00}).has_value());
  // A count far beyond the input fails at the end without reserving for it.
  EXPECT_EQ(codec::decodificar<ParamsVector>(codec::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x03}).error(),
            codec::Error::UnexpectedEnd);
  // Byte 0 is the text length, so byte 1 is the first character; 0xFF does not occur in valid
  // UTF-8.
  codec::Bytes malo = codec::codificar(t);
  malo[1] = 0xFF;  // not UTF-8
  EXPECT_FALSE(codec::decodificar<ParamsTexto>(malo).has_value());
}

}  // namespace
}  // namespace bercal_core::vector
