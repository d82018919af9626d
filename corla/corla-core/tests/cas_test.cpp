#include "corla_core/cas.hpp"

#include <gtest/gtest.h>

#include "format/blake3.hpp"

namespace {

using corla_core::cas::ContentHash;
using corla_core::cas::hash_components;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ContentHash, LeafLayoutIsTheFortyNineByteStream) {
  // identifier / name / x: the hashed stream written out by hand.
  std::vector<std::uint8_t> stream = {0x0A, 0, 0, 0, 0, 0, 0, 0};
  for (char c : std::string_view("identifier")) stream.push_back(static_cast<std::uint8_t>(c));
  stream.insert(stream.end(), {0x01, 0x04, 0, 0, 0, 0, 0, 0, 0});
  for (char c : std::string_view("name")) stream.push_back(static_cast<std::uint8_t>(c));
  stream.insert(stream.end(), {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(stream.size(), 49u);
  auto h = hash_components("identifier", std::string("name"), bytes_of("x"), {});
  EXPECT_EQ(h.bytes, format::blake3::hash(stream));
  EXPECT_EQ(h.to_hex(), "22d7bd6e0b2cefab16e77a1ca73caef3e44554d8eada7281b7ef67e581f59052");
}

TEST(ContentHash, AbsentAndEmptyTextDiffer) {
  auto absent = hash_components("k", std::nullopt, std::nullopt, {});
  auto empty = hash_components("k", std::nullopt, std::vector<std::uint8_t>{}, {});
  EXPECT_NE(absent, empty);
  auto child = hash_components("c", std::nullopt, std::nullopt, {});
  ContentHash kids[] = {child};
  EXPECT_NE(hash_components("k", std::nullopt, std::nullopt, kids), absent);
}

TEST(ContentHash, DisplayDebugHexAndCodec) {
  ContentHash h;
  h.bytes[0] = 0x0A;
  h.bytes[31] = 0xFF;
  EXPECT_EQ(h.to_hex().substr(0, 2), "0a");
  EXPECT_EQ(h.to_hex().substr(62), "ff");
  EXPECT_EQ(h.debug().substr(0, 19), "ContentHash(10, 0, ");
  EXPECT_EQ(ContentHash::from_hex(h.to_hex()), h);
  EXPECT_FALSE(ContentHash::from_hex("0a"));
  EXPECT_FALSE(ContentHash::from_hex(std::string(64, 'g')));

  auto enc = codec::codificar(h);
  ASSERT_EQ(enc.size(), 32u);
  EXPECT_EQ(codec::decodificar<ContentHash>(enc), h);
  enc.pop_back();
  EXPECT_EQ(codec::decodificar<ContentHash>(enc).error(), codec::Error::UnexpectedEnd);
}

}  // namespace
