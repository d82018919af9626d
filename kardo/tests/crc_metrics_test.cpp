#include <gtest/gtest.h>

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
