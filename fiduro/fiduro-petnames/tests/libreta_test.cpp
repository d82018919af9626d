/*
 * Checks the book's naming rules, its lookups in both directions and its byte form. The tests
 * reach past `nombrar` through the mutable map, or through handwritten bytes, to set up states
 * that the naming rules would refuse.
 */
#include "fiduro_petnames/libreta.hpp"

#include <gtest/gtest.h>

namespace {

using fiduro_petnames::IdentityId;
using fiduro_petnames::Libreta;
using format::Texto;

Texto T(const char* s) { return Texto::de_confianza(s); }
IdentityId id(std::uint8_t b) {
  IdentityId x{};
  x.bytes.fill(b);
  return x;
}

TEST(Libreta, NombrarReglas) {
  Libreta l;
  EXPECT_TRUE(l.nombrar(id(1), T("ana")));
  // The error carries the identity that already holds the name, and the binding stays with it.
  auto r = l.nombrar(id(2), T("ana"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), id(1));
  EXPECT_EQ(*l.id_de(T("ana")), id(1));
  EXPECT_TRUE(l.nombrar(id(1), T("ana")));  // same binding again
  EXPECT_EQ(l.mapa().size(), 1u);
  EXPECT_TRUE(l.nombrar(id(1), T("anita")));  // new name replaces the old one
  EXPECT_FALSE(l.id_de(T("ana")));
  EXPECT_EQ(*l.nombre_de(id(1)), T("anita"));
  EXPECT_FALSE(l.id_de(T("Anita")));  // no case folding
}

TEST(Libreta, OlvidarYNombreDe) {
  Libreta l;
  EXPECT_TRUE(l.nombrar(id(1), T("b")));
  // Forgetting an unbound name is not an error and leaves the other entry alone.
  l.olvidar(T("nunca"));
  EXPECT_EQ(l.mapa().size(), 1u);
  l.olvidar(T("b"));
  EXPECT_FALSE(l.nombre_de(id(1)));
  // A decoded book can bind one id twice: the first name in byte order wins.
  l.mapa().emplace(T("zeta"), id(3));
  l.mapa().emplace(T("Alfa"), id(3));
  EXPECT_EQ(*l.nombre_de(id(3)), T("Alfa"));
}

TEST(Libreta, CodecYClaveRepetida) {
  Libreta l;
  ASSERT_TRUE(l.nombrar(id(7), T("yo")));
  codec::Bytes b = codec::codificar(l);
  // One entry: count 1, text length 2, the two letters, then the 32 raw id bytes.
  codec::Bytes esperado{0x01, 0x02, 'y', 'o'};
  esperado.insert(esperado.end(), 32, 7);
  EXPECT_EQ(b, esperado);
  EXPECT_EQ(*codec::decodificar<Libreta>(b), l);
  // Two entries share the name "k", with ids 1 and 2; reading succeeds and the later id wins.
  codec::Bytes dos{0x02, 0x01, 'k'};
  dos.insert(dos.end(), 32, 1);
  dos.insert(dos.end(), {0x01, 'k'});
  dos.insert(dos.end(), 32, 2);
  auto d = codec::decodificar<Libreta>(dos);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->id_de(T("k")), id(2));
  // Dropping one byte cuts the id to 31, which must be an error and not a padded id.
  codec::Bytes corto(b.begin(), b.end() - 1);
  EXPECT_EQ(codec::decodificar<Libreta>(corto).error(), codec::Error::UnexpectedEnd);
}

}  // namespace
