// The repository side: reading through the seam, and the default seam of a build that
// carries no repository reader.
#include <fmt/format.h>

#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {
namespace fs = std::filesystem;

namespace {

class SinCorla final : public FuenteCorla {
 public:
  Sondeo hay_repo(const fs::path&) const override { return {}; }
  std::expected<LecturaCorla, std::string> eventos(const fs::path& corla, std::uint64_t) const override {
    return std::unexpected(fmt::format("ovido: esta compilación no lee repos corla ({})", corla.string()));
  }
};

}  // namespace

const FuenteCorla& corla_por_defecto() {
  static const SinCorla sin_corla;
  return sin_corla;
}

std::expected<HistoriaLeida, std::string> por_corla(fs::path dir_corla, const FuenteCorla& corla) {
  auto l = corla.eventos(dir_corla, LIMITE_VERSIONES);
  if (!l) return std::unexpected(std::move(l.error()));
  HistoriaLeida h;
  h.eventos = std::move(l->eventos);
  h.detalle = l->procedencia.ruta.string();
  if (l->procedencia.leidas < l->procedencia.total) h.detalle += " — " + l->procedencia.confesion;
  h.fuente = "corla";
  return h;
}

}  // namespace ovido_f0::puente
