// The toolbar's and rails' vector glyphs, and the one-line text view.

#include <array>
#include <cmath>

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_base/geometry.hpp"
#include "pintra_raster/scene.hpp"

namespace ovido_app_pintra::chrome {

namespace {

using pintra_compositor::NodeRect;
namespace pr = pintra_raster;

// Draws the glyphs as vector shapes in fractions of their box, from 0 to 1, so one figure serves
// at different sizes. Each glyph function gives cuadro a drawing function; at paint time cuadro
// wraps the scene, the laid-out box and the colour in a Lienzo and calls it. Lienzo keeps
// references to the first two, so it must not be kept after the paint call. Stroke widths are not
// fractions and stay the same at each size. Text takes another path, through linea.
struct Lienzo {
  pr::Scene& s;
  const NodeRect& r;
  pr::Color c;

  // In a box at x = 10 that is 20 wide, a = 0.5 gives 20.
  pintra_base::Point at(double a, double b) const { return {r.x + a * r.width, r.y + b * r.height}; }
  static pr::Stroke trazo(double w) {
    pr::Stroke st;
    st.width = w;
    st.join = pr::Join::Round;
    // Round ends reach half the width past the end points.
    st.start_cap = st.end_cap = pr::Cap::Round;
    st.miter_limit = 4;
    return st;
  }
  // Takes two opposite corners, not a corner and a size.
  void rect(double x0, double y0, double x1, double y1, double w) const {
    const auto p = at(x0, y0), q = at(x1, y1);
    const pintra_base::Rect rc{p.x, p.y, q.x, q.y};
    s.stroke(trazo(w), pintra_base::Affine::identity(), c, std::nullopt, rc);
  }
  void barra(double x0, double y0, double x1, double y1) const {
    const auto p = at(x0, y0), q = at(x1, y1);
    const pintra_base::Rect rc{p.x, p.y, q.x, q.y};
    s.fill(pr::Fill::NonZero, pintra_base::Affine::identity(), c, std::nullopt, rc);
  }
  // Takes points already passed through at, unlike rect and barra, which take fractions.
  void linea(pintra_base::Point a, pintra_base::Point b, double w) const {
    pintra_base::BezPath l;
    l.move_to(a);
    l.line_to(b);
    s.stroke(trazo(w), pintra_base::Affine::identity(), c, std::nullopt, l);
  }
  // The centre is a scene point but the radius is a fraction of the width: 0.28 of 20 is 5.6. The
  // stroke width counts only for an unfilled circle.
  void circulo(pintra_base::Point centro, double radio_w, bool lleno, double w = 1.3) const {
    const double rad = radio_w * r.width;
    const pintra_base::Ellipse e{centro, rad, rad, 0};
    if (lleno) {
      s.fill(pr::Fill::NonZero, pintra_base::Affine::identity(), c, std::nullopt, e);
    } else {
      s.stroke(trazo(w), pintra_base::Affine::identity(), c, std::nullopt, e);
    }
  }
};

// The drawing function is captured by value because it runs later, when the view is painted.
template <class F>
Vista cuadro(float size, Color c, F dibujo) {
  return Vista()
      .width(Vista::px(size))
      .height(Vista::px(size))
      .paint_with([c, dibujo](pr::Scene& s, pintra_text::Typesetter&, const NodeRect& r) {
        dibujo(Lienzo{s, r, pr::Color{c.r, c.g, c.b, c.a}});
      });
}

}  // namespace

// Types other than 1 and 2 fall to the stacked bars of lens 0.
Vista glifo(std::uint8_t tipo, float size, Color c) {
  return cuadro(size, c, [tipo](const Lienzo& l) {
    switch (tipo) {
      case 1:
        // The three columns share the base 0.78 and differ in their tops.
        l.barra(0.24, 0.48, 0.37, 0.78);
        l.barra(0.46, 0.23, 0.59, 0.78);
        l.barra(0.68, 0.36, 0.81, 0.78);
        break;
      case 2:
        l.circulo(l.at(0.5, 0.5), 0.28, false, 1.3);
        l.circulo(l.at(0.5, 0.5), 0.07, true);
        break;
      default:
        l.rect(0.22, 0.24, 0.78, 0.37, 1.3);
        l.rect(0.22, 0.44, 0.78, 0.57, 1.3);
        l.rect(0.22, 0.64, 0.78, 0.77, 1.3);
        break;
    }
  });
}

Vista glifo_grafo(float size, Color c) {
  return cuadro(size, c, [](const Lienzo& l) {
    const auto a = l.at(0.5, 0.24), b = l.at(0.24, 0.72), cc = l.at(0.76, 0.72);
    // The lines run between centres, and the discs then cover their ends.
    l.linea(a, b, 1.1);
    l.linea(a, cc, 1.1);
    l.linea(b, cc, 1.1);
    l.circulo(a, 0.11, true);
    l.circulo(b, 0.11, true);
    l.circulo(cc, 0.11, true);
  });
}

Vista glifo_detalle(float size, Color c) {
  return cuadro(size, c, [](const Lienzo& l) {
    l.rect(0.26, 0.16, 0.74, 0.84, 1.3);
    for (double y : {0.32, 0.48, 0.64}) l.linea(l.at(0.36, y), l.at(0.64, y), 1.0);
  });
}

Vista glifo_pintura(float size, Color c) {
  return cuadro(size, c, [](const Lienzo& l) {
    // Splits the 0.6 square at 0.536 across and 0.548 down; sharing these values keeps the tiles
    // edge to edge.
    const double sx = 0.2 + 0.6 * 0.56, sy = 0.2 + 0.6 * 0.58;
    l.rect(0.2, 0.2, sx, 0.8, 1.3);
    l.rect(sx, 0.2, 0.8, sy, 1.3);
    l.rect(sx, sy, 0.8, 0.8, 1.3);
  });
}

// One line of text, 1.5 times its size in height: size 12 takes 18.
Vista linea(std::string texto, Color c, float size) {
  return Vista()
      .width(Vista::pct(100))
      .height(Vista::px(1.5f * size))
      .text_aligned(std::move(texto), size, c, 0)
      .ellipsis(1);
}

}  // namespace ovido_app_pintra::chrome
