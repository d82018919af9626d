/*
 * Pins the byte format of the codec and the errors its decoder reports. Golden tables fix the
 * varint, text, option, list, map, array and float encodings, and malformed inputs are matched to
 * an exact error kind. Muestra stands for a user record: its encode and decode overloads plug into
 * codificar and decodificar, which the tests call for whole values, while Reader is used directly
 * for integer widths and the reservation hint. A seeded random test then ties both directions
 * together.
 */
#include "format/codec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using codec::Bytes;
using codec::Error;

// Takes ints so that byte values above 127 can be written in a braced list without a cast or a
// narrowing error.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// A record of a u32 and a text, in declaration order.
struct Muestra {
  std::uint32_t n = 0;
  std::string s;
  bool operator==(const Muestra&) const = default;
};
// This overload and decode sit in the namespace of Muestra so that argument-dependent lookup finds
// them from codec's templates.
void encode(codec::Writer& w, const Muestra& m) {
  codec::encode(w, m.n);
  codec::encode(w, m.s);
}
// Fields must be read in the order encode wrote them, because the bytes carry no field tags that
// could reveal a swap.
codec::Status decode(codec::Reader& r, Muestra& m) {
  CODEC_TRY(codec::decode(r, m.n));
  CODEC_TRY(codec::decode(r, m.s));
  return {};
}

TEST(CodecVarint, GoldenEncodings) {
  struct Case {
    std::uint64_t v;
    Bytes bytes;
  };
  // Each byte holds seven bits, lowest group first, with the top bit set when more follow. 300 is
  // 2 * 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02. Bit 63 falls alone in the tenth
  // byte.
  const Case cases[] = {
      {0, B({0x00})},
      {127, B({0x7F})},
      {128, B({0x80, 0x01})},
      {300, B({0xAC, 0x02})},
      {1ull << 63, B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      {~0ull, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::codificar(c.v), c.bytes) << c.v;
    auto back = codec::decodificar<std::uint64_t>(c.bytes);
    ASSERT_TRUE(back) << c.v;
    EXPECT_EQ(*back, c.v);
  }
}

TEST(CodecVarint, WidthLimits) {
  struct Case {
    const char* what;
    Bytes bytes;
    int width;  // 16, 32 or 64
    std::optional<std::uint64_t> value;
    // Rows that give no error expect BadVarint; the two truncated inputs override it, as running
    // out of bytes is a different failure from a bad number.
    Error error = Error::BadVarint;
  };
  // The last permitted byte has only the bits left over from full groups of seven: two for u16 (at
  // most 0x03), four for u32 (0x0F) and one for u64 (0x01). One step higher would set a bit
  // outside the type.
  const Case cases[] = {
      {"u16 max", B({0xFF, 0xFF, 0x03}), 16, 65535},
      {"u16 last byte over", B({0xFF, 0xFF, 0x04}), 16, std::nullopt},
      {"u16 four bytes", B({0x80, 0x80, 0x80, 0x00}), 16, std::nullopt},
      {"u32 max", B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), 32, 4294967295u},
      {"u32 fifth byte 0x10", B({0xFF, 0xFF, 0xFF, 0xFF, 0x10}), 32, std::nullopt},
      {"u64 tenth byte 0x02", B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), 64,
       std::nullopt},
      {"u64 tenth byte continues", B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}),
       64, std::nullopt},
      {"non-minimal accepted", B({0x80, 0x00}), 64, 0},
      {"empty", B({}), 64, std::nullopt, Error::UnexpectedEnd},
      {"ends inside", B({0x80}), 32, std::nullopt, Error::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    codec::Reader r(c.bytes);
    // The readers return different expected types, and the conditional below needs a single one,
    // so narrow results are widened and errors passed on.
    auto widen = [](auto e) -> std::expected<std::uint64_t, Error> {
      if (!e) return std::unexpected(e.error());
      return std::uint64_t{*e};
    };
    std::expected<std::uint64_t, Error> got = c.width == 16   ? widen(r.u16())
                                              : c.width == 32 ? widen(r.u32())
                                                              : r.u64();
    if (c.value) {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(*got, *c.value) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

TEST(CodecRecord, WorkedExampleAndTrailingBytes) {
  Muestra m{1, "abc"};
  EXPECT_EQ(codec::codificar(m), B({0x01, 0x03, 0x61, 0x62, 0x63}));
  // The last two bytes belong to no field: decodificar ignores what follows a complete value.
  auto back = codec::decodificar<Muestra>(B({0x01, 0x03, 0x61, 0x62, 0x63, 0xEE, 0xFF}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(CodecRecord, ErrorsByKind) {
  struct Case {
    const char* what;
    Bytes bytes;
    Error error;
  };
  // In the huge row the length is 4294967295 with nothing after it. 0xC3 needs a continuation byte
  // and 0x28 is not one, ED A0 80 spells the surrogate U+D800, and C0 AF is a two-byte form of
  // "/".
  const Case cases[] = {
      {"empty", B({}), Error::UnexpectedEnd},
      {"text longer than input", B({0x01, 0x05, 0x61}), Error::UnexpectedEnd},
      {"huge text length", B({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), Error::UnexpectedEnd},
      {"invalid utf8", B({0x01, 0x02, 0xC3, 0x28}), Error::BadUtf8},
      {"surrogate", B({0x01, 0x03, 0xED, 0xA0, 0x80}), Error::BadUtf8},
      {"overlong", B({0x01, 0x02, 0xC0, 0xAF}), Error::BadUtf8},
  };
  for (const auto& c : cases) {
    auto got = codec::decodificar<Muestra>(c.bytes);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what << ": " << codec::nombre(got.error());
  }
}

TEST(CodecComposite, OptionsBoolsListsMaps) {
  // An option starts with one byte, 0 for absent or 1 for present, and the value follows only in
  // the second case.
  EXPECT_EQ(codec::codificar(std::optional<std::uint32_t>{}), B({0x00}));
  EXPECT_EQ(codec::codificar(std::optional<std::uint32_t>{300}), B({0x01, 0xAC, 0x02}));
  EXPECT_EQ(codec::decodificar<std::optional<std::uint32_t>>(B({0x02})).error(), Error::BadOption);
  EXPECT_EQ(codec::decodificar<bool>(B({0x02})).error(), Error::BadBool);
  EXPECT_EQ(codec::codificar(std::vector<std::uint32_t>{}), B({0x00}));
  EXPECT_TRUE(codec::decodificar<std::vector<std::string>>(B({0x00}))->empty());

  // A repeated key keeps the later value.
  auto m = codec::decodificar<std::map<std::string, std::uint32_t>>(
      B({0x02, 0x01, 'a', 0x01, 0x01, 'a', 0x02}));
  // The input holds two entries, "a" = 1 and then "a" = 2.
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at("a"), 2u);

  // A list whose count claims far more than the input holds fails without reserving.
  auto big = codec::decodificar<std::vector<Muestra>>(B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), Error::UnexpectedEnd);
}

TEST(CodecComposite, FixedArraysAndFloats) {
  std::array<std::uint8_t, 4> a{1, 2, 3, 4};
  // The size is part of the type, so no count is written, unlike the vector above.
  EXPECT_EQ(codec::codificar(a), B({1, 2, 3, 4}));
  EXPECT_EQ((codec::decodificar<std::array<std::uint8_t, 4>>(B({1, 2, 3})).error()),
            Error::UnexpectedEnd);
  // 1.0f has the bit pattern 0x3F800000, stored with the lowest byte first.
  EXPECT_EQ(codec::codificar(1.0f), B({0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(*codec::decodificar<float>(B({0x00, 0x00, 0x80, 0x3F})), 1.0f);
}

TEST(CodecReader, ReserveHintIsBoundedByInputAndOneMebibyte) {
  Bytes in(100, 0);
  codec::Reader r(in);
  EXPECT_EQ(r.reserve_hint(1000, 8), 0u);         // more than the input could hold
  EXPECT_EQ(r.reserve_hint(100, 8), 100u);
  Bytes large(2 << 20, 0);
  codec::Reader r2(large);
  // The two million elements fit the input by count, but at 64 bytes each they would need 128 MiB,
  // so the hint stops at 1 MiB / 64 = 16384.
  EXPECT_EQ(r2.reserve_hint(2 << 20, 64), (1u << 20) / 64);
}

TEST(CodecProperty, RandomNestedValuesRoundTrip) {
  // The fixed seed makes a failing iteration repeatable.
  std::mt19937_64 rng(42);
  using V = std::vector<std::pair<std::optional<std::uint64_t>, std::map<std::string, Bytes>>>;
  for (int iter = 0; iter < 200; ++iter) {
    V v;
    int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      std::optional<std::uint64_t> o;
      // Shifting by 0 to 63 spreads the values over many bit lengths, so short and long varints
      // both occur.
      if (rng() % 2) o = rng() >> (rng() % 64);
      std::map<std::string, Bytes> m;
      int k = static_cast<int>(rng() % 4);
      // The length may be zero, and such keys coincide, so the map can end up with fewer than k
      // entries.
      for (int j = 0; j < k; ++j) m[std::string(rng() % 4, static_cast<char>('a' + j))] = Bytes(rng() % 9, 7);
      v.emplace_back(o, m);
    }
    auto bytes = codec::codificar(v);
    auto back = codec::decodificar<V>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // Every strict prefix of a valid encoding is an error, never a crash.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      auto part = codec::decodificar<V>(codec::ByteView(bytes.data(), cut));
      EXPECT_FALSE(part) << "prefix " << cut;
    }
  }
}

TEST(CodecText, Utf8Validator) {
  EXPECT_TRUE(codec::utf8_valido("ñandú — «…»"));
  EXPECT_TRUE(codec::utf8_valido("\xF4\x8F\xBF\xBF"));   // U+10FFFF
  EXPECT_FALSE(codec::utf8_valido("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(codec::utf8_valido("\xE0\x80\xAF"));      // overlong
  EXPECT_FALSE(codec::utf8_valido("\xC3"));              // truncated
  EXPECT_FALSE(codec::utf8_valido("\xFF"));
}

}  // namespace
