/*
 * Creates Ed25519 key pairs, signs and verifies with them, and stores a private seed as a
 * passphrase-encrypted image. Generation and decryption both end in from_seed, which rebuilds the
 * public half from the 32-byte seed. Encryption and decryption share derive_aes_key, so the salt
 * kept in the image must reach it unchanged. Bad input comes back as false or an error value,
 * while library or random-source failures with no useful answer abort the process. Buffers that
 * hold seeds or derived keys are wiped when they die.
 */
#include "corla_core/identity.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace corla_core::identity {
namespace {

[[noreturn]] void fatal(const char* operacion) {
  std::fprintf(stderr, "corla_core::identity: fallo interno en %s\n", operacion);
  std::abort();
}

constexpr char kMagic[8] = {'C', 'O', 'R', 'L', 'A', 'K', 'E', 'Y'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kTag = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A fixed-size secret buffer wiped when it goes out of scope.
template <std::size_t N>
struct Secreto {
  std::array<std::uint8_t, N> b{};
  Secreto() = default;
  // A copy would be a second secret with its own lifetime, so copying is ruled out.
  Secreto(const Secreto&) = delete;
  Secreto& operator=(const Secreto&) = delete;
  // A plain memset on a dying object may be optimised away; OPENSSL_cleanse is not.
  ~Secreto() { OPENSSL_cleanse(b.data(), b.size()); }
};

KeypairCryptoError err(KeypairCryptoError::Kind k) { return {k, {}}; }

}  // namespace

// ---- Did ----

std::string Did::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = "did:key:";
  for (std::uint8_t b : bytes) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0x0F]);
  }
  return s;
}

bool Did::verify(const Did& key, std::span<const std::uint8_t> message, const Signature& sig) {
  // OpenSSL takes any 32 bytes as a raw key; a key that does not decode as a point makes
  // the verification itself fail, which is the answer wanted here (false, no error).
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("Did::verify");
  // The digest argument stays null because Ed25519 does its own hashing and takes the message in
  // one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The call can return 0 or a negative value on failure, so only an exact 1 counts as a valid
  // signature.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

void encode(codec::Writer& w, const Did& d) { codec::encode(w, d.bytes); }
codec::Status decode(codec::Reader& r, Did& d) { return codec::decode(r, d.bytes); }

// ---- errors ----

std::string KeypairCryptoError::texto() const {
  switch (kind) {
    case Kind::BadFormat: return "format inválido: faltan magic / versión / longitud";
    case Kind::Decryption: return "passphrase incorrecta o cifrado manipulado";
    case Kind::Argon2: return "argon2: " + detalle;
  }
  return "error de clave desconocido";
}

// ---- derived keys ----

AesKey::AesKey(AesKey&& o) noexcept : k_(o.k_) { OPENSSL_cleanse(o.k_.data(), o.k_.size()); }
AesKey& AesKey::operator=(AesKey&& o) noexcept {
  // Without this test a self-move would wipe the key it is meant to keep.
  if (this != &o) {
    k_ = o.k_;
    OPENSSL_cleanse(o.k_.data(), o.k_.size());
  }
  return *this;
}
AesKey::~AesKey() { OPENSSL_cleanse(k_.data(), k_.size()); }

std::expected<AesKey, KeypairCryptoError> derive_aes_key(std::span<const std::uint8_t> passphrase,
                                                         const Salt& salt) {
  AesKey key;
  // Zero initialisation leaves the optional secret, associated data and allocator hooks unset.
  argon2_context ctx{};
  ctx.out = key.mutable_bytes().data();
  ctx.outlen = static_cast<std::uint32_t>(key.bytes().size());
  // argon2 takes a non-const pointer but only reads the password (no clearing flags set).
  static std::uint8_t vacio = 0;
  ctx.pwd = passphrase.empty() ? &vacio : const_cast<std::uint8_t*>(passphrase.data());
  // The length is tested before it is narrowed to 32 bits; otherwise a passphrase of 2^32 + 1
  // bytes would be hashed as if it had one byte.
  if (passphrase.size() > ARGON2_MAX_PWD_LENGTH)
    return std::unexpected(KeypairCryptoError{KeypairCryptoError::Kind::Argon2,
                                              argon2_error_message(ARGON2_PWD_TOO_LONG)});
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  // Memory cost is counted in KiB, so 19456 means 19 MiB. The image does not record these costs:
  // changing any of them, or the Argon2 version, derives another key and leaves existing images
  // undecryptable unless kVersion tells the two apart.
  ctx.t_cost = 2;
  ctx.m_cost = 19456;
  ctx.lanes = 1;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2id_ctx(&ctx);
  if (rc != ARGON2_OK)
    return std::unexpected(KeypairCryptoError{KeypairCryptoError::Kind::Argon2, argon2_error_message(rc)});
  return key;
}

// ---- Keypair ----

Keypair Keypair::generate() {
  Secreto<32> seed;
  bytes_aleatorios(seed.b);
  return from_seed(seed.b);
}

Keypair Keypair::from_seed(const Seed& seed) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) fatal("Keypair::from_seed");
  Did did;
  // In and out parameter: it carries the buffer's capacity into the call and the number of bytes
  // written back out.
  std::size_t len = did.bytes.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), did.bytes.data(), &len) != 1 || len != did.bytes.size())
    fatal("Keypair::from_seed");
  // release() hands the key to the Keypair, whose destructor frees it; keeping it in pkey as well
  // would free it twice.
  return Keypair(pkey.release(), did);
}

// Clearing the source leaves one owner. The moved-from pair keeps its DID but can no longer sign
// or encrypt: both abort on a null key.
Keypair::Keypair(Keypair&& o) noexcept : pkey_(o.pkey_), did_(o.did_) { o.pkey_ = nullptr; }

Keypair& Keypair::operator=(Keypair&& o) noexcept {
  if (this != &o) {
    // The key held so far is freed before the new one is taken, which is why self-assignment has
    // to be excluded first. Freeing null does nothing.
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
    pkey_ = o.pkey_;
    did_ = o.did_;
    o.pkey_ = nullptr;
  }
  return *this;
}

Keypair::~Keypair() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

Signature Keypair::sign(std::span<const std::uint8_t> message) const {
  if (!pkey_) fatal("Keypair::sign (key pair vaciado por un move)");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("Keypair::sign");
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) != 1)
    fatal("Keypair::sign");
  Signature sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    fatal("Keypair::sign");
  return sig;
}

// Salt and nonce are drawn anew on each call, so encrypting one pair twice gives different images
// and no key and nonce pair is deliberately reused, which GCM requires.
std::expected<codec::Bytes, KeypairCryptoError> Keypair::encrypt(std::span<const std::uint8_t> passphrase) const {
  if (!pkey_) fatal("Keypair::encrypt (key pair vaciado por un move)");
  Salt salt{};
  std::array<std::uint8_t, 12> nonce{};
  bytes_aleatorios(salt);
  bytes_aleatorios(nonce);
  auto key = derive_aes_key(passphrase, salt);
  if (!key) return std::unexpected(key.error());

  Secreto<32> seed;
  std::size_t seed_len = seed.b.size();
  if (EVP_PKEY_get_raw_private_key(static_cast<EVP_PKEY*>(pkey_), seed.b.data(), &seed_len) != 1 ||
      seed_len != seed.b.size())
    fatal("Keypair::encrypt");

  codec::Bytes out(kImagenLongitud);
  // Image layout: magic at 0, version at 8, salt at 9, nonce at 25, then from kImagenCabecera the
  // 32 encrypted seed bytes and the 16-byte tag. decrypt reads the same offsets, so both must
  // change together.
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[8] = kVersion;
  std::memcpy(out.data() + 9, salt.data(), salt.size());
  std::memcpy(out.data() + 25, nonce.data(), nonce.size());

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  // The order matters: cipher, then nonce length, then key and nonce, then data. The tag exists
  // only after the final step, and GCM adds no padding, so 32 bytes go in and 32 come out.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes().data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kImagenCabecera, &n, seed.b.data(), static_cast<int>(seed.b.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kImagenCabecera + n, &fin) != 1 ||
      static_cast<std::size_t>(n + fin) != seed.b.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kImagenCabecera + 32) != 1)
    return std::unexpected(err(KeypairCryptoError::Kind::Decryption));
  return out;
}

std::expected<Keypair, KeypairCryptoError> Keypair::decrypt(std::span<const std::uint8_t> image,
                                                            std::span<const std::uint8_t> passphrase) {
  // The size test comes first so that neither the magic comparison nor image[8] reads past a short
  // image.
  if (image.size() < kImagenCabecera || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0 ||
      image[8] != kVersion)
    return std::unexpected(err(KeypairCryptoError::Kind::BadFormat));
  Salt salt{};
  std::memcpy(salt.data(), image.data() + 9, salt.size());
  auto key = derive_aes_key(passphrase, salt);
  if (!key) return std::unexpected(key.error());

  auto cuerpo = image.subspan(kImagenCabecera);
  // Shorter than a tag: nothing can authenticate.
  if (cuerpo.size() < kTag) return std::unexpected(err(KeypairCryptoError::Kind::Decryption));
  // Whatever precedes the last 16 bytes is ciphertext: a 48-byte body splits into 32 bytes of
  // ciphertext and the tag.
  auto cifrado = cuerpo.first(cuerpo.size() - kTag);
  std::array<std::uint8_t, kTag> tag{};
  std::memcpy(tag.data(), cuerpo.data() + cifrado.size(), kTag);

  // The plaintext has the ciphertext's length; it is wiped whatever happens.
  std::vector<std::uint8_t> claro(cifrado.size() + 16);
  // Declared after claro, so it is destroyed first and wipes the buffer before the vector releases
  // it, on early returns too.
  struct Limpia {
    std::vector<std::uint8_t>& v;
    ~Limpia() { OPENSSL_cleanse(v.data(), v.size()); }
  } limpia{claro};

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  // The tag must be set before the final step, which compares it; until that succeeds the bytes in
  // claro are unauthenticated. The size test stands ahead of the update because the length is cast
  // to int there. A wrong passphrase and an altered body fail alike.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes().data(), image.data() + 25) != 1 ||
      cifrado.size() > static_cast<std::size_t>(INT32_MAX) ||
      EVP_DecryptUpdate(ctx.get(), claro.data(), &n, cifrado.data(), static_cast<int>(cifrado.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), claro.data() + n, &fin) != 1)
    return std::unexpected(err(KeypairCryptoError::Kind::Decryption));
  // Checked only after authentication, so BadFormat here means a body that decrypted correctly but
  // does not hold a 32-byte seed.
  if (static_cast<std::size_t>(n + fin) != 32) return std::unexpected(err(KeypairCryptoError::Kind::BadFormat));
  Secreto<32> seed;
  std::memcpy(seed.b.data(), claro.data(), 32);
  return from_seed(seed.b);
}

// Shows only the public identifier, which keeps the seed out of logs.
std::string Keypair::debug() const { return "Keypair { did: " + did_.to_string() + " }"; }

// ---- randomness ----

void bytes_aleatorios(std::span<std::uint8_t> out) {
  // getrandom may deliver fewer bytes than asked, so the loop goes on from the count already
  // filled.
  std::size_t hecho = 0;
  while (hecho < out.size()) {
    ssize_t n = getrandom(out.data() + hecho, out.size() - hecho, 0);
    if (n < 0) {
      // An interrupted call wrote nothing, so it is simply repeated; other errors abort rather
      // than leave a partly filled buffer to serve as a key or nonce.
      if (errno == EINTR) continue;
      fatal("bytes_aleatorios (getrandom)");
    }
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace corla_core::identity
