#pragma once
// Signed reviews of an object, reviewers' weighted opinions, the consensus verdict and the
// approval threshold. Arithmetic is single precision in a fixed order (bit-exact results).
// Threads: plain values and pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corla_core/identity.hpp"
#include "corla_review/partes.hpp"
#include "corla_review/verificado.hpp"
#include "credra_core/opinion.hpp"
#include "format/codec.hpp"

namespace corla_review {

using Hash = std::array<std::uint8_t, 32>;
using Clave = std::array<std::uint8_t, 32>;

enum class Veredicto : std::uint32_t { Aprueba = 0, Rechaza = 1, Abstiene = 2 };
void encode(codec::Writer& w, Veredicto v);
codec::Status decode(codec::Reader& r, Veredicto& v);  // index above 2: DeCustom

// A reviewer's weighted opinion about one object.
struct Revision {
  Clave revisor{};
  Hash objetivo{};
  credra_core::Opinion opinion;
  float peso = 1.0f;  // in [0, 1]

  bool operator==(const Revision&) const = default;

  // Confidence clamped into [0, 1] (a NaN confidence counts as 0): (x, 0, 1−x, 0.5).
  static Revision aprueba(const Clave& revisor, const Hash& objetivo, float confianza);
  static Revision rechaza(const Clave& revisor, const Hash& objetivo, float confianza);
  static Revision abstiene(const Clave& revisor, const Hash& objetivo);
  // The weight clamped into [0, 1].
  static Revision con_peso(Revision r, float peso);
};

struct Consenso {
  credra_core::Opinion opinion;
  std::size_t revisiones = 0;
  Veredicto veredicto = Veredicto::Abstiene;
  bool operator==(const Consenso&) const = default;
};

// Discount each opinion by its weight, fuse in order, P = u·a + b: Aprueba at P ≥ 0.7,
// Rechaza at P ≤ 0.3, else (and for NaN) Abstiene.
Consenso consenso(std::span<const Revision> revisiones);

namespace firma {

struct ContenidoRevision {
  std::uint32_t version = 1;
  Clave revisor{};
  Hash objetivo{};
  Veredicto veredicto = Veredicto::Abstiene;
  std::uint16_t confianza = 0;  // thousandths
  std::uint64_t marca_tiempo = 0;

  bool operator==(const ContenidoRevision&) const = default;
  // Version 1; confianza 0 for Abstiene, else round(clamp(c)·1000), NaN giving 0.
  static ContenidoRevision nueva(const Clave& revisor, const Hash& objetivo, Veredicto v, float confianza,
                                 std::uint64_t marca_tiempo);
  // "corla-review", 0x00, version u32, revisor, objetivo, verdict byte, u16, u64: 92 bytes.
  std::vector<std::uint8_t> bytes_canonicos() const;
};

struct RevisionFirmada {
  ContenidoRevision contenido;
  corla_core::identity::Signature firma{};

  bool operator==(const RevisionFirmada&) const = default;
  bool verificar() const;
  // The record when its signature verifies.
  static std::optional<Verificado<RevisionFirmada>> verificado(RevisionFirmada r);
  // e = min(1, confianza/1000): Aprueba (e,0,1−e,0.5), Rechaza (0,e,1−e,0.5), Abstiene vacuous.
  Revision a_revision(float peso) const;
  codec::Bytes serializar() const;
  static std::optional<RevisionFirmada> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, const RevisionFirmada& x);
codec::Status decode(codec::Reader& r, RevisionFirmada& x);

using RevisionVerificada = Verificado<RevisionFirmada>;

// At least n distinct reviewers approved `objetivo`; reviews of other targets count
// nowhere; with `aceptadas`, only those reviewers count.
bool umbral_aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, std::size_t n);
bool umbral_aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, std::size_t n,
                       std::span<const Clave> aceptadas);

// The consensus of the verified reviews of `objetivo`, each weighted by `peso(revisor)`
// (1 when no function is given); with `aceptadas`, only those reviewers count. A reviewer
// counts once, with its latest review by time (a tie: the later in the list), fused at
// that review's place in the list.
Consenso consenso_de(const Hash& objetivo, std::span<const RevisionVerificada> revisiones,
                     float (*peso)(const Clave&) = nullptr);
Consenso consenso_de(const Hash& objetivo, std::span<const RevisionVerificada> revisiones,
                     std::span<const Clave> aceptadas, float (*peso)(const Clave&) = nullptr);

// The same counted by party: keys of one party (see `Partes`) are one reviewer, so the
// threshold counts a party once and the consensus takes one review per party, the latest
// of any of its keys. `aceptadas` (when given) still lists keys; `peso` weighs the key of
// the review taken.
bool umbral_aprobacion(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, std::size_t n,
                       const Partes& partes, std::optional<std::span<const Clave>> aceptadas = std::nullopt);
Consenso consenso_de(const Hash& objetivo, std::span<const RevisionVerificada> revisiones, const Partes& partes,
                     std::optional<std::span<const Clave>> aceptadas = std::nullopt,
                     float (*peso)(const Clave&) = nullptr);

}  // namespace firma
}  // namespace corla_review
