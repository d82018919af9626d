// Ed25519 identities against RFC 8032 vectors and OpenSSL's command line; the key-file
// image's round trip and its boundary cases; Argon2id against the argon2 command.
#include "corla_core/identity.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <string>

#include "prueba_util.hpp"

namespace {

using corla_core::identity::Did;
using corla_core::identity::Keypair;
using corla_core::identity::KeypairCryptoError;
using corla_core::identity::Signature;
using prueba::hex;
using prueba::hexa;
using Kind = KeypairCryptoError::Kind;

// All fields are hex text: 32-byte seed and public key, 64-byte signature, and a message that may
// be empty.
struct Vector {
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kRfc8032[] = {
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

TEST(Identity, VectoresRfc8032) {
  for (const auto& v : kRfc8032) {
    Keypair kp = Keypair::from_seed(hexa<32>(v.seed));
    EXPECT_EQ(kp.did().bytes, (hexa<32>(v.pub)));
    auto msg = hex(v.msg);
    Signature sig = kp.sign(msg);
    EXPECT_EQ(sig, (hexa<64>(v.sig)));
    EXPECT_TRUE(Did::verify(kp.did(), msg, sig));
    // The signature must cover the message length as well: in the first vector the empty message
    // becomes a single zero byte, and verification has to fail.
    msg.push_back(0);
    EXPECT_FALSE(Did::verify(kp.did(), msg, sig));
  }
}

TEST(Identity, TextoYDebug) {
  Did cero{};
  EXPECT_EQ(cero.to_string(), "did:key:" + std::string(64, '0'));
  Did d{};
  d.bytes[0] = 0x0A;
  d.bytes[31] = 0xFF;
  // Bytes 0x0A and 0xFF check that hex is lowercase and keeps its leading zero: 2 + 60 + 2 digits
  // make the full 64.
  EXPECT_EQ(d.to_string(), "did:key:0a" + std::string(60, '0') + "ff");
  Keypair kp = Keypair::from_seed(hexa<32>(kRfc8032[0].seed));
  EXPECT_EQ(kp.debug(), std::string("Keypair { did: did:key:") + kRfc8032[0].pub + " }");
  // The debug text may show the public identity but must not contain the seed.
  EXPECT_EQ(kp.debug().find(kRfc8032[0].seed), std::string::npos);
}

TEST(Identity, SemillaDeterministaYGenerateDistinto) {
  corla_core::identity::Seed s{};
  s.fill(7);
  Keypair a = Keypair::from_seed(s), b = Keypair::from_seed(s);
  EXPECT_EQ(a.did(), b.did());
  std::vector<std::uint8_t> m{1, 2, 3};
  EXPECT_EQ(a.sign(m), b.sign(m));
  Keypair g1 = Keypair::generate(), g2 = Keypair::generate();
  EXPECT_NE(g1.did(), g2.did());
  // From here only movido is used; the moved-to pair has to keep both the identity and the ability
  // to sign.
  Keypair movido = std::move(g1);
  EXPECT_TRUE(movido.did().verify(m, movido.sign(m)));
}

TEST(Identity, SNoCanonicaSeRechaza) {
  Keypair kp = Keypair::from_seed(hexa<32>(kRfc8032[1].seed));
  auto msg = hex("72");
  Signature sig = kp.sign(msg);
  // S + L, L = the group order (little-endian): same point equation, non-canonical S.
  auto L = hexa<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // A signature is R in bytes 0 to 31 and S in bytes 32 to 63, least significant byte first, so
  // the sum runs upwards with a carry. For example 0xF0 + 0xED = 0x1DD stores 0xDD and carries 1.
  unsigned acarreo = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned s = sig[32 + i] + L[i] + acarreo;
    sig[32 + i] = static_cast<std::uint8_t>(s);
    acarreo = s >> 8;
  }
  // S is below L and L is below 2^253, so S + L fits in 32 bytes. A leftover carry would mean the
  // altered signature is not S + L, and the rejection below would prove nothing.
  ASSERT_EQ(acarreo, 0u);
  EXPECT_FALSE(Did::verify(kp.did(), msg, sig));
}

TEST(Identity, ClaveQueNoEsPuntoYClaveDeOrdenPequeno) {
  // y = 2 is not the y of any curve point: never verifies, no error.
  Did no_punto{};
  no_punto.bytes[0] = 2;
  Keypair kp = Keypair::from_seed(hexa<32>(kRfc8032[0].seed));
  EXPECT_FALSE(Did::verify(no_punto, {}, kp.sign({})));
  // Plain verification: the identity point as key, R = identity and S = 0 verify for any
  // message (small-order keys are not rejected).
  Did identidad{};
  identidad.bytes[0] = 1;
  Signature sig{};
  // The first 32 bytes are R, encoding y = 1, and the zeroed rest is S. The check S·B = R + k·A
  // then reads identity = identity + k·identity, which holds whatever k the message hashes to.
  sig[0] = 1;
  std::vector<std::uint8_t> m{'h', 'o', 'l', 'a'};
  EXPECT_TRUE(Did::verify(identidad, m, sig));
}

TEST(Identity, CodecDeDid) {
  Did d{};
  d.bytes.fill(0x5A);
  auto b = codec::codificar(d);
  // The encoding is the raw 32 key bytes with no length in front, which is why 31 bytes end too
  // early.
  EXPECT_EQ(b, std::vector<std::uint8_t>(32, 0x5A));
  EXPECT_EQ(*codec::decodificar<Did>(b), d);
  EXPECT_EQ(codec::decodificar<Did>(std::vector<std::uint8_t>(31, 0)).error(), codec::Error::UnexpectedEnd);
}

// OpenSSL's command line signs RFC test 3 from its seed and agrees with Keypair::sign.
TEST(Identity, OpensslPkeyutlCoincide) {
  if (!prueba::hay_comando("openssl")) GTEST_SKIP() << "openssl no instalado";
  const auto& v = kRfc8032[2];
  std::string dir = ::testing::TempDir();
  std::string der = dir + "ed25519.der", msg = dir + "ed25519.msg", sig = dir + "ed25519.sig";
  {
    // The private key file is this fixed 16-byte DER prefix followed by the 32-byte seed, 48 bytes
    // in all. The enclosing block matters: both streams are flushed and closed at its end, before
    // the openssl process reads the files.
    auto prefijo = hex("302e020100300506032b657004220420");
    auto semilla = hex(v.seed);
    std::ofstream f(der, std::ios::binary);
    f.write(reinterpret_cast<const char*>(prefijo.data()), static_cast<std::streamsize>(prefijo.size()));
    f.write(reinterpret_cast<const char*>(semilla.data()), 32);
    std::ofstream m(msg, std::ios::binary);
    m.write("\xaf\x82", 2);
  }
  std::string cmd = "openssl pkeyutl -sign -rawin -keyform DER -inkey " + der + " -in " + msg + " -out " + sig +
                    " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The buffer is larger than a signature on purpose of the check below: fread's count cuts it to
  // what was really read, so a file that is too long fails the size test instead of being silently
  // truncated to 64 bytes.
  std::string firma(128, '\0');
  FILE* f = std::fopen(sig.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  firma.resize(std::fread(firma.data(), 1, firma.size(), f));
  std::fclose(f);
  ASSERT_EQ(firma.size(), 64u);
  Keypair kp = Keypair::from_seed(hexa<32>(v.seed));
  auto nuestra = kp.sign(hex(v.msg));
  // Ed25519 signing is deterministic, so two implementations given the same seed and message must
  // agree byte for byte.
  EXPECT_EQ(prueba::a_hex(reinterpret_cast<const std::uint8_t*>(firma.data()), 64),
            prueba::a_hex(nuestra.data(), 64));
  std::remove(der.c_str());
  std::remove(msg.c_str());
  std::remove(sig.c_str());
}

// ---- Argon2id ----

TEST(DeriveAesKey, CoincideConElComandoArgon2) {
  corla_core::identity::Salt salt{};
  std::string s = "0123456789abcdef";
  // The salt is the 16 ASCII characters themselves, not decoded hex, matching how the command
  // takes its salt argument.
  std::copy(s.begin(), s.end(), salt.begin());
  std::vector<std::uint8_t> pass{'p', 'a', 's', 's'};
  auto k = corla_core::identity::derive_aes_key(pass, salt);
  ASSERT_TRUE(k);
  // Golden value, produced by: echo -n pass | argon2 0123456789abcdef -id -t 2 -k 19456 -p 1 -l 32 -r
  EXPECT_EQ(prueba::a_hex(k->bytes().data(), 32), "34bd7666dd767a5e130d2f2bd0228b971394109764fc3a802e1a3dde1a896f72");
  // The golden comparison has already run at this point, so a machine without the command still
  // checks the derivation and skips only the live comparison.
  if (!prueba::hay_comando("argon2")) GTEST_SKIP() << "argon2 no instalado";
  std::string out = prueba::salida_de("printf pass | argon2 0123456789abcdef -id -t 2 -k 19456 -p 1 -l 32 -r");
  EXPECT_EQ(out.substr(0, 64), prueba::a_hex(k->bytes().data(), 32));
}

// ---- key-file image ----

std::vector<std::uint8_t> P(const char* s) { return {s, s + std::char_traits<char>::length(s)}; }

// One key pair and one encrypted image are shared by all tests of the suite, so the encryption
// behind them runs once. Tests must treat both as read-only: those that alter an image work on a
// copy, or later tests would see the damage.
class Imagen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kp_ = new Keypair(Keypair::from_seed(hexa<32>(kRfc8032[0].seed)));
    auto img = kp_->encrypt(P("correcta"));
    ASSERT_TRUE(img);
    img_ = new std::vector<std::uint8_t>(std::move(*img));
  }
  static void TearDownTestSuite() {
    delete kp_;
    delete img_;
  }
  static Keypair* kp_;
  static std::vector<std::uint8_t>* img_;
};
Keypair* Imagen::kp_ = nullptr;
std::vector<std::uint8_t>* Imagen::img_ = nullptr;

TEST_F(Imagen, DisposicionYIdaYVuelta) {
  const auto& img = *img_;
  // 85 = 8 magic + 1 version + 16 salt + 12 nonce + 32 ciphertext + 16 tag. That puts the salt at
  // 9 to 24, the nonce at 25 to 36, the ciphertext at 37 to 68 and the tag at 69 to 84; the
  // offsets in the other tests rely on this layout.
  ASSERT_EQ(img.size(), 85u);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 8), "CORLAKEY");
  EXPECT_EQ(img[8], 1);
  auto kp = Keypair::decrypt(img, P("correcta"));
  ASSERT_TRUE(kp);
  EXPECT_EQ(kp->did(), kp_->did());
  auto otra = kp_->encrypt(P("correcta"));
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->size(), img.size());
  EXPECT_NE(std::vector<std::uint8_t>(otra->begin() + 9, otra->begin() + 25),
            std::vector<std::uint8_t>(img.begin() + 9, img.begin() + 25));  // fresh salt
}

TEST_F(Imagen, PassphraseIncorrectaYBytesAlterados) {
  // A wrong passphrase and altered bytes give the same error, since both show up only as a failed
  // authentication.
  auto mal = Keypair::decrypt(*img_, P("otra"));
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().texto(), "passphrase incorrecta o cifrado manipulado");
  // Salt, nonce, ciphertext and tag positions: every flip fails authentication.
  for (std::size_t pos : {9u, 24u, 25u, 36u, 37u, 60u, 68u, 69u, 84u}) {
    // Each turn starts from a fresh copy, so exactly one bit is wrong. The positions are the first
    // and last byte of each region (9/24, 25/36, 37/68, 69/84) plus 60 inside the ciphertext.
    auto img = *img_;
    img[pos] ^= 0x01;
    auto r = Keypair::decrypt(img, P("correcta"));
    ASSERT_FALSE(r) << pos;
    EXPECT_EQ(r.error().kind, Kind::Decryption) << pos;
  }
}

TEST_F(Imagen, FormatoInvalido) {
  const std::string texto = "format inválido: faltan magic / versión / longitud";
  for (std::size_t n : {0u, 8u, 9u, 36u}) {
    // The cuts leave nothing, the magic alone, magic plus version, and 36 bytes, one short of the
    // 37-byte header; all must be format errors rather than decryption errors.
    std::vector<std::uint8_t> img(img_->begin(), img_->begin() + static_cast<std::ptrdiff_t>(n));
    auto r = Keypair::decrypt(img, P("correcta"));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().texto(), texto) << n;
  }
  auto magia = *img_;
  magia[0] = 'X';
  EXPECT_EQ(Keypair::decrypt(magia, P("correcta")).error().kind, Kind::BadFormat);
  auto version = *img_;
  // The passphrase is right and the rest intact, so the kind shows that an unknown version is
  // refused as a format problem and not as a failed decryption.
  version[8] = 2;
  EXPECT_EQ(Keypair::decrypt(version, P("correcta")).error().kind, Kind::BadFormat);
}

TEST_F(Imagen, De37a52BytesFallaLaAutenticacion) {
  for (std::size_t n = 37; n <= 52; ++n) {
    // The 37-byte header is complete here, but 0 to 15 bytes follow it, fewer than the 16 a tag
    // needs. Such an image counts as failed authentication; only shorter ones are format errors.
    std::vector<std::uint8_t> img(img_->begin(), img_->begin() + static_cast<std::ptrdiff_t>(n));
    auto r = Keypair::decrypt(img, P("correcta"));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, Kind::Decryption) << n;
  }
}

// An image whose authenticated plaintext is not 32 bytes is a format error.
TEST_F(Imagen, TextoClaroDeOtraLongitud) {
  // Keeps the valid header and drops ciphertext and tag, so that a body with a different plaintext
  // length can be attached.
  std::vector<std::uint8_t> img(img_->begin(), img_->begin() + 37);
  corla_core::identity::Salt salt{};
  // The key must come from the salt in this header, because decrypt derives its key from the same
  // bytes; any other salt would end in an authentication error before the length is looked at.
  std::copy(img.begin() + 9, img.begin() + 25, salt.begin());
  auto key = corla_core::identity::derive_aes_key(P("correcta"), salt);
  ASSERT_TRUE(key);
  std::vector<std::uint8_t> claro(31, 0x42), cifrado(31), tag(16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, fin = 0;
  // The nonce is read in place at offset 25; GCM's default nonce length in OpenSSL is 12 bytes,
  // which matches the header field. No associated data is supplied.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->bytes().data(), img.data() + 25), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, cifrado.data(), &n, claro.data(), 31), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, cifrado.data() + n, &fin), 1);
  // The tag can be fetched only after the final step has completed the encryption.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);
  img.insert(img.end(), cifrado.begin(), cifrado.end());
  img.insert(img.end(), tag.begin(), tag.end());
  auto r = Keypair::decrypt(img, P("correcta"));
  ASSERT_FALSE(r);
  // The body authenticates, so the failure has to come from the 31-byte plaintext. Getting
  // Decryption here would mean the image was built wrongly and the length rule was not reached.
  EXPECT_EQ(r.error().kind, Kind::BadFormat);
}

TEST(KeypairCryptoError, Textos) {
  // The detail text is appended for Argon2 errors, while the Decryption message is a fixed
  // sentence.
  EXPECT_EQ((KeypairCryptoError{Kind::Argon2, "Salt is too short"}.texto()), "argon2: Salt is too short");
  EXPECT_EQ((KeypairCryptoError{Kind::Decryption, ""}.texto()), "passphrase incorrecta o cifrado manipulado");
}

}  // namespace
