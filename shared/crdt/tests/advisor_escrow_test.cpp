// Coordination advisor, escrow split and the wire error.
#include <gtest/gtest.h>

#include "crdt/advisor.hpp"
#include "crdt/escrow.hpp"
#include "crdt/set.hpp"
#include "crdt/wire.hpp"

namespace {

using crdt::advisor::Knot;
using crdt::advisor::OpDescriptor;

TEST(Advisor, Nudos) {
  EXPECT_FALSE(crdt::advisor::analyze({}));
  EXPECT_TRUE(crdt::advisor::is_coordination_free({}));
  std::vector<OpDescriptor> libres{{"uno", {7}, false}, {"exento", {1, 2, 3}, true}, {"nada", {}, false}};
  EXPECT_FALSE(crdt::advisor::analyze(libres));
  EXPECT_TRUE(crdt::advisor::is_coordination_free(libres));
  std::vector<OpDescriptor> ops{{"mover", {1, 2}, false}, {"uno", {7}, false}, {"tres", {3, 4, 5}, false}};
  auto k = crdt::advisor::analyze(ops);
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, (std::vector<Knot>{{"mover", {1, 2}}, {"tres", {3, 4, 5}}}));
  EXPECT_FALSE(crdt::advisor::is_coordination_free(ops));
}

TEST(Escrow, Repartir) {
  using V = std::vector<std::uint64_t>;
  using crdt::escrow::u128;
  const std::uint64_t max = UINT64_MAX;
  const u128 max128 = ~static_cast<u128>(0);
  struct Caso {
    V pesos;
    u128 total, divisor;
    V esperado;
  };
  const Caso casos[] = {
      {{1, 1, 1}, 10, 3, {3, 3, 3}},
      {{2, 1}, 10, 3, {6, 3}},
      {{}, 10, 3, {}},
      {{0}, max128, 1, {0}},  // a zero weight never overflows
      // The product needs more than 64 bits.
      {{max, max}, max, 2 * static_cast<u128>(max), {max / 2, max / 2}},
  };
  for (const auto& c : casos) {
    auto r = crdt::escrow::repartir(c.pesos, c.total, c.divisor);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.esperado);
  }
}

TEST(Escrow, RepartirRechazaSinAbortar) {
  using crdt::escrow::EscrowError;
  using crdt::escrow::u128;
  const std::uint64_t max = UINT64_MAX;
  const u128 max128 = ~static_cast<u128>(0);
  struct Caso {
    std::vector<std::uint64_t> pesos;
    u128 total, divisor;
    EscrowError error;
  };
  const Caso casos[] = {
      {{1, 1}, 10, 0, EscrowError::DivisorCero},
      {{}, 10, 0, EscrowError::DivisorCero},
      {{2}, max128, 1, EscrowError::Desborde},                      // the product wraps
      {{max}, static_cast<u128>(max) + 1, 1, EscrowError::Desborde},  // the share needs 65 bits
  };
  for (const auto& c : casos) {
    auto r = crdt::escrow::repartir(c.pesos, c.total, c.divisor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(crdt::escrow::texto(EscrowError::DivisorCero), "divisor cero");
  EXPECT_EQ(crdt::escrow::texto(EscrowError::Desborde), "reparto desbordado");
}

TEST(Wire, TextosYGSet) {
  EXPECT_EQ(crdt::wire::WireError::codificar("x").texto(), "codificar estado CRDT: x");
  EXPECT_EQ(crdt::wire::WireError::decodificar("y").texto(), "decodificar estado CRDT: y");
  crdt::set::GSet<std::uint64_t> a, b;
  a.insertar(3);
  b.insertar(1);
  b.insertar(3);
  EXPECT_EQ(a.join(b), b.join(a));
  EXPECT_EQ(a.join(b).elementos(), (std::set<std::uint64_t>{1, 3}));
  auto bytes = *crdt::wire::codificar(a.join(b));
  EXPECT_EQ(bytes, (codec::Bytes{0x02, 0x01, 0x03}));
  EXPECT_EQ(*crdt::wire::decodificar<crdt::set::GSet<std::uint64_t>>(bytes), a.join(b));
  auto e = crdt::wire::decodificar<crdt::set::GSet<std::uint64_t>>(codec::Bytes{0x02, 0x01});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().texto(), "decodificar estado CRDT: " + std::string(codec::texto(codec::Error::UnexpectedEnd)));
}

}  // namespace
