// The footer, the detail body, the layout-options overlay, the lens rail and the side
// panels' theme record.

#include <fmt/format.h>

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "ovido_core/nivel.hpp"
#include "pintra_widget_panel/panel.hpp"

namespace ovido_app_pintra::chrome {

namespace {
using pintra_layout::AlignItems;
using pintra_layout::JustifyContent;
using pintra_widget_status_bar::StatusSegment;
}  // namespace

// Builds views from the model and the theme without changing either. A click comes back as a Msg,
// and Visor::update makes the change before the next views are built. Colours are picked from the
// theme by index, so a piece that must match another has to use the same index. The theme record
// made here dresses the card of overlay_disposicion, while rail_de_lentes fills its own record
// with the same five rail colours, so a change to one of those indices belongs in both places.
pintra_widget_dock_rail::RailTheme tema_de_panel(const Tema& t) {
  pintra_widget_dock_rail::RailTheme r;
  r.shine = false;
  r.rail_background = t.color(2);
  r.active_background = t.color(7);
  r.highlight = t.color(8);
  r.accent = t.color(15);
  r.idle_icon = t.color(10);
  r.idle_background = std::nullopt;
  r.glass_blur = 0;
  r.drawer_background = t.color(1);
  r.bar_background = t.color(2);
  r.field_background = t.color(3);
  r.field_active = t.color(4);
  r.button_background = t.color(5);
  r.button_hover = t.color(6);
  r.button_active = t.color(7);
  r.text = t.color(9);
  r.text_muted = t.color(10);
  r.line = t.color(13);
  r.emphasis = t.color(15);
  // The same five indices, in the same order, as the palette encabezado gives its window selector.
  r.segmented = {t.color(5), t.color(1), t.color(9), t.color(10), t.color(8)};
  return r;
}

// The projection is worked out once and handed to both text helpers, so the footer's figures and
// the canvas notice describe the same page.
Vista pie(const Modelo& m, const Tema& t) {
  const auto pr = textos::proyeccion(m);
  const auto tx = textos::pie(m, pr);
  pintra_widget_status_bar::StatusBarPalette pal;
  // Must be set: the footer's own painter dereferences pal.panel when the final box is built.
  pal.panel = pintra_widget_panel::PanelStyle{t.color(2), t.color(15), 0, 0.3011765f, 0.04f};
  pal.background = t.color(2);
  pal.emphasis_text = t.color(9);
  pal.text = t.color(10);
  pal.hover = t.color(8);
  pal.extra = t.color(13);
  // The right group (lens, window, key hint) is always whole: its width never goes below
  // its segments'. The left and middle groups give way instead: their segments shrink and
  // end in an ellipsis, clipped to their own boxes so that no text runs over another.
  const auto grupo = [&](std::vector<StatusSegment<Msg>> segs, JustifyContent j, bool entero) {
    std::vector<Vista> hijos;
    float ancho = 0;
    for (auto& s : segs) {
      Vista v = pintra_widget_status_bar::status_bar::segment_view<Msg>(std::move(s), pal);
      // The 14 is the group's gap, counted before each segment but the first. Segments of 50, 60
      // and 70 give 180 + 28 = 208, which becomes the minimum width of a whole group. Change it
      // together with the gap below.
      ancho += v.style.size.width.value + (hijos.empty() ? 0 : 14);
      if (!entero) {
        // The zero minimum lets the text get narrower than its content; without it the ellipsis
        // would have no occasion to appear.
        for (auto& texto : v.child_views) texto = std::move(texto).min_width(Vista::px(0)).ellipsis(1);
        v = std::move(v).shrink(1).min_width(Vista::px(0)).clipped();
      }
      hijos.push_back(std::move(v));
    }
    // Each group starts from its segments' width and shares what is left over equally, so
    // an empty middle group takes no room from the texts beside it.
    return Vista()
        .height(Vista::pct(100))
        .min_width(Vista::px(entero ? ancho : 0))
        .gap(14, 0)
        .grow(1)
        .shrink(entero ? 0 : 1)
        .align_items(AlignItems::Center)
        .justify_content(j)
        .children(std::move(hijos));
  };
  const auto seg = [](const std::string& s, bool enfasis) {
    StatusSegment<Msg> g;
    g.text = s;
    g.emphasis = enfasis;
    return g;
  };
  // Either notice may be missing. The middle group is added even when empty, so the other two keep
  // their places at the two ends.
  std::vector<StatusSegment<Msg>> medio;
  if (auto a = m.aviso_de_apertura()) medio.push_back(seg(*a, true));
  if (auto c = textos::confesion_del_lienzo(m, pr)) medio.push_back(seg(*c, true));
  std::vector<Vista> grupos;
  grupos.push_back(grupo({seg(tx[0], false), seg(tx[1], false)}, JustifyContent::Start, false));
  grupos.push_back(grupo(std::move(medio), JustifyContent::Center, false));
  // The only group passed as whole, so it is the one that keeps its full width when the window
  // gets narrow.
  grupos.push_back(grupo({seg(tx[2], false), seg(tx[3], false), seg(tx[4], false)}, JustifyContent::End, true));
  return Vista()
      .width(Vista::pct(100))
      .height(Vista::px(22))
      .padding(10, 10, 0, 0)
      .align_items(AlignItems::Center)
      .paint_with(pintra_widget_panel::panel_signature_painter(*pal.panel))
      .children(std::move(grupos));
}

// Shows the focused node's figures, or the totals at the root, then an error if there is one, then
// the source lines.
Vista cuerpo_detalle(const Modelo& m, const Tema& t) {
  std::vector<Vista> l;
  const auto& p = m.p();
  const ovido_core::grafo::Nodo* n = nullptr;
  // A focus key that the graph does not hold leaves n null, and the panel then shows the root text
  // just as it does with no focus.
  if (p.foco.clave) n = p.grafo->nodo(p.foco.nivel, *p.foco.clave);
  if (n) {
    const auto& c = n->total;
    l.push_back(linea(textos::acotar(n->nombre), t.color(9), 16));
    l.push_back(linea(std::string(ovido_core::nivel::nombre(n->nivel)), t.color(15), 11));
    l.push_back(linea(textos::acotar(n->clave), t.color(10), 11));
    l.push_back(linea(fmt::format("{} {} · {} toques · {} nacieron · {} murieron", c.tandas,
                                  textos::palabra_tandas(c.tandas), c.toques, c.nacieron, c.murieron),
                      t.color(9), 12));
    l.push_back(linea(fmt::format("{} crates · {} archivos · {} símbolos", n->crates, n->archivos, n->simbolos),
                      t.color(9), 12));
    l.push_back(linea("última tanda que lo tocó", t.color(11), 11));
    l.push_back(linea(textos::acotar(n->ultima), t.color(9), 12));
    // The id and author of the batch whose description is on the line above: the newest
    // by time, which is not the last in the list when a later batch carries an older time.
    if (const auto* e = textos::tanda_de_ultima(*p.eventos, *n, p.indice.get())) {
      // Both lines are left out when the lookup finds no batch.
      l.push_back(linea(textos::acotar(e->id), t.color(10), 11));
      l.push_back(linea(textos::acotar(e->autor), t.color(10), 11));
    }
  } else {
    const std::uint64_t ev = p.grafo->eventos;
    l.push_back(linea("estás en la raíz: no hay entidad en foco", t.color(10), 12));
    l.push_back(linea(fmt::format("{} {} en el historial", ev, textos::palabra_tandas(ev)), t.color(9), 12));
  }
  // At most one error is shown, and the project's own goes before the model's. Changing project
  // through the left rail clears only the model's.
  if (p.error) {
    l.push_back(linea(*p.error, t.color(10), 11));
  } else if (m.error) {
    l.push_back(linea(*m.error, t.color(10), 11));
  }
  // The source line and each of its notes (" — " apart) on a line of their own, so that
  // a long path does not push the notes out of the panel.
  if (!p.origen.empty()) {
    constexpr std::string_view kSeparador = " — ";
    // A view into p.origen, which belongs to the model and outlives the loop; each piece is copied
    // when it becomes a line.
    std::string_view resto = p.origen;
    for (;;) {
      const std::size_t i = resto.find(kSeparador);
      // With no separator left, i is npos and substr takes the whole remainder, so the last piece
      // needs no case of its own. "a — b" gives the lines "a" and "b".
      l.push_back(linea(std::string(resto.substr(0, i)), t.color(11), 10.5f));
      // Has to come before the cut: the separator is 5 bytes in UTF-8, and npos + 5 wraps round to
      // 4, which would remove bytes of the last piece.
      if (i == std::string_view::npos) break;
      resto.remove_prefix(i + kSeparador.size());
    }
  }
  return Vista()
      .column()
      .width(Vista::pct(100))
      .height(Vista::pct(100))
      .padding(12, 12, 12, 12)
      .gap(0, 6)
      .children(std::move(l));
}

// Gives nothing while both sides have their options closed. If both are open, the left one is
// shown.
std::optional<Vista> overlay_disposicion(const Modelo& m, const Tema& t) {
  const bool izq = m.izq.opciones_abiertas;
  if (!izq && !m.der.opciones_abiertas) return std::nullopt;
  const auto& st = izq ? m.izq : m.der;
  // Wraps the panel's messages for the side that is open, so that update hands them to that
  // sidebar and not to the other.
  auto mapper = izq ? pintra_compositor::share<Msg(pintra_widget_rag_sidebar::RagSidebarMsg)>(
                          [](pintra_widget_rag_sidebar::RagSidebarMsg e) { return Msg::Izq(std::move(e)); })
                    : pintra_compositor::share<Msg(pintra_widget_rag_sidebar::RagSidebarMsg)>(
                          [](pintra_widget_rag_sidebar::RagSidebarMsg e) { return Msg::Der(std::move(e)); });
  // Built here because the mapper is moved into the card further down. The overlay exists only
  // while the options are open, so the toggle acts as a close.
  const Msg cerrar = (*mapper)(pintra_widget_rag_sidebar::ev::ToggleOpciones{});
  // Distance from the panel's own window edge. A width of 300 gives 300 + 40 - 238 = 102; widths
  // of 242 or less stop at 44.
  const float x = std::max(st.ancho + 40 - 238, 44.0f);
  std::vector<Vista> tarjeta;
  tarjeta.push_back(pintra_widget_rag_sidebar::rag_multiselect_view<Msg>(
      st, {true, false, false, true, false}, std::move(mapper), tema_de_panel(t)));
  Vista card = Vista().absolute().children(std::move(tarjeta));
  // The insets go left, right, top, bottom, so the right-hand card mirrors the left one. The top
  // of 34 is the height of the toolbar built by barra.
  card = izq ? std::move(card).inset(Vista::px(x), std::nullopt, Vista::px(34), std::nullopt)
             : std::move(card).inset(std::nullopt, Vista::px(x), Vista::px(34), std::nullopt);
  std::vector<Vista> hijos;
  // Covers the whole area to catch clicks outside the card. It goes in before the card so that the
  // card lies over it.
  hijos.push_back(Vista()
                      .absolute()
                      .inset(Vista::px(0), Vista::px(0), Vista::px(0), Vista::px(0))
                      .width(Vista::pct(100))
                      .height(Vista::pct(100))
                      .on_click(cerrar));
  hijos.push_back(std::move(card));
  return Vista()
      .absolute()
      .inset(Vista::px(0), Vista::px(0), Vista::px(0), Vista::px(0))
      .width(Vista::pct(100))
      .height(Vista::pct(100))
      .children(std::move(hijos));
}

Vista rail_de_lentes(const Modelo& m, const Tema& t) {
  std::vector<pintra_widget_dock_rail::DockRailItem> items;
  for (std::uint8_t l = 0; l < 3; ++l) {
    pintra_widget_dock_rail::DockRailItem it;
    it.label = etiqueta_lente(l);
    // The id is the lens number itself, which is how the callbacks below get back from an item to
    // its lens.
    it.id = l;
    it.active = l == m.lente;
    items.push_back(std::move(it));
  }
  pintra_widget_dock_rail::RailTheme rt;
  rt.rail_background = t.color(2);
  rt.active_background = t.color(7);
  rt.highlight = t.color(8);
  rt.accent = t.color(15);
  rt.idle_icon = t.color(10);
  pintra_widget_dock_rail::RailCallbacks<Msg> cb;
  // The callbacks hold copies of the lens and the colours, not references to the model or theme,
  // so they do not depend on how long those live.
  const std::uint8_t actual = m.lente;
  const Color acento = t.color(15), gris = t.color(10);
  // Ignores the size and colour the rail offers: the glyph is drawn at 20, in the accent for the
  // current lens and grey for the others.
  cb.icon = [actual, acento, gris](std::uint64_t id, float, Color) {
    const auto l = lente_de(static_cast<std::size_t>(id));
    return glifo(l, 20, l == actual ? acento : gris);
  };
  cb.badge = [](std::uint64_t) { return std::optional<pintra_widget_dock_rail::RailBadge>(); };
  // The same message as the toolbar buttons and the keys 1 to 3, so a lens change from here also
  // goes back to the first page.
  cb.on_click = [](std::uint64_t id) { return Msg(msg::Lente{lente_de(static_cast<std::size_t>(id))}); };
  cb.context = [](std::uint64_t) { return std::optional<Msg>(); };
  cb.on_drop_rail = [](std::uint64_t) { return std::optional<Msg>(); };
  std::vector<Vista> hijos;
  // The 26 is repeated as the width of the enclosing box; the two go together.
  hijos.push_back(pintra_widget_dock_rail::dock_rail_view_core_at<Msg>(items, 26, 0, rt, std::move(cb)));
  return Vista().width(Vista::px(26)).height(Vista::pct(100)).centred().children(std::move(hijos));
}

}  // namespace ovido_app_pintra::chrome
