#pragma once
// The three scroll containers (`scroll_y`, `cuerpo_scrolleable`, `scroll_xy`) and their
// palette. Containers keep no state: the offset lives in the application's model, and
// every handler reports a delta in px through the caller's callback, held once per
// container and shared by its wheel, drag and click handlers. Build on the UI thread.

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_scroll/fisica.hpp"
#include "pintra_widget_scroll/numeros.hpp"
#include "pintra_widget_scroll/tamano.hpp"

namespace pintra_widget_scroll {

using pintra_compositor::Color;
using pintra_compositor::View;

struct ScrollPalette {
  Color track{18 / 255.0f, 22 / 255.0f, 30 / 255.0f, 1};
  Color thumb{46 / 255.0f, 54 / 255.0f, 70 / 255.0f, 1};
  Color thumb_hover{110 / 255.0f, 140 / 255.0f, 220 / 255.0f, 1};
  float bar_width = 10;
  float line_px = 48;
  float thumb_opacity = 0.55f;
};

template <class Msg>
struct ScrollBinding {
  std::shared_ptr<const std::function<Msg(float)>> on_scroll;  // vertical delta in px -> message
  float offset = 0;
  float viewport = 0;
};

inline constexpr float kEpsilon = 1.1920929e-7f;
inline constexpr char kBarraLabel[] = "Barra de desplazamiento";

// The wheel take along one axis: d = lines x line_px bounded by the room left.
inline float tomar(float d, float offset, float max_offset) {
  if (d > 0) return std::fmin(d, std::fmax(max_offset - offset, 0.0f));
  if (d < 0) return std::fmax(d, -std::fmax(offset, 0.0f));
  return 0;
}

namespace detalle {

template <class Msg>
View<Msg> pulgar(const Pulgar& g, const ScrollPalette& p, bool vertical) {
  using V = View<Msg>;
  Color f = p.thumb;
  f.a *= clampf(p.thumb_opacity, 0, 1);
  V t = V().absolute();
  if (vertical) {
    t = std::move(t).inset(std::nullopt, V::px(0), V::px(g.posicion), std::nullopt).width(V::px(p.bar_width)).height(V::px(g.largo));
  } else {
    t = std::move(t).inset(V::px(g.posicion), std::nullopt, std::nullopt, V::px(0)).width(V::px(g.largo)).height(V::px(p.bar_width));
  }
  return std::move(t).fill_color(f).hover(p.thumb_hover).radius_all(p.bar_width * 0.5);
}

// Content wrapper, bar and wheel handler of a vertical viewport.
template <class Msg>
View<Msg> area_y(float offset, float contenido, float viewport, View<Msg> hijo, const ScrollPalette& p,
                 std::shared_ptr<const std::function<Msg(float)>> cb) {
  using V = View<Msg>;
  std::vector<V> hijos;
  hijos.push_back(V().absolute().inset(V::px(0), V::px(0), V::px(-offset), std::nullopt).children([&] {
    std::vector<V> c;
    c.push_back(std::move(hijo));
    return c;
  }()));
  const float max_offset = std::fmax(contenido - viewport, 0.0f);
  if (max_offset > 0) {
    const Pulgar g = thumb_geometry(offset, contenido, viewport);
    const float razon = g.razon;
    V thumb = pulgar<Msg>(g, p, true).draggable([cb, razon](std::uint8_t fase, float, float dy) -> std::optional<Msg> {
      if (fase != 0) return std::nullopt;
      return (*cb)(dy * razon);
    });
    const float pos = g.posicion, largo = g.largo;
    std::vector<V> t;
    t.push_back(std::move(thumb));
    hijos.push_back(V().absolute()
                        .inset(std::nullopt, V::px(0), V::px(0), V::px(0))
                        .width(V::px(p.bar_width))
                        .fill_color(p.track)
                        .role(9)
                        .aria_label(kBarraLabel)
                        .on_click_at([cb, pos, largo, viewport](float, float y, float, float) -> std::optional<Msg> {
                          const float pagina = viewport * 0.9f;
                          if (pagina == 0) return std::nullopt;
                          if (y < pos) return (*cb)(-pagina);
                          if (y > pos + largo) return (*cb)(pagina);
                          return std::nullopt;
                        })
                        .children(std::move(t)));
  }
  const float linea = p.line_px;
  return V()
      .width(V::pct(100))
      .height(V::px(viewport))
      .clipped()
      .children(std::move(hijos))
      .on_scroll_take([cb, offset, max_offset, linea](float dx, float dy) {
        const float d = dy * linea;
        const float take = tomar(d, offset, max_offset);
        std::optional<Msg> m;
        if (std::fabs(take) > kEpsilon) m = (*cb)(take);
        return std::tuple<std::optional<Msg>, float, float>{std::move(m), dx, (d - take) / linea};
      });
}

}  // namespace detalle

// A vertical viewport over `hijo` with a bar when the content is taller than the viewport.
template <class Msg>
View<Msg> scroll_y(float offset, float contenido, float viewport, View<Msg> hijo, const ScrollPalette& p,
                   std::function<Msg(float)> on_scroll) {
  auto cb = std::make_shared<const std::function<Msg(float)>>(std::move(on_scroll));
  return detalle::area_y<Msg>(offset, contenido, viewport, std::move(hijo), p, std::move(cb));
}

// A scroll_y that takes the free height of its column and measures it into `alto`.
template <class Msg>
View<Msg> cuerpo_scrolleable(View<Msg> hijo, float contenido, const ScrollBinding<Msg>& b,
                             std::optional<AltoVisible> alto, const ScrollPalette& p) {
  using V = View<Msg>;
  const float offset = b.viewport > 0 ? std::fmax(b.offset, 0.0f) : 0.0f;
  std::vector<V> c;
  c.push_back(detalle::area_y<Msg>(offset, contenido, b.viewport, std::move(hijo), p, b.on_scroll));
  V col = V().column().width(V::pct(100)).min_height(V::px(0)).basis(V::px(0)).grow(1).children(std::move(c));
  if (alto) {
    col = std::move(col).paint_with([celda = *alto](pintra_raster::Scene&, pintra_text::Typesetter&,
                                                    const pintra_compositor::NodeRect& r) { celda.escribir(r.height); });
  }
  return col;
}

// A viewport scrolled on both axes.
template <class Msg>
View<Msg> scroll_xy(float ox, float oy, float cw, float ch, float vw, float vh, View<Msg> hijo,
                    std::shared_ptr<const std::function<Msg(float, float)>> cb, const ScrollPalette& p) {
  using V = View<Msg>;
  std::vector<V> hijos;
  {
    std::vector<V> c;
    c.push_back(std::move(hijo));
    hijos.push_back(V().absolute().inset(V::px(-ox), std::nullopt, V::px(-oy), std::nullopt).children(std::move(c)));
  }
  const float max_y = std::fmax(ch - vh, 0.0f), max_x = std::fmax(cw - vw, 0.0f);
  if (max_y > 0) {
    const Pulgar g = thumb_geometry(oy, ch, vh);
    std::vector<V> t;
    t.push_back(detalle::pulgar<Msg>(g, p, true).draggable([cb, r = g.razon](std::uint8_t fase, float, float dy) -> std::optional<Msg> {
      if (fase != 0) return std::nullopt;
      return (*cb)(0, dy * r);
    }));
    hijos.push_back(V().absolute().inset(std::nullopt, V::px(0), V::px(0), V::px(0)).width(V::px(p.bar_width))
                        .fill_color(p.track).children(std::move(t)));
  }
  if (max_x > 0) {
    const Pulgar g = thumb_geometry(ox, cw, vw);
    std::vector<V> t;
    t.push_back(detalle::pulgar<Msg>(g, p, false).draggable([cb, r = g.razon](std::uint8_t fase, float dx, float) -> std::optional<Msg> {
      if (fase != 0) return std::nullopt;
      return (*cb)(dx * r, 0);
    }));
    hijos.push_back(V().absolute().inset(V::px(0), V::px(0), std::nullopt, V::px(0)).height(V::px(p.bar_width))
                        .fill_color(p.track).children(std::move(t)));
  }
  const float linea = p.line_px;
  return V()
      .width(V::px(vw))
      .height(V::px(vh))
      .clipped()
      .children(std::move(hijos))
      .on_scroll_take([cb, ox, oy, max_x, max_y, linea](float dx, float dy) {
        const float ddx = dx * linea, ddy = dy * linea;
        const float tx = tomar(ddx, ox, max_x), ty = tomar(ddy, oy, max_y);
        std::optional<Msg> m;
        if (std::fabs(tx) > kEpsilon || std::fabs(ty) > kEpsilon) m = (*cb)(tx, ty);
        return std::tuple<std::optional<Msg>, float, float>{std::move(m), (ddx - tx) / linea, (ddy - ty) / linea};
      });
}

}  // namespace pintra_widget_scroll
