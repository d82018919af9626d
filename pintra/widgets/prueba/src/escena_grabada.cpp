/*
 * Decodes an encoded scene back into a list of drawing records that tests can inspect. grabar
 * makes one pass over the draw tags: it reads a path from the path streams, looks up the current
 * transform and style in their tables, and takes the brush parameters from the draw data. The
 * streams are read by cursors that only move forward, so a draw has to consume exactly the words
 * it was encoded with; one word too few or too many shifts everything after it. The geometry
 * helpers work on the resulting records, and bytes turns a float colour into 8-bit channels for
 * comparison.
 */
#include "pintra_widget_prueba/escena_grabada.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>

namespace pintra_widget_prueba {
namespace enc = pintra_raster::enc;
namespace {

float f32(std::uint32_t w) { return std::bit_cast<float>(w); }

// Aborts rather than returning, so a reader that has lost its place never hands a partial list to
// a test.
[[noreturn]] void corrupta(const char* que) {
  std::fprintf(stderr, "grabar: encoded scene is inconsistent (%s)\n", que);
  std::abort();
}

}  // namespace

// Bounds of the path in its own coordinates: neither the transform nor the stroke width is
// applied. Control points count too, so the box can exceed the curve: a quad from (0,0) through
// control (5,10) to (10,0) reports y1 = 10 although the curve only reaches 5.
std::array<double, 4> Dibujo::caja() const {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  bool alguno = false;
  for (const auto& e : camino) {
    // Number of entries of e.p the verb uses; the others were never read from the stream and must
    // not widen the box.
    int n = e.verb == pintra_base::PathVerb::Close ? 0
            : e.verb == pintra_base::PathVerb::QuadTo ? 2
            : e.verb == pintra_base::PathVerb::CurveTo ? 3 : 1;
    for (int i = 0; i < n; ++i) {
      alguno = true;
      x0 = std::min(x0, e.p[i].x); y0 = std::min(y0, e.p[i].y);
      x1 = std::max(x1, e.p[i].x); y1 = std::max(y1, e.p[i].y);
    }
  }
  // Without points the limits are still infinite and inverted, so an empty path reports a zero box
  // instead.
  if (!alguno) return {0, 0, 0, 0};
  return {x0, y0, x1, y1};
}

std::size_t Dibujo::subcaminos() const {
  return static_cast<std::size_t>(std::count_if(camino.begin(), camino.end(), [](const pintra_base::PathEl& e) {
    return e.verb == pintra_base::PathVerb::MoveTo;
  }));
}

std::vector<Dibujo> grabar(const pintra_raster::Scene& s) {
  const pintra_raster::Encoding& e = s.encoding();
  std::vector<Dibujo> out;
  // Index of the next unread item in the path tags, path data, draw data and resource patches.
  std::size_t pt = 0, pd = 0, dd = 0, ramp = 0;
  // Index of the current transform and style; -1 until the first marker. They are kept across
  // draws, so a draw without its own marker reuses the previous one.
  std::ptrdiff_t ti = -1, si = -1;
  // Reads the next path (markers, segments, end) into d.
  auto leer_camino = [&](Dibujo& d) {
    for (;;) {
      if (pt >= e.path_tags.size()) corrupta("path without end");
      const std::uint8_t tag = e.path_tags[pt++];
      auto punto = [&]() {
        if (pd + 2 > e.path_data.size()) corrupta("path data");
        pintra_base::Point p{f32(e.path_data[pd]), f32(e.path_data[pd + 1])};
        pd += 2;
        return p;
      };
      pintra_base::PathEl el{};
      switch (tag) {
        // Markers only advance an index; continue goes back to the outer loop and skips the
        // push_back below.
        case enc::kTransform: ++ti; continue;
        case enc::kStyle: ++si; continue;
        case enc::kPathEnd: return;
        case enc::kMoveTo: el.verb = pintra_base::PathVerb::MoveTo; el.p[0] = punto(); break;
        case enc::kLineTo: el.verb = pintra_base::PathVerb::LineTo; el.p[0] = punto(); break;
        // Points are read in separate statements because the stream order matters: control points
        // first, end point last.
        case enc::kQuadTo: el.verb = pintra_base::PathVerb::QuadTo; el.p[0] = punto(); el.p[1] = punto(); break;
        case enc::kCubicTo:
          el.verb = pintra_base::PathVerb::CurveTo;
          el.p[0] = punto(); el.p[1] = punto(); el.p[2] = punto();
          break;
        case enc::kClose: el.verb = pintra_base::PathVerb::Close; break;
        default: corrupta("path tag");
      }
      d.camino.push_back(el);
    }
  };
  auto palabra = [&]() {
    if (dd >= e.draw_data.size()) corrupta("draw data");
    return e.draw_data[dd++];
  };
  for (std::uint32_t tag : e.draw_tags) {
    Dibujo d;
    // An end of layer carries no path and no draw data. It must be handled before leer_camino,
    // which would otherwise swallow the path of the next draw.
    if (tag == enc::kEndLayer) {
      d.tipo = Dibujo::Tipo::FinCapa;
      out.push_back(std::move(d));
      continue;
    }
    leer_camino(d);
    if (ti >= 0) d.transformada = e.transforms.at(static_cast<std::size_t>(ti));
    pintra_raster::Style st;
    if (si >= 0) st = e.styles.at(static_cast<std::size_t>(si));
    if (st.flags & enc::kStyleStroke) {
      d.tipo = Dibujo::Tipo::Trazo;
      d.ancho = f32(st.line_width);
      // Bits 2-3 hold the join, 4-5 the start cap, 6-7 the end cap, and the bits from 16 up the
      // miter limit in 1/256 steps: a stored 1024 gives 4.0.
      d.union_ = static_cast<pintra_raster::Join>((st.flags >> 2) & 3);
      d.tapa_inicio = static_cast<pintra_raster::Cap>((st.flags >> 4) & 3);
      d.tapa_fin = static_cast<pintra_raster::Cap>((st.flags >> 6) & 3);
      d.limite_inglete = (st.flags >> 16) / 256.0;
    } else {
      d.par_impar = (st.flags & enc::kStyleEvenOdd) != 0;
    }
    // The glyph flag is an extra bit on top of the brush tag. It adds one word ahead of the brush
    // parameters, so that word is consumed before the switch.
    const std::uint32_t base = tag & ~enc::kGlyphsFlag;
    if (tag & enc::kGlyphsFlag) {
      d.tipo = Dibujo::Tipo::Glifos;
      (void)palabra();  // run index
    }
    // Optional brush transform: one presence word, followed by six more only when it is non-zero,
    // so 1 or 7 words are consumed.
    auto transformada_pincel = [&]() {
      if (palabra() != 0) for (int i = 0; i < 6; ++i) (void)palabra();
    };
    switch (base) {
      case enc::kColor: {
        pintra_raster::Color c;
        c.r = f32(palabra()); c.g = f32(palabra()); c.b = f32(palabra()); c.a = f32(palabra());
        d.color = c;
        break;
      }
      case enc::kLinear:
      case enc::kRadial:
      case enc::kSweep: {
        (void)palabra();
        // Only the linear geometry is kept, but the radial and sweep parameters must still be read
        // to leave the cursor on the next field.
        const int n = base == enc::kLinear ? 4 : base == enc::kRadial ? 6 : 4;
        std::array<double, 6> v{};
        for (int i = 0; i < n; ++i) v[i] = f32(palabra());
        if (base == enc::kLinear) d.lineal = std::array<double, 4>{v[0], v[1], v[2], v[3]};
        transformada_pincel();
        // The ramp patches come in draw order; skip image patches.
        while (ramp < e.resources.patches.size() &&
               !std::holds_alternative<pintra_raster::RampPatch>(e.resources.patches[ramp]))
          ++ramp;
        if (ramp >= e.resources.patches.size()) corrupta("ramp");
        // Each gradient takes one ramp patch, even when two gradients have equal stops. The stop
        // range is half open: 2 to 5 copies stops 2, 3 and 4.
        const auto& rp = std::get<pintra_raster::RampPatch>(e.resources.patches[ramp++]);
        d.paradas.assign(e.resources.color_stops.begin() + rp.stops_begin,
                         e.resources.color_stops.begin() + rp.stops_end);
        break;
      }
      case enc::kImage:
        d.tipo = Dibujo::Tipo::Imagen;
        (void)palabra(); (void)palabra(); (void)palabra();
        transformada_pincel();
        break;
      case enc::kBlurRect: {
        d.tipo = Dibujo::Tipo::Desenfoque;
        pintra_raster::Color c;
        c.r = f32(palabra()); c.g = f32(palabra()); c.b = f32(palabra()); c.a = f32(palabra());
        d.color = c;
        // These words are not recorded, but skipping the reads would misalign the next draw.
        for (int i = 0; i < 6; ++i) (void)palabra();
        break;
      }
      case enc::kBeginLayer:
        d.tipo = Dibujo::Tipo::Capa;
        for (int i = 0; i < 4; ++i) (void)palabra();
        break;
      default: corrupta("draw tag");
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Dibujo> EscenaGrabada::dibujos() const { return grabar(scene_); }

std::array<std::uint8_t, 4> bytes(const pintra_raster::Color& c) {
  auto b = [](float v) {
    // NaN is tested first because std::clamp lets it through and lround has no defined result for
    // it. Halves round away from zero: 0.5 becomes 127.5 and then 128.
    const float k = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(k * 255.0f));
  };
  return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

}  // namespace pintra_widget_prueba
