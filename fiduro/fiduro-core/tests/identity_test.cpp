/*
 * Checks that an identity id is the BLAKE3 hash of the public key, that its text shows only the
 * first six bytes in hex and an ellipsis, and that it is encoded as its bare 32 bytes.
 */
#include "fiduro_core/identity.hpp"

#include <gtest/gtest.h>

#include "format/blake3.hpp"

namespace {

using fiduro_core::identity::IdentityId;

TEST(IdentityId, EsBlake3DeLaClave) {
  std::array<std::uint8_t, 32> clave{};
  clave.fill(0x42);
  IdentityId id = IdentityId::from_public_key(clave);
  EXPECT_EQ(id.bytes, format::blake3::hash(clave));
  EXPECT_NE(id, IdentityId::from_public_key({}));
}

TEST(IdentityId, TextoDoceDigitosYElipsis) {
  IdentityId id{};
  std::array<std::uint8_t, 6> pre{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  std::copy(pre.begin(), pre.end(), id.bytes.begin());
  // A seventh byte that is not zero would show up if the text ran past twelve digits.
  id.bytes[6] = 0xFF;
  EXPECT_EQ(id.to_string(), "0a1b2c3d4e5f\u2026");
}

TEST(IdentityId, Codec) {
  IdentityId id{};
  id.bytes[31] = 9;
  auto b = codec::codificar(id);
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(*codec::decodificar<IdentityId>(b), id);
  EXPECT_FALSE(codec::decodificar<IdentityId>(codec::Bytes(5)));
}

}  // namespace
