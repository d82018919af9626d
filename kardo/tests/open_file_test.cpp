/*
 * Tests how a database directory is opened: which files appear, in what order they reach the disk,
 * and when an open is refused. An open reads "conf" first, then takes the lock on "db", and writes
 * "conf" after that if it was absent or too short. The returned handle keeps the lock until it is
 * dropped, so tests that reopen a directory must let the earlier handle go first. RecordingVfs
 * logs the file calls by name, which lets the tests compare their order and count; ScopedCapture
 * does the same for log messages.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <registro/registro.hpp>

#include "kardo/config.hpp"
#include "kardo/db.hpp"
#include "recording_vfs.hpp"
#include "test_util.hpp"

namespace kardo::config {
namespace {

using test::TempDir;

Config at(const Path& dir) { return Config().path(dir); }

// Compares only the start of the text, up to the colon after the path, since what follows depends
// on how the lock failed.
bool is_lock_error(const Error& e, const Path& dir) {
  return e.kind() == Error::Kind::Io &&
         e.display().starts_with("IO error: could not acquire lock on \"" + (dir / "db").string() + "\": ");
}

TEST(OpenFile, FreshDirectoryGetsDefaultConf) {
  TempDir dir;
  auto file = at(dir.path()).open_file();
  ASSERT_TRUE(file.has_value()) << file.error().display();
  auto conf = test::read_file(dir.path() / "conf");
  // The text is 58 bytes, made of lines of 21 (segment_size: 524288), 23 (use_compression: false)
  // and 14 (version: 0.35), each with its newline; a 4-byte checksum brings it to 62.
  ASSERT_EQ(conf.size(), 62u);
  EXPECT_EQ(test::to_hex(Bytes(conf).last(4)), "37 28 4A D8");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "blobs"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "db"));
  // The temporary name must be gone, because it is renamed to "conf" once its contents are
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "conf.generating"));
  auto stored = read_persisted(dir.path());
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(**stored, (StorageParameters{524288, false, {0, 35}}));
}

TEST(OpenFile, NestedMissingParentsAreCreated) {
  TempDir dir;
  Path deep = dir.path() / "a" / "b";
  ASSERT_TRUE(at(deep).open_file().has_value());
  EXPECT_TRUE(std::filesystem::exists(deep / "conf"));
}

TEST(OpenFile, ConfWrittenDurablyAndOnlyAfterTheLock) {
  TempDir dir;
  test::RecordingVfs rec;
  {
    fs::ScopedVfs scoped(rec);
    ASSERT_TRUE(at(dir.path()).open_file().has_value());
  }
  auto calls = rec.calls();
  // Gives the index of the first matching call. A missing line fails the test but does not stop
  // it, and then yields the end position.
  auto pos = [&](const std::string& line) {
    auto it = std::find(calls.begin(), calls.end(), line);
    EXPECT_NE(it, calls.end()) << line;
    return it - calls.begin();
  };
  const std::string name = dir.path().filename().string();
  // The lock comes before the first write, so an opener that loses the race cannot disturb the
  // winner's file.
  EXPECT_LT(pos("lock db"), pos("open conf.generating"));
  // Contents are synced before the rename, so a crash can't leave the name "conf" on unwritten
  // data; syncing the directory afterwards makes the rename itself last.
  EXPECT_LT(pos("pwrite conf.generating"), pos("sync_all conf.generating"));
  EXPECT_LT(pos("sync_all conf.generating"), pos("rename conf.generating conf"));
  EXPECT_LT(pos("rename conf.generating conf"), pos("sync_dir " + name));
}

// A directory the open creates is synced into its parent once; an existing one is not.
TEST(OpenFile, CreatedDirectoriesAreSyncedIntoTheirParentsOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> below;       // path under the temporary directory
    // "@" means the temporary directory itself, whose name is known only at run time. For a/b,
    // creating a syncs the temporary directory and creating b syncs a.
    std::vector<std::string> parent_syncs;  // expected on the first open
  };
  const std::vector<Case> cases = {
      {"existing directory", {}, {}},
      {"new directory", {"new"}, {"@"}},
      {"new directory under a new parent", {"a", "b"}, {"@", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Path db = dir.path();
    for (const std::string& part : c.below) db /= part;
    const std::string tmp_name = dir.path().filename().string();
    // The temporary directory already exists, so its own parent gains no entry and must never be
    // synced by the open.
    const std::string outside = "sync_dir " + dir.path().parent_path().filename().string();
    // Round 0 creates the directories; round 1 finds them in place and must sync none of the
    // listed parents.
    for (int round = 0; round < 2; ++round) {
      test::RecordingVfs rec;
      {
        fs::ScopedVfs scoped(rec);
        auto file = at(db).open_file();
        ASSERT_TRUE(file.has_value()) << file.error().display();
      }
      auto calls = rec.calls();
      auto count = [&](const std::string& line) { return std::count(calls.begin(), calls.end(), line); };
      EXPECT_EQ(count(outside), 0) << "a directory that existed before was synced";
      for (const std::string& parent : c.parent_syncs) {
        const std::string line = "sync_dir " + (parent == "@" ? tmp_name : parent);
        EXPECT_EQ(count(line), round == 0 ? 1 : 0) << line << " in round " << round;
      }
    }
  }
}

// A relative path (the default one included) names directories in the current one:
// creating them syncs the current directory, and the first open succeeds as the second.
TEST(OpenFile, RelativePathsOpenTheFirstTime) {
  struct Case {
    const char* what;
    std::optional<Path> path;  // none: the default path
    const char* top;           // the directory the open creates in the current one
  };
  const std::vector<Case> cases = {
      {"default path", std::nullopt, "default.kardo"},
      {"one name", Path("base"), "base"},
      {"nested names", Path("a/b/c"), "a"},
      {"dot first", Path("./punto"), "punto"},
  };
  // The current directory belongs to the whole process, so each case must put it back before its
  // TempDir goes away. The checks in the loop are EXPECT, not ASSERT, because an early return
  // would skip that and upset later tests.
  const Path before = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::current_path(dir.path());
    for (int round = 0; round < 2; ++round) {
      test::RecordingVfs rec;
      {
        fs::ScopedVfs scoped(rec);
        Config conf = c.path ? Config().path(*c.path) : Config();
        // The database lives only within this block: it has to close and release its lock before
        // the next round opens the same path.
        auto db = std::move(conf).flush_every_ms(std::nullopt).open();
        EXPECT_TRUE(db.has_value()) << "round " << round << ": " << db.error().display();
      }
      auto calls = rec.calls();
      // Only the topmost new directory is an entry of the current one, so even a/b/c syncs "."
      // once, in the first round.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "sync_dir ."), round == 0 ? 1 : 0) << "round " << round;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / c.top));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / c.path.value_or("default.kardo") / "conf"));
    std::filesystem::current_path(before);
  }
}

TEST(OpenFile, SecondOpenInSameProcessFailsWithLockText) {
  TempDir dir;
  auto first = at(dir.path()).open_file();
  ASSERT_TRUE(first.has_value());
  // The lock must exclude a second open within one process as well, not just one from another
  // process.
  auto second = at(dir.path()).open_file();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(is_lock_error(second.error(), dir.path())) << second.error().display();
  EXPECT_EQ(second.error().io_error().kind(), io::ErrorKind::Other);
  first->reset();  // closing releases the lock
  EXPECT_TRUE(at(dir.path()).open_file().has_value());
}

TEST(OpenFile, SecondProcessFailsWhileLocked) {
  TempDir dir;
  auto first = at(dir.path()).open_file();
  ASSERT_TRUE(first.has_value());
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status, since a test failure recorded in its copy of the
    // process would never reach the parent. Leaving by _exit also runs no destructors on the
    // copied objects.
    auto second = at(dir.path()).open_file();
    ::_exit(!second.has_value() && is_lock_error(second.error(), dir.path()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenFile, LosingOpenerNeverWritesConf) {
  TempDir dir;
  auto first = at(dir.path()).open_file();
  ASSERT_TRUE(first.has_value());
  // With "conf" gone, the second opener sees what looks like a fresh directory and would write the
  // defaults, were it not stopped by the lock that first still holds.
  std::filesystem::remove(dir.path() / "conf");
  auto second = at(dir.path()).open_file();
  ASSERT_FALSE(second.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "conf"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "conf.generating"));
}

TEST(OpenFile, StoredSettingsMustMatch) {
  TempDir dir;
  ASSERT_TRUE(at(dir.path()).open_file().has_value());
  // The handle from the first open was a temporary and is already closed, so this open fails on
  // the setting and not on the lock.
  auto seg = Config().path(dir.path()).segment_size(4096).open_file();
  ASSERT_FALSE(seg.has_value());
  EXPECT_EQ(seg.error(), Error::unsupported("cannot change the io buffer size across restarts. "
                                            "please change it back to 524288"));
  auto comp = Config().path(dir.path()).use_compression(true).open_file();
  ASSERT_FALSE(comp.has_value());
  EXPECT_EQ(comp.error(),
            Error::unsupported("cannot change compression values across restarts. old value of "
                               "use_compression loaded from disk: false, currently set value: true."));
  // Formats: older than the oldest readable one and newer than ours are refused; the
  // previous one and ours open, and opening leaves "conf" as it was.
  const struct {
    std::pair<std::size_t, std::size_t> version;
    // Both parts of the version count: 1.34 is refused although 0.34 opens.
    bool opens;
  } formats[] = {{{0, 33}, false}, {{0, 34}, true}, {{0, 35}, true}, {{0, 36}, false}, {{1, 34}, false}};
  for (const auto& f : formats) {
    // Segment size and compression equal the defaults here, leaving the version as the sole reason
    // for a refusal.
    const auto bytes = conf_bytes(StorageParameters{524288, false, f.version});
    test::write_file(dir.path() / "conf", bytes);
    // ver is dropped at the end of each pass, which frees the lock for the next format.
    auto ver = at(dir.path()).open_file();
    const std::string name = std::to_string(f.version.first) + "." + std::to_string(f.version.second);
    ASSERT_EQ(ver.has_value(), f.opens) << name;
    EXPECT_EQ(test::read_file(dir.path() / "conf"), bytes) << name;
    if (f.opens) continue;
    EXPECT_EQ(ver.error(),
              Error::unsupported("This database was created using pagecache version " + name +
                                 ", but our pagecache version is 0.35. Please perform an upgrade using the "
                                 "kardo::Db::export and kardo::Db::import methods."));
  }
}

TEST(OpenFile, ShortConfIsReplaced) {
  TempDir dir;
  // Eight bytes are treated like a missing file: a warning is logged and the defaults are written.
  // The nine bytes of the next test are parsed instead, and fail as corruption.
  test::write_file(dir.path() / "conf", test::hex("01 02 03 04 05 06 07 08"));
  registro::ScopedCapture capture;
  ASSERT_TRUE(at(dir.path()).open_file().has_value());
  EXPECT_EQ(test::read_file(dir.path() / "conf").size(), 62u);
  auto records = capture.sink().records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].message, "empty/corrupt configuration file found");
  EXPECT_EQ(records[0].level, registro::Level::Warn);
}

TEST(OpenFile, DamagedConfTextIsCorruption) {
  TempDir dir;
  test::write_file(dir.path() / "conf", test::bytes_of("garbage!!"));
  auto r = at(dir.path()).open_file();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::corruption());
  // No "db" file shows that "conf" is read before the lock file is created, so a bad configuration
  // stops the open early.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db"));
}

TEST(OpenFile, FlippedChecksumOnlyWarns) {
  TempDir dir;
  ASSERT_TRUE(at(dir.path()).open_file().has_value());
  test::flip_byte(dir.path() / "conf", -1);
  registro::ScopedCapture capture;
  // Damage confined to the trailing checksum leaves the settings readable, so the open goes on
  // with a warning instead of an error.
  ASSERT_TRUE(at(dir.path()).open_file().has_value());
  auto records = capture.sink().records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records[0].message.starts_with("crc for settings file "));
  EXPECT_TRUE(records[0].message.ends_with(" failed! can't verify that config is safe"));
}

TEST(OpenFile, VersionWithoutMinorFails) {
  TempDir dir;
  const std::string text = "segment_size: 524288\nuse_compression: false\nversion: 0\n";
  auto bytes = test::bytes_of(text);
  // Four bytes fill the checksum's place; without them the end of the text would be taken for it
  // and the version line cut off.
  for (int i = 0; i < 4; ++i) bytes.push_back(0);
  test::write_file(dir.path() / "conf", bytes);
  registro::ScopedCapture capture;
  auto r = at(dir.path()).open_file();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::corruption());
  bool logged = false;
  // Looks through all records rather than just the first, as another message, such as a checksum
  // warning, may come before this one.
  for (auto& rec : capture.sink().records()) logged |= rec.message == "failed to parse minor version value: 0";
  EXPECT_TRUE(logged);
}

TEST(OpenFile, CreateNewRefusesExistingDb) {
  TempDir dir;
  { ASSERT_TRUE(at(dir.path()).open_file().has_value()); }
  // The earlier handle is closed by now, so the refusal comes from the existing database and not
  // from a held lock.
  auto r = Config().path(dir.path()).create_new(true).open_file();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().io_error().kind(), io::ErrorKind::AlreadyExists);
}

TEST(Build, RunningConfigHoldsTheLock) {
  TempDir dir;
  auto rc = build(at(dir.path()));
  ASSERT_TRUE(rc.has_value());
  auto copy = *rc;
  EXPECT_EQ(rc->inner.share_count(), 2u);  // rc and its copy
  // The lock lives as long as the shared inner state, so a running configuration shuts out other
  // openers.
  EXPECT_FALSE(at(dir.path()).open_file().has_value());
  auto bad = build(Config().path(dir.path()).segment_size(100));
  ASSERT_FALSE(bad.has_value());
  // Unsupported rather than Io shows that the segment size is judged before the lock is tried,
  // since rc still holds it.
  EXPECT_EQ(bad.error().kind(), Error::Kind::Unsupported);
}

}  // namespace
}  // namespace kardo::config
