#pragma once
// pintra-demo scenes drawn partly on the GPU and in further windows:
//   over-layers   three buttons under an over layer (a panel drawn above everything,
//                 composited by the GPU) and striped bars under a backdrop-blurred pane;
//                 the key "o" toggles the application's overlay view, a panel that closes
//                 on a click (while it is shown, the pointer reaches only the overlay);
//   secondaries   a button that opens a secondary window (key 1) with a click button and a
//                 close button; the secondary window shows how many messages arrived.
// Geometry (window pixels) the Xvfb checks rely on: buttons at x 40..200, 224..384 and
// 408..568, y 94..194; the over panel at x 120..380, y 150..240; the blurred pane at
// x 640..940, y 300..500 over bars at x 600..950, y 270..530; the overlay panel at x 40..360,
// y 600..700; in the secondary window the
// click button at x 20..180 and the close button (acting on the release) at x 200..360, both
// y 20..100.
#include <functional>
#include <string>
#include <vector>

#include "pintra_compositor/view.hpp"

namespace demo {

inline constexpr std::uint64_t kClaveSecundaria = 1;

struct Tonos {
  pintra_compositor::Color fondo{0.11f, 0.12f, 0.15f, 1}, texto{0.92f, 0.93f, 0.95f, 1};
  pintra_compositor::Color rojo{0.86f, 0.30f, 0.27f, 1}, verde{0.25f, 0.62f, 0.38f, 1}, azul{0.24f, 0.47f, 0.85f, 1};
  pintra_compositor::Color claro{0.95f, 0.80f, 0.35f, 1}, capa{0.80f, 0.20f, 0.75f, 1};
};

// `msg` makes the scene's messages from their text.
template <class Msg>
pintra_compositor::View<Msg> escena_over_layers(const std::function<Msg(std::string)>& msg) {
  using V = pintra_compositor::View<Msg>;
  const Tonos t;
  auto boton = [&](const pintra_compositor::Color& c, const std::string& nombre) {
    return V{}.width(V::px(160)).height(V::px(100)).fill_color(c).hover(t.claro).radius_all(12)
        .on_click(msg("click " + nombre));
  };
  std::vector<V> fila;
  fila.push_back(boton(t.rojo, "rojo"));
  fila.push_back(boton(t.verde, "verde"));
  fila.push_back(boton(t.azul, "azul"));
  std::vector<V> barras;
  for (int i = 0; i < 12; ++i)
    barras.push_back(V{}.width(V::px(20)).height(V::px(260)).fill_color(i % 2 ? t.texto : t.azul));
  std::vector<V> rotulo;
  rotulo.push_back(V{}.text("capa superior", 20, t.texto));
  std::vector<V> hijos;
  hijos.push_back(V{}.text("pintra-demo \xc2\xb7 over-layers", 28, t.texto));
  hijos.push_back(V{}.gap(24, 8).children(std::move(fila)));
  hijos.push_back(V{}.absolute().inset(V::px(600), std::nullopt, V::px(270), std::nullopt).gap(10, 0)
                      .children(std::move(barras)));
  hijos.push_back(V{}.absolute().inset(V::px(640), std::nullopt, V::px(300), std::nullopt).width(V::px(300))
                      .height(V::px(200)).backdrop_blur(6));
  hijos.push_back(V{}.absolute().inset(V::px(120), std::nullopt, V::px(150), std::nullopt).width(V::px(260))
                      .height(V::px(90)).fill_color(t.capa).radius_all(10).padding(16, 16, 16, 16)
                      .children(std::move(rotulo)).over());
  return V{}.width(V::pct(100)).height(V::pct(100)).column().padding(40, 40, 40, 40).gap(0, 20).fill_color(t.fondo)
      .children(std::move(hijos));
}

// The over-layers scene's overlay view: a transparent root holding one panel.
template <class Msg>
pintra_compositor::View<Msg> overlay_demo(const std::function<Msg(std::string)>& msg) {
  using V = pintra_compositor::View<Msg>;
  const Tonos t;
  std::vector<V> rotulo;
  rotulo.push_back(V{}.text("overlay", 20, t.texto));
  std::vector<V> hijos;
  hijos.push_back(V{}.absolute().inset(V::px(40), std::nullopt, V::px(600), std::nullopt).width(V::px(320))
                      .height(V::px(100)).fill_color({0.20f, 0.70f, 0.70f, 1}).radius_all(10).padding(16, 16, 16, 16)
                      .on_click(msg("cerrar overlay")).children(std::move(rotulo)));
  return V{}.width(V::pct(100)).height(V::pct(100)).children(std::move(hijos));
}

template <class Msg>
pintra_compositor::View<Msg> escena_secundarias(const std::function<Msg(std::string)>& msg, int mensajes) {
  using V = pintra_compositor::View<Msg>;
  const Tonos t;
  std::vector<V> fila;
  fila.push_back(V{}.width(V::px(160)).height(V::px(100)).fill_color(t.azul).hover(t.claro).radius_all(12)
                     .on_click(msg("abrir secundaria")));
  std::vector<V> hijos;
  hijos.push_back(V{}.text("pintra-demo \xc2\xb7 secondaries", 28, t.texto));
  hijos.push_back(V{}.gap(24, 8).children(std::move(fila)));
  hijos.push_back(V{}.text("mensajes: " + std::to_string(mensajes), 16, t.texto));
  return V{}.width(V::pct(100)).height(V::pct(100)).column().padding(40, 40, 40, 40).gap(0, 20).fill_color(t.fondo)
      .children(std::move(hijos));
}

// The secondary window's view (laid out in its own pixels).
template <class Msg>
pintra_compositor::View<Msg> ventana_secundaria(const std::function<Msg(std::string)>& msg, int mensajes) {
  using V = pintra_compositor::View<Msg>;
  const Tonos t;
  std::vector<V> fila;
  fila.push_back(V{}.width(V::px(160)).height(V::px(80)).fill_color(t.verde).hover(t.claro).radius_all(8)
                     .on_click(msg("click secundaria")));
  // Closes on the release: a window destroyed between a press and its release leaves the
  // display library's button state pressed, and the next press elsewhere would be lost.
  auto cerrar = msg("cerrar secundaria");
  fila.push_back(V{}.width(V::px(160)).height(V::px(80)).fill_color(t.rojo).radius_all(8)
                     .draggable([cerrar](std::uint8_t fase, float, float) -> std::optional<Msg> {
                       if (fase == 1) return cerrar;
                       return std::nullopt;
                     }));
  std::vector<V> hijos;
  hijos.push_back(V{}.gap(20, 0).children(std::move(fila)));
  hijos.push_back(V{}.text("mensajes: " + std::to_string(mensajes), 16, t.texto));
  return V{}.width(V::pct(100)).height(V::pct(100)).column().padding(20, 20, 20, 20).gap(0, 20).fill_color(t.fondo)
      .children(std::move(hijos));
}

}  // namespace demo
