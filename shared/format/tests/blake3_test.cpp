/*
 * Checks the BLAKE3 hasher against fixed digests, then checks that feeding data in pieces, or
 * through a copied hasher, gives the same digest as hashing it at once.
 */
#include "format/blake3.hpp"

#include <gtest/gtest.h>

namespace {

namespace b3 = format::blake3;

TEST(Blake3, KnownDigests) {
  EXPECT_EQ(b3::hex(b3::hash(std::string_view(""))),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(b3::hex(b3::hash(std::string_view("E"))),
            "ea6f1d357d34988f735500e28867a6b7851b15871edb2bd59c01f139320cab81");
  const std::uint8_t empty_tree[] = {0x02, 0x01, 0x00, 0x00};
  EXPECT_EQ(b3::hex(b3::hash(empty_tree)),
            "7761c8128128ceb6e9a61eef6135bff7bcac2ab2ea5a7e01ad63b023aa1a8f68");
}

TEST(Blake3, StreamingEqualsOneShotAcrossChunkBoundaries) {
  std::string data(5000, '\0');
  // 251 is prime and does not divide the 1024-byte chunk size, so neighbouring chunks differ and
  // swapping them would change the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  b3::Hasher h;
  // Steps of 333 do not line up with chunk boundaries; the last piece is only 5 bytes, since 15 *
  // 333 = 4995.
  for (std::size_t i = 0; i < data.size(); i += 333) h.update(std::string_view(data).substr(i, 333));
  EXPECT_EQ(h.finalize(), b3::hash(std::string_view(data)));
  // A copied hasher forks: the original is unchanged by updates to the copy.
  b3::Hasher base;
  base.update(std::string_view("prefix"));
  b3::Hasher fork = base;
  fork.update(std::string_view("-more"));
  EXPECT_EQ(base.finalize(), b3::hash(std::string_view("prefix")));
  EXPECT_EQ(fork.finalize(), b3::hash(std::string_view("prefix-more")));
}

}  // namespace
