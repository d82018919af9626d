#include "fiduro_core/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fiduro_core {

std::string_view texto(FiduroError e) {
  switch (e) {
    case FiduroError::ClavePublicaInvalida: return "clave pública ed25519 inválida";
    case FiduroError::FirmaInvalida: return "firma inválida: no corresponde al mensaje y la clave";
    case FiduroError::AtestadorNoCorresponde: return "el atestador declarado no corresponde a su clave pública";
  }
  return "";
}

}  // namespace fiduro_core

namespace fiduro_core::identity {

namespace {

[[noreturn]] void fallo(const char* op) {
  std::fprintf(stderr, "fiduro_core: fallo interno en %s\n", op);
  std::abort();
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn bn() {
  Bn b(BN_new());
  if (!b) fallo("clave_decodifica");
  return b;
}

}  // namespace

namespace {
// The curve's constants, computed once: p = 2^255 − 19, d = −121665/121666 mod p, and
// Euler's exponent (p − 1)/2. Read-only afterwards, so shared between threads.
struct Curva {
  Bn p = bn(), d = bn(), e = bn();
  Curva() {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn num = bn(), den = bn();
    bool ok = ctx && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) && BN_set_word(num.get(), 121665) &&
              BN_sub(num.get(), p.get(), num.get()) && BN_set_word(den.get(), 121666) &&
              BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) &&
              BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get()) && BN_copy(e.get(), p.get()) &&
              BN_sub_word(e.get(), 1) && BN_rshift1(e.get(), e.get());
    if (!ok) fallo("clave_decodifica (constantes)");
  }
};
const Curva& curva() {
  static const Curva c;
  return c;
}
}  // namespace

bool clave_decodifica(const PublicKey& clave) {
  const Curva& k = curva();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) fallo("clave_decodifica");
  auto ok = [](int r) {
    if (r != 1) fallo("clave_decodifica");
  };
  // y: the little-endian bytes without the sign bit; RFC 8032 refuses y ≥ p.
  PublicKey yb = clave;
  bool signo = (yb[31] & 0x80) != 0;
  yb[31] &= 0x7F;
  Bn y(BN_lebin2bn(yb.data(), static_cast<int>(yb.size()), nullptr));
  if (!y) fallo("clave_decodifica");
  if (BN_cmp(y.get(), k.p.get()) >= 0) return false;
  // x² = u / v with u = y² − 1 and v = d·y² + 1 (v never vanishes on this curve).
  Bn y2 = bn(), u = bn(), v = bn(), w = bn(), r = bn();
  ok(BN_mod_sqr(y2.get(), y.get(), k.p.get(), ctx.get()));
  ok(BN_mod_sub(u.get(), y2.get(), BN_value_one(), k.p.get(), ctx.get()));
  ok(BN_mod_mul(v.get(), k.d.get(), y2.get(), k.p.get(), ctx.get()));
  ok(BN_mod_add(v.get(), v.get(), BN_value_one(), k.p.get(), ctx.get()));
  if (!BN_mod_inverse(v.get(), v.get(), k.p.get(), ctx.get())) return false;
  ok(BN_mod_mul(w.get(), u.get(), v.get(), k.p.get(), ctx.get()));
  if (BN_is_zero(w.get())) return !signo;  // x = 0: only the sign bit 0 encodes it
  // Euler's criterion: w is a square iff w^((p−1)/2) = 1.
  ok(BN_mod_exp(r.get(), w.get(), k.e.get(), k.p.get(), ctx.get()));
  return BN_is_one(r.get());
}

std::expected<void, FiduroError> verify_signature(const PublicKey& clave, std::span<const std::uint8_t> mensaje,
                                                  const Signature& firma) {
  if (!clave_decodifica(clave)) return std::unexpected(FiduroError::ClavePublicaInvalida);
  if (!fork_proof::verificar_firma(clave, mensaje, firma)) return std::unexpected(FiduroError::FirmaInvalida);
  return {};
}

Keypair Keypair::generate() {
  // The seed stays in its wiping holder and is only ever read by reference.
  const fork_proof::SemillaPropia seed = fork_proof::semilla_aleatoria();
  return from_seed(seed.bytes());
}

std::string Keypair::debug() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "Keypair { public_key: ";
  for (auto b : par_.publica()) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s + " }";
}

}  // namespace fiduro_core::identity
