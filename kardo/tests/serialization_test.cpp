/*
 * Pins down the byte format of the serialization layer and checks that its readers undo its
 * writers. Most tests size a buffer with the matching size function, write through an Out region
 * that shrinks as it is filled, compare the bytes with fixed hex, then read them back through an
 * In region that shrinks the same way. An empty region after a write therefore proves that size
 * function and writer agree. Truncated input must come back as a corruption error, whereas writing
 * past a region ends the process and is checked with death tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "kardo/serialization.hpp"
#include "test_util.hpp"

namespace kardo::serialization {
namespace {

using test::ByteVec;
using test::hex;
using test::to_hex;

// The buffer is sized before the write, so the emptiness check fails if varint_size promises more
// bytes than write_varint uses.
ByteVec encode_varint(std::uint64_t v) {
  ByteVec out(varint_size(v));
  Out o(out);
  write_varint(o, v);
  EXPECT_TRUE(o.empty());
  return out;
}

TEST(Varint, GoldenTable) {
  struct Case {
    std::uint64_t value;
    const char* hex;
  };
  // Values up to 240 are their own byte. Up to 2287 the excess over 240 is split in two: 500
  // leaves 260, which is 1 * 256 + 4, giving F1 + 1 = F2 and then 04. Up to 67823, F9 precedes the
  // excess over 2288 in two bytes. From there FA to FF announce three to eight little-endian bytes
  // of the value itself: 67824 is 0x0108F0, hence FA F0 08 01.
  const Case cases[] = {
      {0, "00"},
      {240, "F0"},
      {241, "F1 01"},
      {500, "F2 04"},
      {2287, "F8 FF"},
      {2288, "F9 00 00"},
      {67823, "F9 FF FF"},
      {67824, "FA F0 08 01"},
      {(1ull << 24) - 1, "FA FF FF FF"},
      {1ull << 24, "FB 00 00 00 01"},
      {(1ull << 32) - 1, "FB FF FF FF FF"},
      {1ull << 32, "FC 00 00 00 00 01"},
      {1ull << 40, "FD 00 00 00 00 00 01"},
      {1ull << 48, "FE 00 00 00 00 00 00 01"},
      {1ull << 56, "FF 00 00 00 00 00 00 00 01"},
      {UINT64_MAX, "FF FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    ByteVec bytes = encode_varint(c.value);
    EXPECT_EQ(to_hex(bytes), c.hex) << c.value;
    // Encoded in place, as a message header is: its bytes and not one more.
    std::uint8_t raw[12];
    // The longest form takes nine bytes, so at least three filler bytes remain to reveal a write
    // past the end.
    std::fill(std::begin(raw), std::end(raw), std::uint8_t{0xAB});
    // The qualification is needed: inside this unnamed namespace the one-argument helper above
    // hides the library function of the same name.
    const std::size_t n = serialization::encode_varint(raw, c.value);
    ASSERT_EQ(n, bytes.size()) << c.value;
    EXPECT_EQ(to_hex(ByteVec(raw, raw + n)), c.hex) << c.value;
    EXPECT_TRUE(std::all_of(raw + n, std::end(raw), [](std::uint8_t b) { return b == 0xAB; })) << c.value;
    bytes.push_back(0xAB);  // a trailing byte must be left alone
    In in(bytes);
    auto v = read_varint(in);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(in.size(), 1u);
  }
}

TEST(Varint, SizeMatchesEncodingAtEveryThreshold) {
  // A fixed seed makes each run test the same values.
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> values;
  for (std::uint64_t edge : {240ull, 2287ull, 67823ull, (1ull << 24) - 1, (1ull << 32) - 1,
                             (1ull << 40) - 1, (1ull << 48) - 1, (1ull << 56) - 1}) {
    values.push_back(edge);
    values.push_back(edge + 1);
  }
  // The random shift of 0 to 63 bits spreads the values over the encoded lengths; unshifted 64-bit
  // numbers would nearly all take the longest form.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  for (std::uint64_t v : values) {
    ByteVec b = encode_varint(v);
    In in(b);
    auto back = read_varint(in);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
    EXPECT_TRUE(in.empty());
  }
}

TEST(Varint, LongFormsAcceptedAndShortInputRefused) {
  // Three-byte form of 5, which would fit in one byte: the reader does not insist on the shortest
  // encoding.
  ByteVec b = hex("FA 05 00 00");
  In in(b);
  EXPECT_EQ(read_varint(in).value(), 5u);
  EXPECT_TRUE(in.empty());
  // Apart from the empty string, each input is exactly one byte short of what its first byte calls
  // for.
  for (const char* bad : {"", "F1", "F9 00", "FA 00 00", "FF 00 00 00 00 00 00 00"}) {
    ByteVec x = hex(bad);
    In i(x);
    auto r = read_varint(i);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), Error::corruption());
  }
}

TEST(Optionals, ThreeForms) {
  // Zero stands for an absent value, so a present one is stored as a varint of itself plus one:
  // 239 becomes 240 (F0) and 240 becomes 241 (F1 01). UINT64_MAX has no code left, which is why
  // the round trip below stops at UINT64_MAX - 1.
  auto enc_u = [](std::optional<std::uint64_t> v) {
    ByteVec out(opt_u64_size(v));
    Out o(out);
    write_opt_u64(o, v);
    return to_hex(out);
  };
  EXPECT_EQ(enc_u(std::nullopt), "00");
  EXPECT_EQ(enc_u(0), "01");
  EXPECT_EQ(enc_u(239), "F0");
  EXPECT_EQ(enc_u(240), "F1 01");

  // Here zero is not a legal value, so it can mean absent and the others are stored unshifted.
  auto enc_nz = [](std::optional<std::uint64_t> v) {
    ByteVec out(opt_nonzero_u64_size(v));
    Out o(out);
    write_opt_nonzero_u64(o, v);
    return to_hex(out);
  };
  EXPECT_EQ(enc_nz(std::nullopt), "00");
  EXPECT_EQ(enc_nz(5), "05");
  EXPECT_EQ(enc_nz(241), "F1 01");

  // Fixed eight bytes, again with zero for absent. Zero is stored as 1 while -1 keeps its own
  // bits, so only the non-negative side moves up and INT64_MAX is the value without a code.
  auto enc_i = [](std::optional<std::int64_t> v) {
    ByteVec out(8);
    Out o(out);
    write_opt_i64(o, v);
    return to_hex(out);
  };
  EXPECT_EQ(enc_i(std::nullopt), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(enc_i(0), "01 00 00 00 00 00 00 00");
  EXPECT_EQ(enc_i(-1), "FF FF FF FF FF FF FF FF");

  for (std::optional<std::uint64_t> v : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0},
                                         std::optional<std::uint64_t>{UINT64_MAX - 1}}) {
    ByteVec out(opt_u64_size(v));
    Out o(out);
    write_opt_u64(o, v);
    In in(out);
    EXPECT_EQ(read_opt_u64(in).value(), v);
  }
  for (std::optional<std::int64_t> v :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-1},
        std::optional<std::int64_t>{INT64_MIN}, std::optional<std::int64_t>{INT64_MAX - 1}}) {
    ByteVec out(8);
    Out o(out);
    write_opt_i64(o, v);
    In in(out);
    EXPECT_EQ(read_opt_i64(in).value(), v);
  }
  ByteVec seven(7);
  In in7(seven);
  EXPECT_FALSE(read_opt_i64(in7).has_value());
}

TEST(Primitives, FixedWidthAndBool) {
  ByteVec out(1 + 1 + 4 + 8);
  Out o(out);
  write_u8(o, 0xAB);
  write_bool(o, true);
  write_u32(o, 0x01020304);
  write_i64(o, -2);
  // Multi-byte integers are little-endian: 0x01020304 is written as 04 03 02 01.
  EXPECT_EQ(to_hex(out), "AB 01 04 03 02 01 FE FF FF FF FF FF FF FF");
  In in(out);
  EXPECT_EQ(read_u8(in).value(), 0xAB);
  EXPECT_EQ(read_bool(in).value(), true);
  EXPECT_EQ(read_u32(in).value(), 0x01020304u);
  EXPECT_EQ(read_i64(in).value(), -2);
  // A bool byte other than 0 or 1 is accepted and reads as true.
  ByteVec two = hex("02");
  In t(two);
  EXPECT_TRUE(read_bool(t).value());
  In empty;
  EXPECT_FALSE(read_bool(empty).has_value());
  ByteVec three = hex("01 02 03");
  In t3(three);
  EXPECT_FALSE(read_u32(t3).has_value());
}

TEST(IVecRecord, GoldenAndForms) {
  ByteVec out(ivec_size(as_bytes("abc")));
  Out o(out);
  write_ivec(o, as_bytes("abc"));
  EXPECT_EQ(to_hex(out), "03 61 62 63");

  std::string big(300, 'z');
  ByteVec b(ivec_size(as_bytes(big)));
  Out ob(b);
  write_ivec(ob, as_bytes(big));
  // 300 - 240 is 60, or 0x3C, so the length takes two bytes, F1 3C.
  EXPECT_EQ(b[0], 0xF1);
  EXPECT_EQ(b[1], 0x3C);
  In in(b);
  auto v = read_ivec(in);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->form(), IVec::Form::Remote);
  EXPECT_EQ(*v, IVec(big));

  // The first byte becomes the length, 22, and the other 22 bytes are the data, short enough for
  // the inline form.
  ByteVec small(23, 0x41);
  small[0] = 22;
  In is(small);
  EXPECT_EQ(read_ivec(is).value().form(), IVec::Form::Inline);
}

// At every length around the one-byte limit and the varint's thresholds, a string is its
// length as a varint then its bytes, in a region of exactly that size, which it uses up;
// a region a byte short stops the program.
// Out of line: inlined into the test, the compiler follows an empty vector's null data
// into the write and warns of a dereference no length here can reach.
[[gnu::noinline]] void write_ivec_into(Out& o, Bytes bytes) { write_ivec(o, bytes); }

TEST(IVecRecord, EveryLengthIsItsVarintThenItsBytes) {
  for (const std::size_t n : {0, 1, 22, 23, 239, 240, 241, 242, 2287, 2288}) {
    SCOPED_TRACE(n);
    ByteVec bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ByteVec want(varint_size(n));
    Out w(want);
    write_varint(w, n);
    want.insert(want.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(ivec_size(bytes), want.size());
    // Two filler bytes lie beyond the region handed to the writer, so an overrun lands in memory
    // the test owns and can inspect.
    ByteVec out(want.size() + 2, 0xEE);
    Out o = Out(out).first(want.size());
    write_ivec_into(o, bytes);
    EXPECT_TRUE(o.empty());
    EXPECT_EQ(ByteVec(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    EXPECT_EQ(out[want.size()], 0xEE);  // nothing written past the region
    In in(out.data(), want.size());
    EXPECT_EQ(read_ivec(in).value(), IVec(Bytes(bytes)));
    Out short_by_one = Out(out).first(want.size() - 1);
    EXPECT_DEATH(write_ivec_into(short_by_one, bytes), "assertion failed");
  }
}

TEST(IVecRecord, LengthBeyondInputIsCorruptionWithoutAllocation) {
  // The first claims five bytes and has two, the second claims UINT64_MAX bytes, and the last ends
  // inside the length itself. The claimed length has to be checked against the remaining input
  // before it sizes anything.
  for (const char* bad : {"05 61 62", "FF FF FF FF FF FF FF FF FF", "F1"}) {
    ByteVec x = hex(bad);
    In in(x);
    auto r = read_ivec(in);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), Error::corruption());
  }
}

TEST(Sequences, CountedAndToEnd) {
  // Two good items, then a length of 5 with no data: one bad item fails the whole read, and the
  // items before it are not returned.
  ByteVec two_then_bad = hex("01 61 01 62 05");
  In in(two_then_bad);
  auto all = read_to_end<IVec>(in, read_ivec);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), Error::corruption());

  ByteVec two = hex("01 61 01 62");
  In e;
  EXPECT_TRUE(read_to_end<IVec>(e, read_ivec).value().empty());
  In c3(two);
  // The count is an upper limit: asking for three of two items succeeds with two.
  auto three = read_counted<IVec>(c3, 3, read_ivec);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->size(), 2u);
  In c1(two);
  auto one = read_counted<IVec>(c1, 1, read_ivec);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(c1.size(), 2u);  // the second item stays in the region
  // A count this large could never be reserved up front, so the result must be bounded by the
  // input.
  In huge(two);
  EXPECT_EQ(read_counted<IVec>(huge, UINT64_MAX, read_ivec).value().size(), 2u);
}

TEST(Scoot, StopsOnShortRegion) {
  ByteVec b(3);
  Out o(b);
  scoot(o, 2);
  EXPECT_EQ(o.size(), 1u);
  // The statement runs in a child process, so here the region still has its one byte for the next
  // check.
  EXPECT_DEATH(scoot(o, 2), "assertion failed: buf.len\\(\\) >= amount");
  EXPECT_DEATH(write_u32(o, 1), "assertion failed");
}

}  // namespace
}  // namespace kardo::serialization

namespace kardo::serialization {
namespace {

TEST(Sequences, ConsumeSequenceYieldsErrorOnce) {
  auto bytes = test::hex("01 61 01 62 05");
  ConsumeSequence<IVec> seq(bytes, read_ivec);
  EXPECT_EQ(seq.next()->value(), IVec("a"));
  EXPECT_EQ(seq.next()->value(), IVec("b"));
  // The outer optional says whether there is anything to report, the inner result whether it is an
  // item or an error. After the error the sequence counts as finished, so a loop on next() ends
  // even though a bad byte was left.
  auto bad = seq.next();
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->has_value());
  EXPECT_FALSE(seq.next().has_value());
  ConsumeSequence<IVec> empty(In{}, read_ivec);
  EXPECT_FALSE(empty.next().has_value());
}

TEST(Sequences, FragmentTriples) {
  using pagecache::disk_pointer::DiskPtr;
  const FragmentTriple triples[] = {{5, DiskPtr::new_inline(300), 7},
                                    {-1, DiskPtr::new_blob(0, 5), 241}};
  std::uint64_t size = 0;
  for (const auto& t : triples) size += fragment_triple_size(t);
  test::ByteVec out(size);
  Out o(out);
  serialize_3tuple_ref_sequence(triples, o);
  EXPECT_TRUE(o.empty());
  // Each triple is an eight-byte little-endian integer, a pointer and a varint. The pointer starts
  // with 00 for inline, followed by its size as a varint (300 is F1 3C), or with 01 for blob,
  // followed here by 00 and an eight-byte 5. That makes 12 and 20 bytes, with no count or
  // separator between them.
  EXPECT_EQ(test::to_hex(out),
            "05 00 00 00 00 00 00 00 00 F1 3C 07 "
            "FF FF FF FF FF FF FF FF 01 00 05 00 00 00 00 00 00 00 F1 01");
  In in(out);
  auto back = read_to_end<FragmentTriple>(in, read_fragment_triple);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1], triples[1]);
}

}  // namespace
}  // namespace kardo::serialization
