// Source choice: which of the two histories a project is read from.
#include <fmt/format.h>

#include "ovido_core/bidi.hpp"
#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {
namespace fs = std::filesystem;

namespace {

// Why a repository that is there was passed over, for the line the user reads.
std::string repo_inservible(const Sondeo& s) {
  return fmt::format("no pude abrir el repo corla {}: {}", ovido_core::bidi::aislar(s.corla.string()), motivo_breve(s.motivo));
}

}  // namespace

std::expected<HistoriaLeida, std::string> eventos_de(const fs::path& raiz, std::uint8_t fuente,
                                                     const FuenteCorla& corla) {
  if (fuente == FUENTE_TANDAS) return por_fasco(raiz);
  Hallazgo hallado = corla.buscar(raiz, LIMITE_VERSIONES);
  const Sondeo& s = hallado.sondeo;
  if (hallado.lectura) return de_lectura(std::move(*hallado.lectura));
  // A repository someone else holds open is still this project's history: never read
  // another source in its place. The engine's lock error is for logs, not for this line.
  if (s.estado == Sondeo::Estado::Ocupado)
    return std::unexpected(fmt::format("el repo corla {} sigue abierto por otro proceso; probá de nuevo cuando lo cierre",
                                       s.corla.string()));
  if (fuente == FUENTE_AUTOMATICA) {
    auto h = por_fasco(raiz);
    if (s.estado != Sondeo::Estado::Inservible) return h;
    // An empty or unreadable batch history would hide the failure behind advice to fill a
    // history nobody keeps: the failure is the answer then.
    if (!h) return std::unexpected(repo_inservible(s) + " — " + h.error());
    if (h->eventos.empty()) return std::unexpected(repo_inservible(s));
    // Not silently: the user would otherwise take the batch history for the repository's.
    h->detalle += " — " + repo_inservible(s);
    return h;
  }
  std::string error = fmt::format("no hay repo corla con versiones desde {} (creálo con `corla init` y versioná)",
                                  raiz.string());
  if (s.estado == Sondeo::Estado::Inservible) error += " — " + repo_inservible(s);
  return std::unexpected(std::move(error));
}

}  // namespace ovido_f0::puente
