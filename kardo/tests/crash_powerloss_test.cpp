// The power-loss file layer: what survives which sequence of writes, syncs, renames and
// removals; torn crashes keep only old or new 512-byte blocks and old or new names; crash
// points; locks; and the engine's first "conf" written through it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <set>
#include <tuple>

#include "kardo/config.hpp"
#include "kardo/fs_powerloss.hpp"
#include "test_util.hpp"

namespace kardo::fs {
namespace {

using ByteVec = std::vector<std::uint8_t>;
const Path kDir = "/pl/db";

ByteVec text(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// One file operation in a scripted sequence. Names are relative to kDir, and SyncDir uses neither
// string.
struct Step {
  enum class Op { Write, Sync, SyncDir, Rename, Remove, Truncate } op;
  std::string name;
  std::string arg;  // Write: the content (at offset 0); Rename: the target
};

// Runs the steps on a layer that already holds the durable file "a" = "old".
void run(PowerLossVfs& v, const std::vector<Step>& steps) {
  // A failed ASSERT leaves only this helper, so the calling test still goes on to its own checks.
  ASSERT_TRUE(v.create_dir_all(kDir));
  {
    auto f = v.open(kDir / "a", {.write = true, .create = true}).value();
    ASSERT_TRUE(f->pwrite(text("old"), 0));
    // Syncing the file keeps its bytes and syncing the directory keeps its name; "a" needs both to
    // count as durable before the steps begin.
    ASSERT_TRUE(f->sync_all());
    ASSERT_TRUE(v.sync_dir(kDir));
  }
  for (const Step& s : steps) {
    switch (s.op) {
      case Step::Op::Write: {
        // Opening does not truncate, so a Write replaces only the bytes it covers. "NEW" is as
        // long as "old" and therefore replaces it completely.
        auto f = v.open(kDir / s.name, {.write = true, .create = true}).value();
        ASSERT_TRUE(f->pwrite(text(s.arg), 0));
        break;
      }
      case Step::Op::Sync:
        // The sync goes through a handle opened after the writing one was closed, so it must cover
        // the file's pending changes and not just those made through its own handle.
        ASSERT_TRUE(v.open(kDir / s.name, {.read = true}).value()->sync_data());
        break;
      case Step::Op::SyncDir:
        ASSERT_TRUE(v.sync_dir(kDir));
        break;
      case Step::Op::Rename:
        ASSERT_TRUE(v.rename(kDir / s.name, kDir / s.arg));
        break;
      case Step::Op::Remove:
        ASSERT_TRUE(v.remove_file(kDir / s.name));
        break;
      case Step::Op::Truncate:
        ASSERT_TRUE(v.open(kDir / s.name, {.write = true}).value()->set_len(0));
        break;
    }
  }
}

// Maps each name in kDir to its content. The map is sorted by name, so the outcome strings that
// the torn tests build from it do not depend on listing order.
std::map<std::string, std::string> listing(PowerLossVfs& v) {
  std::map<std::string, std::string> out;
  const std::vector<std::string> names = v.read_dir(kDir).value();
  for (const std::string& n : names) {
    ByteVec c = v.contents(kDir / n).value();
    out[n] = std::string(c.begin(), c.end());
  }
  return out;
}

using S = Step::Op;
struct DropCase {
  const char* what;
  std::vector<Step> steps;
  // The whole directory after the crash; a name that is not listed must be gone.
  std::map<std::string, std::string> survivors;
};

TEST(PowerLossVfs, DropUnsyncedKeepsExactlyTheSyncedState) {
  // Bytes and names become durable separately. Syncing only the directory after creating "b" keeps
  // the name with empty content, and syncing only the file loses the name. In the last case the
  // rename is undone as a whole: "a" is "old" again and "t" is back with its synced "NEW".
  const std::vector<DropCase> cases = {
      {"nothing changed", {}, {{"a", "old"}}},
      {"new file, no sync", {{S::Write, "b", "new"}}, {{"a", "old"}}},
      {"new file synced, entry not", {{S::Write, "b", "new"}, {S::Sync, "b", ""}}, {{"a", "old"}}},
      {"entry synced, data not", {{S::Write, "b", "new"}, {S::SyncDir, "", ""}}, {{"a", "old"}, {"b", ""}}},
      {"both synced",
       {{S::Write, "b", "new"}, {S::Sync, "b", ""}, {S::SyncDir, "", ""}},
       {{"a", "old"}, {"b", "new"}}},
      {"overwrite without sync", {{S::Write, "a", "NEW"}}, {{"a", "old"}}},
      {"overwrite synced", {{S::Write, "a", "NEW"}, {S::Sync, "a", ""}}, {{"a", "NEW"}}},
      {"truncate without sync", {{S::Truncate, "a", ""}}, {{"a", "old"}}},
      {"truncate synced", {{S::Truncate, "a", ""}, {S::Sync, "a", ""}}, {{"a", ""}}},
      {"rename without dir sync", {{S::Rename, "a", "b"}}, {{"a", "old"}}},
      {"rename with dir sync", {{S::Rename, "a", "b"}, {S::SyncDir, "", ""}}, {{"b", "old"}}},
      {"remove without dir sync", {{S::Remove, "a", ""}}, {{"a", "old"}}},
      {"remove with dir sync", {{S::Remove, "a", ""}, {S::SyncDir, "", ""}}, {}},
      {"temp file synced and renamed, dir not synced",
       {{S::Write, "t", "snap"}, {S::Sync, "t", ""}, {S::Rename, "t", "s"}},
       {{"a", "old"}}},
      {"temp file synced, renamed, dir synced",
       {{S::Write, "t", "snap"}, {S::Sync, "t", ""}, {S::Rename, "t", "s"}, {S::SyncDir, "", ""}},
       {{"a", "old"}, {"s", "snap"}}},
      {"renamed over a durable file, dir not synced",
       {{S::Write, "t", "NEW"}, {S::Sync, "t", ""}, {S::SyncDir, "", ""}, {S::Rename, "t", "a"}},
       {{"a", "old"}, {"t", "NEW"}}},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    PowerLossVfs v;
    run(v, c.steps);
    std::mt19937_64 rng(1);
    v.crash(rng, CrashMode::DropUnsynced);
    EXPECT_EQ(listing(v), c.survivors);
  }
}

TEST(PowerLossVfs, TornWriteKeepsOldOrNewBlocksAndSize) {
  std::set<std::uint64_t> sizes;
  bool mixed = false;
  // One crash shows only one outcome, so many seeds are needed for the checks after the loop,
  // which want both sizes and at least one mix of blocks.
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    PowerLossVfs v;
    ASSERT_TRUE(v.create_dir_all(kDir));
    auto f = v.open(kDir / "a", {.write = true, .create = true}).value();
    ASSERT_TRUE(f->pwrite(ByteVec(2048, 'o'), 0));
    ASSERT_TRUE(f->sync_data());
    ASSERT_TRUE(v.sync_dir(kDir));
    // This write stays unsynced. It covers the four old blocks and grows the file by one full
    // block and a partial one of 440 bytes, so the blocks at 2048 and 2560 can read as zero when
    // the new size survives without their data.
    ASSERT_TRUE(f->pwrite(ByteVec(3000, 'n'), 0));
    std::mt19937_64 rng(seed);
    v.crash(rng, CrashMode::Torn);
    const ByteVec got = v.contents(kDir / "a").value();
    ASSERT_TRUE(got.size() == 2048 || got.size() == 3000) << got.size();
    sizes.insert(got.size());
    std::set<std::uint8_t> kinds;
    for (std::size_t b = 0; b < got.size(); b += 512) {
      const std::size_t end = std::min<std::size_t>(got.size(), b + 512);
      const std::uint8_t first = got[b];
      // A block is wholly old, wholly new, or (beyond the old size) zero.
      ASSERT_TRUE(first == 'o' || first == 'n' || (first == 0 && b >= 2048)) << b;
      for (std::size_t i = b; i < end; ++i) ASSERT_EQ(got[i], first) << i;
      kinds.insert(first);
    }
    // Records that some crash left blocks of different kinds side by side; without it, a layer
    // that kept or dropped the write as a whole would also pass.
    mixed = mixed || kinds.size() > 1;
    // After the crash the state is durable: a second crash keeps it.
    std::mt19937_64 again(seed + 1000);
    v.crash(again, CrashMode::DropUnsynced);
    EXPECT_EQ(v.contents(kDir / "a").value(), got);
  }
  EXPECT_EQ(sizes.size(), 2u);
  EXPECT_TRUE(mixed);
}

// A torn rename may leave the old name, the new one or both, but never neither, and the content is
// "old" under either name. The comparison at the end also requires that each of the three outcomes
// turns up among the seeds.
TEST(PowerLossVfs, TornRenameMayBeHalfDone) {
  std::set<std::string> outcomes;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    PowerLossVfs v;
    run(v, {{S::Rename, "a", "b"}});
    std::mt19937_64 rng(seed);
    v.crash(rng, CrashMode::Torn);
    std::string o;
    for (const auto& [name, content] : listing(v)) {
      ASSERT_EQ(content, "old");
      o += name;
    }
    outcomes.insert(o);
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"a", "b", "ab"}));
}

// Creating "b" and removing "a" may each survive or be lost, which gives 2 * 2 = 4 outcomes. The
// data of "b" was synced, so where its name survives the content must be "new".
TEST(PowerLossVfs, TornCreateAndRemoveAreIndependent) {
  std::set<std::string> outcomes;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    PowerLossVfs v;
    run(v, {{S::Write, "b", "new"}, {S::Sync, "b", ""}, {S::Remove, "a", ""}});
    std::mt19937_64 rng(seed);
    v.crash(rng, CrashMode::Torn);
    std::string o;
    for (const auto& [name, content] : listing(v)) o += name + "=" + content + ";";
    outcomes.insert(o);
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"a=old;", "a=old;b=new;", "", "b=new;"}));
}

TEST(PowerLossVfs, CrashPointTearsTheWriteAndPowersOff) {
  std::set<std::size_t> landed;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    PowerLossVfs v;
    ASSERT_TRUE(v.create_dir_all(kDir));
    auto f = v.open(kDir / "db", {.read = true, .write = true, .create = true}).value();
    // Makes the name "db" durable while the file is still empty; otherwise the crash could drop
    // the file and leave no contents to read.
    ASSERT_TRUE(v.sync_dir(kDir));
    // Returning true cuts the power during that call, here the first write to "db".
    v.arm([](const PowerLossEvent& e) {
      return e.op == PowerLossEvent::Op::Write && e.path.filename() == "db";
    }, seed);
    auto w = f->pwrite(ByteVec(1300, 'x'), 100);  // blocks cut at 512 and 1024
    ASSERT_FALSE(w);
    EXPECT_TRUE(v.powered_off());
    EXPECT_FALSE(f->sync_data());
    // exists returns a result, so this expects an error because the power is off, not the answer
    // that the directory is absent.
    EXPECT_FALSE(v.exists(kDir));
    const ByteVec vol = [&] {
      std::mt19937_64 rng(0);
      // The crash also ends the powered-off state, so the layer can be read again afterwards.
      v.crash(rng, CrashMode::Torn);  // data never synced: torn keeps old or new size
      return v.contents(kDir / "db").value();
    }();
    // Sizes count from the start of the file, but the write starts at 100: a prefix of 412 bytes
    // ends at 512, one of 924 at 1024, and all 1300 at 1400.
    landed.insert(vol.size());
    EXPECT_FALSE(f->len()) << "handles opened before the crash are dead";
    auto g = v.open(kDir / "db", {.read = true}).value();
    EXPECT_TRUE(g->len());
  }
  // Volatile prefix: 0, 412, 924 or 1400 bytes of the write; torn keeps 0 or that size.
  for (std::size_t s : landed) EXPECT_TRUE(s == 0 || s == 512 || s == 1024 || s == 1400) << s;
}

// A device writing in order: a prefix of the unsynced changes, the last one with a
// prefix of its blocks, never a later change without every earlier one.
TEST(PowerLossVfs, InOrderCrashKeepsAPrefixOfTheChanges) {
  // Builds an expected file: zeros up to the given size, 'o' over the first 1400 bytes, then the
  // parts laid on top in order. The size must be at least 1400 for the fill to fit.
  const auto image = [](std::size_t size, std::vector<std::pair<std::size_t, std::string>> parts) {
    std::string out(size, '\0');
    std::fill(out.begin(), out.begin() + 1400, 'o');
    for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<long>(at));
    return out;
  };
  // The ones cover 100 to 699, so a cut at 512 leaves 412 of the 600. The twos cover 1000 to 1699,
  // so cuts at 1024 and 1536 leave 24 or 536 of the 700. They end below 2000 and do not change the
  // size.
  const std::string ones(600, '1'), twos(700, '2');
  // Write 1 (at 100) has block edges at 512; write 2 (at 1000) at 1024 and 1536.
  const std::set<std::string> possible = {
      image(1400, {}),
      image(1400, {{100, ones.substr(0, 412)}}),
      image(1400, {{100, ones}}),
      image(2000, {{100, ones}}),
      image(2000, {{100, ones}, {1000, twos.substr(0, 24)}}),
      image(2000, {{100, ones}, {1000, twos.substr(0, 536)}}),
      image(2000, {{100, ones}, {1000, twos}}),
  };
  // The rename from "b" to "c" is one step here, so "b" and "c" never appear together, unlike the
  // half-done rename of a torn crash.
  const std::set<std::set<std::string>> possible_names = {{"a"}, {"a", "b"}, {"a", "c"}};
  std::set<std::string> seen;
  std::set<std::set<std::string>> seen_names;
  for (std::uint64_t seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    PowerLossVfs v;
    ASSERT_TRUE(v.create_dir_all(kDir));
    {
      auto f = v.open(kDir / "a", {.write = true, .create = true}).value();
      ASSERT_TRUE(f->pwrite(ByteVec(1400, 'o'), 0));
      // Everything up to the directory sync is the durable base; the five changes after it are
      // unsynced and may be cut at any point.
      ASSERT_TRUE(f->sync_all());
      ASSERT_TRUE(v.sync_dir(kDir));
      ASSERT_TRUE(f->pwrite(text(ones), 100));
      ASSERT_TRUE(f->set_len(2000));
      ASSERT_TRUE(f->pwrite(text(twos), 1000));
      ASSERT_TRUE(v.open(kDir / "b", {.write = true, .create = true}));
      ASSERT_TRUE(v.rename(kDir / "b", kDir / "c"));
    }
    std::mt19937_64 rng(seed);
    v.crash(rng, CrashMode::InOrder);
    const ByteVec bytes = v.contents(kDir / "a").value();
    const std::string got(bytes.begin(), bytes.end());
    EXPECT_TRUE(possible.contains(got)) << "size " << got.size();
    seen.insert(got);
    const std::vector<std::string> names = v.read_dir(kDir).value();
    const std::set<std::string> name_set(names.begin(), names.end());
    EXPECT_TRUE(possible_names.contains(name_set)) << names.size() << " names";
    seen_names.insert(name_set);
  }
  // Equality works both ways: no image outside the list, and every listed one reached by some
  // seed.
  EXPECT_EQ(seen, possible);
  EXPECT_EQ(seen_names, possible_names);
}

// The trigger sees where a write goes and its bytes, and a size change's length.
TEST(PowerLossVfs, TriggerSeesTheWriteAndTheLength) {
  PowerLossVfs v;
  ASSERT_TRUE(v.create_dir_all(kDir));
  auto f = v.open(kDir / "db", {.read = true, .write = true, .create = true}).value();
  std::vector<std::tuple<PowerLossEvent::Op, std::uint64_t, std::uint64_t, std::string>> events;
  // Armed after the file was created, so that open is not recorded. Returning false lets each call
  // go through, which turns the trigger into a plain recorder.
  v.arm([&events](const PowerLossEvent& e) {
    events.emplace_back(e.op, e.offset, e.len, std::string(e.data.begin(), e.data.end()));
    return false;
  });
  ASSERT_TRUE(f->pwrite(text("hello"), 7));
  ASSERT_TRUE(f->set_len(4096));
  ASSERT_TRUE(f->sync_data());
  using O = PowerLossEvent::Op;
  // The fields are operation, offset, length and data. For a size change the length is the new
  // file size, 4096, and no bytes are passed.
  const decltype(events) want = {{O::Write, 7, 5, "hello"}, {O::SetLen, 0, 4096, ""}, {O::Sync, 0, 0, ""}};
  EXPECT_EQ(events, want);
}

TEST(PowerLossVfs, LocksConflictAndEndWithTheHandleOrTheCrash) {
  PowerLossVfs v;
  ASSERT_TRUE(v.create_dir_all(kDir));
  auto a = v.open(kDir / "db", {.read = true, .write = true, .create = true}).value();
  auto b = v.open(kDir / "db", {.read = true, .write = true}).value();
  ASSERT_TRUE(a->try_lock_exclusive());
  auto refused = b->try_lock_exclusive();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), io::ErrorKind::WouldBlock);
  // Destroying the handle releases its lock, so "b" can now take it.
  a.reset();
  EXPECT_TRUE(b->try_lock_exclusive());
  // Without this the crash could lose the name "db", and the open below, which does not create
  // files, would fail.
  ASSERT_TRUE(v.sync_dir(kDir));
  std::mt19937_64 rng(3);
  v.crash(rng);
  // "b" is still alive and held the lock when the power went, so this lock succeeds only if the
  // crash ended the old one.
  auto c = v.open(kDir / "db", {.read = true, .write = true}).value();
  EXPECT_TRUE(c->try_lock_exclusive());
}

TEST(PowerLossVfs, OpenOptionsAndListing) {
  PowerLossVfs v;
  ASSERT_TRUE(v.create_dir_all(kDir / "blobs"));
  EXPECT_EQ(v.open(kDir / "x", {.read = true}).error().kind(), io::ErrorKind::NotFound);
  ASSERT_TRUE(v.open(kDir / "x", {.write = true, .create_new = true}));
  EXPECT_EQ(v.open(kDir / "x", {.write = true, .create_new = true}).error().kind(),
            io::ErrorKind::AlreadyExists);
  // The create option makes only the file; a missing parent directory is still NotFound.
  EXPECT_EQ(v.open(kDir / "nodir" / "x", {.write = true, .create = true}).error().kind(),
            io::ErrorKind::NotFound);
  // Subdirectories are listed along with files, as bare names without the path.
  EXPECT_EQ(v.read_dir(kDir).value(), (std::vector<std::string>{"blobs", "x"}));
  EXPECT_TRUE(v.exists(kDir / "blobs").value());
  EXPECT_FALSE(v.exists(kDir / "y").value());
  ASSERT_TRUE(v.remove_dir_all(kDir));
  EXPECT_FALSE(v.exists(kDir).value());
}

// The engine's first open writes "conf" through the layer. A power cut at any mutating
// call of that open must leave a directory that opens again with the same settings.
TEST(PowerLossVfs, FirstConfSurvivesACutAtEveryStep) {
  std::uint64_t calls = 0;
  {
    PowerLossVfs v;
    // While this object lives, the engine's file access goes to v, so build needs no real disk.
    ScopedVfs scoped(v);
    ASSERT_TRUE(config::build(config::Config().path(kDir).segment_size(4096)));
    // An uncut run counts the mutating calls, which sets how many cut points the loops below try.
    calls = v.mutating_calls();
  }
  // Guards against a run that bypasses the layer: with a count of 0 the loop would check nothing
  // and still pass.
  ASSERT_GT(calls, 3u);
  for (std::uint64_t cut = 0; cut < calls; ++cut) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + " seed " + std::to_string(seed));
      PowerLossVfs v;
      ScopedVfs scoped(v);
      // Sequence numbers start at 0, so cut values from 0 to calls - 1 hit each counted call once.
      // The build that follows may fail, and its result is ignored.
      v.arm([cut](const PowerLossEvent& e) { return e.seq == cut; }, seed);
      (void)config::build(config::Config().path(kDir).segment_size(4096));
      std::mt19937_64 rng(seed);
      v.crash(rng);
      // Opens with the same settings whether or not the cut left a "conf" behind; both cases must
      // work.
      auto again = config::build(config::Config().path(kDir).segment_size(4096));
      ASSERT_TRUE(again) << again.error().display();
      auto params = config::read_persisted(kDir);
      // The outer check means that reading did not fail, the inner one that a saved configuration
      // was found.
      ASSERT_TRUE(params && params->has_value());
      EXPECT_EQ((*params)->segment_size, 4096u);
    }
  }
}

// A directory whose "conf" is durable but whose "db" name never was (the open that
// created it was cut before its directory was synced): the next open creates "db"
// again and writes no "conf", so it must sync the directory itself, or a later power
// cut loses the log while the data written into it was synced.
TEST(PowerLossVfs, ReopenMakesTheLogNameDurable) {
  PowerLossVfs v;
  ScopedVfs scoped(v);
  ASSERT_TRUE(config::build(config::Config().path(kDir).segment_size(4096)));
  // Removing the name and syncing the directory recreates the state described above without having
  // to hit the exact cut.
  ASSERT_TRUE(v.remove_file(kDir / "db"));
  ASSERT_TRUE(v.sync_dir(kDir));  // durable: "conf" and no "db"
  {
    auto running = config::build(config::Config().path(kDir).segment_size(4096));
    ASSERT_TRUE(running) << running.error().display();
    ASSERT_TRUE((*running->file)->pwrite(text("log"), 0));
    // This keeps the bytes but not the name. The test never syncs the directory here, so "db"
    // survives only if build did.
    ASSERT_TRUE((*running->file)->sync_all());
  }
  std::mt19937_64 rng(1);
  // This mode drops whatever is not synced, so a missing directory sync fails the test every time
  // and not just for some seeds.
  v.crash(rng, CrashMode::DropUnsynced);
  auto f = v.open(kDir / "db", {.read = true});
  ASSERT_TRUE(f) << "the log's name was lost";
  ByteVec got(3);
  ASSERT_TRUE((*f)->pread(got, 0));
  EXPECT_EQ(got, text("log"));
}

// Nothing is synced before the copy, so materialize has to write out the current contents and not
// only the durable ones.
TEST(PowerLossVfs, MaterializeCopiesTheTree) {
  PowerLossVfs v;
  ASSERT_TRUE(v.create_dir_all(kDir / "blobs"));
  ASSERT_TRUE(v.open(kDir / "blobs" / "5", {.write = true, .create = true}).value()->pwrite(text("blob"), 0));
  // Writing at offset 2 leaves a gap of two zero bytes, so the copied file must be 2 + 3 = 5 bytes
  // long.
  ASSERT_TRUE(v.open(kDir / "db", {.write = true, .create = true}).value()->pwrite(text("log"), 2));
  // The process id keeps test processes that run at the same time out of each other's directory,
  // and the removal below clears what an earlier run with the same id may have left.
  const Path out = std::filesystem::temp_directory_path() /
                   ("kardo-pl-materialize-" + std::to_string(::getpid()));
  std::filesystem::remove_all(out);
  ASSERT_TRUE(v.materialize(kDir, out));
  auto read = [](const Path& p) {
    const ByteVec b = test::read_file(p);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(read(out / "blobs" / "5"), "blob");
  // The explicit length is needed because a string built from the literal alone would stop at its
  // first zero byte and be empty.
  EXPECT_EQ(read(out / "db"), std::string("\0\0log", 5));
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace kardo::fs
