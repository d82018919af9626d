// Node memory comes back when a database written by short-lived threads closes: the
// garbage those threads leave behind returns to the spans whichever thread collects it,
// so a process that opens, writes from new threads and closes over and over stays level.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/ebr.hpp"
#include "kardo/nodemem.hpp"
#include "test_util.hpp"

namespace kardo::test::thread_memory {
namespace {

std::string key(int thread, int i) { return fmt::format("t{}k{:08}", thread, i); }
std::string value(int round, int i) { return fmt::format("{:040}", round * 100'000 + i); }

// One round: opens the database, has `threads` new threads apply batches (their own keys
// and keys they share), flushing now and then, joins them and closes.
void round(const std::filesystem::path& path, int threads, int r) {
  auto d = config::Config().path(path).segment_size(1 << 16).flush_every_ms(std::nullopt).open();
  ASSERT_TRUE(d) << d.error().display();
  tree::Tree t = d->default_tree();
  std::vector<std::thread> writers;
  for (int w = 0; w < threads; ++w) {
    writers.emplace_back([&t, w, r] {
      for (int b = 0; b < 12; ++b) {
        batch::Batch batch;
        for (int i = 0; i < 24; ++i) batch.insert(iv(key(w, i)).bytes(), iv(value(r, b)));
        for (int i = 0; i < 16; ++i) batch.insert(iv(key(99, (b * 7 + i * 5 + w) % 96)).bytes(), iv(value(r, w)));
        EXPECT_TRUE(t.apply_batch(std::move(batch)));
        if (b % 3 == 2) {
          EXPECT_TRUE(t.flush());
        }
      }
    });
  }
  for (std::thread& w : writers) w.join();
}

// Blocks out of node memory once every garbage queued is collected, the test thread's
// kept list passed back first.
std::size_t out_now() {
  ebr::barrier();
  nodemem::flush_thread();
  return nodemem::usage().out_bytes;
}

struct Writers {
  const char* name;
  int threads;
};

class NodeMemoryAcrossReopens : public ::testing::TestWithParam<Writers> {};

TEST_P(NodeMemoryAcrossReopens, StaysAtTheLevelOfTheFirstRound) {
  if (!kPooling) GTEST_SKIP() << "no node-memory counters under AddressSanitizer";
  TempDir dir;
  round(dir.path(), GetParam().threads, 0);
  const std::size_t first = out_now();
  for (int r = 1; r <= 20; ++r) round(dir.path(), GetParam().threads, r);
  EXPECT_EQ(out_now(), first) << "node memory out after 20 more rounds";
}

INSTANTIATE_TEST_SUITE_P(, NodeMemoryAcrossReopens,
                         ::testing::Values(Writers{"OneWriter", 1}, Writers{"FourWriters", 4}),
                         [](const ::testing::TestParamInfo<Writers>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kardo::test::thread_memory
