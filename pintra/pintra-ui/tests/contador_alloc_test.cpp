// The counting allocator counts allocations, growth of reallocations and frees of the
// whole process (operator new included, which goes through malloc).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "pintra_ui/perf.hpp"

namespace al = pintra_ui::alloc;

TEST(ContadorAlloc, CountsMallocNewReallocAndFree) {
  auto n0 = al::ASIGNACIONES.load(), b0 = al::BYTES.load(), f0 = al::LIBERACIONES.load();
  void* p = std::malloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(al::ASIGNACIONES.load() - n0, 1u);
  EXPECT_EQ(al::BYTES.load() - b0, 100u);
  auto b1 = al::BYTES.load();
  p = std::realloc(p, 4000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(al::ASIGNACIONES.load() - n0, 2u);
  EXPECT_GT(al::BYTES.load() - b1, 3800u);  // growth past the usable size of the old block
  EXPECT_LE(al::BYTES.load() - b1, 3900u);
  std::free(p);
  EXPECT_EQ(al::LIBERACIONES.load() - f0, 1u);
  auto n2 = al::ASIGNACIONES.load();
  auto v = std::make_unique<std::array<char, 64>>();
  EXPECT_GE(al::ASIGNACIONES.load() - n2, 1u);
  // With the allocator in, the report shows allocation columns instead of "n/a".
  std::vector<pintra_ui::eventloop::perf::FrameSample> s(1);
  EXPECT_EQ(pintra_ui::eventloop::perf::linea_reporte(s).find("alloc n/a"), std::string::npos);
}
