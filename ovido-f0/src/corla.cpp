// The repository side: reading through the seam, and the default seam over the
// repository history walk.
#include <fmt/format.h>
#include <cstdio>

#include "ovido_core/bidi.hpp"
#include "ovido_corla/ovido_corla.hpp"
#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {
namespace fs = std::filesystem;

namespace {

LecturaCorla de_ovido_corla(ovido_corla::Lectura l) {
  LecturaCorla r;
  r.eventos = std::move(l.first);
  r.procedencia = {l.second.ruta,         l.second.leidas,        l.second.total,
                   l.second.confesion(), l.second.nota_grandes(), l.second.nota_incompletos()};
  return r;
}

Sondeo de_ovido_corla(ovido_corla::Sondeo s) {
  Sondeo r;
  r.corla = std::move(s.corla);
  r.motivo = std::move(s.motivo);
  switch (s.estado) {
    case ovido_corla::Sondeo::Estado::SinRepo: r.estado = Sondeo::Estado::SinRepo; break;
    case ovido_corla::Sondeo::Estado::SinVersiones: r.estado = Sondeo::Estado::SinVersiones; break;
    case ovido_corla::Sondeo::Estado::ConVersiones: r.estado = Sondeo::Estado::ConVersiones; break;
    case ovido_corla::Sondeo::Estado::Inservible: r.estado = Sondeo::Estado::Inservible; break;
    case ovido_corla::Sondeo::Estado::Ocupado: r.estado = Sondeo::Estado::Ocupado; break;
  }
  return r;
}

// Another process holding the repository (a viewer reading it, a tool writing it) is
// waited for, with a line on the error stream each second so a slow opening is explained,
// and told to the caller's own listener when it gave one.
corla_store::repo::Espera espera_con_aviso(const fs::path& donde, const EsperaCorla& propia) {
  corla_store::repo::Espera e;
  e.tope = propia.tope;
  e.parar = propia.parar;
  e.aviso = [donde, oyente = propia.aviso](std::chrono::milliseconds esperado) {
    fmt::print(stderr, "ovido: otro proceso tiene abierto el repo corla de {}; espero ({} s)\n", donde.string(),
               esperado.count() / 1000);
    if (oyente) oyente(donde, esperado);
  };
  return e;
}

// The seam over the repository history walk.
class Corla final : public FuenteCorla {
 public:
  explicit Corla(EsperaCorla espera = {}) : espera_(std::move(espera)) {}

  Sondeo hay_repo(const fs::path& raiz) const override {
    return de_ovido_corla(ovido_corla::sondear(raiz, espera_con_aviso(raiz, espera_)));
  }
  std::expected<LecturaCorla, std::string> eventos(const fs::path& corla, std::uint64_t limite) const override {
    auto l = ovido_corla::eventos(corla, limite, espera_con_aviso(corla, espera_));
    if (!l) return std::unexpected(std::move(l.error()));
    return de_ovido_corla(std::move(*l));
  }
  // One opening of the database for both steps.
  Hallazgo buscar(const fs::path& raiz, std::uint64_t limite) const override {
    auto [s, l] = ovido_corla::sondear_y_leer(raiz, limite, espera_con_aviso(raiz, espera_));
    Hallazgo h{de_ovido_corla(std::move(s)), std::nullopt};
    if (l) {
      if (*l)
        h.lectura = de_ovido_corla(std::move(**l));
      else
        h.lectura = std::unexpected(std::move(l->error()));
    }
    return h;
  }

 private:
  EsperaCorla espera_;
};

}  // namespace

const FuenteCorla& corla_por_defecto() {
  static const Corla corla;
  return corla;
}

std::unique_ptr<FuenteCorla> corla_con_espera(EsperaCorla espera) { return std::make_unique<Corla>(std::move(espera)); }

Hallazgo FuenteCorla::buscar(const fs::path& raiz, std::uint64_t limite) const {
  Hallazgo h{hay_repo(raiz), std::nullopt};
  if (h.sondeo.estado == Sondeo::Estado::ConVersiones) h.lectura = eventos(h.sondeo.corla, limite);
  return h;
}

std::expected<HistoriaLeida, std::string> de_lectura(std::expected<LecturaCorla, std::string> l) {
  if (!l) return std::unexpected(std::move(l.error()));
  HistoriaLeida h;
  h.eventos = std::move(l->eventos);
  // The path goes into sentences of the viewer (the detail line, the footer).
  h.detalle = ovido_core::bidi::aislar(l->procedencia.ruta.string());
  if (l->procedencia.leidas < l->procedencia.total) h.detalle += " — " + l->procedencia.confesion;
  if (!l->procedencia.nota_grandes.empty()) h.detalle += " — " + l->procedencia.nota_grandes;
  if (!l->procedencia.nota_incompletos.empty()) h.detalle += " — " + l->procedencia.nota_incompletos;
  h.fuente = "corla";
  return h;
}

std::expected<HistoriaLeida, std::string> por_corla(fs::path dir_corla, const FuenteCorla& corla) {
  return de_lectura(corla.eventos(dir_corla, LIMITE_VERSIONES));
}

}  // namespace ovido_f0::puente
