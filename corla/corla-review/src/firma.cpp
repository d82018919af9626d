/*
 * Turns reviewers' verdicts into an outcome in two ways: a consensus that fuses weighted opinions,
 * and a threshold that counts distinct approving parties. A review's content is signed over its
 * canonical bytes, and the record must pass `verificado` before the filtered tallies accept it.
 * Both of those keep reviews of the asked target by accepted keys, then group them by party
 * through `Partes`. The consensus path goes on through `a_revision`, which turns the stored
 * thousandths back into an opinion, and ends in the plain `consenso`.
 */
#include "corla_review/firma.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "corla_review/canonico.hpp"
#include "umbral/umbral.hpp"

namespace corla_review {

namespace {
// Bounds on the projected probability, both inclusive in `consenso`; what falls strictly between
// them is an abstention.
constexpr float kAprueba = 0.7f;  // 0x3F333333
constexpr float kRechaza = 0.3f;  // 0x3E99999A

// NaN is tested first because it fails both comparisons below and would otherwise be returned as
// it came.
float recortar(float x) {
  if (std::isnan(x)) return 0.0f;
  if (x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}
}  // namespace

void encode(codec::Writer& w, Veredicto v) { w.variant(static_cast<std::uint32_t>(v)); }
codec::Status decode(codec::Reader& r, Veredicto& v) {
  auto x = r.variant();
  if (!x) return std::unexpected(x.error());
  if (*x > 2) return std::unexpected(codec::Error::DeCustom);
  v = static_cast<Veredicto>(*x);
  return {};
}

Revision Revision::aprueba(const Clave& revisor, const Hash& objetivo, float confianza) {
  float x = recortar(confianza);
  return Revision{revisor, objetivo, credra_core::Opinion{x, 0.0f, 1.0f - x, 0.5f}, 1.0f};
}
Revision Revision::rechaza(const Clave& revisor, const Hash& objetivo, float confianza) {
  float x = recortar(confianza);
  return Revision{revisor, objetivo, credra_core::Opinion{0.0f, x, 1.0f - x, 0.5f}, 1.0f};
}
Revision Revision::abstiene(const Clave& revisor, const Hash& objetivo) {
  return Revision{revisor, objetivo, credra_core::Opinion{0.0f, 0.0f, 1.0f, 0.5f}, 1.0f};
}
Revision Revision::con_peso(Revision r, float peso) {
  // A NaN weight stays NaN, as discounting defines it.
  r.peso = std::isnan(peso) ? peso : std::clamp(peso, 0.0f, 1.0f);
  return r;
}

// Discounts each opinion by its weight, fuses them, and compares belief plus uncertainty times
// base rate with the two bounds. A single rejection at 0.5 projects to 0 + 0.5 * 0.5 = 0.25 and
// rejects. An empty list abstains, and so does a NaN projection, since it fails both comparisons.
// The count covers the reviews given, those of weight 0 included.
Consenso consenso(std::span<const Revision> revisiones) {
  std::vector<credra_core::Opinion> ops;
  ops.reserve(revisiones.size());
  for (const auto& r : revisiones) ops.push_back(r.opinion.descontar(r.peso));
  auto f = credra_core::Opinion::fusionar_muchas(ops);
  float producto = f.uncertainty * f.base_rate;
  float p = producto + f.belief;
  Veredicto v = Veredicto::Abstiene;
  if (p >= kAprueba) v = Veredicto::Aprueba;
  else if (p <= kRechaza) v = Veredicto::Rechaza;
  return Consenso{f, revisiones.size(), v};
}

namespace firma {

ContenidoRevision ContenidoRevision::nueva(const Clave& revisor, const Hash& objetivo, Veredicto v, float confianza,
                                           std::uint64_t marca_tiempo) {
  std::uint16_t c = 0;
  // An abstention stores 0 whatever confidence was passed. NaN is kept out here because converting
  // it to an integer below would be undefined.
  if (v != Veredicto::Abstiene && !std::isnan(confianza)) {
    float x = std::clamp(confianza, 0.0f, 1.0f);
    // Thousandths, with halves rounded away from zero: 0.75 is stored as 750.
    float r = std::round(x * 1000.0f);
    c = static_cast<std::uint16_t>(std::clamp(r, 0.0f, 65535.0f));
  }
  return ContenidoRevision{1, revisor, objetivo, v, c, marca_tiempo};
}

std::vector<std::uint8_t> ContenidoRevision::bytes_canonicos() const {
  return canonico::Escritor("corla-review")
      .u32(version)
      .raw(revisor)
      .raw(objetivo)
      .u8(static_cast<std::uint8_t>(veredicto))
      .u16(confianza)
      .u64(marca_tiempo)
      .take();
}

bool RevisionFirmada::verificar() const {
  return canonico::firma_valida(contenido.revisor, contenido.bytes_canonicos(), firma);
}

// Takes the record by value and moves that same copy into the wrapper, so what was checked is what
// the tallies later read.
std::optional<Verificado<RevisionFirmada>> RevisionFirmada::verificado(RevisionFirmada r) {
  if (!r.verificar()) return std::nullopt;
  return Verificado<RevisionFirmada>(std::move(r));
}

Revision RevisionFirmada::a_revision(float peso) const {
  // Decoded content may hold more than 1000; capping 5000 at 1 keeps the uncertainty `1 - e` from
  // going negative.
  float e = std::min(1.0f, static_cast<float>(contenido.confianza) / 1000.0f);
  credra_core::Opinion o{0.0f, 0.0f, 1.0f, 0.5f};
  if (contenido.veredicto == Veredicto::Aprueba) o = {e, 0.0f, 1.0f - e, 0.5f};
  if (contenido.veredicto == Veredicto::Rechaza) o = {0.0f, e, 1.0f - e, 0.5f};
  return Revision::con_peso(Revision{contenido.revisor, contenido.objetivo, o, 1.0f}, peso);
}

void encode(codec::Writer& w, const RevisionFirmada& x) {
  codec::encode(w, x.contenido.version);
  codec::encode(w, x.contenido.revisor);
  codec::encode(w, x.contenido.objetivo);
  encode(w, x.contenido.veredicto);
  codec::encode(w, x.contenido.confianza);
  codec::encode(w, x.contenido.marca_tiempo);
  codec::encode(w, x.firma);
}
codec::Status decode(codec::Reader& r, RevisionFirmada& x) {
  CODEC_TRY(codec::decode(r, x.contenido.version));
  CODEC_TRY(codec::decode(r, x.contenido.revisor));
  CODEC_TRY(codec::decode(r, x.contenido.objetivo));
  CODEC_TRY(decode(r, x.contenido.veredicto));
  CODEC_TRY(codec::decode(r, x.contenido.confianza));
  CODEC_TRY(codec::decode(r, x.contenido.marca_tiempo));
  return codec::decode(r, x.firma);
}

codec::Bytes RevisionFirmada::serializar() const { return codec::codificar(*this); }
std::optional<RevisionFirmada> RevisionFirmada::deserializar(codec::ByteView bytes) {
  auto x = codec::decodificar<RevisionFirmada>(bytes);
  if (!x) return std::nullopt;
  return std::move(*x);
}

namespace {
const Partes kCadaClaveSuParte;

// Counts the distinct parties that approve `objetivo` among the accepted keys. An `n` of 0 is met
// even by an empty list.
bool aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revs, std::size_t n,
                std::optional<std::span<const Clave>> aceptadas, const Partes& partes) {
  // The accepted list names keys; the tally counts parties.
  umbral::Contador filtro(aceptadas);
  umbral::Contador c(std::nullopt);
  for (const auto& v : revs) {
    const auto& k = v->contenido;
    if (k.objetivo != objetivo || !filtro.aceptada(k.revisor)) continue;
    c.votar(partes.de(k.revisor), k.veredicto == Veredicto::Aprueba);
  }
  return c.recuento().firmantes_distintos >= n;
}

Consenso consenso_filtrado(const Hash& objetivo, std::span<const RevisionVerificada> revs,
                           std::optional<std::span<const Clave>> aceptadas, float (*peso)(const Clave&),
                           const Partes& partes) {
  umbral::Contador filtro(aceptadas);
  // One opinion per reviewer: fusing a reviewer's repeated reviews would weigh one key as
  // several. Its latest by time stands, a tie going to the later one (as the store keeps).
  std::map<Clave, std::size_t> vigente;
  for (std::size_t i = 0; i < revs.size(); ++i) {
    const auto& k = revs[i]->contenido;
    if (k.objetivo != objetivo || !filtro.aceptada(k.revisor)) continue;
    // If one party's reviews carry times 5, 9 and 9 in list order, the third stands, because `<=`
    // lets an equal time replace the earlier pick.
    auto [it, nuevo] = vigente.try_emplace(partes.de(k.revisor), i);
    if (!nuevo && revs[it->second]->contenido.marca_tiempo <= k.marca_tiempo) it->second = i;
  }
  std::vector<std::size_t> orden;
  orden.reserve(vigente.size());
  for (const auto& [clave, i] : vigente) orden.push_back(i);
  // The map walks by key bytes; sorting the indexes keeps the order of the float fusion, and so
  // its rounding, from depending on the keys.
  std::sort(orden.begin(), orden.end());  // fused in the list's order
  std::vector<Revision> rs;
  rs.reserve(orden.size());
  for (auto i : orden) {
    const auto& k = revs[i]->contenido;
    // A null `peso` weighs each review 1; otherwise the weight is asked for the key that signed,
    // not for its party's representative.
    rs.push_back(revs[i]->a_revision(peso ? peso(k.revisor) : 1.0f));
  }
  return consenso(rs);
}
}  // namespace

bool umbral_aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, std::size_t n) {
  return aprobacion(objetivo, revisiones, n, std::nullopt, kCadaClaveSuParte);
}
bool umbral_aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, std::size_t n,
                       std::span<const Clave> aceptadas) {
  return aprobacion(objetivo, revisiones, n, aceptadas, kCadaClaveSuParte);
}
bool umbral_aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, std::size_t n,
                       const Partes& partes, std::optional<std::span<const Clave>> aceptadas) {
  return aprobacion(objetivo, revisiones, n, aceptadas, partes);
}
Consenso consenso_de(const Hash& objetivo, std::span<const RevisionVerificada> revisiones,
                     float (*peso)(const Clave&)) {
  return consenso_filtrado(objetivo, revisiones, std::nullopt, peso, kCadaClaveSuParte);
}
Consenso consenso_de(const Hash& objetivo, std::span<const RevisionVerificada> revisiones,
                     std::span<const Clave> aceptadas, float (*peso)(const Clave&)) {
  return consenso_filtrado(objetivo, revisiones, aceptadas, peso, kCadaClaveSuParte);
}
Consenso consenso_de(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, const Partes& partes,
                     std::optional<std::span<const Clave>> aceptadas, float (*peso)(const Clave&)) {
  return consenso_filtrado(objetivo, revisiones, aceptadas, peso, partes);
}

}  // namespace firma
}  // namespace corla_review
