// The threshold tally: repeated keys, accepted lists, empty inputs.
#include "umbral/umbral.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using umbral::Clave;
using umbral::Recuento;
using umbral::Voto;

// Different bytes give different keys, equal bytes the same voter.
Clave k(std::uint8_t b) {
  Clave c{};
  c.fill(b);
  return c;
}

struct CasoUmbral {
  std::vector<Voto> votos;
  // No value means no filter, while an empty vector rejects every key.
  std::optional<std::vector<Clave>> lista;
  Recuento esperado;
};

TEST(Umbral, Tabla) {
  const Clave A = k(1), B = k(2), C = k(3), D = k(4);
  // Expected values run a_favor, en_contra, firmantes_distintos: A twice in favour and B against
  // give 2, 1, 1. The last row lists A twice, yet its single vote counts once.
  std::vector<CasoUmbral> casos = {
      {{}, std::nullopt, {0, 0, 0}},
      {{{A, true}, {A, true}, {B, false}}, std::nullopt, {2, 1, 1}},
      {{{A, true}, {B, true}, {C, false}}, std::vector<Clave>{B, C}, {1, 1, 1}},
      {{{A, true}, {B, true}, {C, false}}, std::vector<Clave>{D}, {0, 0, 0}},
      {{{A, true}, {B, true}, {C, false}}, std::vector<Clave>{}, {0, 0, 0}},
      {{{A, true}, {A, false}}, std::nullopt, {1, 1, 1}},
      {{{A, true}, {B, true}}, std::vector<Clave>{A, A, B}, {2, 0, 2}},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    std::optional<std::span<const Clave>> lista;
    // The span borrows the keys from casos, which outlives the call.
    if (c.lista) lista = std::span<const Clave>(*c.lista);
    EXPECT_EQ(umbral::evaluar(c.votos, lista), c.esperado) << "caso " << i;
  }
}

}  // namespace
