// Batch cards: the batches of the window that touched the focus and match the search.
#include "ovido_app_pintra/tandas.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "util.hpp"

#include "ovido_app_pintra/textos.hpp"
#include "ovido_core/proyeccion.hpp"
#include "ovido_core/ruta.hpp"

namespace ovido_app_pintra::tandas {
using ovido_core::evento::Evento;

bool cae(std::string_view ruta, std::string_view simbolo, Nivel nivel, std::string_view clave) {
  for (const auto& e : ovido_core::ruta::cadena(ruta, simbolo)) {
    if (e.nivel == nivel && e.clave == clave) return true;
  }
  return false;
}

std::pair<std::vector<Tarjeta>, std::uint64_t> tarjetas(const Modelo& m) {
  const auto& p = m.p();
  const auto& eventos = *p.eventos;
  const std::string filtro = util::minusculas(util::sin_blancos(m.der.busqueda));
  const auto sel = p.grafo->tiempo.resolver(p.foco.ventana);

  const bool con_nodo = p.foco.clave.has_value();
  const Nivel nivel = p.foco.nivel;
  const std::string_view clave = con_nodo ? std::string_view(*p.foco.clave) : std::string_view();
  std::optional<std::string> ultima_id;
  if (con_nodo && p.grafo->nodo(nivel, clave)) {
    if (const Evento* e = textos::ultima_tanda_de(eventos, static_cast<std::uint8_t>(nivel), clave)) {
      ultima_id = e->id;
    }
  }

  std::unordered_map<std::string, bool> por_ruta;
  const auto toca_el_foco = [&](const Evento& e) {
    for (const auto& t : e.tocados) {
      if (nivel == Nivel::Simbolo) {
        if (cae(t.ruta, t.simbolo, nivel, clave)) return true;
        continue;
      }
      auto it = por_ruta.find(t.ruta);
      if (it == por_ruta.end()) it = por_ruta.emplace(t.ruta, cae(t.ruta, "", nivel, clave)).first;
      if (it->second) return true;
    }
    return false;
  };

  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> quedan;
  for (std::size_t i = 0; i < eventos.size(); ++i) {
    const Evento& e = eventos[i];
    if (sel && !sel->contiene(e.orden)) continue;
    if (con_nodo && !toca_el_foco(e)) continue;
    if (!filtro.empty() &&
        util::minusculas(ovido_core::proyeccion::limpiar(e.descripcion)).find(filtro) == std::string::npos) {
      continue;
    }
    quedan.emplace_back(e.ts, e.orden, i);
  }
  std::stable_sort(quedan.begin(), quedan.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    return std::get<1>(a) > std::get<1>(b);
  });
  std::uint64_t fuera = 0;
  if (quedan.size() > kTarjetasMax) {
    fuera = quedan.size() - kTarjetasMax;
    quedan.resize(kTarjetasMax);
  }
  std::vector<Tarjeta> out;
  out.reserve(quedan.size());
  for (const auto& q : quedan) {
    const Evento& e = eventos[std::get<2>(q)];
    Tarjeta t;
    t.fecha = ovido_core::tiempo::fecha_de(e.ts);
    t.descripcion = ovido_core::proyeccion::limpiar(e.descripcion);
    if (auto tipo = ovido_core::seleccion::tipo_de(t.descripcion)) t.tipo = std::string(*tipo);
    t.ultima = ultima_id && *ultima_id == e.id;
    out.push_back(std::move(t));
  }
  return {std::move(out), fuera};
}

}  // namespace ovido_app_pintra::tandas
