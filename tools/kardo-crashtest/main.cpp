// kardo-crashtest: proves the engine's durability promises by crashing it.
//
//   kardo-crashtest --mode kill|kill-batches|powerloss|powerloss-batches|bitflip-tail [--iterations N] [--seed N]
//       [--ops N] [--segment-size N] [--dir DIR] [--scenario NAME] [--generations 1|2]
//       [--split-runs N] [--verbose]
// --split-runs N: every write batch of N * 2 writes or more is cut into runs of N applied
// at once by the engine's batch helpers (the batch modes then test that path).
//
// kill: a child process runs the seeded page-cache workload and is killed with SIGKILL;
// kill-batches: a child process runs threads of overlapping write batches on a database
// (see batches.cpp) and is killed likewise; powerloss: the workload runs over the
// power-loss file layer and the power is cut at a seeded point of a named scenario (all scenarios in turn unless --scenario is given);
// powerloss-batches: threads of write batches on a database over the power-loss layer,
// cut at a seeded point of a named scenario and checked exactly (see powerloss_batches.cpp);
// bitflip-tail: one bit of the last log message (or its blob) is flipped and the log's
// readers must report it as a value. Prints one line per violation, then
// "violations: N"; exit status 0 when N is 0, 1 otherwise, 2 on bad arguments.
// DIR (default: a folder under the system temporary directory) keeps the databases of
// the first failing iterations (power-loss ones materialised from the layer). DIR must be
// absent, empty or a folder an earlier run left (its file kardo-crashtest.mark lists each
// name the runs wrote there): the listed names are removed before the run, and a folder
// holding anything else is refused and left as it was. A run without failures leaves no
// trace.
// Power-loss scenarios: random, mid-buffer-write, write-before-sync, blob-unsynced,
// truncation, first-conf, torn-batch (cut during the workload; torn-batch only while a
// write batch is open or being flushed); snapshot-write, snapshot-rename,
// recovery-zeroing (a random cut, then a cut while reopening, then a final reopen).
// Generations (kill and power-loss modes; default 2): after the first crash and its
// check, a second workload generation runs on the recovered database and is cut too
// (crash -> reopen -> write more -> crash); 1 stops after the first crash.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kardo/tree.hpp"
#include "kardo_tool/own_folder.hpp"
#include "modes.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: kardo-crashtest --mode kill|kill-batches|powerloss|powerloss-batches|bitflip-tail [--iterations N] [--seed N]\n"
      "         [--ops N] [--segment-size N] [--dir DIR] [--scenario NAME] [--generations 1|2]\n"
      "         [--split-runs N] [--verbose]\n",
      stderr);
  return 2;
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && !text.empty();
}

}  // namespace

std::optional<std::filesystem::path> crashtest::work_path(const Options& o, const std::string& name) {
  auto path = o.folder->will_write(name);
  if (!path) {
    std::printf("cannot record %s in the work folder's mark: %s\n", name.c_str(), path.error().c_str());
    return std::nullopt;
  }
  return *path;
}

namespace {

// Batches cut into runs of `run` writes wherever they fall, applied at once by the engine's
// batch helpers (with --split-runs; a child process started for a run finds the setting
// in its environment).
constexpr const char* kSplitRunsEnv = "KARDO_CRASHTEST_SPLIT_RUNS";

void split_batches(std::uint64_t run) {
  kardo::tree::set_batch_split({.from = 2 * run, .run = run, .spare_cores_only = false, .cut_in_leaves = true,
                                .split_watched = true});
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* run = std::getenv(kSplitRunsEnv)) {
    std::uint64_t n = 0;
    if (parse_u64(run, n) && n > 0) split_batches(n);
  }
  if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
    std::uint64_t seed = 0, ops = 0, seg = 0, fd = 0;
    if (!parse_u64(argv[3], seed) || !parse_u64(argv[4], ops) || !parse_u64(argv[5], seg) ||
        !parse_u64(argv[6], fd)) {
      return usage();
    }
    return crashtest::child_workload(argv[2], seed, ops, seg, static_cast<int>(fd));
  }
  if (argc == 5 && std::strcmp(argv[1], "--child-batches") == 0) {
    std::uint64_t seed = 0, fd = 0;
    if (!parse_u64(argv[3], seed) || !parse_u64(argv[4], fd)) return usage();
    return crashtest::child_batches(argv[2], seed, static_cast<int>(fd));
  }
  if (argc == 9 && std::strcmp(argv[1], "--child-more") == 0) {
    std::uint64_t seed = 0, seed2 = 0, prefix = 0, ops = 0, seg = 0, fd = 0;
    if (!parse_u64(argv[3], seed) || !parse_u64(argv[4], seed2) || !parse_u64(argv[5], prefix) ||
        !parse_u64(argv[6], ops) || !parse_u64(argv[7], seg) || !parse_u64(argv[8], fd)) {
      return usage();
    }
    return crashtest::child_workload(argv[2], seed, ops, seg, static_cast<int>(fd),
                                     std::pair{seed2, static_cast<std::size_t>(prefix)});
  }
  crashtest::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string_view v = argv[++i];
    std::uint64_t n = 0;
    if (a == "--mode") {
      o.mode = v;
    } else if (a == "--dir") {
      o.dir = std::string(v);
    } else if (a == "--scenario") {
      o.scenario = v;
    } else if (!parse_u64(v, n)) {
      return usage();
    } else if (a == "--iterations") {
      o.iterations = n;
    } else if (a == "--seed") {
      o.seed = n;
    } else if (a == "--ops") {
      o.ops = n;
    } else if (a == "--segment-size") {
      o.segment_size = n;
    } else if (a == "--generations" && (n == 1 || n == 2)) {
      o.generations = n;
    } else if (a == "--split-runs" && n > 0) {
      split_batches(n);
      ::setenv(kSplitRunsEnv, std::string(v).c_str(), 1);
    } else {
      return usage();
    }
  }
  if (o.dir.empty()) {
    // A TMPDIR naming no folder is the user's to fix, said as a usage error.
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) {
      std::fprintf(stderr, "kardo-crashtest: no temporary folder (TMPDIR) for the databases: %s; give --dir\n",
                   ec.message().c_str());
      return 2;
    }
    o.dir = tmp / ("kardo-crashtest-" + std::to_string(::getpid()));
  }
  if (o.mode != "kill" && o.mode != "kill-batches" && o.mode != "powerloss" && o.mode != "powerloss-batches" &&
      o.mode != "bitflip-tail") {
    return usage();
  }
  // The iterations remove their databases from DIR, so DIR must be this tool's own.
  auto claim = kardo_tool::claim_folder(o.dir, "kardo-crashtest");
  if (!claim) {
    std::fprintf(stderr, "kardo-crashtest: %s\n", claim.error().c_str());
    return 2;
  }
  o.folder = &*claim;
  std::uint64_t violations = 0;
  std::uint64_t children_split = 0;  // batches the children applied in runs (kill-batches)
  if (o.mode == "kill") {
    violations = crashtest::run_kill(o);
  } else if (o.mode == "kill-batches") {
    violations = crashtest::run_kill_batches(o, children_split);
  } else if (o.mode == "powerloss") {
    o.dir /= "";  // kept databases go under DIR too
    violations = crashtest::run_powerloss(o);
  } else if (o.mode == "powerloss-batches") {
    o.dir /= "";
    violations = crashtest::run_powerloss_batches(o);
  } else {
    violations = crashtest::run_bitflip_tail(o);
  }
  if (auto r = kardo_tool::release_folder(*claim); !r) std::fprintf(stderr, "kardo-crashtest: %s\n", r.error().c_str());
  if (std::getenv(kSplitRunsEnv) != nullptr) {
    // This process's and those its children reported. A batch mode asked to cut its
    // batches that applied none in runs has not tested what it was asked to.
    const std::uint64_t split = kardo::tree::split_batches_applied() + children_split;
    std::printf("batches applied in runs: %llu\n", static_cast<unsigned long long>(split));
    if (split == 0 && o.iterations > 0 && (o.mode == "kill-batches" || o.mode == "powerloss-batches")) {
      std::printf("no batch was applied in runs: the batch helpers never took part\n");
      ++violations;
    }
  }
  std::printf("violations: %llu\n", static_cast<unsigned long long>(violations));
  return violations == 0 ? 0 : 1;
}
