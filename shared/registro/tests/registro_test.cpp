/*
 * Drives the free logging functions and checks which records a capturing sink receives. Sink and
 * maximum level are set by free functions, not on an object a test owns, so a test that changes
 * the level puts Trace back before it ends.
 */
#include "registro/registro.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(Registro, NoSinkMeansNothingIsEnabled) {
  registro::set_sink(nullptr);
  EXPECT_FALSE(registro::enabled(registro::Level::Error));
  registro::error("t", "dropped {}", 1);  // must not crash without a sink
}

TEST(Registro, CapturesTargetLevelAndFormattedMessage) {
  registro::ScopedCapture cap;
  registro::warn("kardo::pagecache", "failed {} of {}", 2, "three");
  auto recs = cap.sink().records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, registro::Level::Warn);
  EXPECT_EQ(recs[0].target, "kardo::pagecache");
  EXPECT_EQ(recs[0].message, "failed 2 of three");
}

TEST(Registro, MaximumLevelFiltersLowerPriorityRecords) {
  registro::ScopedCapture cap;
  // Of the five calls below, three records remain: "e" and "w" pass at Warn, "i" and "d" are
  // dropped, and "t" passes once the limit is Trace.
  registro::set_max_level(registro::Level::Warn);
  registro::error("a", "e");
  registro::warn("a", "w");
  registro::info("a", "i");
  registro::debug("a", "d");
  registro::set_max_level(registro::Level::Trace);
  registro::trace("a", "t");
  auto recs = cap.sink().records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].message, "e");
  EXPECT_EQ(recs[1].message, "w");
  EXPECT_EQ(recs[2].message, "t");
  registro::set_max_level(registro::Level::Off);
  EXPECT_FALSE(registro::enabled(registro::Level::Error));
  registro::set_max_level(registro::Level::Trace);
}

TEST(Registro, ConcurrentLoggersAllArrive) {
  registro::ScopedCapture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) registro::info("x", "{}-{}", t, i);
    });
  // Joining first means all 4 * 500 = 2000 calls have returned before the records are counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(cap.sink().records().size(), 2000u);
}

}  // namespace
