/*
 * Turns one RagSidebarState and one RagPanelSpec into a view tree, changing neither the state nor
 * anything outside the tree. rag_sidebar_view picks one of three shapes: the thin strip, the rail
 * with its dotted button, or the rail beside the drawer and divider. build_rail makes the teeth
 * for the last two shapes. Messages made through the spec's mapper carry panel events that the
 * application must hand to RagSidebarState::update before building again; messages stored in the
 * teeth and footer are the application's own and bypass the mapper. Handlers outlive the build, so
 * they hold shared pointers or copies instead of references to the spec.
 */
#pragma once
// The side panel's view: a rail of teeth (the edge rail) with per-tooth extras, an
// optional footer action, and, while a tooth is open, its drawer with a draggable divider;
// a hidden panel is a 5-pixel strip. Every interaction becomes a RagSidebarMsg wrapped by
// the panel record's mapper. Also the layout-options card. Pure builders; UI thread.
//
// Sections: records · rail · stripe and dotted button · panel · options card

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pintra_widget_rag_sidebar/cajon.hpp"
#include "pintra_widget_rag_sidebar/estado.hpp"

namespace pintra_widget_rag_sidebar {

// ---- records --------------------------------------------------------------------------

template <class Msg>
using Glifo = std::shared_ptr<const std::function<View<Msg>(float, Color)>>;

// Small extra button stacked under its tooth. It is an aggregate, so the field order is part of
// its interface: callers fill it positionally.
template <class Msg>
struct RagSubTooth {
  // Serves as both the accessible label and the tooltip; it is not drawn as text.
  std::string label;
  Msg on_click;
  // Sent by a right click and by a middle click alike; when empty, neither handler is attached.
  std::optional<Msg> on_context;
  // Must be set, because sub_diente calls it directly. A tooth's own glyph may be null, and an
  // empty view then takes its place.
  Glifo<Msg> glyph;
  bool selected = false;
};

// One rail entry plus the extras drawn around it. The id ties together clicks, callbacks and the
// open drawer, so it should be unique within a panel: lookups stop at the first match.
template <class Msg>
struct RagTooth {
  // Handed to the rail item untouched; it is separate from the id and may be empty.
  std::optional<std::uint64_t> drag_payload;
  std::string label;
  std::vector<RagSubTooth<Msg>> sub_teeth;
  // Glyph text, label and click message, in that order, for a button placed after the sub-teeth.
  std::optional<std::tuple<std::string, std::string, Msg>> encia;
  // Same three parts as above, for a button placed after that one.
  std::optional<std::tuple<std::string, std::string, Msg>> encia_grupo;
  std::optional<std::pair<float, Color>> level;
  std::optional<pintra_widget_dock_rail::RailBadge> badge;
  std::optional<Msg> on_context;
  // First message on pointer enter, second on pointer leave.
  std::optional<std::pair<Msg, Msg>> on_hover;
  Glifo<Msg> glyph;
  std::uint64_t id = 0;
  // Builds the right-click message from the pointer's position; null means no message from that
  // path. It is independent of on_context, which is a ready-made message.
  std::shared_ptr<const std::function<Msg(float, float)>> on_context_at;
  bool bare_drawer = false;
  // Draws a line before this tooth. It has no effect on the first tooth, which has nothing above
  // it to be separated from.
  bool separator = false;
  bool hovered = false;
  // Overrides the highlight when set, even to false; when empty, build_rail derives it from the
  // open and last chosen teeth.
  std::optional<bool> active;

  // Fills the three parts a plain tooth needs and leaves every extra at its default, so callers
  // set just the ones they want afterwards.
  static RagTooth create(std::uint64_t id, std::string label, Glifo<Msg> glyph) {
    RagTooth t;
    t.id = id;
    t.label = std::move(label);
    t.glyph = std::move(glyph);
    return t;
  }
};

// Everything the application supplies for one build. rag_sidebar_view takes it by value and moves
// the drawer content out of it, so a spec is used up by a build unless the caller passes a copy.
template <class Msg>
struct RagPanelSpec {
  View<Msg> drawer;
  std::optional<View<Msg>> extra;
  std::vector<RagTooth<Msg>> teeth;
  std::optional<std::tuple<std::string, std::string, Msg>> footer;
  // Must be non-null: even the hidden strip calls it for its pointer message.
  std::shared_ptr<const std::function<Msg(RagSidebarMsg)>> mapper;
  double pulse_t = 0;
  // May be null, in which case a drop on the rail yields no message.
  std::shared_ptr<const std::function<std::optional<Msg>(std::uint64_t)>> on_drop_rail;
  std::shared_ptr<const std::function<std::optional<Msg>(std::uint64_t, std::uint64_t)>> on_drop_tooth;
  // Sets the width of the rail, footer column and dotted button, and the size of the sub-teeth;
  // the open panel's total width adds the drawer to it.
  float rail_width = 40;
  bool has_matches = false;
};

namespace detalle_vista {

// Linear search by id; the first match wins and null means no such tooth. The pointer aims into
// the vector, so it is valid only while that vector lives unchanged.
template <class Msg>
const RagTooth<Msg>* diente(const std::vector<RagTooth<Msg>>& teeth, std::uint64_t id) {
  for (const auto& t : teeth)
    if (t.id == id) return &t;
  return nullptr;
}

// Wraps an extra in a box exactly as wide as the rail, so a button narrower or wider than the rail
// still sits on its centre line.
template <class Msg>
View<Msg> centrado_en_rail(View<Msg> v, float ancho) {
  using V = View<Msg>;
  // A vector filled by move, since a braced list would copy the view.
  std::vector<V> c;
  c.push_back(std::move(v));
  return V().width(V::px(ancho)).centred().shrink(0).children(std::move(c));
}

template <class Msg>
View<Msg> sub_diente(const RagSubTooth<Msg>& s, float rail_width, const RailTheme& t) {
  using V = View<Msg>;
  // Leaves 18 pixels of the rail free but never goes below 16: a 40-pixel rail gives 22, a
  // 30-pixel one would give 12 and gets 16. The glyph is then 6 smaller, 16 and 10 in these cases.
  const float lado = std::fmax(rail_width - 18, 16.0f);
  std::vector<V> g;
  g.push_back((*s.glyph)(lado - 6, s.selected ? t.accent : t.idle_icon));
  V v = V()
            .width(V::px(lado))
            .height(V::px(lado))
            .radius_all(5)
            .centred()
            .shrink(0)
            .hover(t.highlight)
            .role(7)
            .aria_label(s.label)
            .tooltip(s.label)
            .aria_pressed(s.selected)
            .on_click(s.on_click)
            .children(std::move(g));
  if (s.on_context) v = std::move(v).on_right_click(*s.on_context).on_middle_click(*s.on_context);
  // Applied last, so a selected sub-tooth gets its fill and border on top of the common settings;
  // an unselected one keeps neither.
  if (s.selected) v = std::move(v).fill_color(t.active_background).border(1.5, t.accent);
  return v;
}

}  // namespace detalle_vista

// ---- rail -----------------------------------------------------------------------------

template <class Msg>
View<Msg> build_rail(const RagSidebarState& st, const RagPanelSpec<Msg>& spec, std::uint8_t side, const RailTheme& t) {
  using V = View<Msg>;
  using namespace pintra_widget_dock_rail;
  const auto& teeth = spec.teeth;
  // A copy of the shared pointer, so the click and double-tap handlers keep the mapper alive after
  // the spec is gone.
  auto map = spec.mapper;
  std::vector<DockRailItem> items;
  for (const auto& d : teeth) {
    DockRailItem it;
    it.payload = d.drag_payload;
    it.label = d.label;
    it.level = d.level;
    it.id = d.id;
    it.active = d.active.value_or(st.abierto == d.id || st.ultimo == d.id);
    it.hovered = d.hovered;
    items.push_back(std::move(it));
  }
  RailCallbacks<Msg> cb;
  // This callback, the badge one and the context one borrow the teeth vector by reference, so they
  // must not be called once the spec has been destroyed.
  cb.icon = [&teeth](std::uint64_t id, float, Color c) {
    const auto* d = detalle_vista::diente(teeth, id);
    return d && d->glyph ? (*d->glyph)(20.0f, c) : V();
  };
  cb.badge = [&teeth](std::uint64_t id) -> std::optional<RailBadge> {
    const auto* d = detalle_vista::diente(teeth, id);
    return d ? d->badge : std::nullopt;
  };
  cb.on_click = [map](std::uint64_t id) { return (*map)(RagSidebarMsg::ToothClicked(id)); };
  cb.context = [&teeth](std::uint64_t id) -> std::optional<Msg> {
    const auto* d = detalle_vista::diente(teeth, id);
    return d ? d->on_context : std::nullopt;
  };
  {
    // Owned copy of each tooth's id and callback, because this handler runs on a later click, when
    // the teeth vector may no longer exist.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<Msg(float, float)>>>> por_id;
    for (const auto& d : teeth) por_id.emplace_back(d.id, d.on_context_at);
    cb.on_right_click_at = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t, float, float)>>(
        [por_id = std::move(por_id)](std::uint64_t id, float x, float y) -> std::optional<Msg> {
          for (const auto& [i, f] : por_id)
            if (i == id) return f ? std::optional<Msg>((*f)(x, y)) : std::nullopt;
          return std::nullopt;
        });
  }
  // The tooth's id is ignored: a double tap on any tooth toggles the same panel-wide flag.
  cb.on_double_tap = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t)>>(
      [map](std::uint64_t) -> std::optional<Msg> { return (*map)(ev::ToggleFijo{}); });
  {
    std::vector<std::pair<std::uint64_t, std::optional<std::pair<Msg, Msg>>>> hov;
    for (const auto& d : teeth) hov.emplace_back(d.id, d.on_hover);
    cb.on_hover = std::make_shared<const std::function<std::optional<Msg>(std::uint64_t, bool)>>(
        [hov = std::move(hov)](std::uint64_t id, bool entra) -> std::optional<Msg> {
          // The first entry with this id decides, and a tooth without hover messages gives none.
          for (const auto& [i, h] : hov)
            if (i == id) return h ? std::optional<Msg>(entra ? h->first : h->second) : std::nullopt;
          return std::nullopt;
        });
  }
  cb.on_drop_rail = [f = spec.on_drop_rail](std::uint64_t p) -> std::optional<Msg> {
    return f ? (*f)(p) : std::nullopt;
  };
  cb.on_drop_item = spec.on_drop_tooth;
  // The loop below counts on child k of the returned rail being the item of tooth k, which is why
  // items was filled in the same order as the teeth.
  V rail = dock_rail_view_full_at_doble_hover<Msg>(items, spec.rail_width, side, t, std::move(cb));
  // Extras after each tooth's item, inserted from the last tooth to the first.
  for (std::size_t k = teeth.size(); k-- > 0;) {
    // Going backwards keeps the positions of the earlier teeth valid, since each insertion shifts
    // only what follows it.
    const auto& d = teeth[k];
    auto& h = rail.child_views;
    if (d.encia_grupo) {
      const auto& [g, l, m] = *d.encia_grupo;
      // All three extras go in at k + 1, so each one pushes the previous down. Inserting group
      // button, then button, then sub-teeth therefore reads from top to bottom as sub-teeth,
      // button, group button.
      h.insert(h.begin() + static_cast<std::ptrdiff_t>(k + 1),
               detalle_vista::centrado_en_rail<Msg>(rag_encia_grupo_view<Msg>(g, l, m, t), spec.rail_width));
    }
    if (d.encia) {
      const auto& [g, l, m] = *d.encia;
      h.insert(h.begin() + static_cast<std::ptrdiff_t>(k + 1),
               detalle_vista::centrado_en_rail<Msg>(rag_encia_view<Msg>(g, l, m, t), spec.rail_width));
    }
    if (!d.sub_teeth.empty()) {
      std::vector<V> subs;
      for (const auto& s : d.sub_teeth) subs.push_back(detalle_vista::sub_diente<Msg>(s, spec.rail_width, t));
      h.insert(h.begin() + static_cast<std::ptrdiff_t>(k + 1),
               V().column().width(V::px(spec.rail_width)).padding(0, 0, 3, 3).gap(0, 3).centred().children(std::move(subs)));
    }
    if (d.separator && k > 0) {
      std::vector<V> linea;
      linea.push_back(V().width(V::pct(100)).height(V::px(1)).fill_color(t.line).shrink(0));
      // Inserted at k, before the tooth, and after the other extras because it moves the tooth to
      // k + 1. Done earlier, it would make their k + 1 point above the tooth instead of below it.
      h.insert(h.begin() + static_cast<std::ptrdiff_t>(k),
               V().column().width(V::px(spec.rail_width)).height(V::px(7)).padding(7, 7, 0, 0).centred().children(std::move(linea)));
    }
  }
  return rail;
}

// ---- stripe and dotted button ---------------------------------------------------------------

template <class Msg>
View<Msg> rail_franja(View<Msg> contenido, float ancho, const RailTheme& t) {
  using V = View<Msg>;
  // Full-height background column; the content keeps its own height and is centred across the
  // width.
  std::vector<V> c;
  c.push_back(std::move(contenido));
  return V().column().width(V::px(ancho)).height(V::pct(100)).shrink(0).align_items(pintra_layout::AlignItems::Center)
      .fill_color(t.bar_background).children(std::move(c));
}

// Toggles the options card while no drawer is open. The open panel does not use this button: it
// passes the same message to the drawer instead.
template <class Msg>
View<Msg> control_dotted_button(const RagSidebarState& st, const RagPanelSpec<Msg>& spec, const RailTheme& t) {
  using V = View<Msg>;
  // Resolved now and captured by value, so the painter does not depend on the theme reference when
  // it runs.
  const Color c = st.opciones_abiertas ? t.emphasis : t.text_muted;
  return V()
      .width(V::px(spec.rail_width))
      .height(V::px(11))
      .radius_all(4)
      .centred()
      .shrink(0)
      .hover(t.button_hover)
      .role(0)
      .aria_label(kOpciones)
      .tooltip(kOpciones)
      .aria_pressed(st.opciones_abiertas)
      .on_click((*spec.mapper)(ev::ToggleOpciones{}))
      .paint_with([c](pintra_raster::Scene& s, pintra_text::Typesetter&, const pintra_compositor::NodeRect& r) {
        pintra_widget_panel::paint_dotted_line(s, r, c);
      });
}

// ---- panel ------------------------------------------------------------------------------

// Hidden exactly when auto-hiding, not peeked and closed.
inline bool oculto(const RagSidebarState& st) { return st.autoesconde && !st.asomado && !st.abierto; }

// The order of work matters because the spec is consumed on the way: the rail is built while the
// spec is whole, the footer's message is moved next, and the drawer content last. Handlers that
// need the mapper later take their own shared pointer.
template <class Msg>
View<Msg> rag_sidebar_view(const RagSidebarState& st, RagPanelSpec<Msg> spec, std::uint8_t side, const RailTheme& t) {
  using V = View<Msg>;
  const auto& map = *spec.mapper;
  // Entering the strip sets asomado, which makes oculto false, so the next build shows the rail.
  // Nothing else in the spec is read here.
  if (oculto(st)) {
    return V().width(V::px(5)).height(V::pct(100)).shrink(0).fill_color(t.line).hover(t.emphasis)
        .on_pointer_enter(map(ev::Asomar{true}));
  }
  V rail = build_rail<Msg>(st, spec, side, t);
  V pila = std::move(rail);
  if (spec.footer) {
    // Binds by reference to the spec's tuple, so the message can be moved out instead of copied.
    auto& [g, l, m] = *spec.footer;
    std::vector<V> c;
    c.push_back(std::move(pila));
    c.push_back(rag_encia_view<Msg>(g, l, std::move(m), t));
    pila = V().column().width(V::px(spec.rail_width)).gap(0, 4).align_items(pintra_layout::AlignItems::Center)
               .children(std::move(c));
  }
  V resultado;
  // Tests whether a tooth is open, not its value, so an open tooth 0 takes the other branch.
  if (!st.abierto) {
    std::vector<V> c;
    c.push_back(std::move(pila));
    c.push_back(control_dotted_button<Msg>(st, spec, t));
    resultado = rail_franja<Msg>(V().column().width(V::px(spec.rail_width)).gap(0, 4)
                                     .align_items(pintra_layout::AlignItems::Center).children(std::move(c)),
                                 spec.rail_width, t);
  } else {
    V parte_rail = rail_franja<Msg>(std::move(pila), spec.rail_width, t);
    // Null when the open id is not among the teeth, for example 42 with teeth 0 to 2. The drawer
    // is still built, with an empty title and the normal layout.
    const auto* d = detalle_vista::diente(spec.teeth, *st.abierto);
    auto mapper = spec.mapper;
    // Filled by position, so the entries must stay in the field order of RagDrawerSpec; the
    // neighbouring bools at the end would swap without a compile error.
    RagDrawerSpec<Msg> ds{std::move(spec.drawer),
                          std::move(spec.extra),
                          d ? d->label : std::string(),
                          st.busqueda,
                          {},
                          map(ev::ToggleOpciones{}),
                          std::make_shared<const std::function<Msg(bool)>>([mapper](bool b) { return (*mapper)(ev::SetRetenido{b}); }),
                          spec.pulse_t,
                          d ? d->bare_drawer : false,
                          st.retenido,
                          spec.has_matches,
                          st.opciones_abiertas};
    std::vector<V> c;
    c.push_back(drawer_inner<Msg>(std::move(ds), std::nullopt, t));
    // On side 0 with the rail outside, the drawer's right edge is also the panel's edge, where the
    // 6-pixel divider lies; the padding keeps the content out from under it.
    V caja = V().width(V::px(st.ancho)).height(V::pct(100)).shrink(0)
                 .padding(0, side == 0 && st.rail_afuera ? 6.0f : 0.0f, 0, 0).children(std::move(c));
    // Dragging away from the panel's fixed edge must widen it. On side 0 that is rightwards, so dx
    // = 10 gives Resize 10; on the other side the same movement gives Resize -10.
    const float signo = side == 0 ? 1.0f : -1.0f;
    V divisor = V().absolute().width(V::px(6)).shrink(1).hover(t.emphasis)
                    .draggable([mapper, signo](std::uint8_t fase, float dx, float) -> std::optional<Msg> {
                      // Only phase 0 changes the width; the other phases send nothing. Limits are
                      // not checked here, since update clamps the result.
                      if (fase != 0) return std::nullopt;
                      return (*mapper)(ev::Resize{dx * signo});
                    });
    // Pinned to the panel's inner edge: right on side 0, left on the other. The opposite inset
    // stays unset so that the width of 6 holds.
    divisor = side == 0 ? std::move(divisor).inset(std::nullopt, V::px(0), V::px(0), V::px(0))
                        : std::move(divisor).inset(V::px(0), std::nullopt, V::px(0), V::px(0));
    std::vector<V> partes;
    // The drawer comes first when side equals rail_afuera (left with the rail inside,
    // right with the rail outside).
    if ((side != 0) == st.rail_afuera) {
      partes.push_back(std::move(caja));
      partes.push_back(std::move(parte_rail));
    } else {
      partes.push_back(std::move(parte_rail));
      partes.push_back(std::move(caja));
    }
    // Absolutely placed, so it takes no room in the row and the total below is just rail plus
    // drawer, such as 40 + 264 = 304.
    partes.push_back(std::move(divisor));
    resultado = V().width(V::px(spec.rail_width + st.ancho)).height(V::pct(100)).shrink(0).children(std::move(partes));
  }
  // A fixed panel that does not auto-hide needs no tracking: al_salir would leave its drawer open,
  // and asomado matters only when auto-hiding.
  if (!st.fijo || st.autoesconde) {
    resultado = std::move(resultado).on_pointer_enter(map(ev::Asomar{true})).on_pointer_leave(map(ev::Asomar{false}));
  }
  return resultado;
}

// ---- options card -------------------------------------------------------------------------

// The five layout groups whose flags are set (Rail, Espacio, Ocultar, Dientes, Fondo).
template <class Msg>
std::vector<RagSwitchGroup<Msg>> dispo_groups(const RagSidebarState& st, std::array<bool, 5> flags,
                                              std::shared_ptr<const std::function<Msg(RagSidebarMsg)>> mapper) {
  // ev is a plain function pointer, which works because the lambdas below capture nothing. Label a
  // stands for false and b for true.
  struct G { const char* titulo; const char* a; const char* b; bool valor; RagSidebarMsg (*ev)(bool); };
  const G gs[5] = {
      {"Rail", "Adentro", "Afuera", st.rail_afuera, [](bool v) { return RagSidebarMsg(ev::SetRailAfuera{v}); }},
      {"Espacio", "Flota", "Fijo", st.fijo, [](bool v) { return RagSidebarMsg(ev::SetFijo{v}); }},
      {"Ocultar", "Nunca", "Autoesconde", st.autoesconde, [](bool v) { return RagSidebarMsg(ev::SetAutoesconde{v}); }},
      {"Dientes", "Un paso", "Dos pasos", st.dos_pasos, [](bool v) { return RagSidebarMsg(ev::SetDosPasos{v}); }},
      {"Fondo", "Sólido", "Vidrio", st.vidrio, [](bool v) { return RagSidebarMsg(ev::SetVidrio{v}); }},
  };
  std::vector<RagSwitchGroup<Msg>> out;
  for (std::size_t i = 0; i < 5; ++i) {
    // flags is indexed in the order of the table above, and a group left out leaves no gap in the
    // result.
    if (!flags[i]) continue;
    // Copied out of the local table, which is gone by the time the callback runs.
    auto f = gs[i].ev;
    // Option 1 is the true one both ways: it is selected when the flag is set, and choosing it
    // sends true. Choosing option 0 sends false even if the flag is already false.
    out.push_back(RagSwitchGroup<Msg>::create(gs[i].titulo, {gs[i].a, gs[i].b}, gs[i].valor ? 1 : 0,
                                              [mapper, f](std::size_t k) { return (*mapper)(f(k == 1)); }));
  }
  return out;
}

// Wraps the chosen groups in a card of their own; the mapper ends up shared by the callbacks of
// all the groups.
template <class Msg>
View<Msg> rag_multiselect_view(const RagSidebarState& st, std::array<bool, 5> flags,
                               std::shared_ptr<const std::function<Msg(RagSidebarMsg)>> mapper, const RailTheme& t) {
  return multiswitch_card<Msg>(dispo_groups<Msg>(st, flags, std::move(mapper)), t);
}

}  // namespace pintra_widget_rag_sidebar
