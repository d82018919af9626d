// --mode powerloss: the workload runs in this process over the power-loss file layer; a
// seeded crash point (per named scenario) cuts the power, the layer keeps the durable
// state or a torn subset, and the database is reopened through the same layer (for the
// recovery scenarios the first reopen is cut as well and reopened again) and checked.
// The first generation flushes after every one to four operations, so that one write
// may carry several. With two generations the recovered cache then runs a second
// workload and is cut again (by the same scenario, a random cut after a recovery
// scenario, or at one of its first log writes when it replays the lost operations of
// the first generation with other values), and is checked.

#include <atomic>
#include <cstdio>
#include <random>

#include "kardo/fs_powerloss.hpp"
#include "modes.hpp"
#include "workload.hpp"

namespace crashtest {
namespace {

using kardo::fs::PowerLossEvent;
using Op_ = PowerLossEvent::Op;

struct Scenario {
  const char* name;
  bool in_recovery;  // the cut happens while reopening after a first, random cut
  std::uint64_t spread;  // the cut is at the n-th matching call, n in 1..spread
  bool (*match)(const PowerLossEvent&);
};

// True while the workload has a write batch open or is flushing one (any thread of the
// engine may report the calls the torn-batch scenario counts).
std::atomic<bool> g_in_batch{false};

std::string file_of(const PowerLossEvent& e) { return e.path.filename().string(); }
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool ends(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

const Scenario kScenarios[] = {
    {"random", false, 400, [](const PowerLossEvent&) { return true; }},
    {"mid-buffer-write", false, 40,
     [](const PowerLossEvent& e) { return e.op == Op_::Write && file_of(e) == "db"; }},
    {"write-before-sync", false, 40,
     [](const PowerLossEvent& e) { return e.op == Op_::Sync && file_of(e) == "db"; }},
    {"blob-unsynced", false, 6,
     [](const PowerLossEvent& e) {
       return (e.op == Op_::Write || e.op == Op_::Sync) && e.path.parent_path().filename() == "blobs";
     }},
    {"truncation", false, 3,
     [](const PowerLossEvent& e) { return e.op == Op_::SetLen && file_of(e) == "db"; }},
    {"first-conf", false, 4, [](const PowerLossEvent& e) { return starts(file_of(e), "conf"); }},
    // Batches are rare among the operations: cut only while one is being made durable.
    {"torn-batch", false, 8,
     [](const PowerLossEvent& e) {
       return g_in_batch.load() && (e.op == Op_::Write || e.op == Op_::Sync) && file_of(e) == "db";
     }},
    {"snapshot-write", true, 3,
     [](const PowerLossEvent& e) {
       return starts(file_of(e), "snap.") && ends(file_of(e), ".generating");
     }},
    {"snapshot-rename", true, 2,
     [](const PowerLossEvent& e) {
       return (e.op == Op_::Remove && starts(file_of(e), "snap.")) || e.op == Op_::SyncDir;
     }},
    {"recovery-zeroing", true, 4,
     [](const PowerLossEvent& e) { return e.op == Op_::Write && file_of(e) == "db"; }},
};

// The second generation's cut when it replays the first one's lost operations.
const Scenario kRetear = {"re-tear", false, 4, [](const PowerLossEvent& e) {
                            return (e.op == Op_::Write || e.op == Op_::Sync) && file_of(e) == "db";
                          }};

// Fires at the n-th call that `s` matches.
std::function<bool(const PowerLossEvent&)> countdown(const Scenario& s, std::uint64_t n) {
  auto left = std::make_shared<std::uint64_t>(n);
  return [&s, left](const PowerLossEvent& e) { return s.match(e) && --*left == 0; };
}

}  // namespace

std::uint64_t run_powerloss(const Options& o) {
  const std::size_t count = sizeof kScenarios / sizeof kScenarios[0];
  const Scenario* only = nullptr;
  if (!pick_scenario(kScenarios, o.scenario, only)) return 1;
  // One layer for the whole run, installed once: engine threads of an earlier iteration
  // that still hold files or call the file system never meet a destroyed layer. Each
  // iteration has its own directory; the previous one is removed.
  kardo::fs::PowerLossVfs layer;
  kardo::fs::ScopedVfs scoped(layer);
  std::uint64_t violations = 0;
  for (std::uint64_t it = 0; it < o.iterations; ++it) {
    const kardo::fs::Path dir = "/kardo-crashtest/" + std::to_string(it) + "/db";
    if (it > 0) (void)layer.remove_dir_all("/kardo-crashtest/" + std::to_string(it - 1));
    const std::uint64_t seed = mix(o.seed * 1'000'003 + it + 0x5000'0000'0000ull);
    std::mt19937_64 rng(seed);
    const Scenario& sc = only != nullptr ? *only : kScenarios[it % count];
    const std::vector<Op> ops = generate(seed, o.ops);

    // First cut: during the workload (the scenario's, or a random one before a
    // recovery scenario).
    const Scenario& first = sc.in_recovery ? kScenarios[0] : sc;
    layer.arm(countdown(first, 1 + rng() % first.spread), rng());
    std::size_t acked = 0;
    {
      auto opened = open_cache(dir, o.segment_size);
      if (opened) {
        // Up to four operations per flush: one write then carries several of them.
        const std::size_t group = 1 + rng() % 4;
        (void)run(*opened->cache, ops, [&acked](std::size_t i) { acked = i + 1; }, {}, &g_in_batch, group);
        g_in_batch = false;
        // No cut yet: the power goes before the clean close.
        if (!layer.powered_off()) layer.arm([](const PowerLossEvent&) { return true; });
      }
    }
    layer.crash(rng);
    if (sc.in_recovery) {
      layer.arm(countdown(sc, 1 + rng() % sc.spread), rng());
      { (void)open_cache(dir, o.segment_size); }
      layer.crash(rng);  // recovery must converge from wherever it stopped
    }
    std::vector<std::string> found;
    if (o.generations < 2) {
      found = reopen_and_check(dir, o.segment_size, ops, acked);
    } else {
      // Crash -> reopen -> write more -> crash: the second generation writes on the
      // very cache that recovered, after whatever recovery left of the torn tail and
      // of the free segments.
      Recovered rec = reopen_for_more(dir, o.segment_size, ops, acked);
      found = std::move(rec.violations);
      if (found.empty()) {
        const Generation gen2 = second_generation(mix(seed ^ 0x4D4F5245ull), o.ops, ops, rec);
        const std::vector<Op>& more = gen2.ops;
        // A replay rewrites the first generation's lost messages in place: cutting it at
        // its first log writes tears them again, over whatever the recovery left there.
        const Scenario& second = gen2.replay ? kRetear : sc.in_recovery ? kScenarios[0] : sc;
        layer.arm(countdown(second, 1 + rng() % second.spread), rng());
        acked = 0;
        (void)run(*rec.opened->cache, more, [&acked](std::size_t i) { acked = i + 1; }, rec.got.pids,
                  &g_in_batch);
        g_in_batch = false;
        if (!layer.powered_off()) layer.arm([](const PowerLossEvent&) { return true; });
        rec.opened.reset();
        layer.crash(rng);
        found = reopen_and_check(dir, o.segment_size, more, acked, rec.got.state,
                                 max_page_id(ops) + max_page_id(more));
      }
    }
    for (const std::string& v : found) {
      std::printf("iteration %llu (scenario %s, seed %llu, %zu acknowledged): %s\n",
                  static_cast<unsigned long long>(it), sc.name, static_cast<unsigned long long>(seed),
                  acked, v.c_str());
    }
    if (o.verbose) {
      std::printf("iteration %llu (%s): %zu of %zu acknowledged, %zu violations\n",
                  static_cast<unsigned long long>(it), sc.name, acked, ops.size(), found.size());
    }
    if (!found.empty() && violations < 5) {  // keep the first few failing databases
      const auto keep = work_path(o, "powerloss-" + std::to_string(it));
      if (!keep) return violations + found.size() + 1;
      (void)layer.materialize(dir, *keep);
    }
    violations += found.size();
  }
  return violations;
}

}  // namespace crashtest
