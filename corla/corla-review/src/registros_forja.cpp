// Build attestations, comments and releases: canonical bytes, checks, ids and codecs.
#include "corla_review/atestacion.hpp"
#include "corla_review/canonico.hpp"
#include "corla_review/comentario.hpp"
#include "corla_review/release.hpp"
#include "format/cable.hpp"
#include "umbral/umbral.hpp"

namespace corla_review {

namespace {
// Writes an optional hash as a presence byte, followed by the 32 bytes when there is one. An
// absent hash therefore takes 1 byte and a present one 33, and a hash of all zeros still differs
// from none.
void opcion_canonica(canonico::Escritor& e, const std::optional<std::array<std::uint8_t, 32>>& h) {
  if (!h) {
    e.u8(0);
  } else {
    e.u8(1).raw(*h);
  }
}

// Shared by the `deserializar` of the three records here: it drops the codec's error and reports
// just nullopt. It parses without checking the signature.
template <class T>
std::optional<T> deserializar_de(codec::ByteView bytes) {
  auto x = codec::decodificar<T>(bytes);
  if (!x) return std::nullopt;
  return std::move(*x);
}
}  // namespace

namespace atestacion {

// The builder is a named variable rather than one chain because `opcion_canonica` has to append in
// the middle. With no artifact and an empty detail the result is 23 + 4 + 32 + 32 + 1 + 1 + 4 + 8
// = 105 bytes; an artifact adds 32.
std::vector<std::uint8_t> ContenidoAtestacion::bytes_canonicos() const {
  canonico::Escritor e("corla-atestacion-build");
  e.u32(version).raw(atestador).raw(objetivo).u8(verde ? 1 : 0);
  opcion_canonica(e, artefacto);
  return e.texto(detalle).u64(marca_tiempo).take();
}

bool AtestacionFirmada::verificar() const {
  return canonico::firma_valida(contenido.atestador, contenido.bytes_canonicos(), firma);
}
// A record that fails the check yields nullopt and so never reaches `umbral_verde` or
// `artefacto_consensuado`, which take verified attestations.
std::optional<Verificado<AtestacionFirmada>> AtestacionFirmada::verificado(AtestacionFirmada a) {
  if (!a.verificar()) return std::nullopt;
  return Verificado<AtestacionFirmada>(std::move(a));
}
codec::Bytes AtestacionFirmada::serializar() const { return codec::codificar(*this); }
std::optional<AtestacionFirmada> AtestacionFirmada::deserializar(codec::ByteView b) {
  return deserializar_de<AtestacionFirmada>(b);
}

// This layout is separate from the canonical bytes: it carries no tag and ends with the signature.
// A field added to the content has to go into this function, its `decode` and `bytes_canonicos`,
// or it is lost in transport or left unsigned.
void encode(codec::Writer& w, const AtestacionFirmada& x) {
  const auto& c = x.contenido;
  codec::encode(w, c.version);
  codec::encode(w, c.atestador);
  codec::encode(w, c.objetivo);
  codec::encode(w, c.verde);
  codec::encode(w, c.artefacto);
  format::encode(w, c.detalle);
  codec::encode(w, c.marca_tiempo);
  codec::encode(w, x.firma);
}
// Follows the order of `encode` exactly. A `verde` byte other than 0 or 1 makes decoding fail.
codec::Status decode(codec::Reader& r, AtestacionFirmada& x) {
  auto& c = x.contenido;
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.atestador));
  CODEC_TRY(codec::decode(r, c.objetivo));
  CODEC_TRY(codec::decode(r, c.verde));
  CODEC_TRY(codec::decode(r, c.artefacto));
  CODEC_TRY(format::decode(r, c.detalle));
  CODEC_TRY(codec::decode(r, c.marca_tiempo));
  return codec::decode(r, x.firma);
}

namespace {
// Empty, so `de` returns each key itself: the overloads without a `Partes` argument count by key.
const Partes kCadaClaveSuParte;

// True when at least `n` distinct parties attest a green build of `objetivo`. Repeated green
// attestations by one party add one, red ones add none, and `n` of 0 holds even with no
// attestations.
bool verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n,
           std::optional<std::span<const Clave>> aceptadas, const Partes& partes) {
  // The accepted list names keys; the tally counts parties.
  umbral::Contador filtro(aceptadas);
  // Built without a list because the votes are cast under the representative key, which the
  // accepted list need not name; `filtro` has already tested the signing key.
  umbral::Contador c(std::nullopt);
  for (const auto& a : ats) {
    const auto& k = a->contenido;
    if (k.objetivo == objetivo && filtro.aceptada(k.atestador)) c.votar(partes.de(k.atestador), k.verde);
  }
  return c.recuento().firmantes_distintos >= n;
}
// Finds the artifact hash on which the accepted green attestations agree. There is no minimum
// count: a single attestation that names an artifact is enough. Parties play no part, since
// agreement is compared and not tallied.
std::optional<Hash> artefacto(const Hash& objetivo, std::span<const AtestacionVerificada> ats,
                              std::optional<std::span<const Clave>> aceptadas) {
  umbral::Contador filtro(aceptadas);
  std::optional<Hash> candidato;
  for (const auto& a : ats) {
    const auto& c = a->contenido;
    // A green attestation without an artifact is skipped rather than taken as disagreement, and a
    // red one cannot contradict the others whatever hash it names.
    if (c.objetivo != objetivo || !filtro.aceptada(c.atestador) || !c.verde || !c.artefacto) continue;
    // The first hash becomes the candidate and one different hash ends the search with nullopt,
    // even if it comes from the same key. The result is thus the same for any order of the list.
    if (!candidato) candidato = c.artefacto;
    else if (*candidato != *c.artefacto) return std::nullopt;
  }
  return candidato;
}
}  // namespace

bool umbral_verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n) {
  return verde(objetivo, ats, n, std::nullopt, kCadaClaveSuParte);
}
bool umbral_verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n,
                  std::span<const Clave> aceptadas) {
  return verde(objetivo, ats, n, aceptadas, kCadaClaveSuParte);
}
// Here `aceptadas` is still matched against the signing keys, so each key of a party that may
// attest has to be listed itself, not just its representative.
bool umbral_verde(const Hash& objetivo, std::span<const AtestacionVerificada> ats, std::size_t n,
                  const Partes& partes, std::optional<std::span<const Clave>> aceptadas) {
  return verde(objetivo, ats, n, aceptadas, partes);
}
std::optional<Hash> artefacto_consensuado(const Hash& objetivo, std::span<const AtestacionVerificada> ats) {
  return artefacto(objetivo, ats, std::nullopt);
}
std::optional<Hash> artefacto_consensuado(const Hash& objetivo, std::span<const AtestacionVerificada> ats,
                                          std::span<const Clave> aceptadas) {
  return artefacto(objetivo, ats, aceptadas);
}

}  // namespace atestacion

namespace comentario {

// The parent is signed along with the body, so a reply cannot be moved under another comment
// without breaking its signature. With no parent and an empty body the length is 98 bytes, and 130
// with a parent.
std::vector<std::uint8_t> ContenidoComentario::bytes_canonicos() const {
  canonico::Escritor e("corla-comentario");
  e.u32(version).raw(autor).raw(objetivo);
  opcion_canonica(e, padre);
  return e.texto(cuerpo).u64(marca_tiempo).take();
}

// Signs with `kp` without comparing it to `c.autor`. If the two differ, the record is still built,
// but `verificar` returns false.
ComentarioFirmado ComentarioFirmado::sellar(ContenidoComentario c, const corla_core::identity::Keypair& kp) {
  // The signature has to be computed before the next line moves `c` away.
  auto firma = kp.sign(c.bytes_canonicos());
  return ComentarioFirmado{std::move(c), firma};
}
bool ComentarioFirmado::verificar() const {
  return canonico::firma_valida(contenido.autor, contenido.bytes_canonicos(), firma);
}
// Hashes the content alone, so the id is known before signing and stays the same whatever
// signature is attached.
Hash ComentarioFirmado::id() const { return format::cable::hash(contenido.bytes_canonicos()); }
codec::Bytes ComentarioFirmado::serializar() const { return codec::codificar(*this); }
std::optional<ComentarioFirmado> ComentarioFirmado::deserializar(codec::ByteView b) {
  return deserializar_de<ComentarioFirmado>(b);
}

void encode(codec::Writer& w, const ComentarioFirmado& x) {
  const auto& c = x.contenido;
  codec::encode(w, c.version);
  codec::encode(w, c.autor);
  codec::encode(w, c.objetivo);
  codec::encode(w, c.padre);
  format::encode(w, c.cuerpo);
  codec::encode(w, c.marca_tiempo);
  codec::encode(w, x.firma);
}
// Same field order as `encode`; `x` may be partly filled when an error is returned.
codec::Status decode(codec::Reader& r, ComentarioFirmado& x) {
  auto& c = x.contenido;
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.autor));
  CODEC_TRY(codec::decode(r, c.objetivo));
  CODEC_TRY(codec::decode(r, c.padre));
  CODEC_TRY(format::decode(r, c.cuerpo));
  CODEC_TRY(codec::decode(r, c.marca_tiempo));
  return codec::decode(r, x.firma);
}

}  // namespace comentario

namespace release {

// Both texts carry their length, so moving characters from the end of the name to the start of the
// notes gives different bytes and breaks the signature.
std::vector<std::uint8_t> ContenidoRelease::bytes_canonicos() const {
  return canonico::Escritor("corla-release")
      .u32(version)
      .raw(autor)
      .raw(commit)
      .texto(nombre)
      .texto(notas)
      .u64(marca_tiempo)
      .take();
}
bool ReleaseFirmado::verificar() const { return canonico::firma_valida(contenido.autor, contenido.bytes_canonicos(), firma); }
std::array<std::uint8_t, 32> ReleaseFirmado::id() const { return format::cable::hash(contenido.bytes_canonicos()); }
codec::Bytes ReleaseFirmado::serializar() const { return codec::codificar(*this); }
std::optional<ReleaseFirmado> ReleaseFirmado::deserializar(codec::ByteView b) { return deserializar_de<ReleaseFirmado>(b); }

void encode(codec::Writer& w, const ReleaseFirmado& x) {
  const auto& c = x.contenido;
  codec::encode(w, c.version);
  codec::encode(w, c.autor);
  codec::encode(w, c.commit);
  format::encode(w, c.nombre);
  format::encode(w, c.notas);
  codec::encode(w, c.marca_tiempo);
  codec::encode(w, x.firma);
}
// The two texts share a type, so swapping their lines here would compile and decode, but exchange
// name and notes and make `verificar` fail on a properly signed release.
codec::Status decode(codec::Reader& r, ReleaseFirmado& x) {
  auto& c = x.contenido;
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.autor));
  CODEC_TRY(codec::decode(r, c.commit));
  CODEC_TRY(format::decode(r, c.nombre));
  CODEC_TRY(format::decode(r, c.notas));
  CODEC_TRY(codec::decode(r, c.marca_tiempo));
  return codec::decode(r, x.firma);
}

}  // namespace release
}  // namespace corla_review
