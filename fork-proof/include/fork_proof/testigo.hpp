#pragma once
// A witness: shown signed logs and epoch seals of many signers, it keeps the most complete
// valid version of each and reports extensions, forks (with a proof), rollbacks and broken
// anchors; it can check a (key, head, length) checkpoint against what it has seen.
// Also the error of publishing a seal.
// Threads: a plain value; one thread at a time. It owns copies of what it stores.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "format/sello.hpp"
#include "fork_proof/log.hpp"

namespace fork_proof::testigo {

using format::tipos::SelloEpoca;

struct PuntoDeControl {
  Clave clave{};
  Hash cabeza{};  // digest of the last entry; zero for an empty log
  std::uint64_t entradas = 0;
  bool operator==(const PuntoDeControl&) const = default;
};

// Results of showing a log; the alternative index is the variant's index.
namespace obs_log {
struct Nuevo { bool operator==(const Nuevo&) const = default; };
struct SinNovedad { bool operator==(const SinNovedad&) const = default; };
struct Extendido { std::uint64_t nuevas = 0; bool operator==(const Extendido&) const = default; };
struct Bifurcado { ForkProof prueba; bool operator==(const Bifurcado&) const = default; };
struct Invalido { ErrorLog error{}; bool operator==(const Invalido&) const = default; };
}  // namespace obs_log
using ObservacionLog =
    std::variant<obs_log::Nuevo, obs_log::SinNovedad, obs_log::Extendido, obs_log::Bifurcado, obs_log::Invalido>;

// Results of showing a seal.
namespace obs_sello {
struct Nuevo { bool operator==(const Nuevo&) const = default; };
struct Igual { bool operator==(const Igual&) const = default; };
struct Avanza { std::uint64_t incremento = 0; bool operator==(const Avanza&) const = default; };
struct Retroceso { std::uint64_t antes = 0, despues = 0; bool operator==(const Retroceso&) const = default; };
struct Bifurcacion { bool operator==(const Bifurcacion&) const = default; };
struct Invalido { bool operator==(const Invalido&) const = default; };
struct AnclaRota { std::uint64_t incremento = 0; bool operator==(const AnclaRota&) const = default; };
}  // namespace obs_sello
using ObservacionSello = std::variant<obs_sello::Nuevo, obs_sello::Igual, obs_sello::Avanza, obs_sello::Retroceso,
                                      obs_sello::Bifurcacion, obs_sello::Invalido, obs_sello::AnclaRota>;

enum class CotejoPunto : std::uint8_t { Desconocido = 0, Coincide = 1, Difiere = 2, FueraDeAlcance = 3 };

class Testigo {
 public:
  // Logs are verified from the zero root under their own key; invalid input never changes
  // what is stored.
  ObservacionLog observar_log(const LogFirmado& log);
  ObservacionSello observar_sello(const SelloEpoca& sello);
  std::optional<PuntoDeControl> checkpoint(const Clave& clave) const;
  CotejoPunto cotejar(const PuntoDeControl& punto) const;

  // Read access valid until the next observation.
  const LogFirmado* log(const Clave& clave) const;
  const SelloEpoca* sello(const Clave& clave) const;

 private:
  std::map<Clave, LogFirmado> logs_;
  std::map<Clave, SelloEpoca> sellos_;
};

}  // namespace fork_proof::testigo

namespace fork_proof::publicacion {

// A failure to publish a seal, with its reason.
struct ErrorPublicacion {
  std::string razon;
  // "no se pudo publicar el sello: {razon}"
  std::string texto() const { return "no se pudo publicar el sello: " + razon; }
};

}  // namespace fork_proof::publicacion
