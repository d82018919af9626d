// The change-batch history as events: one event per entry of "tandas.log".
#include <fmt/format.h>

#include "fasco_store/rutas.hpp"
#include "ovido_core/bidi.hpp"
#include "ovido_f0/puente.hpp"

namespace ovido_f0::puente {
namespace fs = std::filesystem;
using ovido_core::evento::Evento;
using ovido_core::evento::Tocado;

namespace {

// Takes the entry's texts: a wide batch's paths are moved, not copied and then freed.
Evento evento_de(fasco_store::Entrada&& e) {
  Evento ev;
  ev.id = std::move(e.id);
  ev.autor = std::move(e.tanda.autor);
  ev.descripcion = e.tanda.linea_humana();
  ev.tocados.reserve(e.tanda.tocados.size());
  for (auto& s : e.tanda.tocados) {
    ev.tocados.push_back(Tocado{std::move(s.ruta), std::move(s.simbolo), std::move(s.accion)});
  }
  ev.orden = e.numero;
  ev.ts = e.tanda.ts;
  return ev;
}

}  // namespace

std::expected<LecturaTandas, std::string> eventos_del_historial(const fs::path& raiz) {
  LecturaTandas l;
  l.ruta = fasco_store::ruta_por_defecto(raiz);
  auto h = fasco_store::Historial::abrir(l.ruta);
  if (!h) return std::unexpected(std::move(h.error()));
  l.eventos.reserve(h->entradas.size());
  for (auto& e : h->entradas) l.eventos.push_back(evento_de(std::move(e)));
  l.recortados = h->recortados;
  l.copia_recorte = std::move(h->copia_recorte);
  l.averia = std::move(h->averia);
  l.sin_cortar = std::move(h->sin_cortar);
  return l;
}

std::expected<HistoriaLeida, std::string> por_fasco(const fs::path& raiz) {
  auto l = eventos_del_historial(raiz);
  if (!l) return std::unexpected(std::move(l.error()));
  // The note is the history reader's own wording; it reads only these fields.
  fasco_store::Historial estado;
  estado.recortados = l->recortados;
  estado.copia_recorte = l->copia_recorte;
  estado.averia = l->averia;
  estado.sin_cortar = l->sin_cortar;
  HistoriaLeida h;
  h.eventos = std::move(l->eventos);
  const auto aislada = [](const fs::path& p) { return ovido_core::bidi::aislar(p.string()); };
  h.detalle = aislada(l->ruta) + fasco_store::nota_de_lectura(estado, aislada);
  h.fuente = "fasco";
  return h;
}

}  // namespace ovido_f0::puente
