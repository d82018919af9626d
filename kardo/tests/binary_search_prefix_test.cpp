#include <gtest/gtest.h>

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
