/*
 * Builds and checks hash-chained, signed logs. An entry's digest covers its number, the previous
 * digest and the payload, and the signature is made over that digest, so an entry commits to all
 * that precedes it. A writer starts from a root and appends; verification replays the chain and
 * must be given the same root. A fork is two signed entries with the same number and predecessor
 * but different digests.
 */
#include "fork_proof/log.hpp"

#include "format/blake3.hpp"

namespace fork_proof {
namespace {

void le64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

SemillaPropia semilla_derivada(const Semilla& semilla) {
  SemillaPropia out;
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, semilla.data(), semilla.size());
  blake3_hasher_finalize(&h, out.bytes().data(), out.bytes().size());
  // The hasher's state has absorbed the raw seed, so it is wiped like the seed itself.
  limpiar(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&h), sizeof h));
  return out;
}

Hash EntradaFirmada::resumen(std::uint64_t seq, const Hash& prev, std::span<const std::uint8_t> carga) {
  std::uint8_t s[8];
  le64(s, seq);
  format::blake3::Hasher h;
  h.update(std::span<const std::uint8_t>(s, 8)).update(prev).update(carga);
  return h.finalize();
}

bool EntradaFirmada::verificar_firma(const Clave& clave) const {
  Hash d = hash();
  return fork_proof::verificar_firma(clave, d, firma);
}

std::expected<void, ErrorLog> LogFirmado::verificar_desde(const Hash& raiz) const {
  Hash esperado = raiz;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    const EntradaFirmada& e = entradas[i];
    // The order of the tests decides the error: number, then link, then signature. Two swapped
    // entries thus give SecuenciaIncorrecta before any of their signatures is checked.
    if (e.seq != i) return std::unexpected(ErrorLog::SecuenciaIncorrecta);
    if (e.prev != esperado) return std::unexpected(ErrorLog::EnlaceRoto);
    Hash d = e.hash();
    if (!fork_proof::verificar_firma(clave, d, e.firma)) return std::unexpected(ErrorLog::FirmaInvalida);
    esperado = d;
  }
  return {};
}

std::expected<void, ErrorLog> LogFirmado::verificar_con_clave(const Clave& esperada, const Hash& raiz) const {
  if (clave != esperada) return std::unexpected(ErrorLog::FirmaInvalida);
  return verificar_desde(raiz);
}

// Zero for an empty log, whereas Escritor::cabeza gives the root in that case.
Hash LogFirmado::cabeza() const { return entradas.empty() ? Hash{} : entradas.back().hash(); }

Escritor::Escritor(ParClaves par, const Hash& raiz) : par_(std::move(par)), raiz_(raiz) {
  log.clave = par_.publica();
}

Escritor Escritor::desde_semilla(const Semilla& semilla) { return desde_semilla_con_raiz(semilla, kRaizCero); }

Escritor Escritor::desde_semilla_con_raiz(const Semilla& semilla, const Hash& raiz) {
  return Escritor(ParClaves::de_semilla(semilla_derivada(semilla).bytes()), raiz);
}

std::optional<Escritor> Escritor::desde_semilla_estandar_con_raiz(const Semilla& semilla, const Hash& raiz) {
  if (semilla == Semilla{}) return std::nullopt;
  return Escritor(ParClaves::de_semilla(semilla), raiz);
}

std::optional<Escritor> Escritor::reanudar_desde(const Semilla& semilla, LogFirmado log, const Hash& raiz) {
  ParClaves par = ParClaves::de_semilla(semilla_derivada(semilla).bytes());
  if (par.publica() != log.clave) return std::nullopt;
  // The next append links to the last entry of this log, so the whole chain must hold from `raiz`
  // before the writer takes it over.
  if (!log.verificar_desde(raiz)) return std::nullopt;
  Escritor e(std::move(par), raiz);
  e.log = std::move(log);
  return e;
}

void Escritor::anexar(codec::Bytes carga) {
  EntradaFirmada e;
  e.seq = log.entradas.size();
  e.prev = cabeza();
  Hash d = EntradaFirmada::resumen(e.seq, e.prev, carga);
  e.firma = par_.firmar(d);
  e.carga = std::move(carga);
  log.entradas.push_back(std::move(e));
}

Hash Escritor::cabeza() const { return log.entradas.empty() ? raiz_ : log.entradas.back().hash(); }

bool ForkProof::verificar() const {
  if (primera.seq != seq || segunda.seq != seq) return false;
  if (primera.prev != prev || segunda.prev != prev) return false;
  // The digest leaves the signature out, so one entry carrying two different signatures is no
  // fork.
  if (primera.hash() == segunda.hash()) return false;
  return primera.verificar_firma(clave) && segunda.verificar_firma(clave);
}

std::optional<ForkProof> detectar_fork(const LogFirmado& a, const LogFirmado& b) {
  if (a.clave != b.clave) return std::nullopt;
  std::size_t n = std::min(a.entradas.size(), b.entradas.size());
  for (std::size_t i = 0; i < n; ++i) {
    const EntradaFirmada& x = a.entradas[i];
    const EntradaFirmada& y = b.entradas[i];
    if (x.hash() == y.hash()) continue;
    // At the first difference, verified logs have different predecessors only if their roots
    // differ, and that proves nothing against the signer.
    if (x.prev != y.prev) return std::nullopt;
    return ForkProof{x, y, a.clave, x.seq, x.prev};
  }
  return std::nullopt;
}

}  // namespace fork_proof
