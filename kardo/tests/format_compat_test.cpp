// A database written by an earlier release of the engine opens and reads back exactly.
//
// tests/data/compat-0.34/ holds the directory that `fixture_ops` wrote with the engine as
// it was before the write path learnt new record kinds (several trees, splits, merges,
// deletes, a page large enough for a blob file, batches). The checks compare every entry
// with a model built from the same operations, then write on top of it and reopen.
//
// To write the directory again (only ever with the old engine):
//   KARDO_WRITE_COMPAT_FIXTURE=<empty dir> kardo_recovery_tests --gtest_filter='FormatCompat.*'

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kardo/batch.hpp"
#include "kardo/db.hpp"
#include "test_util.hpp"

namespace kardo::test {
namespace compat {
namespace {

constexpr const char* kFixture = "tests/data/compat-0.34";
constexpr std::size_t kSegment = 8192;

using Entries = std::map<std::string, std::string>;
using Model = std::map<std::string, Entries>;

struct Write {
  std::string key;
  std::optional<std::string> value;  // none removes
};

// One step: writes to one tree, one by one or as one batch (keys unique in a batch).
struct Op {
  std::string tree;
  bool batch = false;
  std::vector<Write> writes;
};

std::uint64_t next_random(std::uint64_t& s) {
  s = s * 6364136223846793005ull + 1442695040888963407ull;
  return s >> 33;
}

std::string seq_key(int i) { return fmt::format("k{:06}", i); }
std::string value_for(int i, int round) {
  return fmt::format("v{}-{}-{}", i, round, std::string(static_cast<std::size_t>(i % 23), 'x'));
}

std::vector<Op> fixture_ops() {
  std::vector<Op> ops;
  const std::string def = db::kDefaultTreeName;
  // Sequential fill of the default tree (splits and root hoists), then every 7th removed
  // and a contiguous run removed (leaves merged away).
  for (int i = 0; i < 400; ++i) ops.push_back({def, false, {{seq_key(i), value_for(i, 0)}}});
  for (int i = 0; i < 400; i += 7) ops.push_back({def, false, {{seq_key(i), std::nullopt}}});
  for (int i = 120; i < 200; ++i) ops.push_back({def, false, {{seq_key(i), std::nullopt}}});
  // Overwrites of a stretch with longer values.
  for (int i = 300; i < 340; ++i) ops.push_back({def, false, {{seq_key(i), value_for(i, 1) + "!"}}});

  // Random keys in batches of 50, some removing keys of earlier batches.
  std::uint64_t s = 42;
  std::vector<std::string> alpha_keys;
  for (int b = 0; b < 8; ++b) {
    Op op{"alpha", true, {}};
    std::map<std::string, bool> in_batch;
    while (op.writes.size() < 50) {
      if (!alpha_keys.empty() && next_random(s) % 5 == 0) {
        const std::string k = alpha_keys[next_random(s) % alpha_keys.size()];
        if (in_batch.emplace(k, true).second) op.writes.push_back({k, std::nullopt});
        continue;
      }
      std::string k = fmt::format("a{:08x}", next_random(s));
      if (!in_batch.emplace(k, true).second) continue;
      alpha_keys.push_back(k);
      op.writes.push_back({k, fmt::format("alpha-{}-{}", b, next_random(s) % 100000)});
    }
    ops.push_back(std::move(op));
  }

  // A value large enough that its leaf goes to a blob file, beside small ones.
  std::string big(3000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + 7) & 0xff);
  ops.push_back({"blobs", false, {{"big", big}}});
  for (int i = 0; i < 5; ++i) ops.push_back({"blobs", false, {{fmt::format("small{}", i), "s"}}});

  // A tree filled and then emptied, and one left empty.
  for (int i = 0; i < 60; ++i) ops.push_back({"emptied", false, {{seq_key(i), "e"}}});
  for (int i = 0; i < 60; ++i) ops.push_back({"emptied", false, {{seq_key(i), std::nullopt}}});
  ops.push_back({"untouched", false, {}});
  return ops;
}

Model model_of(const std::vector<Op>& ops) {
  Model m;
  m[db::kDefaultTreeName];
  for (const Op& op : ops) {
    Entries& t = m[op.tree];
    for (const Write& w : op.writes) {
      if (w.value) {
        t[w.key] = *w.value;
      } else {
        t.erase(w.key);
      }
    }
  }
  return m;
}

config::Config compat_cfg(const std::filesystem::path& p) {
  return config::Config().path(p).segment_size(kSegment).flush_every_ms(std::nullopt);
}

db::Db open_compat(const std::filesystem::path& p) {
  auto d = compat_cfg(p).open();
  if (!d) {
    ADD_FAILURE() << d.error().display();
    std::abort();
  }
  return std::move(*d);
}

tree::Tree tree_of(const db::Db& d, const std::string& name) {
  auto t = d.open_tree(iv(name).bytes());
  if (!t) {
    ADD_FAILURE() << t.error().display();
    std::abort();
  }
  return std::move(*t);
}

void apply_ops(const db::Db& d, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    const tree::Tree t = tree_of(d, op.tree);
    if (op.batch) {
      batch::Batch b;
      for (const Write& w : op.writes) {
        if (w.value) {
          b.insert(iv(w.key).bytes(), iv(*w.value));
        } else {
          b.remove(iv(w.key).bytes());
        }
      }
      ASSERT_TRUE(t.apply_batch(std::move(b)));
      continue;
    }
    for (const Write& w : op.writes) {
      if (w.value) {
        ASSERT_TRUE(t.insert(iv(w.key).bytes(), iv(*w.value)));
      } else {
        ASSERT_TRUE(t.remove(iv(w.key).bytes()));
      }
    }
  }
}

std::string str(const IVec& v) { return std::string(v.bytes().begin(), v.bytes().end()); }

// Every tree of `d` holds exactly the model's entries, in order, by walk and by get.
void expect_matches(const db::Db& d, const Model& model) {
  std::vector<std::string> names;
  for (const IVec& n : d.tree_names()) names.push_back(str(n));
  std::sort(names.begin(), names.end());
  std::vector<std::string> want;
  for (const auto& [name, entries] : model) want.push_back(name);
  EXPECT_EQ(names, want);
  for (const auto& [name, entries] : model) {
    const tree::Tree t = tree_of(d, name);
    ASSERT_TRUE(t.verify_integrity()) << name;
    Entries walked;
    tree::Iter it = t.iter();
    while (auto item = it.next()) {
      ASSERT_TRUE(*item) << name << ": " << item->error().display();
      const auto& [k, v] = **item;
      EXPECT_TRUE(walked.emplace(str(k), str(v)).second) << name << ": repeated key";
    }
    EXPECT_EQ(walked, entries) << name;
    for (const auto& [k, v] : entries) {
      auto got = t.get(iv(k).bytes());
      ASSERT_TRUE(got) << got.error().display();
      ASSERT_TRUE(*got) << name << "/" << k;
      EXPECT_EQ(str(**got), v) << name << "/" << k;
    }
    EXPECT_EQ(t.len(), entries.size()) << name;
  }
}

class FormatCompat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* out = std::getenv("KARDO_WRITE_COMPAT_FIXTURE")) {
      {
        db::Db d = open_compat(out);
        apply_ops(d, fixture_ops());
        ASSERT_TRUE(d->flush());
      }
      GTEST_SKIP() << "wrote the fixture to " << out;
    }
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(kFixture) / "db"));
    copy_files(kFixture, dir_.path());
  }
  TempDir dir_;
};

TEST_F(FormatCompat, EveryEntryOfTheOldDatabaseReadsBack) {
  const Model model = model_of(fixture_ops());
  // Twice: the first open may rewrite what it recovered; the second reads that back.
  for (int round = 0; round < 2; ++round) {
    db::Db d = open_compat(dir_.path());
    expect_matches(d, model);
  }
}

TEST_F(FormatCompat, WritesOnTopOfTheOldDatabaseSurviveAReopen) {
  std::vector<Op> ops = fixture_ops();
  const std::size_t old_ops = ops.size();
  const std::string def = db::kDefaultTreeName;
  // New entries between and after the old ones, overwrites, removes, and a batch.
  for (int i = 0; i < 400; i += 3) ops.push_back({def, false, {{seq_key(i) + "+", value_for(i, 2)}}});
  for (int i = 200; i < 260; ++i) ops.push_back({def, false, {{seq_key(i), std::nullopt}}});
  Op b{"alpha", true, {}};
  for (int i = 0; i < 300; ++i) b.writes.push_back({fmt::format("b{:05}", i), value_for(i, 3)});
  ops.push_back(std::move(b));
  ops.push_back({"blobs", false, {{"big", std::nullopt}}});
  ops.push_back({"untouched", false, {{"now", "touched"}}});
  const std::vector<Op> fresh(ops.begin() + static_cast<std::ptrdiff_t>(old_ops), ops.end());
  const Model model = model_of(ops);
  {
    db::Db d = open_compat(dir_.path());
    apply_ops(d, fresh);
    expect_matches(d, model);
  }
  db::Db d = open_compat(dir_.path());
  expect_matches(d, model);
}

// The version line of the directory's "conf".
std::pair<std::size_t, std::size_t> conf_version(const std::filesystem::path& dir) {
  auto p = config::read_persisted(dir);
  if (!p || !*p) {
    ADD_FAILURE() << "no readable conf in " << dir;
    return {};
  }
  return (*p)->version;
}

// Read as it is: sessions that only read leave "conf" (and so the format) as they found
// it; the first write that needs a record the old format lacks (a separator added to a
// parent as a delta) rewrites "conf" to the current version first, and the database
// reads back whole after that write and a reopen.
TEST_F(FormatCompat, ReadingKeepsTheOldFormatAndTheFirstSplitUpgradesIt) {
  const std::filesystem::path conf = dir_.path() / "conf";
  const ByteVec before = read_file(conf);
  ASSERT_EQ(conf_version(dir_.path()), (std::pair<std::size_t, std::size_t>{0, 34}));
  std::vector<Op> ops = fixture_ops();
  for (int round = 0; round < 2; ++round) {
    db::Db d = open_compat(dir_.path());
    expect_matches(d, model_of(ops));
  }
  EXPECT_EQ(read_file(conf), before) << "a session that only read changed conf";

  const std::string def = db::kDefaultTreeName;
  for (int i = 400; i < 700; ++i) ops.push_back({def, false, {{seq_key(i), value_for(i, 4)}}});
  {
    db::Db d = open_compat(dir_.path());
    apply_ops(d, std::vector<Op>(ops.end() - 300, ops.end()));
    EXPECT_EQ(conf_version(dir_.path()), config::Config()->version);
    expect_matches(d, model_of(ops));
  }
  db::Db d = open_compat(dir_.path());
  expect_matches(d, model_of(ops));
}

// The new record kind in a log whose "conf" names the old format cannot have been
// written by this engine: reading the page that holds it is Corruption, never a crash.
TEST(FormatCheck, ParentSplitDeltaUnderAnOldConfIsCorruption) {
  TempDir dir;
  {
    db::Db d = open_compat(dir.path());
    // Appends split leaves one after another: the root takes each separator as a delta.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(d->insert(iv(seq_key(i)).bytes(), iv(value_for(i, 0))));
    ASSERT_TRUE(d->flush());
  }
  config::StorageParameters old{kSegment, false, config::kOldestReadableFormat};
  ASSERT_TRUE(config::write_persisted(dir.path(), old));
  auto d = compat_cfg(dir.path()).open();
  if (!d) {
    EXPECT_EQ(d.error().kind(), Error::Kind::Corruption) << d.error().display();
    return;
  }
  auto n = d->default_tree().len();
  ASSERT_FALSE(n.has_value()) << "read " << *n << " entries through a record of the newer format";
  EXPECT_EQ(n.error().kind(), Error::Kind::Corruption) << n.error().display();
}

}  // namespace
}  // namespace compat
}  // namespace kardo::test
