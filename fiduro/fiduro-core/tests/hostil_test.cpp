// The identity records fed what an adversary writes: edited fields, signatures of other
// keys or messages, thresholds met by repeating one signer, and cut, extended and randomly
// mutated encodings. Nothing the named keys did not sign may verify; no input may crash.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fiduro_core/lifecycle.hpp"

namespace fiduro_hostil {
namespace {

using namespace fiduro_core;
using attest::Attestation;
using claim::Claim;
using identity::IdentityId;
using identity::Keypair;
using lifecycle::KeyRotation;
using lifecycle::Retractacion;
using lifecycle::RevReason;
using lifecycle::Revocation;
using multisig::MultiSignature;

// Derives a repeatable key pair from one number: par(1) uses the seed A5 01 01 ... 01. Equal
// numbers give equal keys in every test, and different numbers give different seeds.
Keypair par(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  s[0] = 0xA5;
  return Keypair::from_seed(s);
}
format::Texto T(const char* s) { return format::Texto::de_confianza(s); }

// k signs a claim about sujeto. Signing is deterministic, so two calls with the same arguments
// give the same record, and changing one argument gives a genuine signature by the same issuer
// over other bytes.
Attestation atestacion(const Keypair& k, const Keypair& sujeto, const char* tipo, const char* valor,
                       std::uint64_t t = 10) {
  return Attestation::create(k, Claim{sujeto.identity_id(), T(tipo), T(valor), t});
}

// Each case edits a fresh copy of an attestation that verifies, so the refusal can only come from
// that edit.
TEST(AtestacionHostil, EdicionesYFirmasAjenas) {
  auto a = par(1), b = par(2), c = par(3);
  const auto buena = atestacion(a, b, "rol", "editor");
  ASSERT_TRUE(buena.verify());
  // esperado tells apart an issuer id that is not the hash of the key from a signature that does
  // not match. The lambdas capture the local key pairs by reference, so the table must not outlive
  // them.
  struct Caso {
    const char* nombre;
    std::function<void(Attestation&)> editar;
    FiduroError esperado;
  };
  const std::vector<Caso> casos = {
      {"byte de firma", [](Attestation& x) { x.signature[7] ^= 0x10; }, FiduroError::FirmaInvalida},
      {"sujeto", [&](Attestation& x) { x.claim.subject = c.identity_id(); }, FiduroError::FirmaInvalida},
      {"tipo", [](Attestation& x) { x.claim.kind = T("roles"); }, FiduroError::FirmaInvalida},
      {"valor", [](Attestation& x) { x.claim.value = T("editora"); }, FiduroError::FirmaInvalida},
      {"frontera entre tipo y valor",
       [](Attestation& x) {
         // "rol" + "editor" and "role" + "ditor" both join to "roleditor". Only signed lengths
         // tell them apart, so this case fails if the canonical bytes ever lose them.
         x.claim.kind = T("role");
         x.claim.value = T("ditor");
       },
       FiduroError::FirmaInvalida},
      {"fecha", [](Attestation& x) { x.claim.issued_at += 1; }, FiduroError::FirmaInvalida},
      {"emisor ajeno con su clave", [&](Attestation& x) {
         // Id and key are replaced together so that they still agree. The id check passes, and the
         // refusal has to come from the signature made by a.
         x.issuer = c.identity_id();
         x.public_key = c.public_key();
       },
       FiduroError::FirmaInvalida},
      {"emisor ajeno, clave propia", [&](Attestation& x) { x.issuer = c.identity_id(); },
       FiduroError::AtestadorNoCorresponde},
      {"firma de otra afirmacion del mismo emisor",
       [&](Attestation& x) { x.signature = atestacion(a, b, "rol", "lector").signature; }, FiduroError::FirmaInvalida},
      {"firma de una retractacion del mismo emisor",
       [&](Attestation& x) { x.signature = Retractacion::create(a, buena.stable_hash(), 10).firma; },
       FiduroError::FirmaInvalida},
      {"clave con el signo cambiado",
       [](Attestation& x) {
         // The top bit of the last byte is the sign of x, so this names the opposite point. The
         // issuer is recomputed from the new key; otherwise the case would stop at the id check
         // and never test the signature.
         x.public_key[31] ^= 0x80;
         x.issuer = IdentityId::from_public_key(x.public_key);
       },
       FiduroError::FirmaInvalida},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto x = buena;
    caso.editar(x);
    // Guards the table itself: an edit that changed nothing would leave a record that rightly
    // verifies.
    ASSERT_NE(x, buena);
    auto v = x.verify();
    ASSERT_FALSE(v);
    // A key that does not decode is as good a refusal as a failing signature.
    if (caso.esperado == FiduroError::FirmaInvalida)
      EXPECT_TRUE(v.error() == FiduroError::FirmaInvalida || v.error() == FiduroError::ClavePublicaInvalida);
    else
      EXPECT_EQ(v.error(), caso.esperado);
  }
}

// The threshold counts distinct accepted signers with a good signature, not signatures. Every case
// starts from a revocation that meets 2 and must end below it.
TEST(MultifirmaHostil, UmbralNoSeAlcanzaRepitiendoUnFirmante) {
  auto a = par(1), b = par(2), c = par(3), x = par(4);
  const auto objetivo = par(9).public_key();
  const Keypair* ab[] = {&a, &b};
  const auto base = Revocation::create(objetivo, RevReason::Comprometida, 100, std::nullopt, ab);
  // c is accepted but has not signed the base record, which lets a case borrow its id without
  // colliding with a real signer.
  const IdentityId acept[] = {a.identity_id(), b.identity_id(), c.identity_id()};
  ASSERT_TRUE(base.verify(2, acept));
  struct Caso {
    const char* nombre;
    std::function<void(Revocation&)> editar;
    std::size_t validos;  // distinct accepted valid signers left
  };
  const std::vector<Caso> casos = {
      {"la misma firma dos veces",
       [](Revocation& r) { r.signatures.signatures[1] = r.signatures.signatures[0]; }, 1},
      {"la misma clave firmando otra vez",
       [&](Revocation& r) {
         // Both signatures are genuine and cover the right bytes, yet they come from one signer
         // and so count once.
         const Keypair* aa[] = {&a, &a};
         r.signatures = MultiSignature::create(aa, r.canonical_bytes());
       },
       1},
      {"un firmante fuera de la lista",
       [&](Revocation& r) {
         // The signature by x is good, but x is not in acept, so only a counts.
         const Keypair* ax[] = {&a, &x};
         r.signatures = MultiSignature::create(ax, r.canonical_bytes());
       },
       1},
      {"la clave del primero con otro id declarado",
       [&](Revocation& r) { r.signatures.signatures[1].public_key = a.public_key(); }, 1},
      {"id de un aceptado con la clave de otro",
       [&](Revocation& r) {
         // x signs and its entry is then relabelled as c, who is accepted. The entry must not
         // count, because c's id is not the hash of x's key. The relabelling has to follow create,
         // which replaces the whole set.
         const Keypair* ax[] = {&a, &x};
         r.signatures = MultiSignature::create(ax, r.canonical_bytes());
         r.signatures.signatures[1].signer = c.identity_id();
       },
       1},
      {"la clave del primero con el signo cambiado",
       [&](Revocation& r) {
         // The copied entry gets the opposite point as key and an id that agrees with it. Were it
         // counted, one signature would pass for two different signers.
         auto& s = r.signatures.signatures[1];
         s = r.signatures.signatures[0];
         s.public_key[31] ^= 0x80;
         s.signer = IdentityId::from_public_key(s.public_key);
       },
       1},
      {"firmas sobre otra fecha",
       [](Revocation& r) { r.effective_from = 99; }, 0},
      {"firmas sobre otro motivo", [](Revocation& r) { r.reason = RevReason::Retirada; }, 0},
      {"firmas sin limite, con limite", [](Revocation& r) { r.until = 200; }, 0},
      {"firmas sobre otra clave", [&](Revocation& r) { r.target = c.public_key(); }, 0},
      {"una firma quitada", [](Revocation& r) { r.signatures.signatures.pop_back(); }, 1},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = base;
    caso.editar(r);
    auto v = r.verify(2, acept);
    ASSERT_FALSE(v);
    // The exact count matters, not just the refusal: with one of the two signatures removed, the
    // error must say 1 valid of 2 required. Edits to a signed field spoil both signatures and give
    // 0.
    EXPECT_EQ(v.error().validos, caso.validos);
    EXPECT_EQ(v.error().requeridos, 2u);
  }
}

// A rotation needs the old and the new key to sign the same bytes. Each case leaves at least one
// of the two signatures wrong for the key beside it.
TEST(RotacionHostil, FirmadaPorUnaSolaClave) {
  auto a = par(1), b = par(2), c = par(3);
  const auto buena = KeyRotation::create(a, b, 50);
  ASSERT_TRUE(buena.verify());
  struct Caso {
    const char* nombre;
    std::function<void(KeyRotation&)> editar;
  };
  const std::vector<Caso> casos = {
      {"la nueva firma copiada de la vieja", [](KeyRotation& k) { k.new_signature = k.old_signature; }},
      {"la vieja firma copiada de la nueva", [](KeyRotation& k) { k.old_signature = k.new_signature; }},
      {"la nueva firmada por un tercero", [&](KeyRotation& k) { k.new_signature = c.sign(k.canonical_bytes()); }},
      {"la vieja firmada por la nueva", [&](KeyRotation& k) { k.old_signature = b.sign(k.canonical_bytes()); }},
      {"otra clave nueva", [&](KeyRotation& k) { k.new_key = c.public_key(); }},
      {"otra clave nueva que la firma",
       [&](KeyRotation& k) {
         // The key is changed before canonical_bytes is called, so c's signature covers the edited
         // record and is good. Only the old key's signature, made over the earlier bytes, is left
         // to refuse it.
         k.new_key = c.public_key();
         k.new_signature = c.sign(k.canonical_bytes());
       }},
      {"claves cruzadas", [](KeyRotation& k) { std::swap(k.old_key, k.new_key); }},
      {"otra fecha", [](KeyRotation& k) { k.at = 49; }},
      {"firmas de otra rotacion", [&](KeyRotation& k) {
         // The keys are the right ones and only the date differs, 51 against 50, so both
         // signatures are genuine but cover other bytes.
         auto o = KeyRotation::create(a, b, 51);
         k.old_signature = o.old_signature;
         k.new_signature = o.new_signature;
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto k = buena;
    caso.editar(k);
    EXPECT_FALSE(k.verify());
  }
}

TEST(RetractacionHostil, SoloLaFirmaDeSuEmisor) {
  auto a = par(1), c = par(3);
  // The hash ties the retraction to one attestation; it is the value that the first case alters.
  const auto h = atestacion(a, c, "rol", "x").stable_hash();
  const auto buena = Retractacion::create(a, h, 77);
  ASSERT_TRUE(buena.verify());
  struct Caso {
    const char* nombre;
    std::function<void(Retractacion&)> editar;
  };
  const std::vector<Caso> casos = {
      {"otra atestacion", [](Retractacion& r) { r.atestacion[0] ^= 1; }},
      {"emisor ajeno con su clave, firma del primero",
       [&](Retractacion& r) {
         // The id and the key agree with each other here, so the id check passes and the leftover
         // signature by a has to cause the refusal.
         r.emisor = c.identity_id();
         r.clave = c.public_key();
       }},
      {"clave ajena, emisor del primero", [&](Retractacion& r) { r.clave = c.public_key(); }},
      {"firma de una atestacion del emisor",
       [&](Retractacion& r) { r.firma = atestacion(a, c, "rol", "x").signature; }},
      {"firma de otra fecha", [&](Retractacion& r) { r.firma = Retractacion::create(a, h, 78).firma; }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto r = buena;
    caso.editar(r);
    EXPECT_FALSE(r.verify());
  }
}

// Cut prefixes, every single-bit flip and seeded random mutations of a valid encoding:
// decoding gives an error or a record, never a crash; a record that differs from the
// original must fail `sigue_valido`.
template <class R>
void mutaciones(const R& original, const std::function<bool(const R&)>& sigue_valido, std::uint64_t semilla,
                int* aceptados) {
  // All the input below is derived from this one encoding. It must first decode back to the
  // original and pass sigue_valido, or the later refusals would prove nothing.
  const auto bytes = codec::codificar(original);
  ASSERT_EQ(*codec::decodificar<R>(bytes), original);
  ASSERT_TRUE(sigue_valido(original));
  // n stops one short of the full size, because the whole encoding is the one prefix that does
  // decode.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto r = codec::decodificar<R>(codec::ByteView(bytes.data(), n));
    EXPECT_FALSE(r) << "cortado a " << n;
  }
  // A decoding error is a fine outcome, and so is getting the original back, as when two random
  // changes cancel out. Only a different record is counted in aceptados and must then fail the
  // check.
  auto probar = [&](const codec::Bytes& b, const char* como, std::size_t i) {
    auto r = codec::decodificar<R>(b);
    if (!r || *r == original) return;
    ++*aceptados;
    EXPECT_FALSE(sigue_valido(*r)) << como << " " << i;
  };
  // i numbers the bits: i / 8 is the byte and i % 8 the bit in it, so i = 13 flips bit 5 of byte
  // 1.
  for (std::size_t i = 0; i < bytes.size() * 8; ++i) {
    auto b = bytes;
    b[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    probar(b, "bit", i);
  }
  // The engine's sequence is fixed by the C++ standard, so a failing round number can be
  // reproduced from the seed. Plain % is used because the library's distributions may differ
  // between implementations.
  std::mt19937_64 rng(semilla);
  for (int vuelta = 0; vuelta < 1500; ++vuelta) {
    auto b = bytes;
    int cambios = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < cambios; ++k) {
      // Taken from the current size in every step, as an earlier insertion or deletion may have
      // changed it.
      auto pos = static_cast<std::ptrdiff_t>(rng() % b.size());
      switch (rng() % 4) {
        case 0: b[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(rng()); break;
        case 1: b.insert(b.begin() + pos, static_cast<std::uint8_t>(rng())); break;
        case 2:
          // Keeps at least one byte, since the next position is taken modulo the size and an empty
          // buffer would divide by zero.
          if (b.size() > 1) b.erase(b.begin() + pos);
          break;
        default: b[static_cast<std::size_t>(pos)] ^= 0x80; break;
      }
    }
    probar(b, "vuelta", static_cast<std::size_t>(vuelta));
  }
  // Random bytes of the record's size and a little more.
  for (int vuelta = 0; vuelta < 500; ++vuelta) {
    // Lengths run from 0 to the record's size plus 15, so empty input can come up too.
    codec::Bytes b(rng() % (bytes.size() + 16));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    probar(b, "azar", static_cast<std::size_t>(vuelta));
  }
}

TEST(DecodificacionHostil, MutacionesDeRegistrosFirmados) {
  auto a = par(1), b = par(2), c = par(3), objetivo = par(9);
  const IdentityId acept[] = {a.identity_id(), b.identity_id(), c.identity_id()};
  const Keypair* abc[] = {&a, &b, &c};
  // Shared by all five runs, so the floor at the end applies to their sum.
  int aceptados = 0;
  {
    SCOPED_TRACE("atestacion");
    // The value has a non-ASCII letter, so the mutations also strike inside a multi-byte UTF-8
    // sequence.
    mutaciones<Attestation>(atestacion(a, b, "guardian", "una frase con acentos: señal"),
                            [](const Attestation& x) { return x.verify().has_value(); }, 1, &aceptados);
  }
  {
    SCOPED_TRACE("revocacion con limite");
    // All three signers are required. With a threshold of 2, a record with one damaged signature
    // would differ from the original and still verify, which the helper would report as a failure.
    mutaciones<Revocation>(Revocation::create(objetivo.public_key(), RevReason::Reemplazada, 300, 900, abc),
                           [&](const Revocation& r) { return r.verify(3, acept).has_value(); }, 2, &aceptados);
  }
  {
    SCOPED_TRACE("revocacion sin limite");
    // Without an end date the encoding takes the other form of the optional field, which the
    // previous run does not start from.
    mutaciones<Revocation>(Revocation::create(objetivo.public_key(), RevReason::Comprometida, 1, std::nullopt, abc),
                           [&](const Revocation& r) { return r.verify(3, acept).has_value(); }, 3, &aceptados);
  }
  {
    SCOPED_TRACE("rotacion");
    mutaciones<KeyRotation>(KeyRotation::create(a, b, 1u << 30),
                            [](const KeyRotation& k) { return k.verify().has_value(); }, 4, &aceptados);
  }
  {
    SCOPED_TRACE("retractacion");
    std::array<std::uint8_t, 32> h{};
    h.fill(0x3C);
    mutaciones<Retractacion>(Retractacion::create(c, h, 123456),
                             [](const Retractacion& r) { return r.verify().has_value(); }, 5, &aceptados);
  }
  EXPECT_GT(aceptados, 1000);  // the loop really reached the checks
}

TEST(DecodificacionHostil, TablaDeBytesMalos) {
  auto a = par(1);
  const auto att = codec::codificar(atestacion(a, a, "k", "v"));
  // Copies the good encoding, removes quitar bytes at pos and puts nuevos in their place. For
  // example, con(33, {0xC0}, 1) replaces the "k" and leaves its length byte at 32 alone.
  auto con = [&](std::size_t pos, std::initializer_list<std::uint8_t> nuevos, std::size_t quitar) {
    auto b = att;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + quitar));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), nuevos);
    return b;
  };
  // Layout: subject (32), kind (len 1, "k"), value (len 1, "v"), issued_at (1), issuer
  // (32), key (32), signature length (1) and 64 bytes.
  struct Caso {
    const char* nombre;
    codec::Bytes bytes;
  };
  // Offsets follow from the layout: lengths at 32 and 34, the date at 36, the signature length at
  // size - 65. Nine 0xFF bytes and 0x01 make the varint 2^64 - 1; with 0x02 at the end it no
  // longer fits 64 bits. ED A0 80 would be the surrogate U+D800, which UTF-8 forbids. The 65-byte
  // case adds a byte so that its length is true and only the fixed size can refuse it.
  const std::vector<Caso> casos = {
      {"vacio", {}},
      {"tipo con longitud enorme", con(32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 1)},
      {"tipo con varint que no termina", con(32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1)},
      {"tipo que no es UTF-8", con(33, {0xC0}, 1)},
      {"tipo con un sustituto", con(32, {0x03, 0xED, 0xA0, 0x80}, 2)},
      {"firma de 63 bytes", con(att.size() - 65, {63}, 1)},
      {"firma de 65 bytes", [&] { auto b = con(att.size() - 65, {65}, 1); b.push_back(0); return b; }()},
      {"firma con longitud enorme", con(att.size() - 65, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 1)},
      {"fecha de once bytes", con(36, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 1)},
      {"fecha por encima de 2^64", con(36, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 1)},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_FALSE(codec::decodificar<Attestation>(caso.bytes));
  }
  // Lists whose count exceeds what follows, and enumeration indices out of range.
  const codec::Bytes enorme = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  // The declared count is 2^64 - 1 with nothing after it, so decoding must stop with an error
  // rather than try to make room for the list.
  EXPECT_FALSE(codec::decodificar<MultiSignature>(enorme));
  EXPECT_FALSE(codec::decodificar<identity::IdentityKind>(codec::Bytes{4}));
  // This varint is 2^33 - 1, an index too large even for 32 bits; it must not be cut down to a
  // smaller number.
  EXPECT_FALSE(codec::decodificar<identity::IdentityKind>(codec::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}));
  EXPECT_FALSE(codec::decodificar<RevReason>(codec::Bytes{3}));
  EXPECT_FALSE(codec::decodificar<identity::Identity>(codec::Bytes{0, 1, 2}));
}

}  // namespace
}  // namespace fiduro_hostil
