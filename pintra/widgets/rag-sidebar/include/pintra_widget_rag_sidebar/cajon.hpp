/*
 * Builds the view subtrees of the side panel from a theme and content passed in by the caller, and
 * keeps no state between calls. drawer_inner is the centre: it consumes a RagDrawerSpec, stacks a
 * header over the body and, when the options are open, lays the card from multiswitch_card on top.
 * Click messages are produced while the view is being built, not when the click happens, so the
 * callback in `hold` must be set before drawer_inner runs. Paint callbacks run later and therefore
 * capture their values by copy.
 */
#pragma once
// The building blocks the side panel assembles: the inside of an open drawer (header bar with the
// search field and the clear / options button, title row, content), the small strip
// buttons, and the card of option groups drawn as segmented controls. Pure builders over
// the side panel's theme record; UI thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_icons/icon_view.hpp"
#include "pintra_widget_dock_rail/dock_rail.hpp"
#include "pintra_widget_panel/panel.hpp"
#include "pintra_widget_segmented/segmented.hpp"

namespace pintra_widget_rag_sidebar {

using pintra_compositor::Color;
using pintra_compositor::View;
using pintra_widget_dock_rail::RailTheme;

// One titled row of mutually exclusive options. The callback sits behind a shared pointer, so
// copying a group, or handing it to the segmented control, does not copy the function itself.
template <class Msg>
struct RagSwitchGroup {
  std::string title;
  std::vector<std::string> options;
  std::shared_ptr<const std::function<Msg(std::size_t)>> on_select;
  // Zero-based index into `options`.
  std::size_t selected = 0;

  // Wraps `mapper` (option index -> message) once per group.
  static RagSwitchGroup create(const std::string& title, const std::vector<std::string>& options, std::size_t selected,
                               std::function<Msg(std::size_t)> mapper) {
    return RagSwitchGroup{title, options, std::make_shared<const std::function<Msg(std::size_t)>>(std::move(mapper)),
                          selected};
  }
};

// Input of drawer_inner, which takes it by value and moves the views, groups and message out of
// it.
template <class Msg>
struct RagDrawerSpec {
  View<Msg> drawer;
  // Placed after the title in the title row, so it is dropped when bare_drawer is set.
  std::optional<View<Msg>> extra;
  std::string title;
  // Current query. When it is not empty, the side button clears the search instead of opening the
  // options.
  std::string busqueda;
  std::vector<RagSwitchGroup<Msg>> groups;
  Msg options_msg;
  // Must not be null: drawer_inner calls it for the search field whatever the state, with true,
  // and with false for the clear button.
  std::shared_ptr<const std::function<Msg(bool)>> hold;
  double pulse_t = 0;
  bool bare_drawer = false;
  // Draws the field as active: the cursor is appended to the text and the fill changes.
  bool retenido = false;
  // Tints the options icon only; it has no effect while there is a query, because that icon is not
  // shown then.
  bool has_matches = false;
  bool opciones_abiertas = false;
};

inline constexpr char kCursor[] = "▌";
inline constexpr char kBuscarPlaceholder[] = "Buscar…";
inline constexpr char kLimpiar[] = "Limpiar la búsqueda";
inline constexpr char kOpciones[] = "Opciones de disposición";

inline pintra_widget_segmented::SegmentedPalette paleta_segmentos(const RailTheme& t) {
  return {t.segmented[0], t.segmented[1], t.segmented[2], t.segmented[3], t.segmented[4]};
}

namespace detalle_cajon {

// Common shape of the small strip buttons. The label serves as both accessible name and tooltip,
// since the visible text is just a glyph.
template <class Msg>
View<Msg> boton_tira(const std::string& glifo, const std::string& label, Msg m, const RailTheme& t, float w, float h,
                     double radio, Color borde, Color texto) {
  using V = View<Msg>;
  return V()
      .text(glifo, 13, texto)
      .width(V::px(w))
      .height(V::px(h))
      .radius_all(radio)
      .centred()
      .shrink(0)
      .border(1, borde)
      .hover(t.button_hover)
      .role(0)
      .aria_label(label)
      .tooltip(label)
      .on_click(std::move(m));
}

template <class Msg>
View<Msg> caja_icono(float lado, pintra_icons::Icon icono, Color c, float trazo) {
  using V = View<Msg>;
  std::vector<V> i;
  i.push_back(pintra_icons::icon_view<Msg>(icono, c, trazo));
  return V().width(V::px(lado)).height(V::px(lado)).centred().children(std::move(i));
}

// Returns a painter for paint_with. It captures by value because it runs at paint time, after the
// builder that made it has returned.
inline auto sheen(double radio, std::uint8_t top, std::uint8_t bottom) {
  return [radio, top, bottom](pintra_raster::Scene& s, pintra_text::Typesetter&, const pintra_compositor::NodeRect& r) {
    pintra_widget_panel::paint_sheen(s, r, radio, top, bottom);
  };
}

}  // namespace detalle_cajon

template <class Msg>
View<Msg> rag_encia_view(const std::string& glifo, const std::string& label, Msg m, const RailTheme& t) {
  return detalle_cajon::boton_tira<Msg>(glifo, label, std::move(m), t, 30, 18, 5, t.line, t.text);
}

// Same button as rag_encia_view, but larger and with the accent colour on border and glyph, which
// sets the two apart in the strip.
template <class Msg>
View<Msg> rag_encia_grupo_view(const std::string& glifo, const std::string& label, Msg m, const RailTheme& t) {
  return detalle_cajon::boton_tira<Msg>(glifo, label, std::move(m), t, 40, 20, 6, t.accent, t.accent);
}

// Takes the groups by value but only reads them. An empty list would leave a card with just its
// heading, which drawer_inner avoids by checking first.
template <class Msg>
View<Msg> multiswitch_card(std::vector<RagSwitchGroup<Msg>> groups, const RailTheme& t) {
  using V = View<Msg>;
  std::vector<V> hijos;
  hijos.push_back(V().text_aligned("Disposición", 11, t.text_muted, 0).width(V::pct(100)).height(V::px(18))
                      .align_items(pintra_layout::AlignItems::Center));
  for (auto& g : groups) {
    std::vector<V> fila;
    fila.push_back(V().text_aligned(g.title, 11.5f, t.text_muted, 0).width(V::px(60)).height(V::px(22))
                       .align_items(pintra_layout::AlignItems::Center));
    std::vector<V> seg;
    seg.push_back(pintra_widget_segmented::segmented_view_shared<Msg>(g.options, g.selected, g.on_select, paleta_segmentos(t)));
    // Zero base width plus grow gives the control exactly what the 60 px title and the 8 px gap
    // leave, whatever the length of its options, so the controls line up across rows.
    fila.push_back(V().width(V::pct(0)).grow(1).height(V::px(22)).children(std::move(seg)));
    hijos.push_back(V().width(V::pct(100)).height(V::px(22)).gap(8, 0).align_items(pintra_layout::AlignItems::Center)
                        .children(std::move(fila)));
  }
  return V()
      .column()
      .width(V::px(238))
      .padding(10, 10, 8, 10)
      .gap(0, 7)
      .radius_all(10)
      .fill_color(t.bar_background)
      .border(1, t.line)
      .paint_with(detalle_cajon::sheen(10, 14, 16))
      .children(std::move(hijos));
}

// The search field's display text and whether it shows in the muted colour.
inline std::pair<std::string, bool> texto_busqueda(const std::string& t, bool retenido) {
  // "ab" gives "ab▌" while held and "ab" otherwise, both in the normal colour. An empty query
  // gives "▌" while held or the placeholder otherwise, both muted.
  if (!t.empty()) return {retenido ? t + kCursor : t, false};
  return {retenido ? std::string(kCursor) : std::string(kBuscarPlaceholder), true};
}

// Assembles the inside of an open drawer. `fijo` is a width and height in pixels; with it the root
// gets exactly that size, without it the root fills its parent.
template <class Msg>
View<Msg> drawer_inner(RagDrawerSpec<Msg> spec, std::optional<std::pair<float, float>> fijo, const RailTheme& t) {
  using V = View<Msg>;
  using pintra_icons::Icon;
  // A reference into spec, so busqueda must not be moved out while q is still in use below.
  const std::string& q = spec.busqueda;
  const bool e = spec.retenido;
  // 1. Search field.
  auto [mostrado, apagado] = texto_busqueda(q, e);
  std::vector<V> campo;
  campo.push_back(detalle_cajon::caja_icono<Msg>(16, Icon::Search, t.text_muted, 1.8f));
  campo.push_back(V().text_aligned(std::move(mostrado), 12.5f, apagado ? t.text_muted : t.text, 0)
                      .width(V::pct(0)).grow(1).height(V::px(20)).align_items(pintra_layout::AlignItems::Center));
  // The accessible value is the query itself, not the displayed text, so the cursor and the
  // placeholder are not reported as content.
  V buscar = V()
                 .width(V::pct(0))
                 .grow(1)
                 .height(V::px(22))
                 .padding(8, 8, 0, 0)
                 .gap(6, 0)
                 .align_items(pintra_layout::AlignItems::Center)
                 .radius_all(7)
                 .fill_color(e ? t.field_active : t.field_background)
                 .hover(t.field_active)
                 .role(1)
                 .aria_label("Buscar")
                 .aria_value(q)
                 .on_click((*spec.hold)(true))
                 .children(std::move(campo));
  // 2. Side button: clear while there is a search, else the layout options.
  V lado = V().width(V::px(22)).height(V::px(22)).centred().radius_all(8).hover(t.button_hover).role(0);
  // A query takes precedence over the options: while there is one, options_msg goes unused and
  // neither the tint nor the pulse halo is drawn. Clearing the search brings the options button
  // back.
  if (!q.empty()) {
    std::vector<V> i;
    i.push_back(detalle_cajon::caja_icono<Msg>(18, Icon::Search, t.emphasis, 1.9f));
    lado = std::move(lado).aria_label(kLimpiar).aria_pressed(false).fill_color(t.button_background)
               .on_click((*spec.hold)(false)).children(std::move(i));
  } else {
    const Color c = (spec.has_matches || spec.opciones_abiertas) ? t.emphasis : t.text_muted;
    std::vector<V> i;
    i.push_back(detalle_cajon::caja_icono<Msg>(18, Icon::Settings, c, 1.9f));
    // The halo painter copies the pulse value and the colour because spec is gone by the time the
    // view is painted.
    lado = std::move(lado)
               .aria_label(kOpciones)
               .aria_pressed(spec.opciones_abiertas)
               .fill_color(spec.opciones_abiertas ? t.button_active : t.button_background)
               .on_click(std::move(spec.options_msg))
               .paint_with([pt = spec.pulse_t, c](pintra_raster::Scene& s, pintra_text::Typesetter&,
                                                  const pintra_compositor::NodeRect& r) {
                 pintra_widget_panel::paint_pulse_halo(s, r, pt, c);
               })
               .children(std::move(i));
  }
  // 3. Header bar.
  std::vector<V> barra;
  barra.push_back(std::move(buscar));
  barra.push_back(std::move(lado));
  // The 28 px height is subtracted again from the pinned body height below; change both together.
  V cabecera = V()
                   .width(V::pct(100))
                   .height(V::px(28))
                   .padding(8, 8, 0, 0)
                   .gap(6, 0)
                   .align_items(pintra_layout::AlignItems::Center)
                   .fill_color(t.bar_background)
                   .paint_with(detalle_cajon::sheen(0, 10, 12))
                   .children(std::move(barra));
  // 4-5. Title block and body.
  std::vector<V> cuerpo;
  // Title block of 40 px: a 39 px row and a 1 px line under it. A bare drawer leaves it out and
  // supplies its own top.
  if (!spec.bare_drawer) {
    std::vector<V> fila;
    fila.push_back(V().text(spec.title, 13, t.text).width(V::pct(0)).grow(1).height(V::px(39))
                       .align_items(pintra_layout::AlignItems::Center));
    if (spec.extra) fila.push_back(std::move(*spec.extra));
    std::vector<V> bloque;
    bloque.push_back(V()
                         .width(V::pct(100))
                         .height(V::px(39))
                         .padding(8, 8, 0, 0)
                         .gap(8, 0)
                         .align_items(pintra_layout::AlignItems::Center)
                         .justify_content(pintra_layout::JustifyContent::SpaceBetween)
                         .shrink(0)
                         .fill_color(t.bar_background)
                         .paint_with(detalle_cajon::sheen(0, 12, 14))
                         .children(std::move(fila)));
    bloque.push_back(V().width(V::pct(100)).height(V::px(1)).fill_color(t.line));
    cuerpo.push_back(V().column().width(V::pct(100)).height(V::px(40)).children(std::move(bloque)));
  }
  // An unpinned bare drawer gets a full-size wrapper so it has the whole body to fill; in the
  // other cases the content goes straight into the column.
  if (spec.bare_drawer && !fijo) {
    std::vector<V> c;
    c.push_back(std::move(spec.drawer));
    cuerpo.push_back(V().width(V::pct(100)).height(V::pct(100)).children(std::move(c)));
  } else {
    cuerpo.push_back(std::move(spec.drawer));
  }
  V body = V().column().grow(1).fill_color(t.drawer_background).children(std::move(cuerpo));
  // Leaves room for the header: a pinned height of 300 gives a body of 272, and 20 gives 0 rather
  // than a negative height.
  if (fijo) body = std::move(body).height(V::px(std::fmax(fijo->second - 28, 0.0f)));
  // 6. Root.
  std::vector<V> raiz;
  raiz.push_back(std::move(cabecera));
  raiz.push_back(std::move(body));
  // The card is added last and positioned absolutely, so it takes no space in the column and the
  // body keeps its height. The query is not checked here, so a card that is open stays visible
  // during a search.
  if (spec.opciones_abiertas && !spec.groups.empty()) {
    std::vector<V> c;
    c.push_back(multiswitch_card<Msg>(std::move(spec.groups), t));
    raiz.push_back(V().absolute().inset(std::nullopt, V::px(8), V::px(30), std::nullopt).children(std::move(c)));
  }
  V root = V().column().fill_color(t.drawer_background).children(std::move(raiz));
  if (fijo) return std::move(root).width(V::px(fijo->first)).height(V::px(fijo->second));
  return std::move(root).width(V::pct(100)).height(V::pct(100));
}

}  // namespace pintra_widget_rag_sidebar
