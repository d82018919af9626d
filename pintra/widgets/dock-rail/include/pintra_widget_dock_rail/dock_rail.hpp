/*
 * Turns a list of items into a column of 42-pixel rows. While building, the core asks the
 * callbacks for each item's icon, badge and messages and stores the answers in its view;
 * positioned right clicks and drops call back later through captured functions. The active and
 * hovered flags and the shine clock are inputs, so the caller has to rebuild the rail when they
 * change. The entry points only decide which callbacks are filled before handing over to the core.
 */
#pragma once
// Edge rail: a narrow vertical strip of items at a window edge, each with an icon, a
// 3-pixel edge bar (active / highlighted / level), an optional corner badge and, on the
// active item, a periodic shine. Pure builder; every interaction comes back through the
// caller's callbacks. Also: the chevron painter, a reorder function for id lists and a
// colour-to-bytes conversion. UI thread.
//
// Sections: records · painters and helpers · edge bar · core builder · entry points

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_badge/badge.hpp"

namespace pintra_widget_dock_rail {

using pintra_compositor::Color;
using pintra_compositor::NodeRect;
using pintra_compositor::View;

// ---- records ----------------------------------------------------------------------------

struct DockRailItem {
  std::optional<std::uint64_t> payload;  // absent: the id is carried
  std::optional<std::string> label;
  // Fraction and colour that paint_nivel draws over the edge bar, in any state of the item.
  std::optional<std::pair<float, Color>> level;
  std::uint64_t id = 0;
  bool active = false;
  // Set by the caller and only read here, for the icon colour and the edge bar, where active wins
  // over it. The row's own hover fill does not depend on it.
  bool hovered = false;
};

struct RailBadge {
  struct Count { std::uint8_t kind = 0; std::uint32_t count = 0; };
  struct Dot { std::uint8_t kind = 0; };
  // Holds exactly one of the two; a default RailBadge is a Count of 0.
  std::variant<Count, Dot> forma;
};

// The rail's theme; the side panel's copy carries its sixteen colours after the rail's.
struct RailTheme {
  bool shine = false;
  // In seconds. Nothing here advances it, so the shine moves only when the rail is rebuilt with a
  // new value.
  double clock = 0;
  Color rail_background{};
  Color active_background{};
  Color highlight{};
  Color accent{};
  Color idle_icon{};
  // When absent, inactive items get neither a fill nor rounded corners.
  std::optional<Color> idle_background;
  // Above 0 the active item blurs its backdrop under a thinner fill, and the rail's own background
  // turns transparent.
  float glass_blur = 0;
  // Side panel (read only by it).
  Color drawer_background{}, bar_background{}, field_background{}, field_active{}, button_background{},
      button_hover{}, button_active{}, text{}, text_muted{}, line{}, emphasis{};
  std::array<Color, 5> segmented{};  // track, selected fill, selected text, segment text, segment hover
};

// ---- painters and helpers -------------------------------------------------------------------

void paint_brillo(pintra_raster::Scene& s, const NodeRect& r, double clock, std::array<double, 4> radii);
// The shine's alpha byte at `clock` (0 outside the first 0.9 s of every 6 s).
std::uint8_t brillo_alpha(double clock);
void paint_chevron(pintra_raster::Scene& s, const NodeRect& r, bool down, const Color& c);
void paint_nivel(pintra_raster::Scene& s, const NodeRect& r, float fraction, const Color& c);
std::vector<std::uint64_t> mover_grupo(const std::vector<std::uint64_t>& ids, std::uint64_t moved, std::uint64_t target);
// Integer part of clamp(c x 255 + 0.5, 0, 255) per channel, red in the lowest byte.
std::uint32_t color_a_u8(const Color& c);
// The icon colour of an item in its state.
Color color_de_estado(const RailTheme& t, bool active, bool hovered);

// ---- edge bar -------------------------------------------------------------------------------

template <class Msg>
View<Msg> barra_del_borde(bool active, bool hovered, std::optional<std::pair<float, Color>> level, Color accent) {
  using V = View<Msg>;
  // The 3 x 40 strip is there even when nothing is drawn in it, so the icon does not shift when
  // the item's state changes.
  V b = V().width(V::px(3)).height(V::px(40)).shrink(0);
  if (active) {
    b = std::move(b).fill_color(accent).radius_all(2);
  } else if (hovered) {
    Color a = accent;
    // Scales the accent's own alpha instead of replacing it: 1 becomes 0.42 and 0.5 becomes 0.21.
    a.a *= 0.42f;
    b = std::move(b).fill_color(a).radius_all(2);
  }
  if (level) {
    // Fraction and colour are copied into the painter, which runs after this function has
    // returned.
    b = std::move(b).paint_with([f = level->first, c = level->second](pintra_raster::Scene& s, pintra_text::Typesetter&,
                                                                      const NodeRect& r) { paint_nivel(s, r, f, c); });
  }
  return b;
}

// ---- core builder ---------------------------------------------------------------------------

template <class Msg>
struct RailCallbacks {
  using Opt = std::optional<Msg>;
  // icon, badge, on_click and context are called for every item without a check, so all four must
  // be set; calling an empty std::function throws.
  std::function<View<Msg>(std::uint64_t, float, Color)> icon;
  std::function<std::optional<RailBadge>(std::uint64_t)> badge;
  std::function<Msg(std::uint64_t)> on_click;
  std::function<Opt(std::uint64_t)> context;
  // A null pointer leaves its interaction out, but a non-null one must hold a callable function,
  // since only the pointer is tested.
  std::shared_ptr<const std::function<Opt(std::uint64_t, float, float)>> on_right_click_at;
  std::shared_ptr<const std::function<Opt(std::uint64_t)>> on_double_tap;
  // Called twice per item on each build, with true and then false, to obtain the enter and leave
  // messages. It should therefore only make a message, not act on the hover.
  std::shared_ptr<const std::function<Opt(std::uint64_t, bool)>> on_hover;
  std::function<Opt(std::uint64_t)> on_drop_rail;
  // Takes the dropped payload first and the id of the item under it second.
  std::shared_ptr<const std::function<Opt(std::uint64_t, std::uint64_t)>> on_drop_item;
};

template <class Msg>
View<Msg> dock_rail_view_core_at(const std::vector<DockRailItem>& items, float width, std::uint8_t side,
                                 const RailTheme& t, RailCallbacks<Msg> cb) {
  using V = View<Msg>;
  // Any side other than 0 gets the mirrored layout.
  const bool izquierda = side == 0;
  // Shared by the active item's fill and its shine, so that both follow the same rounded outline.
  const std::array<double, 4> radios = izquierda ? std::array<double, 4>{0, 8, 8, 0} : std::array<double, 4>{8, 0, 0, 8};
  std::vector<V> vistas;
  vistas.reserve(items.size());
  for (const DockRailItem& it : items) {
    const Color estado = color_de_estado(t, it.active, it.hovered);
    std::vector<V> icono;
    icono.push_back(cb.icon(it.id, 20.0f, estado));
    // The message is fixed while building: a later click returns this one and does not ask
    // on_click again.
    Msg clic = cb.on_click(it.id);
    std::optional<RailBadge> insignia = cb.badge(it.id);
    std::optional<Msg> contexto = cb.context(it.id);
    std::optional<Msg> doble;
    if (cb.on_double_tap) doble = (*cb.on_double_tap)(it.id);
    std::optional<Msg> entra, sale;
    if (cb.on_hover) {
      entra = (*cb.on_hover)(it.id, true);
      sale = (*cb.on_hover)(it.id, false);
    }
    std::vector<V> hijos;
    V barra = barra_del_borde<Msg>(it.active, it.hovered, it.level, t.accent);
    // Zero width plus grow 1 makes the icon box take what the two 3 px strips leave: 38 px in a
    // rail 44 px wide.
    V caja = V().width(V::pct(0)).grow(1).height(V::px(42)).centred().children(std::move(icono));
    // Empty twin of the edge bar; without it the icon would sit 1.5 px off the row's centre.
    V espacio = V().width(V::px(3)).height(V::px(40)).shrink(0);
    if (izquierda) {
      hijos.push_back(std::move(barra));
      hijos.push_back(std::move(caja));
      hijos.push_back(std::move(espacio));
    } else {
      hijos.push_back(std::move(espacio));
      hijos.push_back(std::move(caja));
      hijos.push_back(std::move(barra));
    }
    if (insignia) {
      std::vector<V> b;
      if (const auto* d = std::get_if<RailBadge::Dot>(&insignia->forma)) {
        b.push_back(pintra_widget_badge::dot_badge_view<Msg>(d->kind));
      } else {
        // With only two alternatives, a badge that is not a Dot is a Count, so std::get finds it.
        const auto& c = std::get<RailBadge::Count>(insignia->forma);
        b.push_back(pintra_widget_badge::count_badge_view<Msg>(c.count, c.kind));
      }
      // Placed absolutely so that the badge takes no room from the icon, 2 px in from the side
      // opposite the edge bar.
      V envoltura = V().absolute();
      envoltura = izquierda ? std::move(envoltura).inset(std::nullopt, V::px(2), V::px(2), std::nullopt)
                            : std::move(envoltura).inset(V::px(2), std::nullopt, V::px(2), std::nullopt);
      hijos.push_back(std::move(envoltura).children(std::move(b)));
    }
    V v = V()
              .width(V::pct(100))
              .height(V::px(42))
              .align_items(pintra_layout::AlignItems::Center)
              .hover(t.highlight)
              .role(7)
              .aria_pressed(it.active)
              .children(std::move(hijos));
    if (it.label) v = std::move(v).aria_label(*it.label);
    // Returns a copy of the message, so the same view can be clicked more than once.
    v = std::move(v).on_click_at([m = std::move(clic)](float, float, float, float) -> std::optional<Msg> { return m; });
    if (contexto) v = std::move(v).on_right_click(*contexto).on_middle_click(*contexto);
    if (cb.on_right_click_at) {
      v = std::move(v).on_right_click_screen([f = cb.on_right_click_at, id = it.id](float x, float y, float, float) -> std::optional<Msg> {
        return (*f)(id, x, y);
      });
    }
    if (doble) v = std::move(v).on_double_tap(std::move(*doble)).double_tap_exclusive();
    if (entra) v = std::move(v).on_pointer_enter(std::move(*entra));
    if (sale) v = std::move(v).on_pointer_leave(std::move(*sale));
    // Dragging itself sends no message; its outcome arrives through the drop target's callback,
    // which gets the payload, or the item's id when no payload is set.
    v = std::move(v)
            .draggable_at([](std::uint8_t, float, float, float, float) -> std::optional<Msg> { return std::nullopt; })
            .drag_payload(it.payload.value_or(it.id));
    if (it.active) {
      v = std::move(v).radius_corners(radios[0], radios[1], radios[2], radios[3]);
      if (t.glass_blur > 0) {
        Color f = t.active_background;
        // Multiplies the theme's alpha, so 0.8 becomes 0.44 and the blurred backdrop shows
        // through.
        f.a *= 0.55f;
        v = std::move(v).fill_color(f).backdrop_blur(t.glass_blur);
      } else {
        v = std::move(v).fill_color(t.active_background);
      }
      if (t.shine) {
        v = std::move(v).paint_with([clock = t.clock, radios](pintra_raster::Scene& s, pintra_text::Typesetter&,
                                                              const NodeRect& r) { paint_brillo(s, r, clock, radios); });
      }
    } else if (t.idle_background) {
      v = std::move(v).fill_color(*t.idle_background).radius_corners(radios[0], radios[1], radios[2], radios[3]);
    }
    if (cb.on_drop_item) {
      // The payload may equal the item's own id; nothing here filters that out, so the callback
      // has to handle it.
      v = std::move(v)
              .on_drop([f = cb.on_drop_item, id = it.id](std::uint64_t p) -> std::optional<Msg> { return (*f)(p, id); })
              .drop_hover_fill(t.highlight);
    }
    vistas.push_back(std::move(v));
  }
  Color fondo = t.rail_background;
  // An opaque rail fill would lie behind the active item and hide the backdrop it is meant to
  // blur.
  if (t.glass_blur > 0) fondo.a = 0;
  V rail = V().column().width(V::px(width)).grow(0).shrink(0).fill_color(fondo).radius_all(5).children(std::move(vistas));
  if (cb.on_drop_rail) rail = std::move(rail).on_drop(std::move(cb.on_drop_rail));
  return std::move(rail).drop_hover_fill(t.highlight);
}

// ---- entry points ---------------------------------------------------------------------------

// The lens rail's form: icon, click and badge; no context, double tap, hover or drops.
template <class Msg>
View<Msg> dock_rail_view_side(const std::vector<DockRailItem>& items, float width, std::uint8_t side, const RailTheme& t,
                              std::function<View<Msg>(std::uint64_t, float, Color)> icon,
                              std::function<std::optional<RailBadge>(std::uint64_t)> badge,
                              std::function<Msg(std::uint64_t)> on_click) {
  RailCallbacks<Msg> cb;
  cb.icon = std::move(icon);
  cb.badge = std::move(badge);
  cb.on_click = std::move(on_click);
  // The core calls context unconditionally, so it needs a function that answers with nothing. The
  // shared pointers can stay null.
  cb.context = [](std::uint64_t) -> std::optional<Msg> { return std::nullopt; };
  // Being set, it still registers the rail as a drop target, but a drop there yields no message.
  cb.on_drop_rail = [](std::uint64_t) -> std::optional<Msg> { return std::nullopt; };
  return dock_rail_view_core_at<Msg>(items, width, side, t, std::move(cb));
}

// The side panel's form: every callback, with double tap and hover.
template <class Msg>
View<Msg> dock_rail_view_full_at_doble_hover(const std::vector<DockRailItem>& items, float width, std::uint8_t side,
                                             const RailTheme& t, RailCallbacks<Msg> cb) {
  return dock_rail_view_core_at<Msg>(items, width, side, t, std::move(cb));
}

}  // namespace pintra_widget_dock_rail
