// kardo-stress: concurrent inserts, deletes and scans on one tree, in phases that grow
// the tree (splits, root hoists) and shrink it again (merges).
//
//   kardo-stress --dir D --threads N --seconds S --key-space K [--check] [--seed X]
//                [--reopen-every R]
//
// Each thread owns the keys k with k mod N = its number and keeps its own model, so the
// union of the models is exactly what the tree must hold. Scans check order and bounds
// while the others write. With --check the run ends with a full scan compared with the
// models and the integrity check (no error logged by the tree). The database is D/tree,
// kept after the run. D must be absent, empty or a folder an earlier run left (its file
// kardo-stress.mark lists the names the runs wrote there): those are removed before the
// run, and a folder holding anything else is refused and left as it was.
//
// Each thread draws from its own generator seeded from (X, its number), and its phases
// change after a fixed count of its own steps, so a thread's operations are the same in
// every run with the same seed and settings (only their interleaving is not); without
// --seed a seed is drawn and printed first. With --reopen-every the threads stop every R
// seconds, the database closes cleanly and opens again, and the tree read back must be
// the models exactly before the threads go on.
//
// Prints figures on standard output. Exit codes: 0 clean, 1 a check failed or the
// engine failed, 2 usage.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <registro/registro.hpp>

#include "kardo/db.hpp"
#include "kardo_tool/own_folder.hpp"

namespace {

struct Options {
  std::string dir;
  unsigned threads = 4;
  unsigned seconds = 5;
  std::uint32_t key_space = 100000;
  bool check = false;
  std::optional<std::uint64_t> seed;
  unsigned reopen_every = 0;  // seconds; 0: never
};

int usage() {
  std::fputs("usage: kardo-stress --dir D --threads N --seconds S --key-space K [--check] [--seed X] "
             "[--reopen-every R]\n",
             stderr);
  return 2;
}

bool parse_uint(const char* text, unsigned long long max, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= 1 && out <= max;
}

bool parse_seed(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

kardo::IVec key_of(std::uint32_t k) {
  std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(k >> 24), static_cast<std::uint8_t>(k >> 16),
                                static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
  return kardo::IVec(kardo::Bytes(b));
}

// Counts error records of the engine (the integrity check reports through them).
struct ErrorCounter final : registro::Sink {
  std::atomic<int> errors{0};
  std::mutex mu;
  std::string first;
  void write(const registro::Record& r) override {
    if (r.level != registro::Level::Error) return;
    if (errors.fetch_add(1) == 0) {
      std::lock_guard lock(mu);
      first = std::string(r.target) + ": " + std::string(r.message);
    }
  }
};

// What the tree holds now against the union of the models: "" when they agree, else
// what differs first.
std::string compare_with_models(const kardo::tree::Tree& tree,
                                const std::vector<std::map<std::uint32_t, std::uint32_t>>& models) {
  std::map<std::uint32_t, std::uint32_t> all;
  for (const auto& m : models) all.insert(m.begin(), m.end());
  auto it = tree.iter();
  auto want = all.begin();
  std::size_t found = 0, mismatches = 0;
  while (auto item = it.next()) {
    if (!*item) return "scan error: " + item->error().display();
    ++found;
    if (want == all.end() || (*item)->first != key_of(want->first) || (*item)->second != key_of(want->second)) {
      ++mismatches;
      if (want == all.end()) continue;
    }
    ++want;
  }
  if (want == all.end() && mismatches == 0) return "";
  return "the tree differs from the model (" + std::to_string(found) + " entries read, " +
         std::to_string(all.size()) + " expected, " + std::to_string(mismatches) + " out of place)";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    unsigned long long v = 0;
    std::uint64_t seed = 0;
    if (a == "--check") {
      o.check = true;
    } else if (i + 1 < argc && a == "--dir") {
      o.dir = argv[++i];
    } else if (i + 1 < argc && a == "--threads" && parse_uint(argv[i + 1], 256, v)) {
      o.threads = static_cast<unsigned>(v), ++i;
    } else if (i + 1 < argc && a == "--seconds" && parse_uint(argv[i + 1], 86400, v)) {
      o.seconds = static_cast<unsigned>(v), ++i;
    } else if (i + 1 < argc && a == "--key-space" && parse_uint(argv[i + 1], 1u << 30, v)) {
      o.key_space = static_cast<std::uint32_t>(v), ++i;
    } else if (i + 1 < argc && a == "--seed" && parse_seed(argv[i + 1], seed)) {
      o.seed = seed, ++i;
    } else if (i + 1 < argc && a == "--reopen-every" && parse_uint(argv[i + 1], 86400, v)) {
      o.reopen_every = static_cast<unsigned>(v), ++i;
    } else {
      return usage();
    }
  }
  if (o.dir.empty()) return usage();
  if (!o.seed) {
    std::random_device rd;
    o.seed = (std::uint64_t{rd()} << 32) | rd();
  }
  // First, so that a run that fails or stops the program can be replayed.
  std::printf("seed %llu\n", static_cast<unsigned long long>(*o.seed));
  std::fflush(stdout);

  auto counter = std::make_shared<ErrorCounter>();
  registro::set_max_level(registro::Level::Error);
  registro::set_sink(counter);

  // The database starts afresh: what an earlier run wrote in D (its mark lists it) is
  // removed; a folder holding anything else is refused, left as it was.
  auto claim = kardo_tool::claim_folder(o.dir, "kardo-stress");
  if (!claim) {
    std::fprintf(stderr, "kardo-stress: %s\n", claim.error().c_str());
    return 2;
  }
  // The engine names its own files, so they go into one folder the mark can list.
  if (auto tree_dir = claim->will_write("tree"); tree_dir) {
    o.dir = tree_dir->string();
  } else {
    std::fprintf(stderr, "kardo-stress: %s\n", tree_dir.error().c_str());
    return 1;
  }
  std::optional<kardo::db::Db> db;
  std::optional<kardo::tree::Tree> tree;
  auto open_db = [&]() -> bool {
    auto opened = kardo::db::open(o.dir);
    if (!opened) {
      std::fprintf(stderr, "kardo-stress: %s\n", opened.error().display().c_str());
      return false;
    }
    db.emplace(std::move(*opened));
    auto tree_r = db->open_tree(kardo::as_bytes("stress"));
    if (!tree_r) {
      std::fprintf(stderr, "kardo-stress: %s\n", tree_r.error().display().c_str());
      return false;
    }
    tree.emplace(std::move(*tree_r));
    return true;
  };
  if (!open_db()) return 1;

  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> writes{0}, scans{0}, scanned{0};
  std::mutex err_mu;
  std::string first_failure;
  auto fail = [&](std::string what) {
    std::lock_guard lock(err_mu);
    if (!failed.exchange(true)) first_failure = std::move(what);
  };

  std::set<kardo::tree::PageId> roots{tree->inner()->root.load()};
  std::vector<std::map<std::uint32_t, std::uint32_t>> models(o.threads);
  // Each thread's generator, value counter and steps taken, kept across reopens.
  std::vector<std::mt19937_64> rngs;
  for (unsigned t = 0; t < o.threads; ++t) {
    std::seed_seq seq{static_cast<std::uint32_t>(*o.seed), static_cast<std::uint32_t>(*o.seed >> 32), t};
    rngs.emplace_back(seq);
  }
  std::vector<std::uint32_t> seqs(o.threads, 0);
  std::vector<std::uint64_t> steps(o.threads, 0);
  const std::uint32_t own = std::max<std::uint32_t>(1, o.key_space / o.threads);
  // A phase of a thread: enough of its steps to fill its keys most of the way, or to
  // empty most of them.
  const std::uint64_t phase_steps = std::max<std::uint64_t>(1000, std::uint64_t{4} * own);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  unsigned reopens = 0;

  auto worker = [&](unsigned t) {
    const kardo::tree::Tree& tr = *tree;
    std::mt19937_64& rng = rngs[t];
    while (!stop.load(std::memory_order_relaxed) && !failed.load()) {
      const bool growing = (steps[t]++ / phase_steps) % 2 == 0;
      const unsigned roll = static_cast<unsigned>(rng() % 100);
      if (roll < 5) {
        // A scan of a random window, checking order and bounds.
        const std::uint32_t lo = static_cast<std::uint32_t>(rng() % o.key_space);
        kardo::IVec lo_key = key_of(lo), hi_key = key_of(lo + 200);
        auto it = tr.range(kardo::node::Bound::included(lo_key), kardo::node::Bound::excluded(hi_key));
        std::optional<kardo::IVec> prev;
        const bool backward = rng() % 2 == 0;
        while (auto item = backward ? it.next_back() : it.next()) {
          if (!*item) return fail("scan error: " + item->error().display());
          const kardo::IVec& k = (*item)->first;
          if (k < lo_key || !(k < hi_key)) return fail("scan produced a key out of its range");
          if (prev && (backward ? !(k < *prev) : !(*prev < k))) return fail("scan out of order");
          prev = k;
          scanned.fetch_add(1, std::memory_order_relaxed);
        }
        scans.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const std::uint32_t k = static_cast<std::uint32_t>(rng() % own) * o.threads + t;
      const bool insert = growing ? roll < 80 : roll < 25;
      if (insert) {
        const std::uint32_t v = ++seqs[t];
        auto r = tr.insert(key_of(k), key_of(v));
        if (!r) return fail("insert: " + r.error().display());
        models[t][k] = v;
      } else {
        auto r = tr.remove(key_of(k));
        if (!r) return fail("remove: " + r.error().display());
        if (r->has_value() != (models[t].count(k) == 1)) return fail("remove returned a wrong previous value");
        models[t].erase(k);
      }
      writes.fetch_add(1, std::memory_order_relaxed);
    }
  };

  for (;;) {
    auto round_end = end;
    if (o.reopen_every != 0) round_end = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(o.reopen_every));
    stop = false;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < o.threads; ++t) threads.emplace_back(worker, t);
    std::thread sampler([&] {
      while (!stop.load()) {
        roots.insert(tree->inner()->root.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The run's own clock: the threads write until the round is over.
    while (!failed.load() && std::chrono::steady_clock::now() < round_end) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(50), round_end - std::chrono::steady_clock::now()));
    }
    stop = true;
    for (auto& th : threads) th.join();
    sampler.join();
    if (failed.load() || o.reopen_every == 0 || std::chrono::steady_clock::now() >= end) break;
    // A clean close (the last handles dropped) and an open: every write acknowledged
    // before it must read back.
    tree.reset();
    db.reset();
    if (!open_db()) return 1;
    ++reopens;
    if (auto differs = compare_with_models(*tree, models); !differs.empty()) {
      fail("after reopen " + std::to_string(reopens) + ": " + differs);
      break;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::size_t expected_len = 0;
  if (o.check && !failed.load()) {
    for (const auto& m : models) expected_len += m.size();
    if (auto differs = compare_with_models(*tree, models); !differs.empty()) fail("final scan: " + differs);
    if (!tree->debug()) fail("the integrity check could not read a page");
    if (counter->errors.load() != 0) fail("the engine logged an error: " + counter->first);
  }

  std::size_t depth = 1;
  {
    kardo::Guard g = kardo::pin();
    auto v = tree->view_for_pid(tree->inner()->root.load(), g);
    while (v && *v && (**v)->data.is_index()) {
      ++depth;
      v = tree->view_for_pid((**v)->data.index().pointers.front(), g);
    }
  }
  std::printf("threads %u  seconds %.1f  key-space %u  reopens %u\n", o.threads, secs, o.key_space, reopens);
  std::printf("writes %llu (%.0f/s)  scans %llu (%llu entries)\n",
              static_cast<unsigned long long>(writes.load()), writes.load() / secs,
              static_cast<unsigned long long>(scans.load()), static_cast<unsigned long long>(scanned.load()));
  const auto final_len = tree->len();
  if (!final_len) fail("counting the final entries: " + final_len.error().display());
  std::printf("roots seen %zu  levels %zu  final entries %llu\n", roots.size(), depth,
              static_cast<unsigned long long>(final_len.value_or(0)));
  if (o.check) std::printf("check: %s (expected %zu entries)\n", failed.load() ? "FAILED" : "clean", expected_len);
  registro::set_sink(nullptr);
  if (failed.load()) {
    std::fprintf(stderr, "kardo-stress: %s (seed %llu)\n", first_failure.c_str(),
                 static_cast<unsigned long long>(*o.seed));
    return 1;
  }
  return 0;
}
