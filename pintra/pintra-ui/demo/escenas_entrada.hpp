#pragma once
// pintra-demo's input scenes, each laid out at fixed window positions so that scripted
// pointer input can aim at them:
//   drag-drop       three cards (with a press ripple) dragged onto two drop zones (the
//                   drop comes before the drag's end)
//   nested          a scroller inside a scroller: the inner one takes the wheel until its
//                   end and passes the rest on
//   text-selection  a line of selectable text, copied with Ctrl+C
// The scene's state and messages are its own; the application wraps them into its message
// type with the `envolver` function given to `vista`.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pintra_compositor/view.hpp"

namespace demo_entrada {

inline constexpr int kTarjetas = 3;
inline constexpr float kInteriorMax = 3;   // inner scroller travel, in wheel notches
inline constexpr float kExteriorMax = 40;  // outer scroller travel
inline constexpr const char* kTextoSeleccionable =
    "El veloz murci\xc3\xa9lago hind\xc3\xba com\xc3\xad" "a feliz cardillo y kiwi";

struct Estado {
  std::array<int, kTarjetas> zona{-1, -1, -1};  // -1 the starting column, 0 zone A, 1 zone B
  int arrastrando = -1;                         // the card being dragged
  float dx = 0, dy = 0;                         // its offset from where it lies
  float interior = 0, exterior = 0;             // scroller offsets
};

struct Mensaje {
  enum class Tipo { Arrastre, Soltar, Interior, Exterior } tipo = Tipo::Arrastre;
  int a = 0, b = 0;        // Arrastre: card, phase; Soltar: card, zone
  float dx = 0, dy = 0;    // Arrastre: delta; Interior, Exterior: offset change
};

bool es_escena(std::string_view escena);
Estado actualizar(Estado e, const Mensaje& m);
// The log line of a message after it was applied (none: not logged, a drag's moves).
std::optional<std::string> describir(const Mensaje& m, const Estado& despues);

// Fixed geometry (window pixels).
inline constexpr float kTarjetaX = 60, kTarjetaY = 140, kTarjetaW = 200, kTarjetaH = 80, kTarjetaPaso = 110;
inline constexpr float kZonaX[2] = {500, 860};
inline constexpr float kZonaY = 140, kZonaLado = 300;

template <class Msg, class Envolver>
pintra_compositor::View<Msg> vista(std::string_view escena, const Estado& e, Envolver envolver) {
  using V = pintra_compositor::View<Msg>;
  using C = pintra_compositor::Color;
  const C fondo{0.11f, 0.12f, 0.15f, 1}, texto{0.92f, 0.93f, 0.95f, 1}, panel{0.18f, 0.20f, 0.25f, 1};
  auto en = [](V v, float x, float y, float w, float h) {
    return std::move(v).absolute().inset(V::px(x), std::nullopt, V::px(y), std::nullopt).width(V::px(w)).height(V::px(h));
  };
  std::vector<V> hijos;
  hijos.push_back(en(V{}.text_aligned("pintra-demo \xc2\xb7 " + std::string(escena), 28, texto, 0), 40, 40, 800, 40));
  if (escena == "drag-drop") {
    const char* nombres[2] = {"A", "B"};
    for (int z = 0; z < 2; ++z)
      hijos.push_back(en(V{}.fill_color(panel).radius_all(16).padding(16, 16, 12, 12).drop_hover_fill(C{0.30f, 0.45f, 0.70f, 1})
                             .on_drop([envolver, z](std::uint64_t p) -> std::optional<Msg> {
                               return envolver(Mensaje{Mensaje::Tipo::Soltar, int(p), z});
                             })
                             .children([&] {
                               std::vector<V> t;
                               t.push_back(V{}.text_aligned(std::string("zona ") + nombres[z], 20, texto, 0));
                               return t;
                             }()),
                         kZonaX[z], kZonaY, kZonaLado, kZonaLado));
    const C tonos[kTarjetas] = {{0.86f, 0.30f, 0.27f, 1}, {0.25f, 0.62f, 0.38f, 1}, {0.24f, 0.47f, 0.85f, 1}};
    std::array<int, 2> en_zona{0, 0};
    for (int i = 0; i < kTarjetas; ++i) {
      float x = kTarjetaX, y = kTarjetaY + i * kTarjetaPaso;
      if (e.zona[i] >= 0) {
        x = kZonaX[e.zona[i]] + 50;
        y = kZonaY + 50 + en_zona[e.zona[i]]++ * 80;
      }
      if (e.arrastrando == i) {
        x += e.dx;
        y += e.dy;
      }
      auto t = V{}.fill_color(tonos[i]).radius_all(10).drag_payload(std::uint64_t(i)).cursor(5)
                   .draggable([envolver, i](std::uint8_t fase, float dx, float dy) -> std::optional<Msg> {
                     return envolver(Mensaje{Mensaje::Tipo::Arrastre, i, fase, dx, dy});
                   })
                   .children([&] {
                     std::vector<V> r;
                     r.push_back(V{}.text_aligned("tarjeta " + std::to_string(i), 18, texto, 0));
                     return r;
                   }())
                   .padding(12, 12, 12, 12);
      t.rare_mut().ripple = pintra_compositor::RippleSpec{C{1, 1, 1, 0.35f}, std::uint64_t(100 + i),
                                                          std::chrono::milliseconds(400)};
      hijos.push_back(en(std::move(t), x, y, kTarjetaW, e.zona[i] >= 0 ? 60 : kTarjetaH));
    }
  } else if (escena == "nested") {
    // The outer scroller's rows move with its offset; the inner scroller sits at a fixed
    // place inside it and takes the wheel first.
    auto filas_de = [&](const char* nombre, float desde, int n) {
      std::vector<V> filas;
      for (int k = int(desde); k < int(desde) + n; ++k) {
        std::vector<V> r;
        r.push_back(V{}.text_aligned(nombre + std::to_string(k), 16, texto, 0));
        filas.push_back(V{}.height(V::px(30)).shrink(0).padding(12, 12, 4, 4).children(std::move(r)));
      }
      return filas;
    };
    auto filas = filas_de("exterior ", e.exterior, 20);
    auto internas = filas_de("interior ", e.interior, 8);
    auto interior = en(V{}.column().clipped().fill_color(C{0.24f, 0.30f, 0.42f, 1}).radius_all(8)
                           .on_scroll_take([envolver, off = e.interior](float dx, float dy) {
                             // Takes what fits in its travel; the rest goes on to the outer one.
                             const float tomado = std::clamp(dy, -off, kInteriorMax - off);
                             std::optional<Msg> m;
                             if (tomado != 0) m = envolver(Mensaje{Mensaje::Tipo::Interior, 0, 0, 0, tomado});
                             return std::tuple{m, dx, dy - tomado};
                           })
                           .children(std::move(internas)),
                       50, 150, 400, 200);
    std::vector<V> ext;
    ext.push_back(V{}.column().width(V::pct(100)).height(V::pct(100)).children(std::move(filas)));
    ext.push_back(std::move(interior));
    hijos.push_back(en(V{}.clipped().fill_color(panel).on_scroll([envolver](float, float dy) -> std::optional<Msg> {
                         return envolver(Mensaje{Mensaje::Tipo::Exterior, 0, 0, 0, dy});
                       }).children(std::move(ext)),
                       100, 120, 600, 600));
  } else {
    auto t = V{}.text_aligned(kTextoSeleccionable, 24, texto, 0).cursor(2);
    t.rare_mut().selectable = 1;
    hijos.push_back(en(std::move(t), 60, 200, 1100, 40));
  }
  return V{}.width(V::pct(100)).height(V::pct(100)).fill_color(fondo).children(std::move(hijos));
}

}  // namespace demo_entrada
