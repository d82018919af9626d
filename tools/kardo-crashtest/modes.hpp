#pragma once
// The crash-test modes. Each runs `iterations` seeded iterations and returns the
// number of violations it found (printing one line per violation).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace kardo_tool {
class OwnFolder;
}

namespace crashtest {

struct Options {
  std::string mode;
  std::uint64_t iterations = 10;
  std::uint64_t seed = 1;
  std::size_t ops = 40;                 // operations per iteration
  std::size_t segment_size = 4096;      // small segments: many rolls, caps and blobs
  std::filesystem::path dir;            // work directory (kill and bitflip-tail modes)
  kardo_tool::OwnFolder* folder = nullptr;  // the claim of `dir`, which names below it go through
  std::string scenario;                 // power-loss scenario; empty = rotate through all
  // 2: after the first crash the database is reopened and checked, a second workload
  // generation runs on it and is cut as well (crash -> reopen -> write more -> crash).
  std::uint64_t generations = 2;
  bool verbose = false;
};

// splitmix64: per-iteration seeds from the run's seed.
inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The scenario of `all` that `name` names; null for an empty name (every scenario in
// turn). False, after printing the known names, when no scenario has that name.
template <class Scenario, std::size_t N>
bool pick_scenario(const Scenario (&all)[N], const std::string& name, const Scenario*& only) {
  only = nullptr;
  if (name.empty()) return true;
  for (const Scenario& s : all) only = name == s.name ? &s : only;
  if (only != nullptr) return true;
  std::fprintf(stderr, "unknown scenario %s; known:", name.c_str());
  for (const Scenario& s : all) std::fprintf(stderr, " %s", s.name);
  std::fprintf(stderr, "\n");
  return false;
}

// `name` in the work folder, recorded in the folder's mark before the caller creates it;
// none (after printing why, which counts as a violation) when it cannot be recorded, and
// then nothing may be written there.
std::optional<std::filesystem::path> work_path(const Options& o, const std::string& name);

std::uint64_t run_kill(const Options& o);
// `split_batches` is set to the batches that the children applied in runs (the sum over
// the iterations of each child's last report).
std::uint64_t run_kill_batches(const Options& o, std::uint64_t& split_batches);

// A child's report, on the pipe its acknowledgements take, of the batches its process
// has applied in runs so far: this bit and the count (kept below it). Acknowledgements
// (op indexes, thread and round stamps) never reach the bit.
inline constexpr std::uint32_t kSplitReport = 0x8000'0000u;

// A killed child: what it acknowledged (`acked`: the highest value + 1; `values`: every
// value, in the order sent) and what went wrong with the run itself.
struct Killed {
  std::size_t acked = 0;
  std::vector<std::uint32_t> values;
  std::vector<std::string> violations;
  // The highest count of batches applied in runs that the child reported (kSplitReport).
  std::uint64_t split_batches = 0;
};
// This program's path, for running it again as a child; none (after printing why) when
// it cannot be found.
std::optional<std::string> self_path();
// Runs this program (`self`) with `args` and the pipe's write end as a last argument,
// and kills it with SIGKILL after `kill_after` acknowledgements plus `pause_us`.
Killed run_child_and_kill(const char* self, const std::vector<std::string>& args, std::size_t kill_after,
                          long pause_us);
std::uint64_t run_powerloss(const Options& o);
std::uint64_t run_powerloss_batches(const Options& o);
std::uint64_t run_bitflip_tail(const Options& o);

// The child side of the kill-batches mode: threads of write batches on a database in
// `dir`, each thread acknowledging its flushed rounds on `fd`.
int child_batches(const std::filesystem::path& dir, std::uint64_t seed, int fd);

// The child side of the kill mode: runs the workload of `seed` on `dir`, writing each
// acknowledged op index (u32, native order) to `fd`, then waits to be killed. With
// `more` = (seed2, prefix), the second generation instead: the one of seed2 on the
// state the database holds, which the workload of `seed` left after `prefix` operations.
int child_workload(const std::filesystem::path& dir, std::uint64_t seed, std::size_t ops,
                   std::size_t segment_size, int fd,
                   std::optional<std::pair<std::uint64_t, std::size_t>> more = std::nullopt);

}  // namespace crashtest
