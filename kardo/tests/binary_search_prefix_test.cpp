#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kardo/binary_search.hpp"
#include "kardo/prefix.hpp"

namespace kardo {
namespace {

using binary_search::binary_search_lub;

std::optional<std::size_t> lub(std::string_view key, std::vector<IVec> keys) {
  return binary_search_lub(as_bytes(key), keys);
}

TEST(BinarySearchLub, Table) {
  std::vector<IVec> ace{IVec("a"), IVec("c"), IVec("e")};
  EXPECT_EQ(lub("a", ace), 0u);
  EXPECT_EQ(lub("b", ace), 0u);
  EXPECT_EQ(lub("c", ace), 1u);
  EXPECT_EQ(lub("z", ace), 2u);
  EXPECT_EQ(lub("", ace), std::nullopt);
  EXPECT_EQ(lub("a", {}), std::nullopt);
  std::vector<IVec> first_empty{IVec(), IVec("m")};
  EXPECT_EQ(lub("", first_empty), 0u);
  EXPECT_EQ(lub("zz", first_empty), 1u);
  std::vector<IVec> ab{IVec("ab"), IVec("abc")};
  EXPECT_EQ(lub("abb", ab), 0u);
  EXPECT_EQ(lub("abcd", ab), 1u);
  std::vector<IVec> one{IVec("k")};
  EXPECT_EQ(lub("k", one), 0u);
  EXPECT_EQ(lub("l", one), 0u);
  EXPECT_EQ(lub("j", one), std::nullopt);
}

TEST(BinarySearchLub, AgainstLinearScan) {
  std::vector<IVec> keys;
  for (int i = 0; i < 40; i += 3) keys.emplace_back(std::to_string(100 + i));
  for (int probe = 90; probe < 150; ++probe) {
    const std::string p = std::to_string(probe);
    std::optional<std::size_t> expect;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] <= IVec(p)) expect = i;
    }
    EXPECT_EQ(lub(p, keys), expect) << p;
  }
}

// Keys that tie on their first 8 bytes, differ only past them, are shorter than 8
// bytes, empty, or hold zero bytes where the prefix pads with zeros.
std::vector<std::string> awkward_keys() {
  const std::string z(1, '\0');
  std::vector<std::string> keys{"", z, z + z, "a", "a" + z, "a" + z + z + z + z + z + z + z + "b",
                                "abcdef", "abcdef" + z, "abcdefg", "abcdefg" + z, "abcdefg" + z + z,
                                "abcdefh", "abcdefgh", "abcdefgh" + z, "abcdefgh1", "abcdefgh2", "abcdefgh22",
                                "abcdefgi", "b", std::string(8, '\xff'), std::string(9, '\xff')};
  for (int i = 0; i < 30; ++i) keys.push_back("tiedtied" + std::to_string(1000 + i * 7));
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(BinarySearchWithPrefixes, AgreesWithPlainSearches) {
  const std::vector<std::string> all = awkward_keys();
  // Every second key stored, every key and its neighbours probed.
  for (std::size_t start : {0u, 1u}) {
    std::vector<IVec> keys;
    for (std::size_t i = start; i < all.size(); i += 2) keys.emplace_back(as_bytes(all[i]));
    std::vector<std::uint64_t> prefixes;
    for (const IVec& k : keys) prefixes.push_back(binary_search::key_prefix(k));
    for (std::size_t i = 1; i < prefixes.size(); ++i) ASSERT_LE(prefixes[i - 1], prefixes[i]);
    std::vector<std::string> probes = all;
    for (const std::string& k : all) probes.push_back(k + "0");
    for (const std::string& p : probes) {
      const Bytes key = as_bytes(p);
      EXPECT_EQ(binary_search_lub(key, keys, prefixes.data()), binary_search_lub(key, keys)) << p;
      const auto plain = binary_search::binary_search(keys, key);
      const auto aided = binary_search::binary_search(keys, key, prefixes.data());
      EXPECT_EQ(aided.found, plain.found) << p;
      EXPECT_EQ(aided.index, plain.index) << p;
    }
  }
  EXPECT_EQ(binary_search_lub(as_bytes("a"), {}, nullptr), std::nullopt);
  EXPECT_EQ(binary_search::binary_search({}, as_bytes("a"), nullptr).index, 0u);
}

// Runs of keys tied on their prefix, of every length up to 40, first, in the middle and
// last in the list: the end of a run is found by stepping out from its start, so every
// run length and every place of the run's end in the list must give the plain answer.
TEST(BinarySearchWithPrefixes, TiedRunsOfEveryLengthAndPlace) {
  for (std::size_t run = 0; run <= 40; ++run) {
    for (std::size_t before : {0u, 1u, 9u}) {
      for (std::size_t after : {0u, 1u, 9u}) {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < before; ++i) all.push_back("a" + std::to_string(100 + i));
        for (std::size_t i = 0; i < run; ++i) all.push_back("tiedtied" + std::to_string(100 + 2 * i));
        for (std::size_t i = 0; i < after; ++i) all.push_back("z" + std::to_string(100 + i));
        std::vector<IVec> keys;
        std::vector<std::uint64_t> prefixes;
        for (const std::string& k : all) {
          keys.emplace_back(as_bytes(k));
          prefixes.push_back(binary_search::key_prefix(keys.back()));
        }
        std::vector<std::string> probes{"", "a", "b", "tiedtied", "tiedtied0", "tiedtied99", "tiedtiee", "zz"};
        for (std::size_t i = 0; i <= 2 * run + 1; ++i) probes.push_back("tiedtied" + std::to_string(100 + i));
        for (const std::string& k : all) probes.push_back(k);
        for (const std::string& p : probes) {
          const Bytes key = as_bytes(p);
          const std::string where = p + " run " + std::to_string(run) + " before " + std::to_string(before) +
                                    " after " + std::to_string(after);
          EXPECT_EQ(binary_search_lub(key, keys, prefixes.data()), binary_search_lub(key, keys)) << where;
          const auto plain = binary_search::binary_search(keys, key);
          const auto aided = binary_search::binary_search(keys, key, prefixes.data());
          EXPECT_EQ(aided.found, plain.found) << where;
          EXPECT_EQ(aided.index, plain.index) << where;
        }
      }
    }
  }
}

// The prefix is the first 7 bytes big-endian over the length (capped at 8) plus one, for
// every key length around the loads that build it.
TEST(KeyPrefix, ExactValues) {
  const std::string z(1, '\0');
  const std::vector<std::pair<std::string, std::uint64_t>> table{
      {"", 0x0000000000000001},          {"a", 0x6100000000000002},
      {"ab", 0x6162000000000003},        {"abc", 0x6162630000000004},
      {"abcd", 0x6162636400000005},      {"abcde", 0x6162636465000006},
      {"abcdef", 0x6162636465660007},    {"abcdefg", 0x6162636465666708},
      {"abcdefgh", 0x6162636465666709},  {"abcdefghijk", 0x6162636465666709},
      {z, 0x0000000000000002},           {"\xff\xff\xff", 0xffffff0000000004},
      {"a" + z + "c", 0x6100630000000004}, {std::string(8, '\xff'), 0xffffffffffffff09},
  };
  for (const auto& [key, prefix] : table) EXPECT_EQ(binary_search::key_prefix(as_bytes(key)), prefix) << key;
}

// Separator lists as index nodes hold them: whole keys of an unbounded node (the first one
// empty), keys tied on long leading bytes (as 16-digit decimal keys are), a first key that
// shares those bytes or does not, one and two keys. The search past the shared bytes must
// give the plain search's floor for every stored key, its neighbours and keys past both ends.
TEST(BinarySearchSkippingSharedBytes, AgreesWithPlainFloor) {
  const auto digits = [](std::uint64_t i) { return fmt::format("{:016}", i); };
  std::vector<std::vector<std::string>> tables{
      {},
      {""},
      {"k"},
      {"", "0000000000001234"},
      {"0000000000001234", "0000000000001235"},
      {"", "0000000000001234", "00000000000012340000"},
      {"a", "b", "c"},
      {"", "tiedtiedtied", "tiedtiedtied" + std::string(1, '\0'), "tiedtiedtiee"},
      {"tiedtied", "tiedtiedtied1", "tiedtiedtied2"},
      {"tie", "tiedtiedtied1", "tiedtiedtied2"},
      {"zzz", "zzzz" + std::string(20, 'a'), "zzzz" + std::string(20, 'b')},
  };
  std::vector<std::string> root{""}, inner{digits(500)};
  for (std::uint64_t i = 1; i < 60; ++i) root.push_back(digits(i * 16661));
  for (std::uint64_t i = 1; i < 60; ++i) inner.push_back(digits(500 + i * 3));
  tables.push_back(root);
  tables.push_back(inner);
  for (const auto& table : tables) {
    std::vector<IVec> keys;
    for (const std::string& k : table) keys.emplace_back(as_bytes(k));
    const std::size_t skip = binary_search::head_skip(keys);
    std::vector<std::uint64_t> heads;
    for (std::size_t i = 0; i < keys.size(); ++i) heads.push_back(binary_search::key_head(keys, i, skip));
    for (std::size_t i = 1; i < heads.size(); ++i) ASSERT_LE(heads[i - 1], heads[i]) << table[i];
    std::vector<std::string> probes{"", std::string(1, '\0'), "0", "t", "tiedtied", "zzzz", "\xff\xff"};
    for (const std::string& k : table) {
      probes.push_back(k);
      probes.push_back(k + std::string(1, '\0'));
      probes.push_back(k + "5");
      if (!k.empty()) probes.push_back(k.substr(0, k.size() - 1));
      if (!k.empty() && k.back() != '\0') probes.push_back(k.substr(0, k.size() - 1) + static_cast<char>(k.back() - 1));
    }
    for (const std::string& p : probes) {
      const Bytes key = as_bytes(p);
      const std::string where = "probe '" + p + "' skip " + std::to_string(skip) + " keys " + std::to_string(keys.size());
      EXPECT_EQ(binary_search_lub(key, keys, heads.data(), skip), binary_search_lub(key, keys)) << where;
      // Without skipping (skip 0), the heads are the plain prefixes.
      std::vector<std::uint64_t> plain_heads;
      for (std::size_t i = 0; i < keys.size(); ++i) plain_heads.push_back(binary_search::key_head(keys, i, 0));
      EXPECT_EQ(binary_search_lub(key, keys, plain_heads.data(), 0), binary_search_lub(key, keys)) << where;
    }
  }
}

// The skip is what every key but the first shares: the bench-like separators of an
// unbounded node share their ten leading zeros, and the heads then differ.
TEST(BinarySearchSkippingSharedBytes, HeadsOfTiedSeparatorsDiffer) {
  std::vector<IVec> keys{IVec(), IVec("0000000000123456"), IVec("0000000000223456"), IVec("0000000000323456")};
  EXPECT_EQ(binary_search::head_skip(keys), 10u);
  EXPECT_EQ(binary_search::key_head(keys, 0, 10), 0u);
  EXPECT_LT(binary_search::key_head(keys, 1, 10), binary_search::key_head(keys, 2, 10));
  EXPECT_LT(binary_search::key_head(keys, 2, 10), binary_search::key_head(keys, 3, 10));
  EXPECT_EQ(binary_search::key_prefix(keys[1]), binary_search::key_prefix(keys[3]));
  EXPECT_EQ(binary_search::head_skip(std::vector<IVec>{IVec("a")}), 0u);
  EXPECT_EQ(binary_search::head_skip(std::vector<IVec>{IVec("a"), IVec("abc")}), 3u);
}

TEST(Prefix, DecodeAndReencode) {
  EXPECT_EQ(prefix::decode(as_bytes("ab"), as_bytes("c")), IVec("abc"));
  EXPECT_EQ(prefix::decode({}, {}), IVec());
  IVec long_key = prefix::decode(as_bytes(std::string(20, 'a')), as_bytes("bbb"));
  EXPECT_EQ(long_key.form(), IVec::Form::Remote);
  EXPECT_EQ(long_key.size(), 23u);
  EXPECT_EQ(prefix::decode(as_bytes("x"), as_bytes("y")).form(), IVec::Form::Inline);
  EXPECT_EQ(prefix::reencode(as_bytes("ab"), as_bytes("c1"), 3), IVec("1"));
  EXPECT_EQ(prefix::reencode(as_bytes("abc"), as_bytes("1"), 2), IVec("c1"));
  EXPECT_EQ(prefix::reencode(as_bytes("ab"), as_bytes("c1"), 2), IVec("c1"));
  EXPECT_EQ(prefix::reencode(as_bytes("ab"), as_bytes("c1"), 0), IVec("abc1"));
}

}  // namespace
}  // namespace kardo
