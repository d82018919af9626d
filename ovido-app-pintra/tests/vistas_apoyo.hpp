#pragma once
// Helpers of the view tests: models from events in memory and view-tree look-ups.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/inspector.hpp"

namespace prueba_vistas {

using V = pintra_compositor::View<ovido_app_pintra::Msg>;
using Bytes = std::array<std::uint8_t, 4>;

inline Bytes b(const pintra_compositor::Color& c) { return pintra_widget_prueba::bytes(c); }
inline Bytes tema(int n) { return b(ovido_app_pintra::Modelo::tema().color(n)); }

inline std::vector<const V*> por_texto(const V& raiz, const std::string& t) {
  return pintra_widget_prueba::por_texto<ovido_app_pintra::Msg>(raiz, t);
}
inline std::vector<const V*> por_etiqueta(const V& raiz, const std::string& t) {
  return pintra_widget_prueba::por_etiqueta<ovido_app_pintra::Msg>(raiz, t);
}
// Every text of the tree in pre-order.
inline std::vector<std::string> textos_de(const V& raiz) {
  std::vector<std::string> out;
  pintra_widget_prueba::recorrer<ovido_app_pintra::Msg>(raiz, [&](const V& v, int) {
    if (v.text_spec) out.push_back(v.text_spec->content);
  });
  return out;
}
// The solid colours a view's painter draws into a w x h box, in drawing order.
std::vector<Bytes> colores_pintados(const V& v, float w, float h);

}  // namespace prueba_vistas
