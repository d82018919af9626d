/*
 * Keeps a running total as a signed log whose root encodes epoch, base and anchor. An advance
 * appends a fixed-size payload, and a seal signs a snapshot of the total, head and entry count
 * with the same key. To rebuild a total, the root is derived again from the claimed values, so a
 * wrong epoch, base or anchor already breaks the link of the first entry. Seals are compared
 * without the log, by key, signature, and then the order of their values.
 */
#include "fork_proof/monotonico.hpp"

#include <cstring>
#include <limits>
#include <string_view>

#include "format/blake3.hpp"

namespace fork_proof::monotonico {
namespace {

constexpr std::string_view kGenesis = "fork-proof::cuenta-soberana:genesis";
// 35 + 2 + 8 + 8 + 32 = 85. The offsets 35, 37, 45 and 53 in raiz_cuenta depend on this prefix
// length.
static_assert(kGenesis.size() + 2 + 8 + 8 + 32 == kGenesisLongitud);

void le(std::uint8_t* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Inverse of `le` for eight bytes, read from the highest down: 0x39 0x30 and six zeros give
// 0x3039, which is 12345.
std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Hash raiz_cuenta(std::uint64_t epoca, std::uint64_t base, const Hash& ancla) {
  std::array<std::uint8_t, kGenesisLongitud> g{};
  std::memcpy(g.data(), kGenesis.data(), kGenesis.size());
  le(g.data() + 35, 1, 2);
  le(g.data() + 37, epoca, 8);
  le(g.data() + 45, base, 8);
  std::memcpy(g.data() + 53, ancla.data(), 32);
  return format::blake3::hash(g);
}

codec::Bytes Avance::a_carga() const {
  codec::Bytes c(kAvanceLongitud);
  le(c.data(), epoca, 8);
  le(c.data() + 8, monto, 8);
  std::memcpy(c.data() + 16, motivo.data(), 32);
  return c;
}

std::optional<Avance> Avance::de_carga(std::span<const std::uint8_t> carga) {
  if (carga.size() != kAvanceLongitud) return std::nullopt;
  Avance a;
  a.epoca = le64(carga.data());
  a.monto = le64(carga.data() + 8);
  std::memcpy(a.motivo.data(), carga.data() + 16, 32);
  return a;
}

CuentaSoberana::CuentaSoberana(Escritor e, std::uint64_t epoca, std::uint64_t base, const Hash& ancla)
    : escritor_(std::move(e)), total_(base), epoca_(epoca), base_(base), ancla_(ancla) {}

CuentaSoberana CuentaSoberana::nueva(const Semilla& semilla, std::uint64_t epoca) {
  return reanudar_tras(semilla, epoca, 0, Hash{});
}

CuentaSoberana CuentaSoberana::reanudar(const Semilla& semilla, std::uint64_t epoca, std::uint64_t base) {
  return reanudar_tras(semilla, epoca, base, Hash{});
}

CuentaSoberana CuentaSoberana::reanudar_tras(const Semilla& semilla, std::uint64_t epoca, std::uint64_t base,
                                             const Hash& ancla) {
  return CuentaSoberana(Escritor::desde_semilla_con_raiz(semilla, raiz_cuenta(epoca, base, ancla)), epoca, base,
                        ancla);
}

void CuentaSoberana::gastar_por(const Hash& motivo, std::uint64_t monto) {
  escritor_.anexar(Avance{epoca_, monto, motivo}.a_carga());
  std::uint64_t suma = 0;
  // The log keeps the full amount even when the total is capped: at 2^64 - 3, an advance of 5
  // leaves 2^64 - 1, and reconstruir_gasto gives nothing for that log.
  total_ = __builtin_add_overflow(total_, monto, &suma) ? std::numeric_limits<std::uint64_t>::max() : suma;
}

SelloEpoca CuentaSoberana::sellar() const {
  SelloEpoca s;
  s.epoca = epoca_;
  s.total = total_;
  s.cabeza = escritor_.cabeza();
  s.entradas = escritor_.log.entradas.size();
  s.ancla = ancla_;
  s.clave = escritor_.clave();
  // The signature comes last, since the message has to be taken from the finished fields.
  s.firma = escritor_.firmar_mensaje(s.mensaje());
  return s;
}

bool verificar_sello(const SelloEpoca& sello) {
  return fork_proof::verificar_firma(sello.clave, sello.mensaje(), sello.firma);
}

bool sello_concuerda(const SelloEpoca& sello, std::uint64_t epoca, std::uint64_t total, const Clave& clave) {
  if (sello.clave != clave || sello.epoca != epoca || sello.total != total) return false;
  return verificar_sello(sello);
}

Cotejo cotejar_sello(const SelloEpoca& a, const SelloEpoca& b, const Clave& clave) {
  using T = Cotejo::Tipo;
  if (a.clave != clave || b.clave != clave) return {T::ClaveAjena};
  if (!verificar_sello(a) || !verificar_sello(b)) return {T::FirmaInvalida};
  // A lower total is a rollback whatever the epochs, and it is tested before anchors and heads: 10
  // followed by 9 with the same head gives Retroceso, not Bifurcacion.
  if (b.total < a.total) return {T::Retroceso, a.total, b.total};
  if (b.epoca < a.epoca) return {T::Retroceso, a.epoca, b.epoca};
  if (b.epoca > a.epoca) {
    // The subtraction cannot wrap because b.epoca is larger here, whereas a.epoca + 1 would wrap
    // at the highest epoch.
    if (b.epoca - a.epoca == 1) return {b.ancla == a.hash() ? T::Consistente : T::AnclaRota};
    return {T::Consistente};  // skipped epochs: the link cannot be tested
  }
  if (b.entradas < a.entradas) return {T::Retroceso, a.entradas, b.entradas};
  if (b.ancla != a.ancla) return {T::Bifurcacion};
  // With more entries a different head is expected, so heads and totals are compared for equality
  // only when the counts match.
  if (b.entradas > a.entradas) return {T::Consistente};
  // One head fixes the log from its genesis (which holds the base), hence the total: a
  // second total for it contradicts the first seal.
  return {b.cabeza == a.cabeza && b.total == a.total ? T::Consistente : T::Bifurcacion};
}

std::optional<std::uint64_t> reconstruir_gasto(const LogFirmado& log, std::uint64_t epoca, std::uint64_t base,
                                               const Hash& ancla) {
  if (!log.verificar_desde(raiz_cuenta(epoca, base, ancla))) return std::nullopt;
  std::uint64_t suma = base;
  for (const EntradaFirmada& e : log.entradas) {
    auto a = Avance::de_carga(e.carga);
    if (!a || a->epoca != epoca) return std::nullopt;
    if (__builtin_add_overflow(suma, a->monto, &suma)) return std::nullopt;
  }
  return suma;
}

}  // namespace fork_proof::monotonico
