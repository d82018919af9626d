// SVG text of an icon description.
#include <cstdio>
#include <string>

#include "bercal_icon_core/icono.hpp"

namespace bercal_icon_core {

namespace vec = bercal_core::vector;

namespace {

// Writes an icon description as a standalone SVG document. a_svg walks the layers in order, turns
// each visible one's paint into attributes and its shape into path data, and appends the result to
// one growing string. Gradients are written as definitions just before the path that refers to
// them by id. The helpers share two conventions: numbers carry four significant digits, and a
// packed colour holds red in its lowest byte and opacity in its highest.
void numero(std::string& out, float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
  out += buf;
}

void punto(std::string& out, float x, float y) {
  numero(out, x);
  out += ' ';
  numero(out, y);
}

// Joins the commands with single spaces, keeping their order; no commands give an empty string. A
// move to (7, 2) and a line to (17, 2) become "M 7 2 L 17 2".
std::string trazado(const std::vector<vec::ComandoPath>& comandos) {
  std::string d;
  for (const vec::ComandoPath& c : comandos) {
    if (!d.empty()) d += ' ';
    if (auto* m = std::get_if<vec::MoverA>(&c)) {
      d += "M ";
      punto(d, m->x, m->y);
    } else if (auto* l = std::get_if<vec::LineaA>(&c)) {
      d += "L ";
      punto(d, l->x, l->y);
    } else if (auto* k = std::get_if<vec::CurvaA>(&c)) {
      d += "C ";
      punto(d, k->c1x, k->c1y);
      d += ' ';
      punto(d, k->c2x, k->c2y);
      d += ' ';
      punto(d, k->x, k->y);
    } else {
      d += 'Z';
    }
  }
  return d;
}

// "#rrggbb" and the opacity of a packed colour.
std::string hex(std::uint32_t c) {
  // Exactly full: the hash sign, six digits and the terminator. The masks below keep each channel
  // to two digits.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

std::string opacidad(std::uint32_t c) {
  char buf[16];
  // Dividing by a double keeps the fraction: 0xF0 is 240, and 240 / 255 prints as 0.9412.
  std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(c >> 24) / 255.0);
  return buf;
}

std::string hex(const vec::Color& c) {
  // Packs channel 0 lowest, the order the other overload reads. Opacity is packed too but does not
  // show in the "#rrggbb" text, so callers write it separately.
  return hex(static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
             static_cast<std::uint32_t>(c[2]) << 16 | static_cast<std::uint32_t>(c[3]) << 24);
}

// fill="..." fill-opacity="..." or stroke equivalents; empty when not drawable.
std::string pintar(const char* que, const Color& color) {
  auto* rgba = std::get_if<Color::Rgba>(&color.v);
  // A colour that is not Rgba becomes "none" with no opacity attribute. The leading space lets
  // results be concatenated directly.
  if (rgba == nullptr) return std::string(" ") + que + "=\"none\"";
  return std::string(" ") + que + "=\"" + hex(rgba->v) + "\" " + que + "-opacity=\"" +
         opacidad(rgba->v) + "\"";
}

std::string paradas(const std::vector<vec::ParadaGradiente>& ps) {
  std::string out;
  for (const auto& p : ps) {
    out += "<stop offset=\"";
    numero(out, p.posicion);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.4g", p.color[3] / 255.0);
    out += "\" stop-color=\"" + hex(p.color) + "\" stop-opacity=\"" + buf + "\"/>";
  }
  return out;
}

}  // namespace

std::string a_svg(const IconSpec& spec, unsigned pixeles) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(pixeles) +
                    "\" height=\"" + std::to_string(pixeles) + "\" viewBox=\"0 0 ";
  // The view box is in icon units while width and height are in pixels, so the viewer scales the
  // drawing and coordinates need no conversion here.
  punto(out, spec.tamano, spec.tamano);
  out += "\">\n";
  std::size_t n = 0;
  for (const Capa& c : spec.capas) {
    // Counted before the visibility test, so a gradient id follows the layer's position: with
    // layer 1 hidden, a gradient in layer 2 is still "g2".
    ++n;
    if (!c.visible) continue;
    std::string atributos;
    if (auto* r = std::get_if<Pintura::Relleno>(&c.pintura.v)) {
      atributos = pintar("fill", r->color);
    } else if (auto* t = std::get_if<Pintura::Trazo>(&c.pintura.v)) {
      // SVG fills paths black by default, so a stroke-only layer has to switch the fill off
      // explicitly.
      atributos = " fill=\"none\"" + pintar("stroke", t->color) + " stroke-width=\"";
      numero(atributos, t->ancho);
      atributos += "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
    } else if (auto* rt = std::get_if<Pintura::RellenoYTrazo>(&c.pintura.v)) {
      atributos = pintar("fill", rt->relleno) + pintar("stroke", rt->trazo);
    } else {
      const auto& g = std::get<Pintura::Gradiente>(c.pintura.v).gradiente;
      std::string id = "g" + std::to_string(n);
      if (auto* l = std::get_if<vec::Gradiente::Lineal>(&g.forma)) {
        // userSpaceOnUse puts the gradient in the same units as the path data rather than in
        // fractions of the shape's bounding box.
        out += "<defs><linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"";
        numero(out, l->x0);
        out += "\" y1=\"";
        numero(out, l->y0);
        out += "\" x2=\"";
        numero(out, l->x1);
        out += "\" y2=\"";
        numero(out, l->y1);
        out += "\">" + paradas(l->paradas) + "</linearGradient></defs>\n";
      } else {
        float cx = 0, cy = 0, radio = 0;
        // Points into the spec's own stop list, which outlives this use, so both radial kinds
        // share the output code without copying stops.
        const std::vector<vec::ParadaGradiente>* ps = nullptr;
        if (auto* rad = std::get_if<vec::Gradiente::Radial>(&g.forma)) {
          cx = rad->cx, cy = rad->cy, radio = rad->r, ps = &rad->paradas;
        } else {
          const auto& a = std::get<vec::Gradiente::RadialAfin>(g.forma);
          cx = a.cx, cy = a.cy, radio = a.r, ps = &a.paradas;
        }
        out += "<defs><radialGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" cx=\"";
        numero(out, cx);
        out += "\" cy=\"";
        numero(out, cy);
        out += "\" r=\"";
        numero(out, radio);
        out += "\">" + paradas(*ps) + "</radialGradient></defs>\n";
      }
      atributos = " fill=\"url(#" + id + ")\"";
    }
    out += "<path d=\"" + trazado(c.forma.comandos()) + "\"" + atributos + "/>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace bercal_icon_core
