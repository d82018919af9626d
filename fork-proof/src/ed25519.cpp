/*
 * Creates Ed25519 key pairs, signs and verifies through OpenSSL, and handles the seeds behind the
 * keys. A seed becomes a pair that owns an OpenSSL key and keeps a copy of its public half. Moving
 * a seed or a pair empties the source, so a single object frees or signs with a given key. Library
 * or system failures during these steps abort the process, while a key or signature that does not
 * check out yields false.
 */
#include "fork_proof/ed25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fork_proof {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

}  // namespace

void fallo_interno(const char* operacion) {
  std::fprintf(stderr, "fork_proof: fallo interno en %s\n", operacion);
  std::abort();
}

void limpiar(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

SemillaPropia::SemillaPropia(SemillaPropia&& o) noexcept : b_(o.b_) { limpiar(o.b_); }

SemillaPropia& SemillaPropia::operator=(SemillaPropia&& o) noexcept {
  // A self-move must be skipped, because the wipe would erase the seed that was just assigned.
  if (this != &o) {
    b_ = o.b_;
    limpiar(o.b_);
  }
  return *this;
}

SemillaPropia::~SemillaPropia() { limpiar(b_); }

ParClaves ParClaves::de_semilla(const Semilla& semilla) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, semilla.data(), semilla.size()));
  if (!pkey) fallo_interno("ParClaves::de_semilla");
  Clave publica{};
  std::size_t len = publica.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), publica.data(), &len) != 1 || len != publica.size())
    fallo_interno("ParClaves::de_semilla");
  return ParClaves(pkey.release(), publica);
}

// The source keeps its public key but loses the private one: its destructor then frees nothing,
// and signing with it aborts.
ParClaves::ParClaves(ParClaves&& o) noexcept : pkey_(o.pkey_), publica_(o.publica_) { o.pkey_ = nullptr; }

ParClaves& ParClaves::operator=(ParClaves&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
    pkey_ = o.pkey_;
    publica_ = o.publica_;
    o.pkey_ = nullptr;
  }
  return *this;
}

ParClaves::~ParClaves() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }  // wipes the key

Firma ParClaves::firmar(std::span<const std::uint8_t> mensaje) const {
  // Never a zero signature: a pair emptied by a move or a failing library is fatal.
  if (!pkey_) fallo_interno("ParClaves::firmar (par vaciado por un move)");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fallo_interno("ParClaves::firmar");
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) != 1)
    fallo_interno("ParClaves::firmar");
  Firma firma{};
  std::size_t len = firma.size();
  if (EVP_DigestSign(ctx.get(), firma.data(), &len, mensaje.data(), mensaje.size()) != 1 || len != firma.size())
    fallo_interno("ParClaves::firmar");
  return firma;
}

bool verificar_firma(const Clave& clave, std::span<const std::uint8_t> mensaje, const Firma& firma) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, clave.data(), clave.size()));
  // A public key that OpenSSL refuses is bad input, hence false; a failed context allocation below
  // is not, hence the abort.
  if (!pkey) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fallo_interno("verificar_firma");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), firma.data(), firma.size(), mensaje.data(), mensaje.size()) == 1;
}

SemillaPropia semilla_aleatoria() {
  SemillaPropia propia;
  Semilla& s = propia.bytes();  // drawn straight into the wiping holder
  std::size_t hecho = 0;
  while (hecho < s.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so drawing
    // continues at `hecho` until the seed is full.
    ssize_t n = getrandom(s.data() + hecho, s.size() - hecho, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fallo_interno("semilla_aleatoria");
    }
    hecho += static_cast<std::size_t>(n);
  }
  return propia;
}

}  // namespace fork_proof
