#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kardo/crc.hpp"
#include "kardo/metrics.hpp"
#include "test_util.hpp"

namespace kardo {
namespace {

TEST(Crc, StandardValues) {
  EXPECT_EQ(crc32({}), 0u);
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(as_bytes("segment_size: 524288\nuse_compression: false\nversion: 0.34\n")),
            0xC1511976u);
}

// Bit by bit, the definition: reflected 0xEDB88320, initial and final NOT.
std::uint32_t crc32_by_bits(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Long strings take a folding path and short ones a table; every length around and far
// beyond the switch, at every alignment, agrees with the definition.
TEST(Crc, AgreesWithTheDefinitionAtEveryLengthAndAlignment) {
  std::mt19937 rng(0xC4C);
  std::vector<std::uint8_t> data(70'000 + 16);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {511, 512, 513, 4095, 4096, 4097, 65'536 + 13, 70'000}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    for (std::size_t off = 0; off < 16; off += (n > 300 ? 5 : 1)) {
      const Bytes bytes(data.data() + off, n);
      ASSERT_EQ(crc32(bytes), crc32_by_bits(bytes.data(), n)) << "length " << n << " offset " << off;
    }
  }
  // All ones and all zeros, where a lane folded with a wrong residue still tends to cancel.
  for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    const std::vector<std::uint8_t> same(1000, fill);
    EXPECT_EQ(crc32(same), crc32_by_bits(same.data(), same.size()));
  }
}

// A message checksum goes on from the payload's CRC into the header: long and short
// parts on either side of the switch.
TEST(Crc, MessageChecksumAcrossPartLengths) {
  std::mt19937 rng(0x5EED);
  std::vector<std::uint8_t> data(1000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t payload : {0, 1, 63, 64, 65, 200, 500}) {
    for (std::size_t header : {4, 5, 67, 68, 69, 300}) {
      const Bytes p(data.data(), payload);
      const Bytes h(data.data() + payload, header);
      const std::uint32_t mid = crc32_by_bits(p.data(), payload);
      const std::uint32_t want = ~crc32_by_bits(h.data() + 4, header - 4, mid);
      EXPECT_EQ(calculate_message_crc32(h, p), want) << payload << " + " << header;
    }
  }
}

// Small messages are checksummed joined in one fold: every payload length around the
// lane sizes and the size bound, with the header lengths messages have, agrees with the
// definition.
TEST(Crc, MessageChecksumOfEverySmallMessageLength) {
  std::mt19937 rng(0x70117);
  std::vector<std::uint8_t> data(1200 + 40);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> payloads;
  for (std::size_t n = 0; n <= 200; ++n) payloads.push_back(n);
  for (std::size_t n = 990; n <= 1030; ++n) payloads.push_back(n);
  for (std::size_t payload : payloads) {
    for (std::size_t header = 4; header <= 24; ++header) {
      const Bytes p(data.data() + 1, payload);
      const Bytes h(data.data() + 1 + payload, header);
      const std::uint32_t mid = crc32_by_bits(p.data(), payload);
      const std::uint32_t want = ~crc32_by_bits(h.data() + 4, header - 4, mid);
      ASSERT_EQ(calculate_message_crc32(h, p), want) << payload << " + " << header;
    }
  }
}

// Two parts checksummed one after the other agree with the joined string, at every split
// around the switch between the table and the folding path.
TEST(Crc, TwoPartsAgreeWithTheJoinedString) {
  std::mt19937 rng(0xB10B);
  std::vector<std::uint8_t> data(600);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t total : {0, 1, 2, 63, 64, 65, 130, 600}) {
    for (std::size_t cut : {0, 1, 15, 16, 17, 63, 64, 65, 599, 600}) {
      if (cut > total) continue;
      const Bytes first(data.data(), cut);
      const Bytes then(data.data() + cut, total - cut);
      EXPECT_EQ(crc32(first, then), crc32_by_bits(data.data(), total)) << cut << " + " << total - cut;
    }
  }
}

TEST(Crc, MessageChecksum) {
  const std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(calculate_message_crc32(four, {}), 0xFFFFFFFFu);
  // Payload first, then the header tail, NOT applied at the end.
  auto header = test::hex("AA BB CC DD 10 20 30");
  auto payload = test::bytes_of("payload");
  test::ByteVec joined = payload;
  joined.insert(joined.end(), header.begin() + 4, header.end());
  const std::uint32_t base = calculate_message_crc32(header, payload);
  EXPECT_EQ(base, ~crc32(joined));
  auto h2 = header;
  h2[0] ^= 1;  // the CRC field itself is not covered
  EXPECT_EQ(calculate_message_crc32(h2, payload), base);
  h2 = header;
  h2[5] ^= 1;
  EXPECT_NE(calculate_message_crc32(h2, payload), base);
  auto p2 = payload;
  p2[0] ^= 1;
  EXPECT_NE(calculate_message_crc32(header, p2), base);
  const std::uint8_t three[3] = {};
  EXPECT_DEATH((void)calculate_message_crc32(three, {}), "header");
}

TEST(Metrics, CreatedOnFirstUseAndNeverRecorded) {
  auto& m = metrics::M.get();
  EXPECT_TRUE(metrics::M.is_created());
  EXPECT_EQ(&m, &metrics::M.get());
  EXPECT_EQ(m.counters[0].value.load(), 0u);
  EXPECT_EQ(sizeof(metrics::PaddedCounter), 128u);
  EXPECT_EQ(m.histograms[40].bucket(65535), 0u);
  EXPECT_EQ(m.histograms[3].debug(),
            "Histogramgram[(0 -> NaN) (50 -> NaN) (75 -> NaN) (90 -> NaN) (95 -> NaN) "
            "(97.5 -> NaN) (99 -> NaN) (99.9 -> NaN) (99.99 -> NaN) (100 -> NaN) ]");
}

}  // namespace
}  // namespace kardo
