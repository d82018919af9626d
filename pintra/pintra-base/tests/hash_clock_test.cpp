/*
 * Checks that the hasher repeats itself for equal input and separates different seeds, split
 * points and signed zeros. It also checks the spread of low bits after finish(). The clock test
 * swaps a manual clock into the process-wide slot and restores the system one.
 */
#include <gtest/gtest.h>

#include <set>

#include "pintra_base/clock.hpp"
#include "pintra_base/hash.hpp"

using namespace pintra_base;

TEST(FastHasher, FixedSeedGivesStableValues) {
  FastHasher a, b;
  a.write_str("pintra");
  a.write_f32(1.5f);
  b.write_str("pintra");
  b.write_f32(1.5f);
  EXPECT_EQ(a.finish(), b.finish());
  // Same input, another seed: another value.
  FastHasher c(7);
  c.write_str("pintra");
  c.write_f32(1.5f);
  EXPECT_NE(a.finish(), c.finish());
  // Split points matter; floats hash by bits.
  FastHasher s1, s2, z1, z2;
  s1.write_str("ab"); s1.write_str("c");
  s2.write_str("a"); s2.write_str("bc");
  EXPECT_NE(s1.finish(), s2.finish());
  z1.write_f32(0.0f);
  z2.write_f32(-0.0f);
  EXPECT_NE(z1.finish(), z2.finish());
}

TEST(FastHasher, SequentialIdsSpreadOverLowBits) {
  std::set<std::uint64_t> buckets;
  for (std::uint64_t i = 0; i < 256; ++i) buckets.insert(hash_u64(i) & 255);
  // Random placement of 256 ids would fill about 162 of 256 buckets, so 140 leaves some slack.
  EXPECT_GT(buckets.size(), 140u);  // a bad mix would put many in few buckets
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock m;
  Instant t0 = m.now();
  EXPECT_EQ(m.now(), t0);
  m.advance(std::chrono::milliseconds(150));
  EXPECT_DOUBLE_EQ(elapsed_ms(t0, m.now()), 150.0);
  set_process_clock(&m);
  EXPECT_EQ(process_clock().now(), m.now());
  // Must happen before m goes out of scope, as the slot holds only its address.
  set_process_clock(nullptr);
  Instant a = process_clock().now(), b = process_clock().now();
  EXPECT_LE(a, b);
}
