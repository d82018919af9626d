// Ed25519: RFC 8032 vectors, the plain verification rule's edges, point decoding, and a
// cross-check with the openssl command-line tool.
#include "fiduro_core/ed25519.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using fiduro_core::FiduroError;
using fiduro_core::identity::clave_decodifica;
using fiduro_core::identity::Keypair;
using fiduro_core::identity::PublicKey;
using fiduro_core::identity::Signature;
using fiduro_core::identity::verify_signature;

// Reads the first 2*N hex digits, two per byte, so "72" with N = 1 gives {0x72}. Digits past that
// are ignored, and a string that ends early makes substr or stoi throw, which fails the test.
template <std::size_t N>
std::array<std::uint8_t, N> hex_a(const std::string& s) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
  return out;
}
// Here the string sets the length: "af82" gives two bytes and "" gives an empty vector, which the
// first vector's empty message needs. An odd last digit would be dropped.
std::vector<std::uint8_t> hex_v(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The fields hold hex text. Seed, public key and signature have fixed sizes and go through hex_a;
// the message may have any length and goes through hex_v.
struct VectorRfc {
  const char* seed;
  const char* publica;
  const char* mensaje;
  const char* firma;
};

TEST(Ed25519, VectoresRfc8032) {
  const VectorRfc v[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  // Ed25519 signing is deterministic, so the same seed and message must reproduce the published
  // signature byte for byte, not merely one that verifies.
  for (const auto& x : v) {
    auto kp = Keypair::from_seed(hex_a<32>(x.seed));
    EXPECT_EQ(kp.public_key(), hex_a<32>(x.publica));
    auto m = hex_v(x.mensaje);
    auto firma = kp.sign(m);
    EXPECT_EQ(firma, hex_a<64>(x.firma));
    EXPECT_TRUE(verify_signature(kp.public_key(), m, firma));
    auto mala = firma;
    // Byte 0 lies in R, the first half of the signature. Whatever the flip does to R, the refusal
    // must blame the signature, since the key is still good.
    mala[0] ^= 1;
    EXPECT_EQ(verify_signature(kp.public_key(), m, mala).error(), FiduroError::FirmaInvalida);
  }
}

TEST(Ed25519, SNoCanonicaRechazada) {
  auto kp = Keypair::from_seed(hex_a<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  std::vector<std::uint8_t> m;
  auto f = kp.sign(m);
  // S + L is the same scalar, not canonical: refused.
  const auto L = hex_a<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds L to S, the second half of the signature, byte by byte from the least significant end.
  // The first step is 0x5f + 0xed = 0x14c, which stores 0x4c and carries 1. S is below L, so the
  // sum fits in 32 bytes and no carry is left at the end.
  unsigned acarreo = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned s = f[32 + i] + L[i] + acarreo;
    f[32 + i] = static_cast<std::uint8_t>(s);
    acarreo = s >> 8;
  }
  EXPECT_EQ(verify_signature(kp.public_key(), m, f).error(), FiduroError::FirmaInvalida);
}

TEST(Ed25519, ClaveYRDeOrdenPequenoAceptadas) {
  // The neutral point as key and as R, S = 0: [S]B = R + [h]A holds, and the plain rule
  // does not reject small-order keys or R.
  PublicKey neutro{};
  // Points are encoded as little-endian y with the sign of x in the top bit, so a 1 followed by
  // zeros is y = 1, x = 0, the neutral point.
  neutro[0] = 1;
  Signature f{};
  f[0] = 1;
  // With the neutral point as A, [h]A is neutral for every h, so the message has no influence and
  // an empty one and a non-empty one must both pass.
  for (const char* m : {"", "cualquier mensaje"}) {
    std::string s(m);
    std::vector<std::uint8_t> b(s.begin(), s.end());
    EXPECT_TRUE(verify_signature(neutro, b, f)) << m;
  }
}

TEST(Ed25519, DecodificacionDePuntos) {
  // p is 2^255 - 19, which in little-endian starts with 0xed and ends with 0x7f. A canonical y
  // must be below p, so p itself is the smallest value to refuse.
  PublicKey p = hex_a<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");  // y = p
  EXPECT_FALSE(clave_decodifica(p));
  p[0] = 0xee;  // y = p + 1, a non-canonical 1
  EXPECT_FALSE(clave_decodifica(p));
  PublicKey neutro{};
  neutro[0] = 1;
  EXPECT_TRUE(clave_decodifica(neutro));
  // Zero has no negative, so this encoding claims a second form of the same point. Accepting it
  // would give one key two encodings, and therefore two ids.
  neutro[31] = 0x80;  // x = 0 with the sign bit set
  EXPECT_FALSE(clave_decodifica(neutro));
  EXPECT_TRUE(clave_decodifica(hex_a<32>("5866666666666666666666666666666666666666666666666666666666666666")));  // base point
  // Every generated key decodes; some small y do not, and those give the key error.
  for (std::uint8_t i = 0; i < 20; ++i) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(i);
    EXPECT_TRUE(clave_decodifica(Keypair::from_seed(seed).public_key()));
  }
  // Counts the y values that are on no curve point, so that the loop cannot pass by skipping every
  // candidate.
  int invalidas = 0;
  for (std::uint8_t y = 2; y < 40; ++y) {
    PublicKey k{};
    k[0] = y;
    if (clave_decodifica(k)) continue;
    ++invalidas;
    // An undecodable key must be reported as a key error even though the blank signature was not
    // made by anyone either.
    EXPECT_EQ(verify_signature(k, {}, Signature{}).error(), FiduroError::ClavePublicaInvalida);
  }
  EXPECT_GT(invalidas, 5);
}

TEST(Ed25519, MovibleYDebugSoloPublica) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  auto a = Keypair::from_seed(seed);
  auto pub = a.public_key();
  // The public key was copied into pub beforehand because a must not be read once it has been
  // moved from.
  Keypair b = std::move(a);
  EXPECT_EQ(b.public_key(), pub);
  // The seed is 0x07 repeated, so a hex dump of it would contain "0707". The fixed seed keeps the
  // public key in the text the same on every run.
  EXPECT_EQ(b.debug().find("0707"), std::string::npos);
  EXPECT_NE(b.debug().find("public_key"), std::string::npos);
  // Checked at compile time: copying a Keypair would leave a second copy of the secret in memory.
  static_assert(!std::is_copy_constructible_v<Keypair>);
}

// Runs a command with both output streams discarded and returns the status from system(), where 0
// means success. The callers compare it only with 0.
int sh(const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()); }
// A file that cannot be opened reads as empty, which the size assertions on the key and the
// signature then catch.
std::vector<std::uint8_t> leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Ed25519, CruceConOpensslPkeyutl) {
  if (sh("openssl version") != 0) GTEST_SKIP() << "openssl no instalado";
  // The process id keeps test runs at the same time from sharing files.
  auto dir = std::filesystem::temp_directory_path() / ("fiduro-ed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto d = dir.string();
  {
    // The unnamed stream is destroyed at the end of this statement, so the message is on disk
    // before openssl reads it.
    std::ofstream(dir / "m.bin", std::ios::binary) << "mensaje cruzado";
  }
  ASSERT_EQ(sh("openssl genpkey -algorithm ed25519 -out " + d + "/k.pem"), 0);
  ASSERT_EQ(sh("openssl pkey -in " + d + "/k.pem -pubout -outform DER -out " + d + "/pub.der"), 0);
  // -rawin hands over the message itself instead of a digest, as Ed25519 does its own hashing.
  ASSERT_EQ(sh("openssl pkeyutl -sign -rawin -inkey " + d + "/k.pem -in " + d + "/m.bin -out " + d + "/sig.bin"), 0);
  auto der = leer(dir / "pub.der");
  auto sig = leer(dir / "sig.bin");
  auto m = leer(dir / "m.bin");
  ASSERT_EQ(der.size(), 44u);
  ASSERT_EQ(sig.size(), 64u);
  PublicKey pub{};
  // The raw key is the tail of the 44-byte DER, after 12 bytes of header.
  std::copy(der.end() - 32, der.end(), pub.begin());
  Signature f{};
  std::copy(sig.begin(), sig.end(), f.begin());
  EXPECT_TRUE(verify_signature(pub, m, f));
  // m now ends in '!' while m.bin does not. The signing step below leaves out that last byte so
  // that its signature matches the file.
  m.push_back('!');
  EXPECT_EQ(verify_signature(pub, m, f).error(), FiduroError::FirmaInvalida);
  // And the other way: our signature checks with the tool.
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x21);
  auto kp = Keypair::from_seed(seed);
  auto f2 = kp.sign(std::vector<std::uint8_t>(m.begin(), m.end() - 1));
  // DER public key: the fixed 12-byte prefix, then the key.
  std::vector<std::uint8_t> pder(der.begin(), der.end() - 32);
  pder.insert(pder.end(), kp.public_key().begin(), kp.public_key().end());
  {
    // Both streams live in this inner block so that they are flushed and closed before openssl
    // opens the files.
    std::ofstream o(dir / "pub2.der", std::ios::binary);
    o.write(reinterpret_cast<const char*>(pder.data()), static_cast<std::streamsize>(pder.size()));
    std::ofstream s(dir / "sig2.bin", std::ios::binary);
    s.write(reinterpret_cast<const char*>(f2.data()), 64);
  }
  EXPECT_EQ(sh("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey " + d + "/pub2.der -in " + d +
               "/m.bin -sigfile " + d + "/sig2.bin"),
            0);
  std::filesystem::remove_all(dir);
}

}  // namespace
