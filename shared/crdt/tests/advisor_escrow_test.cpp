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
  EXPECT_EQ(crdt::escrow::repartir({1, 1, 1}, 10, 3), (V{3, 3, 3}));
  EXPECT_EQ(crdt::escrow::repartir({2, 1}, 10, 3), (V{6, 3}));
  EXPECT_TRUE(crdt::escrow::repartir({}, 10, 3).empty());
  // The product needs more than 64 bits.
  const std::uint64_t max = UINT64_MAX;
  EXPECT_EQ(crdt::escrow::repartir({max, max}, max, 2 * static_cast<crdt::escrow::u128>(max)), (V{max / 2, max / 2}));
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
