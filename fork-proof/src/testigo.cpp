/*
 * Remembers one log and one seal per key and classifies what it is shown next against them. Both
 * paths verify signatures before looking anything up, so refused input leaves the maps as they
 * were. Checkpoints are answered from the stored logs alone.
 */
#include "fork_proof/testigo.hpp"

#include "fork_proof/monotonico.hpp"

namespace fork_proof::testigo {

ObservacionLog Testigo::observar_log(const LogFirmado& log) {
  if (auto v = log.verificar(); !v) return obs_log::Invalido{v.error()};
  auto it = logs_.find(log.clave);
  if (it == logs_.end()) {
    logs_.emplace(log.clave, log);
    return obs_log::Nuevo{};
  }
  // Forks are sought before lengths are compared, so a shorter branch that differs is reported
  // instead of passing for an old prefix.
  if (auto prueba = detectar_fork(it->second, log)) return obs_log::Bifurcado{std::move(*prueba)};
  std::size_t antes = it->second.entradas.size();
  if (log.entradas.size() <= antes) return obs_log::SinNovedad{};
  // Without a fork, the stored entries are a prefix of the new log, so replacing loses nothing:
  // five entries followed by seven give Extendido{2}.
  it->second = log;
  return obs_log::Extendido{log.entradas.size() - antes};
}

ObservacionSello Testigo::observar_sello(const SelloEpoca& sello) {
  using monotonico::Cotejo;
  if (!monotonico::verificar_sello(sello)) return obs_sello::Invalido{};
  auto it = sellos_.find(sello.clave);
  if (it == sellos_.end()) {
    sellos_.emplace(sello.clave, sello);
    return obs_sello::Nuevo{};
  }
  SelloEpoca& guardado = it->second;
  if (guardado == sello) return obs_sello::Igual{};
  Cotejo c = monotonico::cotejar_sello(guardado, sello, sello.clave);
  std::uint64_t incremento = sello.total > guardado.total ? sello.total - guardado.total : 0;
  switch (c.tipo) {
    case Cotejo::Tipo::Consistente:
      guardado = sello;
      return obs_sello::Avanza{incremento};
    case Cotejo::Tipo::Retroceso: return obs_sello::Retroceso{c.antes, c.despues};
    case Cotejo::Tipo::Bifurcacion: return obs_sello::Bifurcacion{};
    // A broken anchor is reported but the seal is stored all the same, so later seals are compared
    // with this newer epoch.
    case Cotejo::Tipo::AnclaRota:
      guardado = sello;
      return obs_sello::AnclaRota{incremento};
    case Cotejo::Tipo::ClaveAjena:
    case Cotejo::Tipo::FirmaInvalida: return obs_sello::Invalido{};
  }
  return obs_sello::Invalido{};
}

std::optional<PuntoDeControl> Testigo::checkpoint(const Clave& clave) const {
  auto it = logs_.find(clave);
  if (it == logs_.end()) return std::nullopt;
  return PuntoDeControl{clave, it->second.cabeza(), it->second.entradas.size()};
}

CotejoPunto Testigo::cotejar(const PuntoDeControl& p) const {
  auto it = logs_.find(p.clave);
  if (it == logs_.end()) return CotejoPunto::Desconocido;
  if (p.entradas == 0) return p.cabeza == Hash{} ? CotejoPunto::Coincide : CotejoPunto::Difiere;
  const auto& e = it->second.entradas;
  // Zero was handled above, so the subtraction cannot wrap, and the form p.entradas - 1 also holds
  // for a count of 2^64 - 1.
  if (p.entradas - 1 >= e.size()) return CotejoPunto::FueraDeAlcance;
  return e[p.entradas - 1].hash() == p.cabeza ? CotejoPunto::Coincide : CotejoPunto::Difiere;
}

const LogFirmado* Testigo::log(const Clave& clave) const {
  auto it = logs_.find(clave);
  return it == logs_.end() ? nullptr : &it->second;
}

const SelloEpoca* Testigo::sello(const Clave& clave) const {
  auto it = sellos_.find(clave);
  return it == sellos_.end() ? nullptr : &it->second;
}

}  // namespace fork_proof::testigo
