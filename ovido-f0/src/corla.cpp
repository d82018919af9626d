// The repository side: reading through the seam, and the default seam over the
// repository history walk.
#include <fmt/format.h>

#include "ovido_corla/ovido_corla.hpp"
#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {
namespace fs = std::filesystem;

namespace {

// The seam over the repository history walk.
class Corla final : public FuenteCorla {
 public:
  Sondeo hay_repo(const fs::path& raiz) const override {
    auto s = ovido_corla::sondear(raiz);
    Sondeo r;
    r.corla = std::move(s.corla);
    r.motivo = std::move(s.motivo);
    switch (s.estado) {
      case ovido_corla::Sondeo::Estado::SinRepo: r.estado = Sondeo::Estado::SinRepo; break;
      case ovido_corla::Sondeo::Estado::SinVersiones: r.estado = Sondeo::Estado::SinVersiones; break;
      case ovido_corla::Sondeo::Estado::ConVersiones: r.estado = Sondeo::Estado::ConVersiones; break;
      case ovido_corla::Sondeo::Estado::Inservible: r.estado = Sondeo::Estado::Inservible; break;
    }
    return r;
  }
  std::expected<LecturaCorla, std::string> eventos(const fs::path& corla, std::uint64_t limite) const override {
    auto l = ovido_corla::eventos(corla, limite);
    if (!l) return std::unexpected(std::move(l.error()));
    LecturaCorla r;
    r.eventos = std::move(l->first);
    r.procedencia = {l->second.ruta, l->second.leidas, l->second.total, l->second.confesion(),
                     l->second.nota_grandes()};
    return r;
  }
};

}  // namespace

const FuenteCorla& corla_por_defecto() {
  static const Corla corla;
  return corla;
}

std::expected<HistoriaLeida, std::string> por_corla(fs::path dir_corla, const FuenteCorla& corla) {
  auto l = corla.eventos(dir_corla, LIMITE_VERSIONES);
  if (!l) return std::unexpected(std::move(l.error()));
  HistoriaLeida h;
  h.eventos = std::move(l->eventos);
  h.detalle = l->procedencia.ruta.string();
  if (l->procedencia.leidas < l->procedencia.total) h.detalle += " — " + l->procedencia.confesion;
  if (!l->procedencia.nota_grandes.empty()) h.detalle += " — " + l->procedencia.nota_grandes;
  h.fuente = "corla";
  return h;
}

}  // namespace ovido_f0::puente
