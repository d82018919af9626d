// The opinion records read from what an adversary wrote: cut, mutated and random bytes are
// an error or a record that writes and reads back as itself, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "credra_core/opinion.hpp"

namespace credra_core::hostil {
namespace {

template <class R>
int mutar(const R& original, std::uint64_t semilla) {
  const auto bytes = codec::codificar(original);
  EXPECT_EQ(*codec::decodificar<R>(bytes), original);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(codec::decodificar<R>(codec::ByteView(bytes.data(), n))) << n;
  std::mt19937_64 rng(semilla);
  int leidos = 0;
  for (int vuelta = 0; vuelta < 2000; ++vuelta) {
    auto m = bytes;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      auto pos = static_cast<std::ptrdiff_t>(rng() % m.size());
      if (rng() % 3 == 0) m.insert(m.begin() + pos, static_cast<std::uint8_t>(rng()));
      else m[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(rng());
    }
    auto d = codec::decodificar<R>(m);
    if (!d) continue;
    ++leidos;
    // Compared as bytes: a NaN read back is not equal to itself as a float.
    EXPECT_EQ(codec::codificar(*codec::decodificar<R>(codec::codificar(*d))), codec::codificar(*d));
  }
  return leidos;
}

TEST(CredraHostil, DecodificadoresConBytesMutados) {
  AsercionId id;
  for (std::size_t i = 0; i < id.ulid.size(); ++i) id.ulid[i] = static_cast<std::uint8_t>(i * 17);
  const auto op = *Opinion::nueva(0.25f, 0.5f, 0.25f, 0.5f);
  int leidos = 0;
  leidos += mutar(Asercion{id, "la tierra gira", op}, 1);
  leidos += mutar(Implicacion{id, id, op}, 2);
  leidos += mutar(RelacionNli{ChunkId{"trozo-ñ"}, id, ClaseNli::Contradice}, 3);
  leidos += mutar(Fuente{FuenteId{"f"}, "título"}, 4);
  EXPECT_GT(leidos, 1000);
}

TEST(CredraHostil, TablaDeBytesMalos) {
  struct Caso {
    const char* nombre;
    codec::Bytes bytes;
  };
  codec::Bytes id15{15};
  id15.insert(id15.end(), 15, 0);
  codec::Bytes id17{17};
  id17.insert(id17.end(), 17, 0);
  const std::vector<Caso> casos = {
      {"id de 15 bytes", id15},
      {"id de 17 bytes", id17},
      {"id con longitud enorme", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(codec::decodificar<AsercionId>(caso.bytes));
  }
  EXPECT_FALSE(codec::decodificar<ClaseNli>(codec::Bytes{3}));
  EXPECT_FALSE(codec::decodificar<ChunkId>(codec::Bytes{2, 0xC3, 0x28}));
  EXPECT_FALSE(codec::decodificar<Opinion>(codec::Bytes(15, 0)));
}

}  // namespace
}  // namespace credra_core::hostil
