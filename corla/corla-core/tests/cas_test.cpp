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

namespace {

// Both ways of hashing (one buffer for small nodes, streamed for large ones) give the
// layout's bytes.
TEST(ContentHash, SmallAndLargeNodesHashTheLayout) {
  for (std::size_t len : {0u, 100u, 1950u, 2000u, 2100u, 5000u}) {
    std::vector<std::uint8_t> texto(len, 'q');
    ContentHash hijo;
    hijo.bytes.fill(9);
    std::vector<ContentHash> hijos(len % 3 + 1, hijo);
    std::vector<std::uint8_t> s;
    auto u64 = [&](std::uint64_t v) {
      for (int i = 0; i < 8; ++i) s.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u64(4);
    s.insert(s.end(), {'k', 'i', 'n', 'd'});
    s.push_back(1);
    u64(1);
    s.push_back('f');
    s.push_back(1);
    u64(len);
    s.insert(s.end(), texto.begin(), texto.end());
    u64(hijos.size());
    for (const auto& h : hijos) s.insert(s.end(), h.bytes.begin(), h.bytes.end());
    EXPECT_EQ(hash_components("kind", std::string("f"), texto, hijos).bytes, format::blake3::hash(s)) << len;
  }
}

}  // namespace
