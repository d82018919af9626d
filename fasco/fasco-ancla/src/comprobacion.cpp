/*
 * Collects the anchors from a thread read under the given key, checks their chain, then compares
 * them with the batches by position. The first mismatch ends the check.
 */
#include <algorithm>

#include "fasco_core/ancla.hpp"

namespace fasco_core {

std::expected<void, ErrorAnclas> comprobar_anclas(const fork_proof::LogFirmado& hilo, const fork_proof::Clave& clave,
                                                  std::span<const Tanda> tandas) {
  using Tipo = ErrorAnclas::Tipo;
  auto regs = dostel_checkpoint::leer_hilo_de(hilo, clave);
  if (!regs) return std::unexpected(ErrorAnclas{Tipo::Hilo, regs.error(), 0});
  // These point into regs, which must stay alive and unchanged while they are used.
  std::vector<const dostel_checkpoint::Checkpoint*> anclas;
  for (const auto& r : *regs) {
    const auto* cp = std::get_if<dostel_checkpoint::Checkpoint>(&r);
    if (cp && cp->app.view() == "fasco" && cp->tipo.view() == "tanda") anclas.push_back(cp);
  }
  // The chain is the thread's own statement of order: check it whole before the list.
  for (std::size_t i = 0; i < anclas.size(); ++i) {
    // Empty for the first anchor, so a chain whose beginning is missing fails at index 0.
    std::optional<dostel_checkpoint::Hash> esperado;
    if (i > 0) esperado = anclas[i - 1]->raiz;
    if (anclas[i]->previo != esperado) return std::unexpected(ErrorAnclas{Tipo::PrevioRoto, std::nullopt, i});
  }
  // The shared part is compared before the counts: three anchors and two matching batches give
  // Cuenta with 2.
  const std::size_t n = std::min(anclas.size(), tandas.size());
  for (std::size_t i = 0; i < n; ++i)
    if (tandas[i].raiz() != anclas[i]->raiz) return std::unexpected(ErrorAnclas{Tipo::RaizDistinta, std::nullopt, i});
  if (anclas.size() != tandas.size()) return std::unexpected(ErrorAnclas{Tipo::Cuenta, std::nullopt, n});
  return {};
}

}  // namespace fasco_core
