// The treemap canvas.

#include <cmath>
#include <fmt/format.h>

#include "ovido_app_pintra/paleta.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/treemap.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_widget_tree/recorte.hpp"
#include "teselo_treemap/squarify.hpp"
#include "caja_medida.hpp"

namespace ovido_app_pintra::treemap {

namespace {
using ovido_core::nivel::Nivel;

// Also true for a projection with no rows. A true result makes baldosas lay out equal tiles, and
// baldosa_view paint them in one theme colour instead of per-node colours.
bool todos_cero(const Proyeccion& p) {
  for (const auto& f : p.filas) {
    if (f.peso != 0) return false;
  }
  return true;
}

// The toothed strip takes 40 pixels and an open panel adds its own width, so a panel with ancho
// 260 takes 300. A closed one that hides itself gives the strip back too, unless it is peeking
// out.
float ancho_de_panel(const RagSidebarState& s) {
  if (s.abierto) return 40 + s.ancho;
  if (s.autoesconde && !s.asomado) return 0;
  return 40;
}

// The lens is looked at before the level: 1 and 2 have their own wording whatever the level is.
// The singular is for exactly 1, so a weight of 0 reads as a plural.
std::string unidad(std::uint8_t lente, Nivel nivel, std::uint64_t peso) {
  const bool uno = peso == 1;
  if (lente == 1) return uno ? "tanda" : "tandas";
  if (lente == 2) return "sin dato";
  switch (nivel) {
    case Nivel::Crate: return uno ? "archivo" : "archivos";
    case Nivel::Archivo: return uno ? "símbolo" : "símbolos";
    case Nivel::Simbolo: return "";
    default: return uno ? "crate" : "crates";
  }
}
}  // namespace

// Output i, rects[i] and p.filas[i] describe the same row, and indice carries that link on to
// vista, so the rows must not be reordered in between.
std::vector<Baldosa> baldosas(const Proyeccion& p) {
  const bool cero = todos_cero(p);
  std::vector<double> pesos;
  pesos.reserve(p.filas.size());
  // A zero row among non-zero ones still weighs 1, so it keeps a small area. When the whole
  // projection is zero, equal weights split the canvas evenly.
  for (const auto& f : p.filas) pesos.push_back(cero ? 1.0 : static_cast<double>(std::max<std::uint64_t>(f.peso, 1)));
  const auto rects = teselo_treemap::squarify::squarify(pesos, {0, 0, 1, 1});
  // At least 1, so that the division below never has a zero divisor.
  const float maximo = static_cast<float>(std::max<std::uint64_t>(p.peso_max, 1));
  std::vector<Baldosa> out;
  out.reserve(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    // The square root lifts the small rows: 25 out of a maximum of 100 gives 0.5 rather than 0.25.
    // The cap holds even if a row outweighs peso_max.
    const float in = cero ? 0.0f : std::min(std::sqrt(static_cast<float>(p.filas[i].peso) / maximo), 1.0f);
    out.push_back({i, rects[i], in});
  }
  return out;
}

std::pair<float, float> tamano_del_lienzo(const Modelo& m) {
  const auto [w, h] = m.visible_lienzo.px();
  // Until the canvas has been measured its cell holds no usable size, and an estimate from a
  // 1280-wide window stands in. With both panels as closed strips that is 1280 - 40 - 40 - 20 =
  // 1180 by 670; wide panels cannot push it below 120.
  if (w > 1 && h > 1) return {w, h};
  return {std::max(1280 - ancho_de_panel(m.izq) - ancho_de_panel(m.der) - 20, 120.0f), 670.0f};
}

// ancho and alto are the canvas size in pixels and only decide which texts fit. The tile itself is
// placed in percentages, so it follows the real canvas even when that size is the estimate.
Vista baldosa_view(const Modelo& m, const Proyeccion& p, const Fila& f, const Baldosa& b, const Tema& t,
                   const simbra_iconos::Generativo& g, float ancho, float alto, bool todo_cero) {
  Color c = todo_cero        ? t.color(10)
            : f.peso != 0    ? paleta::color_de(g, p.nivel, f.clave, f.nombre)
                             : t.color(11);
  const float i = b.intensidad;
  // Intensity 0 to 1 gives a fill opacity of 0.22 to 0.68 and a hover opacity of 0.38 to 0.86,
  // both scaled by the colour's own alpha.
  const float a_fill = (0.46f * i + 0.22f) * c.a;
  const float a_hover = (0.48f * i + 0.38f) * c.a;
  const auto& pr = m.p();
  // The key alone is not enough: the focus counts only when it was set at the level being drawn.
  const bool enfocada = pr.foco.clave && *pr.foco.clave == f.clave && pr.foco.nivel == p.nivel;
  const bool bajo_cursor = pr.cursor && *pr.cursor < p.filas.size() && *pr.cursor == b.indice;
  Color relleno = c, encima = c;
  // The tile under the model's cursor takes the hover fill permanently, so it looks the same as
  // one under the mouse.
  relleno.a = bajo_cursor ? a_hover : a_fill;
  encima.a = a_hover;
  Vista v = Vista()
                .absolute()
                .inset(Vista::pct(b.rect.x * 100), Vista::pct(0), Vista::pct(b.rect.y * 100), Vista::pct(0))
                .width(Vista::pct(b.rect.w * 100))
                .height(Vista::pct(b.rect.h * 100))
                .margin(1.5f, 1.5f, 1.5f, 1.5f)
                .padding(8, 8, 6, 6)
                .column()
                .radius_all(4)
                .fill_color(relleno)
                .hover(encima);
  if (enfocada || bajo_cursor) {
    v = std::move(v).border(2, t.color(15));
  } else {
    Color borde = c;
    borde.a *= 0.45f * i + 0.5f;
    v = std::move(v).border(1, borde);
  }
  const float px_w = b.rect.w * ancho, px_h = b.rect.h * alto;
  // Below 54 by 24 pixels no text is drawn and the tooltip carries the name and weight instead.
  // The measure line further down needs 42 pixels of height.
  const bool nombre = px_w >= 54 && px_h >= 24;
  std::vector<Vista> h;
  if (nombre) {
    // A name is often one long word with nowhere to break: cut it to the tile's inner width
    // (margins 1.5 and padding 8 on each side) or it runs over the neighbours.
    const float dentro = px_w - 2 * 1.5f - 2 * 8;
    h.push_back(Vista()
                    .width(Vista::pct(100))
                    .height(Vista::px(17))
                    .shrink(0)
                    .text_aligned(pintra_widget_tree::recortar(f.nombre, 12.5f, dentro), 12.5f, t.color(9), 0)
                    .ellipsis(1));
    if (px_w >= 54 && px_h >= 42) {
      const auto medida = textos::medida(m.lente, static_cast<std::uint8_t>(p.nivel), f.peso, todo_cero);
      h.push_back(Vista()
                      .width(Vista::pct(100))
                      .height(Vista::px(14))
                      .shrink(0)
                      .text_aligned(pintra_widget_tree::recortar(medida, 10.5f, dentro), 10.5f, t.color(10), 0)
                      .ellipsis(1));
    }
  } else {
    v = std::move(v).tooltip(todo_cero ? f.nombre
                                       : fmt::format("{} · {} {}", textos::aislar(f.nombre), f.peso, unidad(m.lente, p.nivel, f.peso)));
  }
  // A leaf at the symbol level gets no click handler; other tiles send their level and key to be
  // focused.
  if (!(f.hoja && p.nivel == Nivel::Simbolo)) v = std::move(v).on_click(msg::Enfocar{p.nivel, f.clave});
  return std::move(v).children(std::move(h));
}

Vista vista(const Modelo& m, const Proyeccion& p, const Tema& t) {
  const auto [w, h] = tamano_del_lienzo(m);
  const bool cero = todos_cero(p);
  const auto g = simbra_iconos::Generativo::from_theme(t.para_iconos());
  std::vector<Vista> hijos;
  for (const auto& b : baldosas(p)) {
    // Skipping an empty rectangle does not shift the others, since the row is found through
    // b.indice and not through the position in hijos.
    if (!(b.rect.w > 0 && b.rect.h > 0)) continue;
    hijos.push_back(baldosa_view(m, p, p.filas[b.indice], b, t, g, w, h, cero));
  }
  return vistas::lienzo_medido(std::move(hijos), m.visible_lienzo);
}

}  // namespace ovido_app_pintra::treemap
