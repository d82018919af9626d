// Batch cards: the batches of the window that touched the focus and match the search.
#include "ovido_app_pintra/tandas.hpp"

#include <algorithm>
#include <tuple>
#include <span>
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
  const ovido_core::grafo::Nodo* nodo = con_nodo ? p.grafo->nodo(nivel, clave) : nullptr;

  // Every batch that touched the node left its ordinal in the node's sorted list, so a
  // batch whose ordinal is not there cannot pass the node filter. The exact test below
  // still decides (ordinals may repeat).
  const auto quizas = [&](const Evento& e) {
    return nodo != nullptr && std::ranges::binary_search(nodo->tandas(), e.orden);
  };
  std::unordered_map<std::string_view, bool> por_ruta;
  const auto toca_el_foco = [&](const Evento& e) {
    if (!quizas(e)) return false;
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

  // The batch the detail panel describes as the node's latest (its newest time), so that
  // the highlighted card and the detail never name two batches.
  const Evento* ultima = nodo != nullptr ? textos::tanda_de_ultima(eventos, *nodo, p.indice.get()) : nullptr;

  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> quedan;
  const auto tomar = [&](std::size_t i) {
    const Evento& e = eventos[i];
    if (sel && !sel->contiene(e.orden)) return;
    if (!filtro.empty()) {
      const bool hay = p.indice ? p.indice->buscables[i].find(filtro) != std::string::npos
                                : util::minusculas(ovido_core::proyeccion::limpiar(e.descripcion)).find(filtro) !=
                                      std::string::npos;
      if (!hay) return;
    }
    quedan.emplace_back(e.ts, e.orden, i);
  };
  if (con_nodo && nodo != nullptr && p.indice && p.indice->unicos) {
    // With unique ordinals the node's own list names exactly the batches that touched it.
    for (std::uint64_t orden : nodo->tandas()) {
      if (auto i = p.indice->indice_de(orden)) tomar(*i);
    }
  } else {
    for (std::size_t i = 0; i < eventos.size(); ++i) {
      if (con_nodo && !toca_el_foco(eventos[i])) continue;
      tomar(i);
    }
  }
  // Newest first, equal times by ordinal descending, then list order: with the index as
  // the last key the order is total, so selecting the first 200 and sorting them gives
  // exactly the stable sort's first 200.
  const auto antes = [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
    return std::get<2>(a) < std::get<2>(b);
  };
  std::uint64_t fuera = 0;
  if (quedan.size() > kTarjetasMax) {
    fuera = quedan.size() - kTarjetasMax;
    std::nth_element(quedan.begin(), quedan.begin() + kTarjetasMax, quedan.end(), antes);
    quedan.resize(kTarjetasMax);
  }
  std::sort(quedan.begin(), quedan.end(), antes);
  std::vector<Tarjeta> out;
  out.reserve(quedan.size());
  for (const auto& q : quedan) {
    const Evento& e = eventos[std::get<2>(q)];
    Tarjeta t;
    t.fecha = ovido_core::tiempo::fecha_de(e.ts);
    t.descripcion = textos::acotar(ovido_core::proyeccion::limpiar(e.descripcion));
    if (auto tipo = ovido_core::seleccion::tipo_de(t.descripcion)) t.tipo = std::string(*tipo);
    t.ultima = ultima == &e;
    out.push_back(std::move(t));
  }
  return {std::move(out), fuera};
}

}  // namespace ovido_app_pintra::tandas
