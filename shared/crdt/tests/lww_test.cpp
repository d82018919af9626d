// Last-writer-wins register and map: merge rules and the stored byte forms.
#include <gtest/gtest.h>

#include <random>

#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "format/texto.hpp"

namespace {

using codec::Bytes;
using format::Texto;
using Id = std::array<std::uint8_t, 32>;
using Registro = crdt::reg::LwwRegister<Texto>;
using Mapa = crdt::map::LwwMap<Texto, Id>;

Texto T(const char* s) { return Texto::de_confianza(s); }
Id lleno(std::uint8_t b) {
  Id h;
  h.fill(b);
  return h;
}

TEST(LwwRegister, BytesDeEjemploYIdaYVuelta) {
  Registro r{T("principal"), 1, 7};
  Bytes esperado{0x09, 'p', 'r', 'i', 'n', 'c', 'i', 'p', 'a', 'l', 0x01, 0x07};
  EXPECT_EQ(codec::codificar(r), esperado);
  EXPECT_EQ(*codec::decodificar<Registro>(esperado), r);
  EXPECT_EQ(codec::decodificar<Registro>(Bytes{0x01, 0xFF, 0, 0}).error(), codec::Error::BadUtf8);
  EXPECT_EQ(codec::decodificar<Registro>(Bytes{0x00, 0x01}).error(), codec::Error::UnexpectedEnd);
}

TEST(LwwRegister, SetSinCompararYJoin) {
  Registro r{T("a"), 10, 1};
  r.set(T("viejo"), 3, 0);  // older stamp still overwrites
  EXPECT_EQ(r, (Registro{T("viejo"), 3, 0}));
  Registro a{T("a"), 5, 5}, b{T("b"), 5, 5};
  EXPECT_EQ(a.join(b).valor, T("a"));
  EXPECT_EQ(b.join(a).valor, T("b"));
  Registro grande{T("g"), std::uint64_t{1} << 63, 0}, chico{T("c"), 1, 99};
  EXPECT_EQ(chico.join(grande).valor, T("g"));
  EXPECT_EQ(Registro({T("x"), 5, 1}).join({T("y"), 5, 2}).valor, T("y"));  // replica breaks ties
}

TEST(LwwMap, BytesDeEjemplo) {
  Mapa m;
  EXPECT_EQ(codec::codificar(m), Bytes{0x00});
  m.remove(T("principal"), 300, 2);
  Bytes esperado{0x01, 0x09, 'p', 'r', 'i', 'n', 'c', 'i', 'p', 'a', 'l', 0x00, 0xAC, 0x02, 0x02};
  EXPECT_EQ(codec::codificar(m), esperado);
  EXPECT_EQ(*codec::decodificar<Mapa>(esperado), m);
  Mapa v;
  v.set(T("x"), lleno(0xAB), 1, 2);
  Bytes bv = codec::codificar(v);
  ASSERT_EQ(bv.size(), 1u + 2u + 1u + 32u + 2u);
  EXPECT_EQ(bv[3], 0x01);
  EXPECT_EQ(bv[4], 0xAB);
}

TEST(LwwMap, DecodificacionFallosYClaveRepetida) {
  EXPECT_EQ(codec::decodificar<Mapa>(Bytes{0x01, 0x01, 'k'}).error(), codec::Error::UnexpectedEnd);
  EXPECT_EQ(codec::decodificar<Mapa>(Bytes{0x01, 0x01, 'k', 0x02, 0, 0}).error(), codec::Error::BadOption);
  // "k" twice: the later slot stays.
  auto m = codec::decodificar<Mapa>(Bytes{0x02, 0x01, 'k', 0x00, 0x01, 0x01, 0x01, 'k', 0x00, 0x09, 0x09});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->slots().size(), 1u);
  EXPECT_EQ(m->slots().at(T("k")).lamport, 9u);
}

TEST(LwwMap, ReglasDeSetYRemove) {
  Mapa m;
  m.set(T("x"), lleno(1), 5, 1);
  m.set(T("x"), lleno(2), 5, 1);  // same stamp: unchanged
  EXPECT_EQ(*m.get(T("x")), lleno(1));
  Mapa t;
  t.remove(T("x"), 5, 1);
  EXPECT_EQ(t.get(T("x")), nullptr);
  ASSERT_EQ(t.slots().size(), 1u);
  t.set(T("x"), lleno(3), 4, 9);  // older: ignored
  EXPECT_EQ(t.get(T("x")), nullptr);
  t.set(T("x"), lleno(3), 5, 2);  // newer by replica
  EXPECT_EQ(*t.get(T("x")), lleno(3));
}

TEST(LwwMap, Join) {
  Mapa a, b;
  a.set(T("solo_a"), lleno(1), 1, 1);
  a.set(T("igual"), lleno(2), 7, 7);
  b.set(T("igual"), lleno(3), 7, 7);
  b.remove(T("borrada"), 2, 2);
  b.set(T("nueva"), lleno(4), 1, 1);
  a.set(T("vieja"), lleno(5), 1, 1);
  b.set(T("vieja"), lleno(6), 2, 1);
  Mapa j = a.join(b);
  EXPECT_EQ(*j.get(T("solo_a")), lleno(1));
  EXPECT_EQ(*j.get(T("igual")), lleno(2));  // equal stamps keep self
  EXPECT_TRUE(j.slots().contains(T("borrada")));
  EXPECT_EQ(j.get(T("borrada")), nullptr);
  EXPECT_EQ(*j.get(T("nueva")), lleno(4));
  EXPECT_EQ(*j.get(T("vieja")), lleno(6));
  EXPECT_EQ(a.slots().size(), 3u);  // operands unchanged
}

// Join is commutative, associative and idempotent when stamps are unique per write.
TEST(LwwMap, JoinEsSemirreticulo) {
  std::mt19937 rng(11);
  std::uint64_t reloj = 0;
  auto aleatorio = [&] {
    Mapa m;
    for (int i = 0; i < 8; ++i) {
      Texto k = T(std::string(1, static_cast<char>('a' + rng() % 5)).c_str());
      if (rng() % 3 == 0)
        m.remove(k, ++reloj, rng() % 3);
      else
        m.set(k, lleno(static_cast<std::uint8_t>(rng())), ++reloj, rng() % 3);
    }
    return m;
  };
  for (int i = 0; i < 200; ++i) {
    Mapa a = aleatorio(), b = aleatorio(), c = aleatorio();
    EXPECT_EQ(a.join(b), b.join(a));
    EXPECT_EQ(a.join(b).join(c), a.join(b.join(c)));
    EXPECT_EQ(a.join(a), a);
  }
}

}  // namespace
