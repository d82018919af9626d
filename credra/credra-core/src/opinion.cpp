/*
 * Checks, discounts and fuses opinions, makes identifiers, and writes and reads the records that
 * carry both. Only nueva and vacua check ranges; descontar, fusionar and the decoder take the
 * floats as they are, so an opinion read from bytes can hold values that nueva refuses. Record
 * encoders write their parts one after another with no field names, so each decoder must read them
 * in the same order. A decoder hands on the first failure, by which time earlier fields of its
 * target may already be overwritten.
 */
#include "credra_core/opinion.hpp"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace credra_core {

namespace {
constexpr float kEpsilon = 0.0001f;      // 0x38D1B717
// Below this, a divisor in fusionar counts as zero; it guards both the combined uncertainty and
// the averaged mass.
constexpr float kDogmatico = 0.000001f;  // 0x358637BD

bool en_rango(float x) { return x >= 0.0f && x <= 1.0f; }  // false for NaN

float recortar(float x) {
  if (x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;  // NaN passes through
}
}  // namespace

std::string decimal_corto(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, then written out without an exponent.
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc()) return "?";
  std::string s(buf, p);
  std::string signo;
  if (s.front() == '-') {
    signo = "-";
    s.erase(0, 1);
  }
  auto e = s.find('e');
  // atoi takes the exponent with its sign, so "e-04" gives -4 and "e+20" gives 20.
  int exp = std::atoi(s.c_str() + e + 1);
  std::string dig;
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') dig.push_back(s[i]);
  // Value = 0.dig × 10^(exp+1): the decimal point sits after exp+1 digits.
  int punto = exp + 1;
  std::string out;
  // 0.0001 arrives as "1e-04": digits "1", punto -3, so three zeros go between the point and the
  // digit.
  if (punto <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-punto), '0') + dig;
  } else if (static_cast<std::size_t>(punto) >= dig.size()) {
    // 1e20 has one digit and punto 21, so twenty zeros are appended.
    out = dig + std::string(static_cast<std::size_t>(punto) - dig.size(), '0');
  } else {
    out = dig.substr(0, static_cast<std::size_t>(punto)) + "." + dig.substr(static_cast<std::size_t>(punto));
  }
  // Only a fraction may lose trailing zeros; without this test 1e20 would shrink to "1".
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // Negative zero prints as plain "0".
  if (out == "0") signo.clear();
  return signo + out;
}

std::string Error::texto() const {
  if (tipo == Tipo::ConfianzaFueraDeRango) return "confianza fuera de rango [0,1]: " + decimal_corto(valor);
  return "opinion no normalizada: b+d+u = " + decimal_corto(valor) + " (esperado 1.0 \u00B1 \u03B5)";
}

std::expected<Opinion, Error> Opinion::nueva(float b, float d, float u, float a) {
  // The list order decides which value is reported when several are out of range. This must run
  // before the sum test, because a NaN sum compares false against the tolerance and would be
  // accepted.
  for (float x : {b, d, u, a})
    if (!en_rango(x)) return std::unexpected(Error{Error::Tipo::ConfianzaFueraDeRango, x});
  float s = (b + d) + u;
  if (std::fabs(s - 1.0f) > kEpsilon) return std::unexpected(Error{Error::Tipo::OpinionNoNormalizada, s});
  return Opinion{b, d, u, a};
}

std::expected<Opinion, Error> Opinion::vacua(float a) {
  if (!en_rango(a)) return std::unexpected(Error{Error::Tipo::ConfianzaFueraDeRango, a});
  return Opinion{0.0f, 0.0f, 1.0f, a};
}

Opinion Opinion::descontar(float peso) const {
  float x = recortar(peso);
  // What belief and disbelief lose goes to uncertainty, so a sum of 1 stays 1 up to rounding:
  // (0.8, 0, 0.2) at weight 0.25 gives (0.2, 0, 0.75 + 0.05 = 0.8).
  return Opinion{belief * x, disbelief * x, (1.0f - x) + uncertainty * x, base_rate};
}

Opinion Opinion::fusionar(const Opinion& A, const Opinion& B) {
  float a = (A.base_rate + B.base_rate) * 0.5f;
  float uu = A.uncertainty * B.uncertainty;
  float kappa = (A.uncertainty + B.uncertainty) - uu;
  // With uncertainties in [0,1], kappa is near zero only when both are, and the general formula
  // would then divide by almost nothing. The two opinions are averaged instead and scaled to sum
  // to 1.
  if (kappa < kDogmatico) {
    float bm = (A.belief + B.belief) * 0.5f;
    float dm = (A.disbelief + B.disbelief) * 0.5f;
    float m = bm + dm;
    // No belief or disbelief on either side leaves nothing to scale, so the result is full
    // uncertainty rather than 0/0.
    if (m < kDogmatico) return Opinion{0.0f, 0.0f, 1.0f, a};
    return Opinion{bm / m, dm / m, 0.0f, a};
  }
  // Products are formed so that exchanging A and B yields the same operands.
  float b1 = (B.belief * A.uncertainty + A.belief * B.uncertainty) / kappa;
  float d1 = (A.uncertainty * B.disbelief + B.uncertainty * A.disbelief) / kappa;
  float u1 = uu / kappa;
  // For normalised inputs s is 1 up to rounding; dividing by it keeps drift from building up over
  // a long fold.
  float s = u1 + (b1 + d1);
  return Opinion{b1 / s, d1 / s, u1 / s, a};
}

Opinion Opinion::fusionar_muchas(std::span<const Opinion> ops) {
  if (ops.empty()) return Opinion{0.0f, 0.0f, 1.0f, 0.5f};
  Opinion acc = ops.front();
  // The order of the list matters: each step halves the weight of the earlier base rates, so 0.2,
  // 0.4, 1.0 ends at 0.65 and the reverse order at 0.45.
  for (std::size_t i = 1; i < ops.size(); ++i) acc = fusionar(acc, ops[i]);
  return acc;
}

void encode(codec::Writer& w, const Opinion& o) {
  w.f32(o.belief);
  w.f32(o.disbelief);
  w.f32(o.uncertainty);
  w.f32(o.base_rate);
}

codec::Status decode(codec::Reader& r, Opinion& o) {
  for (float* f : {&o.belief, &o.disbelief, &o.uncertainty, &o.base_rate}) CODEC_TRY(codec::decode(r, *f));
  return {};
}

AsercionId AsercionId::nuevo() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 counts as 0 instead of wrapping to a huge value.
  std::uint64_t t = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  AsercionId id;
  // Most significant byte first: byte 0 takes bits 40 to 47 and byte 5 the lowest eight, so ids
  // compared bytewise sort by time. milisegundos reverses this.
  for (int i = 0; i < 6; ++i) id.ulid[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(t >> (8 * (5 - i)));
  std::size_t hecho = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from hecho until all ten are filled.
  while (hecho < 10) {
    ssize_t n = ::getrandom(id.ulid.data() + 6 + hecho, 10 - hecho, 0);
    if (n < 0 && errno == EINTR) continue;
    // The return type has no room for an error, and an id lacking its random bytes could collide
    // with another, so the process ends here.
    if (n <= 0) {
      std::fputs("credra_core: fuente aleatoria del sistema inutilizable (AsercionId::nuevo)\n", stderr);
      std::abort();
    }
    hecho += static_cast<std::size_t>(n);
  }
  return id;
}

std::uint64_t AsercionId::milisegundos() const {
  std::uint64_t t = 0;
  for (int i = 0; i < 6; ++i) t = (t << 8) | ulid[static_cast<std::size_t>(i)];
  return t;
}

void encode(codec::Writer& w, const AsercionId& x) { w.bytes(x.ulid); }
codec::Status decode(codec::Reader& r, AsercionId& x) {
  auto b = r.bytes();
  if (!b) return std::unexpected(b.error());
  // The byte string carries its own length, which must be checked before copying into the fixed
  // array of 16.
  if (b->size() != 16) return std::unexpected(codec::Error::DeCustom);
  std::copy(b->begin(), b->end(), x.ulid.begin());
  return {};
}

// Each of these types is written as its bare string, with nothing to tell a DocId from a ChunkId
// in the bytes. A field added to one of them would need its own pair of functions.
#define CREDRA_CADENA(T)                                                             \
  void encode(codec::Writer& w, const T& x) { codec::encode(w, x.valor); }           \
  codec::Status decode(codec::Reader& r, T& x) { return codec::decode(r, x.valor); }
CREDRA_CADENA(DocId)
CREDRA_CADENA(ChunkId)
CREDRA_CADENA(FuenteId)
#undef CREDRA_CADENA

void encode(codec::Writer& w, const Fuente& x) {
  encode(w, x.id);
  codec::encode(w, x.titulo);
}
codec::Status decode(codec::Reader& r, Fuente& x) {
  CODEC_TRY(decode(r, x.id));
  return codec::decode(r, x.titulo);
}
void encode(codec::Writer& w, const Asercion& x) {
  encode(w, x.id);
  codec::encode(w, x.texto);
  encode(w, x.opinion);
}
codec::Status decode(codec::Reader& r, Asercion& x) {
  CODEC_TRY(decode(r, x.id));
  CODEC_TRY(codec::decode(r, x.texto));
  return decode(r, x.opinion);
}
void encode(codec::Writer& w, const Implicacion& x) {
  encode(w, x.premisa);
  encode(w, x.conclusion);
  encode(w, x.opinion);
}
// premisa and conclusion have the same type, so swapping these two reads would compile and
// silently reverse the implication.
codec::Status decode(codec::Reader& r, Implicacion& x) {
  CODEC_TRY(decode(r, x.premisa));
  CODEC_TRY(decode(r, x.conclusion));
  return decode(r, x.opinion);
}
void encode(codec::Writer& w, ClaseNli x) { w.variant(static_cast<std::uint32_t>(x)); }
codec::Status decode(codec::Reader& r, ClaseNli& x) {
  auto v = r.variant();
  if (!v) return std::unexpected(v.error());
  // Checked before the cast so that x only receives a declared enumerator; a new one needs this
  // bound raised.
  if (*v > 2) return std::unexpected(codec::Error::DeCustom);
  x = static_cast<ClaseNli>(*v);
  return {};
}
void encode(codec::Writer& w, const RelacionNli& x) {
  encode(w, x.origen);
  encode(w, x.asercion);
  encode(w, x.clase);
}
codec::Status decode(codec::Reader& r, RelacionNli& x) {
  CODEC_TRY(decode(r, x.origen));
  CODEC_TRY(decode(r, x.asercion));
  return decode(r, x.clase);
}

}  // namespace credra_core
