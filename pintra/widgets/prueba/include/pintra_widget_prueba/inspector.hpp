#pragma once
// Test support: a view-tree inspector. Finds nodes of a View<Msg> tree by role,
// accessibility label or text, reads sizes, fills (as bytes) and messages, runs painters
// into a recording scene, and writes a canonical text dump of a tree (one line per node,
// indented by depth) for table tests. Read-only over the tree; not thread-safe.

#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pintra_compositor/view.hpp"
#include "pintra_widget_prueba/escena_grabada.hpp"

namespace pintra_text {
class Typesetter;
}

namespace pintra_widget_prueba {

using pintra_compositor::View;

// Every node of the tree in pre-order (the root first).
template <class Msg>
void recorrer(const View<Msg>& v, const std::function<void(const View<Msg>&, int)>& f, int depth = 0) {
  f(v, depth);
  for (const auto& c : v.child_views) recorrer(c, f, depth + 1);
}

template <class Msg>
std::vector<const View<Msg>*> buscar(const View<Msg>& raiz, const std::function<bool(const View<Msg>&)>& p) {
  std::vector<const View<Msg>*> out;
  recorrer<Msg>(raiz, [&](const View<Msg>& v, int) { if (p(v)) out.push_back(&v); });
  return out;
}

template <class Msg>
std::uint8_t rol(const View<Msg>& v) {
  return v.semantics ? v.semantics->role : pintra_compositor::semantics::kRoleNone;
}
template <class Msg>
std::string etiqueta(const View<Msg>& v) {
  return v.semantics && v.semantics->label ? *v.semantics->label : std::string();
}
template <class Msg>
std::string valor(const View<Msg>& v) {
  return v.semantics && v.semantics->value ? *v.semantics->value : std::string();
}
template <class Msg>
std::string texto(const View<Msg>& v) {
  return v.text_spec ? v.text_spec->content : std::string();
}

template <class Msg>
std::vector<const View<Msg>*> por_rol(const View<Msg>& raiz, std::uint8_t r) {
  return buscar<Msg>(raiz, [r](const View<Msg>& v) { return v.semantics && v.semantics->role == r; });
}
template <class Msg>
std::vector<const View<Msg>*> por_etiqueta(const View<Msg>& raiz, const std::string& l) {
  return buscar<Msg>(raiz, [&l](const View<Msg>& v) { return v.semantics && v.semantics->label && *v.semantics->label == l; });
}
template <class Msg>
std::vector<const View<Msg>*> por_texto(const View<Msg>& raiz, const std::string& t) {
  return buscar<Msg>(raiz, [&t](const View<Msg>& v) { return v.text_spec && v.text_spec->content == t; });
}

// A colour of the view tree as four bytes.
inline std::array<std::uint8_t, 4> bytes(const pintra_compositor::Color& c) {
  return bytes(pintra_raster::Color{c.r, c.g, c.b, c.a});
}

// A dimension as text: "auto", "12px" or "50%".
inline std::string dim(const pintra_layout::Dimension& d) {
  std::ostringstream o;
  switch (d.kind) {
    case pintra_layout::Dimension::Kind::Auto: return "auto";
    case pintra_layout::Dimension::Kind::Length: o << d.value << "px"; break;
    case pintra_layout::Dimension::Kind::Percent: o << d.value * 100 << "%"; break;
  }
  return o.str();
}

// Runs the view's painter (if any) over `r` into a fresh scene and reads it back.
template <class Msg>
std::vector<Dibujo> pintar(const View<Msg>& v, pintra_text::Typesetter& ts, pintra_compositor::NodeRect r) {
  EscenaGrabada g;
  if (v.painter) (*v.painter)(g.escena(), ts, r);
  return g.dibujos();
}

// Canonical dump: one line per node, two spaces per depth, then the attributes that are
// set, in a fixed order. `msg` prints a message (the default prints "msg").
template <class Msg>
std::string volcado(const View<Msg>& raiz, const std::function<std::string(const Msg&)>& msg = {}) {
  std::ostringstream o;
  auto m = [&](const Msg& x) { return msg ? msg(x) : std::string("msg"); };
  auto hex = [](const pintra_compositor::Color& c) {
    auto b = bytes(c);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return std::string(buf);
  };
  recorrer<Msg>(raiz, [&](const View<Msg>& v, int depth) {
    o << std::string(static_cast<std::size_t>(depth) * 2, ' ') << "node";
    const auto& s = v.style;
    if (s.flex_direction == pintra_layout::FlexDirection::Column) o << " column";
    if (s.position == pintra_layout::Position::Absolute) o << " absolute";
    if (!s.size.width.is_auto()) o << " w=" << dim(s.size.width);
    if (!s.size.height.is_auto()) o << " h=" << dim(s.size.height);
    if (v.semantics) {
      o << " role=" << int(v.semantics->role);
      if (v.semantics->label) o << " label=\"" << *v.semantics->label << "\"";
      if (v.semantics->value) o << " value=\"" << *v.semantics->value << "\"";
      if (v.semantics->pressed != pintra_compositor::semantics::kUnset) o << " pressed=" << int(v.semantics->pressed);
    }
    if (v.text_spec) o << " text=\"" << v.text_spec->content << "\" size=" << v.text_spec->size;
    if (v.fill) o << " fill=" << hex(*v.fill);
    if (v.hover_fill) o << " hover=" << hex(*v.hover_fill);
    if (v.radius != 0) o << " radius=" << v.radius;
    if (v.clip) o << " clip";
    if (v.painter) o << " painter";
    if (v.click_msg) o << " click=" << m(*v.click_msg);
    if (v.rare) {
      if (v.rare->on_pointer_enter) o << " enter=" << m(*v.rare->on_pointer_enter);
      if (v.rare->on_pointer_leave) o << " leave=" << m(*v.rare->on_pointer_leave);
      if (v.rare->on_right_click) o << " right=" << m(*v.rare->on_right_click);
      if (v.rare->draggable || v.rare->draggable_at) o << " draggable";
      if (v.rare->on_drop) o << " drop";
      if (v.rare->on_scroll_take) o << " wheel";
    }
    o << "\n";
  });
  return o.str();
}

}  // namespace pintra_widget_prueba
