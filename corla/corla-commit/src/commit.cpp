/*
 * Builds, encodes, seals and decodes commits. A commit's id is the hash of its encoded fields
 * without the seal, so copies of one commit with different seals share an id, and the signatures
 * cover that id. The encoder and decoder must name the fields in the same order, and a change made
 * to both still gives the same commit another id.
 */
#include "corla_commit/commit.hpp"

#include <algorithm>
#include <set>

namespace corla_commit {

std::string_view texto(ErrorCommit e) {
  switch (e) {
    case ErrorCommit::VersionDesconocida: return "corla-commit :: versión de commit desconocida";
    case ErrorCommit::PadreAusente: return "corla-commit :: el commit referencia un padre ausente";
    case ErrorCommit::Deserializacion: return "corla-commit :: deserialización fallida";
  }
  return "corla-commit :: error desconocido";
}

}  // namespace corla_commit

namespace corla_commit::commit {

Commit Commit::nuevo(const Id& arbol, std::vector<Id> padres, const format::firma::Clave& autor,
                     format::Texto mensaje, std::uint64_t marca_tiempo) {
  // `unique` drops only adjacent repeats, so the sort comes first. Parents given as {B, A, B} or
  // {A, B} then encode alike and yield one id.
  std::sort(padres.begin(), padres.end());
  padres.erase(std::unique(padres.begin(), padres.end()), padres.end());
  return Commit{1, arbol, std::move(padres), autor, std::move(mensaje), marca_tiempo};
}

void encode(codec::Writer& w, const Commit& c) {
  codec::encode(w, c.version);
  codec::encode(w, c.arbol);
  codec::encode(w, c.padres);
  codec::encode(w, c.autor);
  format::encode(w, c.mensaje);
  codec::encode(w, c.marca_tiempo);
}

codec::Status decode(codec::Reader& r, Commit& c) {
  CODEC_TRY(codec::decode(r, c.version));
  CODEC_TRY(codec::decode(r, c.arbol));
  CODEC_TRY(codec::decode(r, c.padres));
  CODEC_TRY(codec::decode(r, c.autor));
  CODEC_TRY(format::decode(r, c.mensaje));
  return codec::decode(r, c.marca_tiempo);
}

void encode(codec::Writer& w, const CommitFirmado& c) {
  encode(w, c.commit);
  format::firma::encode(w, c.sello);
}

codec::Status decode(codec::Reader& r, CommitFirmado& c) {
  CODEC_TRY(decode(r, c.commit));
  return format::firma::decode(r, c.sello);
}

codec::Bytes Commit::bytes_canonicos() const { return codec::codificar(*this); }
Id Commit::id() const { return format::cable::hash(bytes_canonicos()); }

CommitFirmado CommitFirmado::sellar(Commit c, const corla_core::identity::Keypair& kp) {
  // Taken before `c` is moved into the result.
  Id id = c.id();
  return CommitFirmado{std::move(c), format::firma::SelloSimple{kp.sign(id)}};
}

bool CommitFirmado::verificar_sello() const {
  const Id id = commit.id();
  const corla_core::identity::Did autor{commit.autor};
  if (const auto* s = std::get_if<format::firma::SelloSimple>(&sello)) return autor.verify(id, s->firma);
  const auto& g = std::get<format::firma::SelloGarvel>(sello);
  // With a threshold of 0 the size test below would hold for any set of signers.
  if (g.umbral == 0) return false;
  std::set<format::firma::Clave> validas;
  for (const auto& cf : g.firmas) {
    // Keys are counted, not signatures: two valid signatures by one key count once against a
    // threshold of 2.
    if (validas.contains(cf.clave)) continue;
    if (corla_core::identity::Did{cf.clave}.verify(id, cf.firma)) validas.insert(cf.clave);
  }
  // The threshold alone is not enough: valid signatures by two other keys meet a threshold of 2
  // but fail without the author's.
  return validas.contains(commit.autor) && validas.size() >= g.umbral;
}

codec::Bytes CommitFirmado::serializar() const { return codec::codificar(*this); }

std::expected<CommitFirmado, ErrorCommit> CommitFirmado::deserializar(codec::ByteView bytes) {
  auto c = codec::decodificar<CommitFirmado>(bytes);
  if (!c) return std::unexpected(ErrorCommit::Deserializacion);
  return std::move(*c);
}

}  // namespace corla_commit::commit
