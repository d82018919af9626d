/*
 * Checks that hash_components hashes one exact byte layout with BLAKE3, and that MemoComponentes
 * gives the same answers as hash_components. The layout is spelled out by hand in the tests: a
 * length-prefixed kind, then a presence byte, length and bytes for field and for text, then a
 * child count and the raw 32-byte child hashes. The expected values therefore come from the layout
 * itself, and the memo test can lean on hash_components as its reference.
 */
#include "corla_core/cas.hpp"

#include <gtest/gtest.h>

#include "format/blake3.hpp"

namespace {

using corla_core::cas::ContentHash;
using corla_core::cas::hash_components;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The sizes add up as 8 + 10 for the kind, 1 + 8 + 4 for the field, 1 + 8 + 1 for the text and 8
// for a child count of zero, 49 in all.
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

// A present but empty text is still marked as present with length 0, so it must not collide with
// no text at all.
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
  // The debug form prints bytes in decimal, so 0x0A appears as 10, unlike the hex form.
  EXPECT_EQ(h.debug().substr(0, 19), "ContentHash(10, 0, ");
  EXPECT_EQ(ContentHash::from_hex(h.to_hex()), h);
  EXPECT_FALSE(ContentHash::from_hex("0a"));
  // Right length but not hex digits; the case before fails on length.
  EXPECT_FALSE(ContentHash::from_hex(std::string(64, 'g')));

  // The encoding is the bare 32 bytes with no length prefix, so losing one byte must end in
  // UnexpectedEnd.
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
  // The stream takes 39 + len + 32 bytes per child, with len % 3 + 1 children: 1950 gives 2021
  // bytes, 2000 gives 2135.
  for (std::size_t len : {0u, 100u, 1950u, 2000u, 2100u, 5000u}) {
    std::vector<std::uint8_t> texto(len, 'q');
    ContentHash hijo;
    hijo.bytes.fill(9);
    std::vector<ContentHash> hijos(len % 3 + 1, hijo);
    std::vector<std::uint8_t> s;
    auto u64 = [&](std::uint64_t v) {
      // Lengths and counts go in least significant byte first, whatever the host's byte order.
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

namespace {

// The memo answers exactly what hash_components answers, for fresh inputs, repeated ones
// (many more than the table's first size, so it grows), inputs that differ only in the
// middle of their text or in one child, absent versus empty parts, and inputs past the
// one-buffer size.
TEST(MemoComponentes, AgreesWithHashComponents) {
  corla_core::cas::MemoComponentes memo;
  // The fixed seed makes each run draw the same inputs; it must not be zero, since xorshift would
  // then yield only zeros.
  std::uint64_t x = 12345;
  auto azar = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const char* kinds[] = {"identifier", "(", "call_expression", "a_very_long_kind_name_indeed"};
  const char* fields[] = {"name", "body", "arguments_list_field"};
  std::vector<ContentHash> vistos;
  std::size_t iguales_previos = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string_view kind = kinds[azar() % 4];
    std::optional<std::string> field;
    if (azar() % 3) field = fields[azar() % 3];
    std::optional<std::vector<std::uint8_t>> text;
    if (azar() % 2) {
      // About one text in five has 1900 to 2199 bytes; the rest have 0 to 23, so present but empty
      // texts occur too.
      std::size_t len = azar() % 5 == 0 ? 1900 + azar() % 300 : azar() % 24;
      text.emplace(len, 'a');
      if (len > 2 && azar() % 2) (*text)[len / 2] = static_cast<std::uint8_t>('a' + azar() % 3);
    }
    std::vector<ContentHash> hijos;
    std::size_t n_hijos = azar() % 4;
    // Children come from the first eight recorded hashes at most, which keeps child lists
    // recurring; the first round has none to draw from.
    for (std::size_t j = 0; j < n_hijos && !vistos.empty(); ++j) hijos.push_back(vistos[azar() % std::min<std::size_t>(vistos.size(), 8)]);
    std::optional<std::span<const std::uint8_t>> bytes;
    // The span borrows from text, which has to stay alive and unchanged through both calls below.
    if (text) bytes = std::span<const std::uint8_t>(*text);
    ContentHash esperado = hash_components(kind, field, bytes, hijos);
    ContentHash obtenido = memo(kind, field, bytes, hijos);
    ASSERT_EQ(obtenido, esperado) << i;
    for (const auto& v : vistos)
      if (v == esperado) {
        ++iguales_previos;
        break;
      }
    vistos.push_back(esperado);
  }
  EXPECT_GT(iguales_previos, 1000u);  // the repeats really went through the table
  EXPECT_EQ(memo("k", std::nullopt, std::nullopt, {}), hash_components("k", std::nullopt, std::nullopt, {}));
  EXPECT_EQ(memo("k", std::nullopt, std::vector<std::uint8_t>{}, {}),
            hash_components("k", std::nullopt, std::vector<std::uint8_t>{}, {}));
}

}  // namespace
