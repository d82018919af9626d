// The canvas document: stack edits, freshness, regeneration order and storage.
#include <gtest/gtest.h>

#include "bercal_core/lienzo.hpp"

namespace bercal_core::lienzo {
namespace {

using capa::Capa;
using capa::Frescura;
using capa::OrigenCapa;

// Sets only the first byte, so uid(0) would equal the all-zero id; the tests number their layers
// from 1.
Uuid uid(std::uint8_t b) {
  Uuid u{};
  u[0] = b;
  return u;
}

// With the default hash of 0 the layer has the all-zero digest, which lienzo_a_objeto leaves out
// of the links. Pass another value where a test needs a link.
Capa raster(std::uint8_t id, std::uint8_t hash = 0) {
  Capa c;
  c.id = uid(id);
  c.nombre = "r" + std::to_string(id);
  c.hash[0] = hash;
  return c;
}

// The source is only an id and need not be on the canvas; tests use this for missing sources,
// cycles and a layer derived from itself.
Capa derivada(std::uint8_t id, std::uint8_t madre) {
  Capa c = raster(id);
  c.origen.v = OrigenCapa::Derivada{uid(madre), {capa::TransformacionPixel::Local{{capa::OpLocal::Invertir{}}}},
                                    Frescura::Fresca};
  return c;
}

// Dereferences two pointers, so the id must be on the canvas and its layer must have a freshness.
// A raster layer has none: its origen.frescura() is null.
Frescura frescura(const Lienzo& l, std::uint8_t id) { return *l.capa(uid(id))->origen.frescura(); }

TEST(Lienzo, MovesAndLookups) {
  Lienzo vacio;
  EXPECT_EQ(vacio.capa(uid(1)), nullptr);
  EXPECT_FALSE(vacio.mover_arriba(uid(1)));
  EXPECT_FALSE(vacio.mover_abajo(uid(1)));
  EXPECT_FALSE(vacio.duplicar(uid(1)));
  EXPECT_FALSE(vacio.agrupar_con_id({uid(1)}, "g", uid(9)));
  EXPECT_FALSE(vacio.marcar_fresca(uid(1), {}));
  EXPECT_EQ(vacio.propagar_stale(uid(1)), 0u);
  Lienzo l;
  l.apilar(raster(1));
  l.apilar(raster(2));
  // The last element of capas is the top of the stack, so layer 2 cannot go up and layer 1 cannot
  // go down. A refused move returns false.
  EXPECT_FALSE(l.mover_arriba(uid(2)));
  EXPECT_FALSE(l.mover_abajo(uid(1)));
  EXPECT_TRUE(l.mover_arriba(uid(1)));
  EXPECT_EQ(l.capas[0].id, uid(2));
  EXPECT_EQ(l.capas[1].id, uid(1));
}

TEST(Lienzo, GroupAroundTwoOfFive) {
  Lienzo l;
  for (std::uint8_t i = 1; i <= 5; ++i) l.apilar(raster(i));
  // Layer 4 sits under parent 50, which is not on the canvas, while layer 2 has no parent; the
  // difference shows where the new group's own parent comes from.
  l.capas[3].padre = uid(50);
  // The unknown id 99 is skipped. The group goes in directly above its topmost member, layer 4 at
  // index 3, so it takes index 4 and layer 5 moves to 5. Members stay where they were, with layer
  // 3 still between them, and only their padre changes.
  auto g = l.agrupar_con_id({uid(2), uid(4), uid(99)}, "grupo", uid(60));
  ASSERT_EQ(g, uid(60));
  ASSERT_EQ(l.capas.size(), 6u);
  EXPECT_EQ(l.capas[4].id, uid(60));
  EXPECT_EQ(l.capas[5].id, uid(5));
  EXPECT_EQ(l.capas[4].padre, uid(50));
  EXPECT_EQ(l.capas[1].padre, uid(60));
  EXPECT_EQ(l.capas[3].padre, uid(60));
  EXPECT_EQ(l.hijos_directos(uid(60)), (std::vector<std::size_t>{1, 3}));
  // Indices 0, 2 and 5 are layers 1, 3 and 5. The group at index 4 is not among them because it
  // took over parent 50, even though no such layer exists.
  EXPECT_EQ(l.hijos_directos(std::nullopt), (std::vector<std::size_t>{0, 2, 5}));

  Lienzo top;
  top.apilar(raster(1));
  top.apilar(raster(2));
  top.apilar(raster(3));
  top.agrupar_con_id({uid(1), uid(2)}, "g", uid(9));
  // The group takes index 2, above its members at 0 and 1, and pushes layer 3 to index 3. Its
  // members had no parent, so it has none either.
  EXPECT_EQ(top.hijos_directos(std::nullopt), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(top.hijos_directos(uid(9)), (std::vector<std::size_t>{0, 1}));
}

TEST(Lienzo, DuplicateCopiesEverythingAboveTheOriginal) {
  Lienzo l;
  Capa f = derivada(1, 7);
  f.nombre = "Fondo";
  f.padre = uid(40);
  l.apilar(f);
  l.apilar(raster(2));
  auto nuevo = l.duplicar_con_id(uid(1), uid(30));
  ASSERT_EQ(nuevo, uid(30));
  ASSERT_EQ(l.capas.size(), 3u);
  // The copy differs from the original only in id and name. It keeps the parent and the origin, so
  // it still derives from layer 7.
  Capa esperado = f;
  esperado.id = uid(30);
  esperado.nombre = "Fondo (copia)";
  EXPECT_EQ(l.capas[1], esperado);
  EXPECT_EQ(l.capas[2].id, uid(2));
  auto azar = l.duplicar(uid(2));
  ASSERT_TRUE(azar);
  // After the first copy layer 2 is at index 2, so its own copy lands at 3 under the id that
  // duplicar made and returned.
  EXPECT_EQ(l.capas[3].id, *azar);
}

TEST(Lienzo, StalenessAlongAChain) {
  Lienzo l;
  l.apilar(raster(1));
  l.apilar(derivada(2, 1));
  l.apilar(derivada(3, 2));
  // The result counts the layers that turned stale, here 2 and 3, without the starting layer. A
  // second call finds both stale already and returns 0.
  EXPECT_EQ(l.propagar_stale(uid(1)), 2u);
  EXPECT_EQ(frescura(l, 2), Frescura::Stale);
  EXPECT_EQ(frescura(l, 3), Frescura::Stale);
  EXPECT_EQ(l.propagar_stale(uid(1)), 0u);
  Hash32 h{};
  h[5] = 5;
  EXPECT_TRUE(l.marcar_fresca(uid(2), h));
  EXPECT_EQ(frescura(l, 2), Frescura::Fresca);
  EXPECT_EQ(l.capa(uid(2))->hash, h);
  // Layer 1 is not derived and has no freshness to set, so the call returns false and must leave
  // its hash alone.
  EXPECT_FALSE(l.marcar_fresca(uid(1), h));
  EXPECT_EQ(l.capa(uid(1))->hash, Hash32{});
  EXPECT_EQ(l.orden_regeneracion(), (std::vector<Uuid>{uid(1), uid(2), uid(3)}));
}

// Many layers derived from one source (the shape of a hostile document), a repeated id
// and a derived layer whose source is itself derived: every fresh derived layer in the
// cone turns stale once, the first layer of a repeated id is the one marked.
TEST(Lienzo, StalenessOverAWideFanOutAndRepeatedIds) {
  Lienzo l;
  l.apilar(raster(1));
  for (std::uint8_t i = 10; i < 210; ++i) l.apilar(derivada(i, 1));
  l.apilar(derivada(250, 10));
  l.apilar(derivada(10, 1));  // a second layer with id 10: lookups find the first
  l.apilar(raster(251));
  // Ids 10 to 209 fill indices 1 to 200, layer 250 is at 201, the second layer 10 at 202 and layer
  // 251 at 203. The 200 direct derivations plus layer 250, reached through layer 10, make 201.
  EXPECT_EQ(l.propagar_stale(uid(1)), 201u);
  for (std::uint8_t i = 10; i < 210; ++i) EXPECT_EQ(frescura(l, i), Frescura::Stale) << int(i);
  EXPECT_EQ(frescura(l, 250), Frescura::Stale);
  EXPECT_EQ(*l.capas[202].origen.frescura(), Frescura::Fresca);  // the repeated id's second layer
  EXPECT_EQ(l.capas[203].origen.frescura(), nullptr);
  EXPECT_EQ(l.propagar_stale(uid(1)), 0u);
  EXPECT_EQ(l.propagar_stale(uid(251)), 0u);
}

TEST(Lienzo, RegenerationOrder) {
  Lienzo l;
  l.apilar(derivada(5, 1));   // source 1 missing: ready from the start
  l.apilar(raster(3));
  l.apilar(derivada(2, 3));
  // Layers 3 and 5 are both ready at the start and come out as 3, 5 although 5 is lower in the
  // stack. Layer 2 must wait for 3, so it follows 5, which was ready before it.
  EXPECT_EQ(l.orden_regeneracion(), (std::vector<Uuid>{uid(3), uid(5), uid(2)}));
  Lienzo ciclo;
  ciclo.apilar(derivada(4, 6));
  ciclo.apilar(derivada(6, 4));
  ciclo.apilar(raster(1));
  // Layers 4 and 6 wait for each other. The result is then the stack order with no layer lost:
  // layer 1 comes last although it depends on nothing. A layer derived from itself, below, gives
  // the same outcome.
  EXPECT_EQ(ciclo.orden_regeneracion(), (std::vector<Uuid>{uid(4), uid(6), uid(1)}));
  Lienzo propio;
  propio.apilar(derivada(2, 2));
  propio.apilar(raster(1));
  EXPECT_EQ(propio.orden_regeneracion(), (std::vector<Uuid>{uid(2), uid(1)}));
}

TEST(Lienzo, ObjectLinksHashesAndFingerprint) {
  Lienzo l;
  l.valor_a = 70000;
  l.valor_b = 3;
  l.apilar(raster(1, 9));
  l.apilar(raster(2, 9));
  // The group's id is new on each run, so the checks below compare fingerprints with each other
  // and never with a constant.
  Capa g = Capa::grupo("g");
  l.apilar(g);
  Capa t = raster(4, 11);
  t.clase.v = capa::ClaseCapa::Texto{{"t", 1, {}, 0, 0}};
  t.hash_extra = Hash32{};
  (*t.hash_extra)[0] = 12;
  l.apilar(t);
  auto o = lienzo_a_objeto(l);
  ASSERT_TRUE(o.has_value());
  ASSERT_EQ(o->enlaces.size(), 3u);  // 9 once, 11, 12; never the group's zero digest
  EXPECT_EQ(o->enlaces[0][0], 9);
  EXPECT_EQ(o->enlaces[1][0], 11);
  EXPECT_EQ(o->enlaces[2][0], 12);
  auto hs = l.hashes();
  // hashes() keeps what the links drop: 9 twice, the group's zeros, 11, and then the 12 from
  // hash_extra, five entries for four layers.
  ASSERT_EQ(hs.size(), 5u);
  EXPECT_EQ(hs[0], hs[1]);
  EXPECT_EQ(hs[2], Hash32{});
  auto leido = lienzo_desde_objeto(*o);
  ASSERT_TRUE(leido.has_value());
  EXPECT_EQ(*leido, l);
  EXPECT_EQ(leido->huella(), l.huella());
  EXPECT_EQ(l.huella(), hash_bytes(o->datos));
  // Decoding stops after the last layer announced, so an extra byte at the end changes nothing in
  // the canvas read back.
  auto con_cola = *o;
  con_cola.datos.push_back(0xAB);
  EXPECT_EQ(lienzo_desde_objeto(con_cola), leido);
  // Stored as an object and read back through the object encoding too.
  auto objeto = format::tipos::Objeto::deserializar(o->serializar());
  ASSERT_TRUE(objeto.has_value());
  EXPECT_EQ(lienzo_desde_objeto(*objeto)->huella(), l.huella());
}

TEST(Lienzo, DecodingErrors) {
  format::tipos::Objeto o;
  // The bytes are valor_a = 1, valor_b = 2 and a layer count of 1.
  o.datos = {0x01, 0x02, 0x01};  // one layer announced, none there
  auto r = lienzo_desde_objeto(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().codec, codec::Error::UnexpectedEnd);
  EXPECT_TRUE(r.error().texto().starts_with("codec: "));
  // Integers are stored seven bits per byte, low bits first. Four bytes carry 28 bits, so the
  // fifth may add only the 4 that complete 32; 0x1F needs 5.
  o.datos = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0x00};  // fifth byte above 15
  EXPECT_FALSE(lienzo_desde_objeto(o).has_value());
  // 0x0F is the largest fifth byte allowed, so this count is a valid 4294967295 and decoding fails
  // only because no layer follows.
  o.datos = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};  // a huge count, no layers
  EXPECT_FALSE(lienzo_desde_objeto(o).has_value());
}

}  // namespace
}  // namespace bercal_core::lienzo
