/*
 * Encodes, signs and checks rewrite records and links them into a graph of commits. A record's id
 * hashes its fields without the signature, whereas the signature covers a tag followed by those
 * fields. Each new record adds one edge to both the successor and predecessor maps, which have to
 * stay mirror images: `origen` walks back through one and `cabezas_visibles` forward through the
 * other.
 */
#include "corla_commit/mutacion.hpp"

#include "corla_core/identity.hpp"

namespace corla_commit::mutacion {

void encode(codec::Writer& w, const Mutacion& m) {
  codec::encode(w, m.version);
  codec::encode(w, m.autor);
  codec::encode(w, m.antes);
  codec::encode(w, m.despues);
  codec::encode(w, m.marca_tiempo);
}

codec::Status decode(codec::Reader& r, Mutacion& m) {
  CODEC_TRY(codec::decode(r, m.version));
  CODEC_TRY(codec::decode(r, m.autor));
  CODEC_TRY(codec::decode(r, m.antes));
  CODEC_TRY(codec::decode(r, m.despues));
  return codec::decode(r, m.marca_tiempo);
}

void encode(codec::Writer& w, const MutacionFirmada& m) {
  encode(w, m.mutacion);
  codec::encode(w, m.firma);
}

codec::Status decode(codec::Reader& r, MutacionFirmada& m) {
  CODEC_TRY(decode(r, m.mutacion));
  return codec::decode(r, m.firma);
}

codec::Bytes Mutacion::bytes_canonicos() const { return codec::codificar(*this); }
Id Mutacion::id() const { return format::cable::hash(bytes_canonicos()); }
codec::Bytes MutacionFirmada::serializar() const { return codec::codificar(*this); }

std::expected<MutacionFirmada, ErrorCommit> MutacionFirmada::deserializar(codec::ByteView bytes) {
  auto m = codec::decodificar<MutacionFirmada>(bytes);
  if (!m) return std::unexpected(ErrorCommit::Deserializacion);
  return *m;
}

codec::Bytes mensaje_firmado(const Mutacion& m) {
  codec::Writer w;
  w.raw(codec::ByteView(reinterpret_cast<const std::uint8_t*>(kDominioFirma.data()), kDominioFirma.size()));
  w.u8(0);  // ends the tag, so no tag is a prefix of another
  encode(w, m);
  return w.take();
}

MutacionFirmada MutacionFirmada::sellar(Mutacion m, const corla_core::identity::Keypair& kp) {
  // Set before signing, because the author is part of both the signed bytes and the id; any value
  // the caller put there is overwritten.
  m.autor = kp.did().bytes;
  MutacionFirmada out{std::move(m), {}};
  out.firma = kp.sign(mensaje_firmado(out.mutacion));
  return out;
}

bool MutacionFirmada::verificar() const {
  // The key is the record's own `autor`, so changing that or another field after signing makes the
  // check fail.
  return corla_core::identity::Did{mutacion.autor}.verify(mensaje_firmado(mutacion), firma);
}

bool GrafoMutaciones::recibir(MutacionFirmada m) {
  if (!m.verificar()) return false;
  agregar(std::move(m));
  return true;
}

GrafoMutaciones GrafoMutaciones::desde(std::vector<MutacionFirmada> ms) {
  GrafoMutaciones g;
  for (auto& m : ms) g.agregar(std::move(m));
  return g;
}

void GrafoMutaciones::agregar(MutacionFirmada m) {
  Id id = m.id();
  if (auto it = mutaciones_.find(id); it != mutaciones_.end()) {
    // The same id means the same `antes` and `despues`, so the edges already recorded still hold.
    it->second = std::move(m);
    return;
  }
  // Records differing only in author or time have distinct ids but share an edge, which the sets
  // keep once. The edges are read from `m` before it is moved below.
  sucesores_[m.mutacion.antes].insert(m.mutacion.despues);
  predecesores_[m.mutacion.despues].insert(m.mutacion.antes);
  mutaciones_.emplace(id, std::move(m));
}

bool GrafoMutaciones::es_obsoleto(const Id& commit) const {
  auto it = sucesores_.find(commit);
  return it != sucesores_.end() && !it->second.empty();
}

std::vector<Id> GrafoMutaciones::sucesores_de(const Id& commit) const {
  auto it = sucesores_.find(commit);
  if (it == sucesores_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::vector<Id> GrafoMutaciones::predecesores_de(const Id& commit) const {
  auto it = predecesores_.find(commit);
  if (it == predecesores_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

Id GrafoMutaciones::origen(const Id& commit) const {
  Id actual = commit;
  // A chain of n rewrites needs at most n steps back, so the limit is never what stops an acyclic
  // walk; it ends a cyclic one.
  const std::size_t limite = mutaciones_.size() + 1;
  for (std::size_t paso = 0; paso < limite; ++paso) {
    auto it = predecesores_.find(actual);
    if (it == predecesores_.end() || it->second.empty()) break;
    // Where several commits were rewritten into one, taking the smallest id makes the choice
    // independent of the order in which records arrived.
    actual = *it->second.begin();
  }
  return actual;
}

std::vector<Id> GrafoMutaciones::cabezas_visibles(const Id& commit) const {
  // Starting from the origin brings in sibling versions. If A was rewritten into B and also into
  // C, asking about B goes back to A and finds both B and C, so the change diverges. A commit with
  // no records is its own origin and sole head.
  std::vector<Id> pila{origen(commit)};
  std::set<Id> vistos, cabezas;
  while (!pila.empty()) {
    Id x = pila.back();
    pila.pop_back();
    // Lines of rewrites can rejoin or loop; each commit is expanded once.
    if (!vistos.insert(x).second) continue;
    auto it = sucesores_.find(x);
    if (it == sucesores_.end() || it->second.empty()) {
      cabezas.insert(x);
    } else {
      pila.insert(pila.end(), it->second.begin(), it->second.end());
    }
  }
  return {cabezas.begin(), cabezas.end()};
}

}  // namespace corla_commit::mutacion
