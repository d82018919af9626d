// --mode powerloss-batches: threads of write batches on one database over the power-loss
// file layer, their batches applying at once (some sharing keys, so that they serialise
// on their key locks, some disjoint) and some followed by a flush; the power is cut at a
// seeded point of a named scenario, the layer keeps the durable state, a torn subset of
// the rest, or what a device writing in order had written by then, and the database is
// reopened and checked exactly. With two generations the recovered database then runs a
// second set of threads, is cut again and checked against the first one's state.
//
// The plan and what the check demands are in batch_check.hpp; the order in which the
// batches' writes of a shared key took its lock is the order a watcher on the shared
// keys received them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "kardo/fs_powerloss.hpp"
#include "kardo/log_format.hpp"
#include "kardo/serialization.hpp"
#include "registro/registro.hpp"
#include "batch_check.hpp"
#include "modes.hpp"
#include "workload.hpp"

namespace crashtest {
namespace {

using kardo::fs::PowerLossEvent;
using Op_ = PowerLossEvent::Op;
using namespace batches;

// ---- running ---------------------------------------------------------------------------------

kardo::Result<kardo::db::Db> open_db(const kardo::fs::Path& dir, std::size_t segment_size) {
  return kardo::config::Config().path(dir).segment_size(segment_size).flush_every_ms(std::nullopt).open();
}

std::string text(kardo::Bytes b) { return std::string(b.begin(), b.end()); }

// Runs the plan's threads on `db` until each has run its rounds or met an error (after
// the power cut every call fails). A watcher on the shared keys records the order in
// which their writes took effect.
Record run_plan(const kardo::db::Db& db, const Plan& plan, kardo::fs::PowerLossVfs& layer) {
  Record rec;
  rec.ran.resize(plan.rounds.size());
  for (std::size_t t = 0; t < plan.rounds.size(); ++t) rec.ran[t].resize(plan.rounds[t].size());
  std::map<std::string, BatchId> by_stamp;
  for (std::uint32_t t = 0; t < plan.rounds.size(); ++t) {
    for (std::uint32_t r = 0; r < plan.rounds[t].size(); ++r) by_stamp[plan.rounds[t][r].stamp] = {t, r};
  }
  kardo::tree::Tree tree = db.default_tree();
  std::atomic<std::uint64_t> tick{0};
  std::atomic<bool> done{false};
  std::mutex mu;  // rec.acked_flushes, rec.problems
  std::vector<std::string> watch_problems;
  {
    kardo::subscriber::Subscriber watcher = tree.watch_prefix(kardo::IVec(std::string("s/")).bytes());
    std::thread watch([&] {
      for (;;) {
        // Every change is in the queue once the threads are done: a wait that began
        // after that and found nothing ends the watch.
        const bool drained = done.load();
        auto e = watcher.next_timeout(std::chrono::milliseconds(2));
        if (!e) {
          if (e.error() == kardo::subscriber::RecvTimeoutError::Disconnected || drained) return;
          continue;
        }
        const std::string key = text(e->key.bytes()), value = text(e->value.bytes());
        auto it = by_stamp.find(value.substr(0, value.find('|')));
        if (e->kind != kardo::subscriber::Event::Kind::Insert || it == by_stamp.end()) {
          watch_problems.push_back("the watcher received an unknown change of " + key);
          continue;
        }
        rec.order[key].push_back(it->second);
      }
    });
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < plan.rounds.size(); ++t) {
      threads.emplace_back([&, t] {
        for (std::uint32_t r = 0; r < plan.rounds[t].size(); ++r) {
          const Planned& p = plan.rounds[t][r];
          kardo::batch::Batch b;
          for (const Write& w : p.writes) {
            if (w.value) {
              b.insert(kardo::IVec(w.key).bytes(), kardo::IVec(*w.value));
            } else {
              b.remove(kardo::IVec(w.key).bytes());
            }
          }
          Ran& ran = rec.ran[t][r];
          ran.start = tick.fetch_add(1);
          if (auto applied = tree.apply_batch(std::move(b)); !applied) {
            ran.failed = true;
            if (!layer.powered_off()) {
              std::lock_guard lock(mu);
              rec.problems.push_back("batch " + p.stamp + " failed with the power on: " + applied.error().display());
            }
            return;
          }
          ran.end = tick.fetch_add(1);
          if (!p.flush_after) continue;
          const std::uint64_t began = tick.fetch_add(1);
          if (auto flushed = tree.flush(); !flushed) {
            if (!layer.powered_off()) {
              std::lock_guard lock(mu);
              rec.problems.push_back("flush after " + p.stamp + " failed with the power on: " +
                                     flushed.error().display());
            }
            return;
          }
          std::lock_guard lock(mu);
          rec.acked_flushes.push_back(began);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    done = true;
    watch.join();
  }
  for (std::string& p : watch_problems) rec.problems.push_back(std::move(p));
  return rec;
}

// ---- checking --------------------------------------------------------------------------------

// The whole tree, or why it could not be read.
std::variant<Kv, std::string> read_all(const kardo::db::Db& db) {
  Kv out;
  kardo::tree::Iter it = db.default_tree().iter();
  while (auto item = it.next()) {
    if (!*item) return "reading the tree failed: " + item->error().display();
    out[text((*item)->first.bytes())] = text((*item)->second.bytes());
  }
  return out;
}

// ---- cut points ------------------------------------------------------------------------------

struct Scenario {
  const char* name;
  std::uint64_t spread;  // the cut is at the n-th matching call, n in 1..spread
  bool (*match)(const PowerLossEvent&, std::uint64_t segment_size);
  bool at_close = false;     // armed only for the clean close after the threads
  bool in_recovery = false;  // a random cut first, then one while reopening
};

std::string file_of(const PowerLossEvent& e) { return e.path.filename().string(); }
bool is_log(const PowerLossEvent& e) { return file_of(e) == "db"; }

// A write carrying a batch manifest's header: the one made after a window's seal. The
// header is crc (4), kind, length 8, segment number, then the manifest's page id.
bool carries_manifest(const PowerLossEvent& e) {
  static const std::vector<std::uint8_t> pid = [] {
    std::vector<std::uint8_t> out(kardo::serialization::varint_size(kardo::pagecache::BATCH_MANIFEST_PAGE_ID));
    kardo::serialization::Out o(out);
    kardo::serialization::write_varint(o, kardo::pagecache::BATCH_MANIFEST_PAGE_ID);
    return out;
  }();
  const auto& d = e.data;
  for (auto at = std::search(d.begin(), d.end(), pid.begin(), pid.end()); at != d.end();
       at = std::search(at + 1, d.end(), pid.begin(), pid.end())) {
    const std::size_t p = static_cast<std::size_t>(at - d.begin());
    for (std::size_t seg_len = 1; seg_len <= 9 && seg_len + 2 <= p; ++seg_len) {
      if (d[p - seg_len - 1] == 8 &&
          d[p - seg_len - 2] == static_cast<std::uint8_t>(kardo::pagecache::MessageKind::BatchManifest)) {
        return true;
      }
    }
  }
  return false;
}

const Scenario kScenarios[] = {
    {"random", 150, [](const PowerLossEvent&, std::uint64_t) { return true; }},
    {"mid-buffer-write", 40, [](const PowerLossEvent& e, std::uint64_t) { return e.op == Op_::Write && is_log(e); }},
    {"buffer-sync", 12, [](const PowerLossEvent& e, std::uint64_t) { return e.op == Op_::Sync && is_log(e); }},
    {"seal-write", 12,
     [](const PowerLossEvent& e, std::uint64_t) { return e.op == Op_::Write && is_log(e) && carries_manifest(e); }},
    {"segment-roll", 10,
     [](const PowerLossEvent& e, std::uint64_t s) {
       return is_log(e) && ((e.op == Op_::Write && e.offset % s == 0) || e.op == Op_::SetLen);
     }},
    {"grow", 6, [](const PowerLossEvent& e, std::uint64_t) { return e.op == Op_::SetLen && is_log(e); }},
    {"blob", 6,
     [](const PowerLossEvent& e, std::uint64_t) { return e.path.parent_path().filename() == "blobs"; }},
    {"close", 12, [](const PowerLossEvent&, std::uint64_t) { return true; }, true},
    {"close-trim", 2, [](const PowerLossEvent& e, std::uint64_t) { return e.op == Op_::SetLen && is_log(e); }, true},
    {"recovery", 30, [](const PowerLossEvent&, std::uint64_t) { return true; }, false, true},
};

std::function<bool(const PowerLossEvent&)> countdown(const Scenario& s, std::uint64_t n, std::uint64_t segment_size) {
  auto left = std::make_shared<std::uint64_t>(n);
  return [&s, left, segment_size](const PowerLossEvent& e) { return s.match(e, segment_size) && --*left == 0; };
}

kardo::fs::CrashMode crash_mode(std::mt19937_64& rng) {
  switch (rng() % 3) {
    case 0: return kardo::fs::CrashMode::DropUnsynced;
    case 1: return kardo::fs::CrashMode::Torn;
    default: return kardo::fs::CrashMode::InOrder;
  }
}

const char* mode_name(kardo::fs::CrashMode m) {
  switch (m) {
    case kardo::fs::CrashMode::DropUnsynced: return "drop-unsynced";
    case kardo::fs::CrashMode::Torn: return "torn";
    case kardo::fs::CrashMode::InOrder: return "in-order";
    case kardo::fs::CrashMode::Random: return "random";
  }
  return "?";
}

// Counts the recoveries that cut the log at a torn batch window: how often the runs
// reach the case the windows exist for.
class TornWindows final : public registro::Sink {
 public:
  void write(const registro::Record& r) override {
    if (r.message.find("torn batch") != std::string_view::npos) count.fetch_add(1);
  }
  std::atomic<std::uint64_t> count{0};
};

struct Recoveries {
  std::shared_ptr<TornWindows> sink = std::make_shared<TornWindows>();
  std::uint64_t opens = 0, cut_windows = 0;
};

// One generation: opened (or reopened) database `db`, the plan run under the scenario's
// cut, the close, the crash; then (for a recovery scenario) a cut reopen; then the
// reopen whose state is checked. The checked database stays open in `db` for the next
// generation. Returns the violations.
std::vector<std::string> generation(std::optional<kardo::db::Db>& db, const kardo::fs::Path& dir,
                                    std::size_t segment_size, const Plan& plan, const Kv& base,
                                    const Scenario& sc, kardo::fs::PowerLossVfs& layer, std::mt19937_64& rng,
                                    Kv& got_out, std::string& how, Recoveries& recoveries) {
  const Scenario& during = sc.in_recovery ? kScenarios[0] : sc;
  const std::uint64_t n = 1 + rng() % during.spread;
  if (!during.at_close) layer.arm(countdown(during, n, segment_size), rng());
  Record rec = run_plan(*db, plan, layer);
  const bool cut_in_run = layer.powered_off();
  if (during.at_close && !cut_in_run) layer.arm(countdown(during, n, segment_size), rng());
  // No cut yet: the power goes before the clean close (at_close: after it, if at all).
  if (!during.at_close && !cut_in_run) layer.arm([](const PowerLossEvent&) { return true; });
  db.reset();
  const bool cut = layer.powered_off();
  const kardo::fs::CrashMode mode = crash_mode(rng);
  layer.crash(rng, mode);
  how = std::string(!cut                ? "after a clean close"
                    : during.at_close   ? "cut at close call " + std::to_string(n)
                    : cut_in_run        ? "cut at call " + std::to_string(n)
                                        : "cut before the close") +
        ", " + mode_name(mode) + ", " + std::to_string(rec.acked_flushes.size()) + " flushes acknowledged";
  if (sc.in_recovery) {
    layer.arm(countdown(sc, 1 + rng() % sc.spread, segment_size), rng());
    { (void)open_db(dir, segment_size); }
    const kardo::fs::CrashMode again = crash_mode(rng);
    layer.crash(rng, again);  // recovery must converge from wherever it stopped
    how += std::string(", reopen cut, ") + mode_name(again);
  }
  const std::uint64_t torn_before = recoveries.sink->count.load();
  registro::set_max_level(registro::Level::Debug);
  registro::set_sink(recoveries.sink);
  auto reopened = open_db(dir, segment_size);
  registro::set_sink(nullptr);
  ++recoveries.opens;
  if (recoveries.sink->count.load() != torn_before) {
    ++recoveries.cut_windows;
    how += ", recovery cut a torn batch window";
  }
  if (!reopened) return {"open after the crash failed: " + reopened.error().display()};
  auto all = read_all(*reopened);
  if (auto* why = std::get_if<std::string>(&all)) return {*why};
  got_out = std::get<Kv>(all);
  db.emplace(std::move(*reopened));
  std::size_t planned = 0, ran = 0, survived = 0;
  for (std::uint32_t t = 0; t < plan.rounds.size(); ++t) {
    for (std::uint32_t r = 0; r < plan.rounds[t].size(); ++r) {
      ++planned;
      ran += rec.ran[t][r].end ? 1 : 0;
      survived += got_out.count(marker_key(plan.generation, t, r));
    }
  }
  how += ", batches planned/returned/survived " + std::to_string(planned) + "/" + std::to_string(ran) + "/" +
         std::to_string(survived);
  return check(plan, rec, base, got_out);
}

}  // namespace

std::uint64_t run_powerloss_batches(const Options& o) {
  const std::size_t count = sizeof kScenarios / sizeof kScenarios[0];
  const Scenario* only = nullptr;
  if (!pick_scenario(kScenarios, o.scenario, only)) return 1;
  kardo::fs::PowerLossVfs layer;
  kardo::fs::ScopedVfs scoped(layer);
  std::uint64_t violations = 0;
  Recoveries recoveries;
  for (std::uint64_t it = 0; it < o.iterations; ++it) {
    const kardo::fs::Path dir = "/kardo-crashtest-batches/" + std::to_string(it) + "/db";
    if (it > 0) (void)layer.remove_dir_all("/kardo-crashtest-batches/" + std::to_string(it - 1));
    const std::uint64_t seed = mix(o.seed * 1'000'003 + it + 0x6000'0000'0000ull);
    std::mt19937_64 rng(seed);
    const Scenario& sc = only != nullptr ? *only : kScenarios[it % count];
    static constexpr std::size_t kSegmentSizes[] = {4096, 4096, 16384, 65536};
    const std::size_t segment_size = kSegmentSizes[rng() % 4];
    std::vector<std::string> found;
    std::string how;
    std::optional<kardo::db::Db> db;
    if (auto opened = open_db(dir, segment_size); opened) {
      db.emplace(std::move(*opened));
    } else {
      found.push_back("first open failed: " + opened.error().display());
    }
    Kv state;
    for (std::uint32_t g = 0; found.empty() && g < o.generations; ++g) {
      const Kv base = state;
      const Plan plan = make_plan(mix(seed + g), g, base);
      std::string gen_how;
      found = generation(db, dir, segment_size, plan, base, sc, layer, rng, state, gen_how, recoveries);
      how += (g > 0 ? "; " : "") + gen_how;
      for (std::string& v : found) v = "generation " + std::to_string(g + 1) + ": " + v;
    }
    db.reset();
    if (found.empty()) {
      // Closed after its check: opening it once more changes no byte.
      auto before = dir_bytes(dir);
      { (void)open_db(dir, segment_size); }
      auto after = dir_bytes(dir);
      if (!before || !after) {
        found.push_back("cannot read the directory");
      } else if (*before != *after) {
        std::string which;
        for (const auto& [name, bytes] : *after) {
          if (before->count(name) == 0 || before->at(name) != bytes) which += " " + name;
        }
        for (const auto& [name, bytes] : *before) {
          if (after->count(name) == 0) which += " -" + name;
        }
        found.push_back("a second open changed bytes:" + which);
      }
    }
    for (const std::string& v : found) {
      std::printf("iteration %llu (scenario %s, seed %llu, segment %zu, %s): %s\n",
                  static_cast<unsigned long long>(it), sc.name, static_cast<unsigned long long>(seed),
                  segment_size, how.c_str(), v.c_str());
    }
    if (o.verbose) {
      std::printf("iteration %llu (%s, segment %zu, %s): %zu keys, %zu violations, %llu calls\n",
                  static_cast<unsigned long long>(it), sc.name, segment_size, how.c_str(), state.size(),
                  found.size(), static_cast<unsigned long long>(layer.mutating_calls()));
    }
    std::fflush(stdout);  // long runs: a finding shows at once
    if (!found.empty() && violations < 5) {
      const auto keep = work_path(o, "powerloss-batches-" + std::to_string(it));
      if (!keep) return violations + found.size() + 1;
      (void)layer.materialize(dir, *keep);
    }
    violations += found.size();
  }
  std::printf("recoveries that cut the log at a torn batch window: %llu of %llu\n",
              static_cast<unsigned long long>(recoveries.cut_windows),
              static_cast<unsigned long long>(recoveries.opens));
  return violations;
}

}  // namespace crashtest
