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

// Replicas with their own Lamport clocks (so equal counters on different replicas are
// common and the replica id decides) write, remove and re-add a few keys and the register,
// and exchange states at random: join keeps its laws at every exchange, every replica
// ends equal after a full exchange, holding per key (and in the register) the write with
// the greatest stamp of all made, and the final stored forms round-trip by exact bytes
// while every shorter prefix of them fails to decode.
TEST(Lww, ReplicasConRelojPropioConvergen) {
  struct Replica {
    Mapa m;
    Registro r;
    std::uint64_t reloj = 0;
    std::uint64_t id = 0;
  };
  for (unsigned semilla = 0; semilla < 100; ++semilla) {
    std::mt19937_64 rng(semilla);
    std::vector<Replica> rs(4);
    for (std::size_t i = 0; i < rs.size(); ++i) rs[i].id = 3 * i + 1;
    Mapa::Slots modelo;  // per key, the newest write made anywhere
    Registro modelo_r;
    auto anotar = [&](const Texto& k, std::optional<Id> v, const Replica& x) {
      crdt::map::Slot<Id> nuevo{std::move(v), x.reloj, x.id};
      auto [it, nueva] = modelo.try_emplace(k, nuevo);
      if (!nueva && it->second.sello() < nuevo.sello()) it->second = nuevo;
    };
    for (int paso = 0; paso < 60; ++paso) {
      Replica& x = rs[rng() % rs.size()];
      Texto k = T(std::string(1, static_cast<char>('a' + rng() % 3)).c_str());
      switch (rng() % 4) {
        case 0: {
          Id v = lleno(static_cast<std::uint8_t>(rng()));
          x.m.set(k, v, ++x.reloj, x.id);
          anotar(k, v, x);
          break;
        }
        case 1:
          x.m.remove(k, ++x.reloj, x.id);
          anotar(k, std::nullopt, x);
          break;
        case 2:
          x.r.set(k, ++x.reloj, x.id);
          if (modelo_r.sello() < x.r.sello()) modelo_r = x.r;
          break;
        default: {
          const Replica& y = rs[rng() % rs.size()];
          const Replica& z = rs[rng() % rs.size()];
          ASSERT_EQ(x.m.join(y.m), y.m.join(x.m)) << semilla;
          ASSERT_EQ(x.r.join(y.r), y.r.join(x.r)) << semilla;
          ASSERT_EQ(x.m.join(y.m).join(z.m), x.m.join(y.m.join(z.m))) << semilla;
          ASSERT_EQ(x.r.join(y.r).join(z.r), x.r.join(y.r.join(z.r))) << semilla;
          ASSERT_EQ(x.m.join(x.m), x.m);
          ASSERT_EQ(x.r.join(x.r), x.r);
          x.m = x.m.join(y.m);
          x.r = x.r.join(y.r);
          x.reloj = std::max(x.reloj, y.reloj);
        }
      }
    }
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
      for (Replica& a : rs) {
        for (const Replica& b : rs) {
          a.m = a.m.join(b.m);
          a.r = a.r.join(b.r);
        }
      }
    }
    for (const Replica& a : rs) {
      ASSERT_EQ(a.m.slots(), modelo) << semilla;
      ASSERT_EQ(a.r, modelo_r) << semilla;
    }
    const Bytes bm = codec::codificar(rs[0].m), br = codec::codificar(rs[0].r);
    ASSERT_EQ(codec::codificar(*codec::decodificar<Mapa>(bm)), bm);
    ASSERT_EQ(codec::codificar(*codec::decodificar<Registro>(br)), br);
    for (std::size_t n = 0; n < bm.size(); ++n) EXPECT_FALSE(codec::decodificar<Mapa>(codec::ByteView(bm.data(), n)));
    for (std::size_t n = 0; n < br.size(); ++n) EXPECT_FALSE(codec::decodificar<Registro>(codec::ByteView(br.data(), n)));
  }
}

}  // namespace
