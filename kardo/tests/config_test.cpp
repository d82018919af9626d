/*
 * Checks the configuration handle and the parameter text that is saved beside a database. Tests
 * build a Config through chained setters, read its fields through the arrow operator and call
 * validate, which reports a bad setting as an Unsupported error. Copies of a Config share one
 * record and one error cell, so several tests hold a second handle to see what a setter, an error
 * or the last release does to it. The StorageParameters tests feed text to the parser and pin the
 * exact bytes written out.
 */
#include <gtest/gtest.h>

#include <registro/registro.hpp>

#include "kardo/config.hpp"
#include "test_util.hpp"

namespace kardo::config {
namespace {

// Turns success into "<ok>" and failure into its message, so one EXPECT_EQ covers good and bad
// settings alike. The kind check does not stop the test, so the text is still compared after a
// wrong kind.
std::string unsupported_text(const Result<void>& r) {
  if (r) return "<ok>";
  EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
  return r.error().text();
}

TEST(Config, Defaults) {
  Config c;
  EXPECT_EQ(c->cache_capacity, 1073741824u);
  EXPECT_EQ(c->flush_every_ms, std::optional<std::uint64_t>(500));
  EXPECT_EQ(c->segment_size, 524288u);
  EXPECT_EQ(c->path, Path("default.kardo"));
  EXPECT_FALSE(c->create_new);
  EXPECT_EQ(c->mode, Mode::LowSpace);
  EXPECT_FALSE(c->temporary);
  EXPECT_FALSE(c->use_compression);
  EXPECT_EQ(c->compression_factor, 5);
  EXPECT_FALSE(c->print_profile_on_drop);
  EXPECT_EQ(c->idgen_persist_interval, 1000000u);
  // The extra parentheses keep the preprocessor from splitting the pair at its commas into several
  // macro arguments.
  EXPECT_EQ(c->version, (std::pair<std::size_t, std::size_t>{0, 35}));
  EXPECT_TRUE(c.validate().has_value());
  EXPECT_TRUE(c.debug().starts_with("Config(Inner { cache_capacity: 1073741824, flush_every_ms: "
                                    "Some(500), segment_size: 524288, path: \"default.kardo\", "));
}

TEST(Config, ValidateSegmentSize) {
  struct Case {
    std::size_t size;
    const char* text;
  };
  // Both ends of the range, 256 and 16777216 (16 * 1024 * 1024), are accepted. 0 is also below 256
  // but must get the power-of-2 message, so that check has to come before the minimum.
  const Case cases[] = {
      {256, "<ok>"},
      {16777216, "<ok>"},
      {128, "segment_size should be hundreds of kb at minimum, and we won't start if below 256"},
      {33554432, "segment_size should be <= 16mb"},
      {0, "segment_size should be a power of 2"},
      {1000, "segment_size should be a power of 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsupported_text(Config().segment_size(c.size).validate()), c.text) << c.size;
  }
}

TEST(Config, ValidateCompressionAndIdgen) {
  EXPECT_EQ(unsupported_text(Config().compression_factor(1).validate()), "<ok>");
  EXPECT_EQ(unsupported_text(Config().compression_factor(22).validate()), "<ok>");
  EXPECT_EQ(unsupported_text(Config().compression_factor(0).validate()),
            "compression_factor must be >= 1");
  EXPECT_EQ(unsupported_text(Config().compression_factor(23).validate()),
            "compression_factor must be <= 22");
  // 99 is above 22 as well, yet the message about the feature is expected: with compression
  // switched on, that check must come ahead of the range check.
  EXPECT_EQ(unsupported_text(Config().use_compression(true).compression_factor(99).validate()),
            "the 'compression' feature must be enabled");
  EXPECT_EQ(unsupported_text(Config().idgen_persist_interval(0).validate()),
            "idgen_persist_interval must be above 0");
  // The ratio is inclusive: 32 is exactly twice 16 and passes, 31 fails.
  EXPECT_EQ(unsupported_text(Config().leaf_split_entries(32).leaf_merge_entries(16).validate()), "<ok>");
  EXPECT_EQ(unsupported_text(Config().leaf_split_entries(31).leaf_merge_entries(16).validate()),
            "leaf_split_entries must be at least twice leaf_merge_entries, which must be above 0");
  // Twice 0 is 0, so the ratio alone would accept this; a zero merge limit needs its own
  // condition.
  EXPECT_EQ(unsupported_text(Config().leaf_merge_entries(0).validate()),
            "leaf_split_entries must be at least twice leaf_merge_entries, which must be above 0");
  EXPECT_EQ(unsupported_text(Config().leaf_split_bytes(2048).leaf_merge_bytes(1024).validate()), "<ok>");
  EXPECT_EQ(unsupported_text(Config().leaf_split_bytes(2047).leaf_merge_bytes(1024).validate()),
            "leaf_split_bytes must be at least twice leaf_merge_bytes");
}

TEST(Config, SettersCopyOnWriteWhenShared) {
  // The capture has to exist before the setter runs, or the warning it logs would be missed.
  registro::ScopedCapture capture;
  Config a;
  Config shared = a;
  // The record is also held by "shared", so the setter must change a copy: b gets 4096 while
  // "shared" keeps 524288.
  Config b = std::move(a).segment_size(4096);
  EXPECT_EQ(b->segment_size, 4096u);
  EXPECT_EQ(shared->segment_size, 524288u);
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "kardo::config");
  EXPECT_EQ(records[0].message,
            "config has already been used to start the system and probably should not be mutated");
  // The copy keeps sharing the engine-wide error cell.
  shared.set_global_error(Error::unsupported("first"));
  EXPECT_EQ(b.global_error().error(), Error::unsupported("first"));
}

// Unlike segment_size, path does not fall back to a copy: with a second handle alive it ends the
// process. EXPECT_DEATH runs the statement in a child process, so the parent's handles are
// untouched.
TEST(Config, PathRequiresUniqueRecord) {
  Config a;
  Config b = a;
  EXPECT_DEATH((void)std::move(a).path("x"), "shared");
}

// The first error stays until it is reset, so a later failure cannot hide the original cause;
// after the reset the cell takes a new one.
TEST(Config, GlobalErrorFirstWins) {
  Config c;
  EXPECT_TRUE(c.global_error().has_value());
  c.set_global_error(Error::unsupported("one"));
  c.set_global_error(Error::unsupported("two"));
  EXPECT_EQ(c.global_error().error(), Error::unsupported("one"));
  c.reset_global_error();
  EXPECT_TRUE(c.global_error().has_value());
  c.set_global_error(Error::reportable_bug("three"));
  EXPECT_EQ(c.global_error().error(), Error::reportable_bug("three"));
}

TEST(Config, Paths) {
  Config c = Config().path("/data/db1");
  EXPECT_EQ(c->get_path(), Path("/data/db1"));
  EXPECT_EQ(c->blob_path(77), Path("/data/db1/blobs/77"));
  // Negative ids keep their sign in the file name.
  EXPECT_EQ(c->blob_path(-4), Path("/data/db1/blobs/-4"));
  Config s = Config().segment_size(256);
  // Rounds down to a multiple of segment_size: 700 with segments of 256 gives 2 * 256 = 512, and
  // exact multiples stay as they are.
  EXPECT_EQ(s->normalize(700), 512);
  EXPECT_EQ(s->normalize(256), 256);
  EXPECT_EQ(s->normalize(0), 0);
}

TEST(Config, TemporaryDirectories) {
  Config a = Config().temporary(true);
  Config b = Config().temporary(true);
  // Two temporary configs without a path must not land in the same directory, or they would share
  // files.
  EXPECT_NE(a->get_path(), b->get_path());
  EXPECT_TRUE(a->get_path().filename().string().starts_with("pagecache.tmp."));
  EXPECT_EQ(a->get_path().parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(Config().temporary(false)->get_path(), Path("default.kardo"));
}

TEST(Config, TemporaryDirectoryRemovedOnLastRelease) {
  test::TempDir dir;
  Path custom = dir.path() / "tmpdb";
  {
    Config c = Config().path(custom).temporary(true);
    ASSERT_TRUE(c.open_file().has_value());
    EXPECT_TRUE(std::filesystem::exists(custom / "db"));
    // A second handle to the same record; both end at the closing brace, and the directory is
    // checked only after that.
    Config another = c;
  }
  EXPECT_FALSE(std::filesystem::exists(custom));
  Path def;
  {
    Config c = Config().temporary(true);
    // The generated path is saved here because the config is gone when the removal is checked.
    def = c->get_path();
    ASSERT_TRUE(c.open_file().has_value());
    EXPECT_TRUE(std::filesystem::exists(def / "conf"));
  }
  EXPECT_FALSE(std::filesystem::exists(def));
}

TEST(StorageParameters, Parse) {
  // Covers a CRLF line end and a three-part version, of which only 0 and 34 are kept.
  auto ok = StorageParameters::deserialize("segment_size: 524288\r\nuse_compression: false\nversion: 0.34.9\n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->segment_size, 524288u);
  EXPECT_FALSE(ok->use_compression);
  EXPECT_EQ(ok->version, (std::pair<std::size_t, std::size_t>{0, 34}));
  // A leading plus sign, an unknown key and a value that itself holds ": " are all accepted.
  auto plus = StorageParameters::deserialize(
      "segment_size: +4096\nuse_compression: true\nversion: 1.2\nextra: x: y\nsegment_size: 8192\n");
  ASSERT_TRUE(plus.has_value());
  EXPECT_EQ(plus->segment_size, 8192u);  // a later line wins
  EXPECT_TRUE(plus->use_compression);
}

TEST(StorageParameters, Failures) {
  struct Case {
    const char* text;
    const char* log;
  };
  // Even an empty line is an error. "0" has no minor part and "0.x" has one that is not a number,
  // and the two give different messages.
  const Case cases[] = {
      {"segment_size: 1\nnonsense\n", "failed to parse persisted config line: nonsense"},
      {"segment_size: 1\n\n", "failed to parse persisted config line: "},
      {"use_compression: false\nversion: 0.34\n",
       "failed to retrieve required configuration parameter: segment_size"},
      {"segment_size: x1\nuse_compression: false\nversion: 0.34\n",
       "failed to parse segment_size value: x1"},
      {"segment_size: 1\nversion: 0.34\n",
       "failed to retrieve required configuration parameter: use_compression"},
      {"segment_size: 1\nuse_compression: False\nversion: 0.34\n",
       "failed to parse use_compression value: False"},
      {"segment_size: 1\nuse_compression: false\n",
       "failed to retrieve required configuration parameter: version"},
      {"segment_size: 1\nuse_compression: false\nversion: .34\n",
       "failed to parse major version value from line: .34"},
      {"segment_size: 1\nuse_compression: false\nversion: 0\n",
       "failed to parse minor version value: 0"},
      {"segment_size: 1\nuse_compression: false\nversion: 0.x\n",
       "failed to parse minor version value from line: 0.x"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps records of earlier cases out of the check on the last
    // record.
    registro::ScopedCapture capture;
    auto r = StorageParameters::deserialize(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), Error::corruption()) << c.text;
    auto records = capture.sink().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, registro::Level::Error);
    EXPECT_EQ(records.back().message, c.log);
  }
  // The byte 0xff never occurs in valid UTF-8. Such text is reported as Unsupported, not as
  // corruption like the cases above.
  auto bad_utf8 = StorageParameters::deserialize("segment_size: \xff\n");
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error(),
            Error::unsupported("failed to open database that may have been created using a kardo "
                               "version earlier than 0.29"));
}

TEST(StorageParameters, DefaultConfBytes) {
  StorageParameters p{524288, false, {0, 34}};
  auto bytes = conf_bytes(p);
  // The three lines take 21 + 23 + 14 = 58 bytes, and four more bytes follow the text.
  ASSERT_EQ(bytes.size(), 62u);
  EXPECT_EQ(test::to_hex(Bytes(bytes).last(4)), "76 19 51 C1");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 4),
            "segment_size: 524288\nuse_compression: false\nversion: 0.34\n");
}

}  // namespace
}  // namespace kardo::config
