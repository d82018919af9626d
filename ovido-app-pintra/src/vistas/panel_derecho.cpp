// The batch panel: cards of the batches that touched the focus, and the detail drawer.

#include <fmt/format.h>

#include "../util.hpp"
#include "caja_medida.hpp"
#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/tandas.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_base/geometry.hpp"
#include "pintra_raster/scene.hpp"

namespace ovido_app_pintra::tandas {

namespace {
using pintra_widget_rag_sidebar::RagSidebarMsg;
using pintra_widget_rag_sidebar::RagTooth;

Vista linea_de_lista(std::string s, const Tema& t) {
  return Vista()
      .width(Vista::pct(100))
      .height(Vista::px(24))
      .shrink(0)
      .text_aligned(std::move(s), 10.5f, t.color(11), 0)
      .ellipsis(1);
}
}  // namespace

// The match is exact and case-sensitive: "fix" and "revert" share one colour, "feat" has another,
// and a longer text such as "fix(ui)" falls to the general colour. An empty type gets the colour
// of the faint texts.
Color color_de_tipo(const std::string& tipo, const Tema& t) {
  if (tipo.empty()) return t.color(11);
  if (tipo == "fix" || tipo == "revert") return t.color(12);
  if (tipo == "feat") return t.color(15);
  return t.color(10);
}

// Computes the height from the counts instead of measuring the views. Each card takes 46, its
// height of 43 plus the margin of 3 set in tarjeta_view, so a change there must be repeated here.
// A text line under the cards adds 26: five cards with others left out give 5 * 46 + 26 = 256.
float alto_del_contenido(const Modelo& m) {
  return static_cast<float>(m.tarjetas.size()) * 46.0f + (m.tarjetas_fuera != 0 || m.tarjetas.empty() ? 26.0f : 0.0f);
}

// Draws a card of fixed height: a row with the type's dot and the date, then the description in at
// most two lines. The height must not depend on the text, because alto_del_contenido counts on it
// for the scroll range.
Vista tarjeta_view(const Tarjeta& c, const Tema& t) {
  std::vector<Vista> cabeza;
  cabeza.push_back(Vista()
                       .width(Vista::px(6))
                       .height(Vista::px(6))
                       .radius_all(3)
                       .margin(0, 7, 5, 0)
                       .shrink(0)
                       .fill_color(color_de_tipo(c.tipo, t)));
  cabeza.push_back(Vista()
                       .width(Vista::pct(0))
                       .grow(1)
                       .height(Vista::px(14))
                       .text_aligned(c.fecha, 10, t.color(11), 0)
                       .ellipsis(1));
  std::vector<Vista> h;
  h.push_back(Vista().width(Vista::pct(100)).height(Vista::px(15)).shrink(0).children(std::move(cabeza)));
  h.push_back(Vista()
                  .width(Vista::pct(100))
                  .height(Vista::px(28))
                  .shrink(0)
                  .text_aligned(c.descripcion, 11.5f, t.color(9), 0)
                  .ellipsis(2));
  return Vista()
      .column()
      .width(Vista::pct(100))
      .height(Vista::px(43))
      .margin(0, 0, 0, 3)
      .padding(6, 6, 2, 2)
      .radius_all(4)
      .fill_color(t.color(c.ultima ? 2 : 1))
      .shrink(0)
      // A description of one word wider than the card (nowhere to break it) is cut at
      // the card's edge instead of running out of it.
      .clipped()
      .children(std::move(h));
}

Vista glifo_lista(float size, Color c) {
  // Paints a list sign of three bullets with a line each. Positions are fractions of the node's
  // rectangle, so it scales with the size: at 20 by 20 the rows lie at 5.6, 10 and 14.4, the
  // bullets have radius 1.2 and the lines run from 7.6 to 15.6. The stroke width of 1.1 does not
  // scale.
  return Vista()
      .width(Vista::px(size))
      .height(Vista::px(size))
      .paint_with([c](pintra_raster::Scene& s, pintra_text::Typesetter&, const pintra_compositor::NodeRect& r) {
        const pintra_raster::Color col{c.r, c.g, c.b, c.a};
        pintra_raster::Stroke st;
        st.width = 1.1;
        st.join = pintra_raster::Join::Round;
        st.start_cap = st.end_cap = pintra_raster::Cap::Round;
        st.miter_limit = 4;
        const auto id = pintra_base::Affine::identity();
        for (double f : {0.28, 0.50, 0.72}) {
          const double y = r.y + f * r.height;
          const double rad = 0.06 * r.width;
          const pintra_base::Ellipse e{{r.x + 0.24 * r.width, y}, rad, rad, 0};
          s.fill(pintra_raster::Fill::NonZero, id, col, std::nullopt, e);
          pintra_base::BezPath l;
          l.move_to({r.x + 0.38 * r.width, y});
          l.line_to({r.x + 0.78 * r.width, y});
          s.stroke(st, id, col, std::nullopt, l);
        }
      });
}

// Builds the drawer first and then the two teeth that open it. Tooth 0 is the list of cards and
// tooth 1 the technical detail; these ids are the values compared with m.der.abierto, so they have
// to stay in step.
Vista panel(const Modelo& m, const Tema& t) {
  const auto& p = m.p();
  const std::string_view busca = util::sin_blancos(m.der.busqueda);
  Vista cajon;
  if (!m.der.abierto) {
    // With no tooth open the drawer still needs a view, so it gets an empty one.
    cajon = Vista().width(Vista::pct(100)).height(Vista::pct(100));
  } else if (*m.der.abierto == 1) {
    cajon = chrome::cuerpo_detalle(m, t);
  } else {
    std::vector<Vista> l;
    l.reserve(m.tarjetas.size() + 1);
    for (const auto& c : m.tarjetas) l.push_back(tarjeta_view(c, t));
    // An empty list has two causes, and the text tells them apart: nothing happened in the window,
    // or the search text matched no batch.
    if (m.tarjetas.empty()) {
      l.push_back(linea_de_lista(busca.empty() ? std::string("acá no se movió nada en esta ventana de tiempo")
                                               : fmt::format("ninguna tanda dice «{}»", textos::aislar(busca)),
                                 t));
    }
    if (m.tarjetas_fuera != 0) {
      l.push_back(linea_de_lista(fmt::format("…y {} más: acotá la ventana de tiempo o el foco", m.tarjetas_fuera), t));
    }
    Vista lista = Vista().column().width(Vista::pct(100)).height(Vista::px(0)).padding(8, 12, 4, 8).children(std::move(l));
    // The viewport height comes from the cell that caja_medida is given below. Until it holds a
    // height above 1, the fixed 628 stands in, so that the scroll has a usable range from the
    // start.
    const float alto = m.visible_tandas.px().second;
    const pintra_widget_scroll::ScrollPalette sp{t.color(2), t.color(13), t.color(15), 10, 48, 0.55f};
    cajon = vistas::caja_medida(
        pintra_widget_scroll::scroll_y<Msg>(
            p.desplazado_tandas, alto_del_contenido(m), alto > 1 ? alto : 628.0f, std::move(lista), sp,
            std::function<Msg(float)>([](float dy) { return Msg(msg::DesplazarTandas{dy}); })),
        m.visible_tandas);
  }
  const auto* n = m.nodo_en_foco();
  // Counts the batches left out of the list as well as the cards: 40 cards with 12 left out show
  // 52 on the tooth.
  const std::uint64_t cuantas = m.tarjetas.size() + m.tarjetas_fuera;
  // The tooth is named after the node in focus, or after the project when no node is in focus.
  const std::string nombre = n ? std::string(n->nombre) : p.nombre;
  const Color acento = t.color(15), gris = t.color(10);
  const bool abierta0 = m.der.abierto == std::optional<std::uint64_t>(0);
  const bool abierta1 = m.der.abierto == std::optional<std::uint64_t>(1);
  std::vector<RagTooth<Msg>> dientes;
  // The count goes in as the tail of the label, which is fitted to the drawer's width less 16, so
  // a long name is cut before the count.
  dientes.push_back(RagTooth<Msg>::create(
      0, chrome::rotulo(nombre, fmt::format(" · {} {}", cuantas, textos::palabra_tandas(cuantas)), 13, m.der.ancho - 16.0f),
      pintra_compositor::share<Vista(float, Color)>(
          [c = abierta0 ? acento : gris](float size, Color) { return glifo_lista(size, c); })));
  dientes.push_back(RagTooth<Msg>::create(
      1, "detalle técnico",
      pintra_compositor::share<Vista(float, Color)>(
          [c = abierta1 ? acento : gris](float size, Color) { return chrome::glifo_detalle(size, c); })));
  pintra_widget_rag_sidebar::RagPanelSpec<Msg> spec;
  spec.drawer = std::move(cajon);
  spec.teeth = std::move(dientes);
  spec.mapper = pintra_compositor::share<Msg(RagSidebarMsg)>([](RagSidebarMsg e) { return Msg::Der(std::move(e)); });
  spec.pulse_t = 0;
  spec.rail_width = 40;
  // Cards without a search text are just the normal list, so a match requires both some text after
  // trimming and at least one card.
  spec.has_matches = !m.tarjetas.empty() && !busca.empty();
  return pintra_widget_rag_sidebar::rag_sidebar_view<Msg>(m.der, std::move(spec), 1, chrome::tema_de_panel(t));
}

}  // namespace ovido_app_pintra::tandas
