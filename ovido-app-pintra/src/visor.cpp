// The update function, the key map and the caches' refresh.
//
// Section index:
//   pasos          - per-message effects
//   refresco       - graph refresh (Firma) and the shared tail
//   Visor::update  - dispatch
//   Visor::on_key  - key map
#include "ovido_app_pintra/visor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovido_app_pintra/elegir.hpp"
#include "ovido_app_pintra/grafo.hpp"
#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/textos.hpp"

namespace ovido_app_pintra {
using ovido_core::proyeccion::Proyeccion;

namespace {

// ---- pasos ----

void cursor_arriba(Proyecto& p) {
  if (p.cursor) p.cursor = 0;
}

void a_la_raiz(Proyecto& p) {
  p.foco.clave.reset();
  p.foco.nivel = Nivel::Cuadrante;
}

void enfocar(Modelo& m, Nivel n, const std::string& clave) {
  if (!m.grafo().nodo(n, clave)) return;
  auto& p = m.pm();
  p.foco.nivel = n;
  p.foco.clave = clave;
  p.foco.pagina = 0;
  cursor_arriba(p);
  m.abrir_hasta_el_foco();
}

void miga(Modelo& m, std::size_t i) {
  auto c = m.cadena();
  auto& p = m.pm();
  if (i == 0 || i > c.size()) {
    a_la_raiz(p);
  } else {
    p.foco.nivel = c[i - 1].nivel;
    p.foco.clave = std::move(c[i - 1].clave);
  }
  p.foco.pagina = 0;
  cursor_arriba(p);
  m.abrir_hasta_el_foco();
}

void afuera(Modelo& m) {
  const auto* n = m.nodo_en_foco();
  auto& p = m.pm();
  const auto* padre = n && n->nivel != Nivel::Cuadrante ? m.grafo().padre_de(*n) : nullptr;
  if (!padre) {
    a_la_raiz(p);
  } else {
    p.foco.nivel = padre->nivel;
    p.foco.clave = std::string(padre->clave);
  }
  p.foco.pagina = 0;
  cursor_arriba(p);
}

void pagina(Modelo& m, std::int32_t d) {
  std::uint64_t& pg = m.pm().foco.pagina;
  if (d < 0) {
    const std::uint64_t baja = static_cast<std::uint64_t>(-static_cast<std::int64_t>(d));
    pg = pg > baja ? pg - baja : 0;
    return;
  }
  // Forward moves stop at the last page: a stored page past it would make the next
  // backward moves look dead until they had walked it back.
  const std::uint64_t total = textos::proyeccion(m).total;
  const std::uint64_t ultima = total == 0 ? 0 : (total - 1) / ovido_core::proyeccion::kFilasPorPagina;
  const auto sube = static_cast<std::uint64_t>(d);
  const std::uint64_t nueva =
      pg > std::numeric_limits<std::uint64_t>::max() - sube ? std::numeric_limits<std::uint64_t>::max() : pg + sube;
  pg = std::min(nueva, ultima);
}

void desplazar_arbol(Modelo& m, float dy) {
  const auto filas = sidebar::filas(m);
  const float vh = m.visible_arbol.px().second;
  auto& [x, y] = m.pm().desplazado_arbol;
  // Rows are as wide as the tree's viewport (long names are cut to it): nothing to scroll
  // sideways.
  x = 0;
  const float tope_y = std::max(static_cast<float>(filas.size()) * 22.0f - vh, 0.0f);
  y = std::clamp(y + dy, 0.0f, tope_y);
  if (std::isnan(y)) y = 0;
}

void desplazar_tandas(Modelo& m, float dy) {
  const float cabecera = (m.tarjetas_fuera > 0 || m.tarjetas.empty()) ? 26.0f : 0.0f;
  const float contenido = cabecera + static_cast<float>(m.tarjetas.size()) * 46.0f;
  const float h = m.visible_tandas.px().second;
  float& o = m.pm().desplazado_tandas;
  o = std::clamp(o + dy, 0.0f, std::max(contenido - h, 0.0f));
  if (std::isnan(o)) o = 0;
}

void cursor(Modelo& m, std::int32_t d) {
  const Proyeccion pr = textos::proyeccion(m);
  const auto n = static_cast<std::int64_t>(pr.filas.size());
  auto& c = m.pm().cursor;
  if (n == 0) {
    c.reset();
    return;
  }
  // An unset cursor sits just outside the page opposite the move: below the last row
  // for an upward move, above the first for any other. So one step lands on the last or
  // the first row, and Home / End reach the first / last row as they do with a cursor.
  const std::int64_t desde = c ? static_cast<std::int64_t>(*c) : (d < 0 ? n : -1);
  const std::int64_t v = desde + d;
  c = v < 0 ? 0 : static_cast<std::size_t>(std::min(v, n - 1));
}

// ---- refresco ----

void refresco_del_grafo(Modelo& m) {
  Firma ahora = m.firma_actual();
  if (m.firma && *m.firma == ahora) return;
  const Proyeccion pr = textos::proyeccion(m);
  std::vector<std::string> claves;
  claves.reserve(pr.filas.size());
  for (const auto& f : pr.filas) claves.push_back(f.clave);
  const auto sel = m.grafo().tiempo.resolver(m.foco().ventana);
  m.cocambio = ovido_core::cocambio::co_cambio(m.eventos(), pr.nivel, claves, sel ? &*sel : nullptr);
  m.firma = std::move(ahora);
  encuadrar(m, pr.filas.size());
}

void cola(Modelo& m) {
  if (m.lienzo == 2) refresco_del_grafo(m);
  m.refrescar_tandas();
}

// A project read off the UI thread takes its place: the first one replaces its stand-in
// in place (what the user changed meanwhile, lens or canvas, stays), with the command-line
// options replayed on it when it is still the one looked at; any other is added as an
// opened project is.
Modelo leido(Modelo m, msg::Leido x, const Handle& h) {
  if (!x.proyecto) return m;
  auto it = std::find_if(m.aperturas.begin(), m.aperturas.end(),
                         [&](const Apertura& a) { return a.id == x.apertura; });
  std::optional<std::vector<std::string>> opciones;
  if (it != m.aperturas.end()) {
    opciones = std::move(it->opciones);
    m.aperturas.erase(it);
  }
  if (!opciones || !m.proyectos.front().pendiente) {
    m.sumar_proyecto(*x.proyecto);
    return m;
  }
  m.proyectos.front() = *x.proyecto;
  m.firma.reset();
  m.firma_tandas.reset();
  m.refrescar_tandas();
  if (m.indice() != 0) return m;
  return con_opciones(std::move(m), *opciones, h);
}

template <class... F>
struct Visitante : F... {
  using F::operator()...;
};
template <class... F>
Visitante(F...) -> Visitante<F...>;

}  // namespace

void encuadrar(Modelo& m, std::size_t filas) {
  const auto [w, h] = m.visible_lienzo.px();
  const auto [pan, zoom] = grafo::encuadre(w, h, filas);
  m.paneo = {pan.x, pan.y};
  m.zoom = zoom;
  m.encuadre_para = std::pair{w, h};
}

Msg trabajo_abrir_otro(std::filesystem::path ruta, std::stop_token parar) {
  if (ruta.empty()) {
    std::error_code ec;
    ruta = std::filesystem::current_path(ec);
    if (ec) ruta = "/";
  }
  return msg::Abierto{elegir::carpeta_de_proyecto(ruta, std::move(parar))};
}

// ---- Visor::update ----

// The framing the graph is shown with when the canvas was laid out at another size than
// the model's framing was made for becomes the model's before any change, so that a pan
// or a zoom starts from what the user sees.
static void asentar_encuadre(Modelo& m) {
  if (m.lienzo != 2 || !m.encuadre_para) return;
  const auto medido = m.visible_lienzo.px();
  if (medido.first < 1 || medido.second < 1 || *m.encuadre_para == medido) return;
  encuadrar(m, textos::proyeccion(m).filas.size());
}

Modelo Visor::update(Modelo m, Msg mensaje, const Handle& h) {
  asentar_encuadre(m);
  if (mensaje.si<msg::Entrar>()) {
    const Proyeccion pr = textos::proyeccion(m);
    const auto& c = m.p().cursor;
    if (!c || *c >= pr.filas.size()) return m;
    return update(std::move(m), msg::Enfocar{pr.nivel, pr.filas[*c].clave}, h);
  }
  std::visit(Visitante{
                 [&](msg::Lente& x) {
                   m.lente = x.lente;
                   m.pm().foco.pagina = 0;
                   cursor_arriba(m.pm());
                 },
                 [&](msg::Enfocar& x) { enfocar(m, x.nivel, x.clave); },
                 [&](msg::Miga& x) { miga(m, x.i); },
                 [&](msg::Afuera&) { afuera(m); },
                 [&](msg::Ventana& x) {
                   auto vs = m.ventanas();
                   if (x.i >= vs.size()) return;
                   auto& p = m.pm();
                   p.foco.ventana = std::move(vs[x.i]);
                   p.foco.pagina = 0;
                   cursor_arriba(p);
                 },
                 [&](msg::Pagina& x) { pagina(m, x.d); },
                 [&](msg::Detalle&) { m.der.update(RagSidebarMsg::ToothClicked(1)); },
                 [&](msg::Desplegar& x) {
                   auto& d = m.pm().desplegados;
                   auto par = std::make_pair(x.nivel, std::move(x.clave));
                   if (!d.erase(par)) d.insert(std::move(par));
                 },
                 [&](msg::DesplazarArbol& x) { desplazar_arbol(m, x.dy); },
                 [&](msg::DesplazarTandas& x) { desplazar_tandas(m, x.dy); },
                 [&](msg::Izq& x) {
                   if (const auto* t = std::get_if<pintra_widget_rag_sidebar::ev::ToothClicked>(&x.e.v)) {
                     if (t->id < m.proyectos.size()) {
                       m.activo = static_cast<std::size_t>(t->id);
                       m.error.reset();
                       m.firma.reset();
                     }
                   }
                   m.izq.update(std::move(x.e));
                 },
                 [&](msg::Der& x) { m.der.update(std::move(x.e)); },
                 [&](msg::AbrirOtro&) {
                   if (!h.spawn) return;
                   std::filesystem::path ruta = m.p().ruta;
                   h.spawn([ruta = std::move(ruta), parar = h.parar]() { return trabajo_abrir_otro(ruta, parar); });
                 },
                 [&](msg::Abierto& x) {
                   if (!x.carpeta) return;
                   if (h.spawn) {
                     abrir_aparte(m, *x.carpeta, h);
                   } else {
                     m.sumar_proyecto(Proyecto::abrir(*x.carpeta));
                   }
                 },
                 [&](msg::CambiarLienzo&) { m.lienzo = m.lienzo == 0 ? 2 : m.lienzo == 2 ? 1 : 0; },
                 [&](msg::PlegarRaiz&) { m.pm().raiz_abierta = !m.pm().raiz_abierta; },
                 [&](msg::Mover& x) {
                   m.paneo.first += x.dx;
                   m.paneo.second += x.dy;
                   m.encuadre_para.reset();
                 },
                 [&](msg::Zoom& x) {
                   const float z = std::min(std::max(m.zoom * std::exp(-0.1f * x.d), 0.25f), 4.0f);
                   // A delta that is not a number would leave the range for good: ignored.
                   if (!std::isnan(z)) m.zoom = std::clamp(z, 0.25f, 4.0f);
                   m.encuadre_para.reset();
                 },
                 [&](msg::Cursor& x) { cursor(m, x.d); },
                 [&](msg::Entrar&) {},
                 [&](msg::Nada&) {},
                 [&](msg::Avance& x) {
                   for (auto& a : m.aperturas)
                     if (a.id == x.apertura) a.texto = std::move(x.texto);
                 },
                 [&](msg::Leido& x) { m = leido(std::move(m), std::move(x), h); },
             },
             mensaje.v);
  cola(m);
  return m;
}

// ---- Visor::on_key ----

std::optional<Msg> Visor::on_key(const Modelo&, const Tecla& t) {
  if (t.soltada) return std::nullopt;
  switch (t.tecla) {
    case Nombrada::Enter: return msg::Entrar{};
    case Nombrada::Escape:
    case Nombrada::Backspace: return msg::Afuera{};
    case Nombrada::Home: return msg::Cursor{std::numeric_limits<std::int32_t>::min()};
    case Nombrada::End: return msg::Cursor{std::numeric_limits<std::int32_t>::max()};
    case Nombrada::PageUp:
    case Nombrada::ArrowLeft: return msg::Pagina{-1};
    case Nombrada::PageDown:
    case Nombrada::ArrowRight: return msg::Pagina{1};
    case Nombrada::ArrowUp: return msg::Cursor{-1};
    case Nombrada::ArrowDown: return msg::Cursor{1};
    default: break;
  }
  if (!t.texto || t.texto->size() != 1) return std::nullopt;
  switch ((*t.texto)[0]) {
    case '1': return msg::Lente{0};
    case '2': return msg::Lente{1};
    case '3': return msg::Lente{2};
    case 'd':
    case 'D': return msg::Detalle{};
    case 'm':
    case 'M': return msg::CambiarLienzo{};
    default: return std::nullopt;
  }
}

}  // namespace ovido_app_pintra
