// The crash-test checker: which recovered states it accepts for which acknowledged
// prefix, the seeded workload's determinism and validity, and the checker run against
// the engine as it stands.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "kardo/fs_powerloss.hpp"
#include "workload.hpp"

namespace crashtest {
namespace {

// ---- flips when the page cache is joined to the log ------------------------------------
// The engine persists: the checker against it must find zero violations. (Against a
// volatile page cache, false, the same tests prove the checker flags lost writes.)
constexpr bool kEngineIsDurable = true;

Op alloc(std::uint64_t obj, Content c) {
  c["#"] = std::to_string(obj);
  return Op{Op::Kind::Alloc, obj, {}, {}, std::move(c), {}};
}
Op set(std::uint64_t obj, std::string k, std::string v) {
  return Op{Op::Kind::Set, obj, std::move(k), std::move(v), {}, {}};
}
Op free_op(std::uint64_t obj) { return Op{Op::Kind::Free, obj, {}, {}, {}, {}}; }
Op batch(std::vector<Op> sub) { return Op{Op::Kind::Batch, 0, {}, {}, {}, std::move(sub)}; }

State obj0(Content extra) {
  extra["#"] = "0";
  return State{{0, extra}};
}

TEST(Checker, AcceptsExactlyThePrefixesThatKeepEveryAcknowledgedOp) {
  const std::vector<Op> ops = {
      alloc(0, {{"a", "1"}}),
      set(0, "b", "2"),
      batch({set(0, "c", "3"), alloc(1, {{"x", "9"}})}),
      free_op(0),
  };
  State after3 = obj0({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  after3[1] = {{"#", "1"}, {"x", "9"}};
  State after4 = after3;
  after4.erase(0);
  struct Case {
    const char* what;
    State state;
    std::size_t acked;
    std::vector<std::string> problems;
    const char* verdict;  // "" = accepted, else a text the violation starts with
  };
  const std::vector<Case> cases = {
      {"empty, nothing acknowledged", {}, 0, {}, ""},
      {"empty, one acknowledged", {}, 1, {}, "lost acknowledged operations"},
      {"after two, two acknowledged", obj0({{"a", "1"}, {"b", "2"}}), 2, {}, ""},
      {"after two, one acknowledged (unacknowledged op survived)", obj0({{"a", "1"}, {"b", "2"}}), 1, {}, ""},
      {"after one, two acknowledged", obj0({{"a", "1"}}), 2, {}, "lost acknowledged operations"},
      {"half a batch", obj0({{"a", "1"}, {"b", "2"}, {"c", "3"}}), 2, {}, "torn batch"},
      {"whole batch", after3, 2, {}, ""},
      {"everything", after4, 4, {}, ""},
      {"a value no prefix has", obj0({{"a", "1"}, {"b", "X"}}), 0, {}, "the state matches no prefix"},
      {"an object that never existed", State{{7, {{"#", "7"}}}}, 0, {}, "the state matches no prefix"},
      {"unreadable page", {}, 0, {"page 4 has no object tag"}, "unreadable page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> v = check_state(ops, c.acked, ReadBack{c.state, c.problems, {}});
    if (std::string(c.verdict).empty()) {
      EXPECT_TRUE(v.empty()) << v.front();
    } else {
      ASSERT_FALSE(v.empty());
      EXPECT_EQ(v.front().rfind(c.verdict, 0), 0u) << v.front();
    }
  }
}

// A second generation is checked against the state the first recovery held.
TEST(Checker, SecondGenerationStartsFromTheRecoveredState) {
  const State recovered = obj0({{"a", "1"}});
  const std::vector<Op> more = {set(0, "b", "2"), alloc(1, {{"x", "9"}})};
  State after1 = obj0({{"a", "1"}, {"b", "2"}});
  State after2 = after1;
  after2[1] = {{"#", "1"}, {"x", "9"}};
  EXPECT_TRUE(check_state(recovered, more, 1, ReadBack{after1, {}, {}}).empty());
  EXPECT_TRUE(check_state(recovered, more, 1, ReadBack{after2, {}, {}}).empty());
  const auto lost = check_state(recovered, more, 1, ReadBack{recovered, {}, {}});
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost.front().rfind("lost acknowledged operations", 0), 0u) << lost.front();
  EXPECT_FALSE(check_state(recovered, more, 0, ReadBack{State{}, {}, {}}).empty());
  EXPECT_EQ(matching_prefix(recovered, more, 0, after1), std::optional<std::size_t>(1));
  EXPECT_EQ(matching_prefix(recovered, more, 0, after2), std::optional<std::size_t>(2));
  EXPECT_EQ(matching_prefix(recovered, more, 2, after1), std::nullopt);
}

// A replay has the same operations with the same lengths, and no value in common.
TEST(Workload, ReplayKeepsEveryLengthAndChangesEveryValue) {
  const std::vector<Op> ops = generate(11, 60);
  const std::vector<Op> again = replay_with_other_values(ops, 10);
  ASSERT_EQ(again.size(), 50u);
  std::function<void(const Op&, const Op&)> same_shape = [&](const Op& a, const Op& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.value.size(), b.value.size());
    if (!a.value.empty()) {
      EXPECT_NE(a.value, b.value);
    }
    ASSERT_EQ(a.content.size(), b.content.size());
    for (auto ia = a.content.begin(), ib = b.content.begin(); ia != a.content.end(); ++ia, ++ib) {
      EXPECT_EQ(ia->first, ib->first);
      EXPECT_EQ(ia->second.size(), ib->second.size());
      if (ia->first == "#") {
        EXPECT_EQ(ia->second, ib->second);
      } else {
        EXPECT_NE(ia->second, ib->second);
      }
    }
    ASSERT_EQ(a.sub.size(), b.sub.size());
    for (std::size_t i = 0; i < a.sub.size(); ++i) same_shape(a.sub[i], b.sub[i]);
  };
  for (std::size_t i = 0; i < again.size(); ++i) same_shape(ops[10 + i], again[i]);
}

TEST(Workload, DeterministicAndValid) {
  for (std::uint64_t seed = 1; seed < 50; ++seed) {
    const std::vector<Op> a = generate(seed, 60), b = generate(seed, 60);
    ASSERT_EQ(a.size(), 60u);
    std::string da, db;
    for (const Op& op : a) da += describe(op) + ";";
    for (const Op& op : b) db += describe(op) + ";";
    EXPECT_EQ(da, db);
    // Every change names a live object; allocations name new ones; batches never free.
    State s;
    std::set<std::uint64_t> ever;
    auto check_one = [&](const Op& op, bool in_batch) {
      if (op.kind == Op::Kind::Alloc) {
        EXPECT_EQ(ever.count(op.obj), 0u);
        ever.insert(op.obj);
        EXPECT_EQ(op.content.at("#"), std::to_string(op.obj));
      } else {
        EXPECT_EQ(s.count(op.obj), 1u) << describe(op);
      }
      if (op.kind == Op::Kind::Replace) {
        EXPECT_EQ(op.content.at("#"), std::to_string(op.obj));
      }
      if (in_batch) {
        EXPECT_NE(op.kind, Op::Kind::Free);
      }
      if (op.kind == Op::Kind::Set || op.kind == Op::Kind::Del) {
        EXPECT_NE(op.key, "#");
      }
      apply_op(s, op);
    };
    for (const Op& op : a) {
      if (op.kind == Op::Kind::Batch) {
        EXPECT_GE(op.sub.size(), 2u);
        for (const Op& sub : op.sub) check_one(sub, true);
      } else {
        check_one(op, false);
      }
    }
  }
  std::string d1, d2;
  for (const Op& op : generate(1, 30)) d1 += describe(op);
  for (const Op& op : generate(2, 30)) d2 += describe(op);
  EXPECT_NE(d1, d2);
}

// The workload runs through the real page cache and reads back the same state in the
// same process (the model agrees with the engine while it runs).
TEST(Workload, ModelAgreesWithALiveCache) {
  const auto dir = std::filesystem::temp_directory_path() / ("kardo-crashtest-live-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::vector<Op> ops = generate(7, 80);
  {
    auto opened = open_cache(dir, 4096);
    ASSERT_TRUE(opened) << opened.error().display();
    std::size_t acked = 0;
    EXPECT_EQ(run(*opened->cache, ops, [&](std::size_t i) { acked = i + 1; }), "");
    EXPECT_EQ(acked, ops.size());
    const ReadBack got = read_back(*opened->cache, max_page_id(ops));
    EXPECT_TRUE(got.problems.empty());
    State want;
    for (const Op& op : ops) apply_op(want, op);
    EXPECT_EQ(got.state, want);
    EXPECT_TRUE(check_state(ops, acked, got).empty());
  }
  std::filesystem::remove_all(dir);
}

// ---- the checker against the engine as it stands (see kEngineIsDurable) ----------------

void expect_verdict(const std::vector<std::string>& v) {
  if (kEngineIsDurable) {
    EXPECT_TRUE(v.empty()) << v.front();
  } else {
    ASSERT_FALSE(v.empty()) << "the volatile engine must be caught losing acknowledged writes";
    EXPECT_EQ(v.front().rfind("lost acknowledged operations", 0), 0u) << v.front();
  }
}

TEST(CheckerVsCurrentEngine, CleanCloseAndReopen) {
  const auto dir = std::filesystem::temp_directory_path() / ("kardo-crashtest-reopen-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::vector<Op> ops = generate(3, 30);
  std::size_t acked = 0;
  {
    auto opened = open_cache(dir, 4096);
    ASSERT_TRUE(opened);
    ASSERT_EQ(run(*opened->cache, ops, [&](std::size_t i) { acked = i + 1; }), "");
  }
  expect_verdict(reopen_and_check(dir, 4096, ops, acked));
  std::filesystem::remove_all(dir);
}

TEST(CheckerVsCurrentEngine, PowerCutAfterTheLastFlush) {
  kardo::fs::PowerLossVfs layer;
  kardo::fs::ScopedVfs scoped(layer);
  const kardo::fs::Path dir = "/checker/db";
  const std::vector<Op> ops = generate(4, 30);
  std::size_t acked = 0;
  {
    auto opened = open_cache(dir, 4096);
    ASSERT_TRUE(opened);
    ASSERT_EQ(run(*opened->cache, ops, [&](std::size_t i) { acked = i + 1; }), "");
    layer.arm([](const kardo::fs::PowerLossEvent&) { return true; });  // before the close
  }
  std::mt19937_64 rng(4);
  layer.crash(rng);
  expect_verdict(reopen_and_check(dir, 4096, ops, acked));
}

// A damaged newest snapshot fails the open with Corruption and changes no file. Only
// meaningful once the page cache reads snapshots at start (kEngineIsDurable).
TEST(CheckerVsCurrentEngine, DamagedNewestSnapshotFailsTheOpen) {
  if (!kEngineIsDurable) {
    GTEST_SKIP() << "the page cache reads no snapshot until it is joined to the log";
  }
  const auto dir = std::filesystem::temp_directory_path() / ("kardo-crashtest-snap-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::vector<Op> ops = generate(5, 30);
  for (int round = 0; round < 2; ++round) {  // the second start writes a snapshot
    auto opened = open_cache(dir, 4096);
    ASSERT_TRUE(opened) << opened.error().display();
    if (round == 0) {
      ASSERT_EQ(run(*opened->cache, ops, [](std::size_t) {}), "");
    }
  }
  std::vector<std::filesystem::path> snaps;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("snap.", 0) == 0 && name.find(".generating") == std::string::npos) snaps.push_back(e.path());
  }
  ASSERT_FALSE(snaps.empty());
  std::sort(snaps.begin(), snaps.end());
  {
    std::fstream f(snaps.back(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(2);
    const char c = static_cast<char>(f.get() ^ 0x40);
    f.seekp(2);
    f.put(c);
  }
  const auto before = dir_bytes(dir);
  ASSERT_TRUE(before);
  auto opened = open_cache(dir, 4096);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_corruption()) << opened.error().display();
  EXPECT_EQ(dir_bytes(dir).value(), *before);
  std::filesystem::remove_all(dir);
}

// Damage to a cleanly closed database: the open never stops the program; a damaged
// log tail or header leaves the state of some prefix of the operations, or fails the
// open as corruption without touching a file; a zeroed
// segment, a missing or a cut blob is reported as a value. Only meaningful once the
// engine persists.
TEST(CheckerVsCurrentEngine, DamagedLogFixtures) {
  if (!kEngineIsDurable) {
    GTEST_SKIP() << "the page cache keeps nothing in the log until it is joined to it";
  }
  using Bytes = std::vector<std::uint8_t>;
  auto load = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  auto store = [](const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  auto first_blob = [](const std::filesystem::path& dir) -> std::filesystem::path {
    for (const auto& e : std::filesystem::directory_iterator(dir / "blobs")) return e.path();
    return {};
  };
  struct Fixture {
    const char* what;
    std::function<bool(const std::filesystem::path&)> damage;  // false: not applicable
    bool must_be_prefix;
  };
  const std::vector<Fixture> fixtures = {
      {"flipped last written byte of the log",
       [&](const std::filesystem::path& d) {
         Bytes b = load(d / "db");
         std::size_t i = b.size();
         while (i > 0 && b[i - 1] == 0) --i;
         if (i == 0) return false;
         b[i - 1] ^= 0xFF;
         store(d / "db", b);
         return true;
       },
       true},
      {"bad header checksum in the tail segment",
       [&](const std::filesystem::path& d) {
         Bytes b = load(d / "db");
         if (b.size() < 4096 + 20) return false;
         b[(b.size() - 1) / 4096 * 4096 + 1] ^= 0x01;
         store(d / "db", b);
         return true;
       },
       true},
      {"missing blob",
       [&](const std::filesystem::path& d) {
         const auto p = first_blob(d);
         return !p.empty() && std::filesystem::remove(p);
       },
       false},
      {"truncated blob",
       [&](const std::filesystem::path& d) {
         const auto p = first_blob(d);
         if (p.empty()) return false;
         std::filesystem::resize_file(p, 3);
         return true;
       },
       false},
  };
  // A zeroed segment anywhere in the stable log: recovery passes over what it cannot
  // read and keeps the segments after it, so the state need not be a prefix of the
  // operations; what must hold is an open that fails with a value or reads that do.
  std::vector<Fixture> all = fixtures;
  std::vector<std::string> zeroed_names;
  for (std::size_t seg = 0; seg < 6; ++seg) zeroed_names.push_back("zeroed segment " + std::to_string(seg));
  for (std::size_t seg = 0; seg < zeroed_names.size(); ++seg) {
    all.push_back({zeroed_names[seg].c_str(),
                   [&, seg](const std::filesystem::path& d) {
                     Bytes b = load(d / "db");
                     if (b.size() < (seg + 2) * 4096) return false;
                     const auto at = b.begin() + static_cast<std::ptrdiff_t>(seg * 4096);
                     std::fill(at, at + 4096, 0);
                     store(d / "db", b);
                     return true;
                   },
                   false});
  }
  for (const Fixture& f : all) {
    SCOPED_TRACE(f.what);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kardo-crashtest-damage-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::vector<Op> ops = generate(11, 300);
    {
      // One page well over the blob threshold, so that the blob fixtures have a blob.
      Op big;
      big.kind = Op::Kind::Alloc;
      for (const Op& op : ops) {
        big.obj = std::max(big.obj, op.obj + 1);
        for (const Op& sub : op.sub) big.obj = std::max(big.obj, sub.obj + 1);
      }
      big.content = {{"#", std::to_string(big.obj)}, {"big", std::string(3000, 'b')}};
      ops.push_back(std::move(big));
    }
    {
      auto opened = open_cache(dir, 4096);
      ASSERT_TRUE(opened) << opened.error().display();
      ASSERT_EQ(run(*opened->cache, ops, [](std::size_t) {}), "");
    }
    if (!f.damage(dir)) {
      ADD_FAILURE() << "the workload did not produce what this fixture damages";
      continue;
    }
    const auto damaged = dir_bytes(dir);
    ASSERT_TRUE(damaged);
    auto opened = open_cache(dir, 4096);
    if (f.must_be_prefix && !opened) {
      // Refusing is sound when the tail cannot be found, but only as corruption, and
      // with the directory as it was.
      EXPECT_TRUE(opened.error().is_corruption()) << opened.error().display();
      EXPECT_EQ(dir_bytes(dir).value(), *damaged);
    } else if (f.must_be_prefix) {
      const std::vector<std::string> v = check_state(ops, 0, read_back(*opened->cache, max_page_id(ops)));
      EXPECT_TRUE(v.empty()) << v.front();
    } else if (opened) {
      (void)read_back(*opened->cache, max_page_id(ops));  // errors are values, never an abort
    }
    opened = std::unexpected(kardo::Error::unsupported("closed"));
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace crashtest

namespace crashtest {
namespace {

// Seeded damage anywhere in the log or the newest snapshot of a cleanly closed database:
// bytes overwritten with random values, zeroed runs, a file cut short. Whatever the
// open or the reads answer, they answer with values; the program never stops.
TEST(CheckerVsCurrentEngine, RandomDamageAnywhereIsAnErrorValue) {
  using Bytes = std::vector<std::uint8_t>;
  const auto base = std::filesystem::temp_directory_path() /
                    ("kardo-crashtest-anywhere-" + std::to_string(::getpid()));
  const auto clean = base / "clean";
  const auto dir = base / "damaged";
  std::filesystem::remove_all(base);
  const std::vector<Op> ops = generate(23, 200);
  {
    auto opened = open_cache(clean, 4096);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ(run(*opened->cache, ops, [](std::size_t) {}), "");
  }
  { auto again = open_cache(clean, 4096); ASSERT_TRUE(again); }  // leaves a snapshot of it all
  std::vector<std::filesystem::path> targets;
  for (const auto& e : std::filesystem::directory_iterator(clean)) {
    const std::string name = e.path().filename().string();
    if (name == "db" || name.rfind("snap.", 0) == 0) targets.push_back(name);
  }
  std::sort(targets.begin(), targets.end());
  ASSERT_GE(targets.size(), 2u);
  // More on demand: KARDO_DAMAGE_ROUNDS and KARDO_DAMAGE_SEED.
  const char* rounds_env = std::getenv("KARDO_DAMAGE_ROUNDS");
  const char* seed_env = std::getenv("KARDO_DAMAGE_SEED");
  const int rounds = rounds_env != nullptr ? std::atoi(rounds_env) : 150;
  std::mt19937_64 rng(seed_env != nullptr ? std::strtoull(seed_env, nullptr, 10) : 5);
  std::size_t opened_ok = 0;
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(dir);
    std::filesystem::copy(clean, dir, std::filesystem::copy_options::recursive);
    const auto file = dir / targets[rng() % targets.size()];
    Bytes b(std::filesystem::file_size(file));
    {
      std::ifstream in(file, std::ios::binary);
      in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    ASSERT_FALSE(b.empty());
    const int how = static_cast<int>(rng() % 3);
    const std::size_t at = rng() % b.size();
    if (how == 0) {
      for (int k = 0; k < 4; ++k) b[(at + rng() % 64) % b.size()] = static_cast<std::uint8_t>(rng());
    } else if (how == 1) {
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + rng() % 600)), 0);
    } else {
      b.resize(at);
    }
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + file.filename().string() + ", way " +
                 std::to_string(how) + " at " + std::to_string(at));
    auto opened = open_cache(dir, 4096);
    if (opened) {
      ++opened_ok;
      (void)read_back(*opened->cache, max_page_id(ops));
    }
  }
  EXPECT_GT(opened_ok, 0u);  // the damage is not all of a kind that refuses the open
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace crashtest
