// Vector paths: constructors, queries and edits. Single-precision arithmetic exactly
// as written (the library is built with -ffp-contract=off, so no fused operations).
//
// Sections: helpers, constructors, queries, edits.
#include <algorithm>
#include <cmath>

#include "bercal_core/vector.hpp"

namespace bercal_core::vector {

namespace {

// ---- helpers ----------------------------------------------------------------------

ParamsVector relleno_de(std::vector<ComandoPath> comandos, Color color) {
  ParamsVector p;
  p.comandos = std::move(comandos);
  p.relleno = color;
  p.regla = ReglaRelleno::NoCero;
  return p;
}

// The end point of a command; none for Cerrar.
std::optional<Punto> fin_de(const ComandoPath& c) {
  if (auto* m = std::get_if<MoverA>(&c)) return Punto{m->x, m->y};
  if (auto* l = std::get_if<LineaA>(&c)) return Punto{l->x, l->y};
  if (auto* k = std::get_if<CurvaA>(&c)) return Punto{k->x, k->y};
  return std::nullopt;
}

Punto lerp(Punto a, Punto b, float t) {
  return {a.first + (b.first - a.first) * t, a.second + (b.second - a.second) * t};
}

float distancia(float ax, float ay, float bx, float by) {
  float dx = ax - bx;
  float dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// ---- constructors -------------------------------------------------------------------

Gradiente Gradiente::lineal(float x0, float y0, float x1, float y1, Color color0, Color color1) {
  return Gradiente{Lineal{x0, y0, x1, y1, {{0.0f, color0}, {1.0f, color1}}}};
}

Gradiente Gradiente::radial(float cx, float cy, float r, Color color0, Color color1) {
  return Gradiente{Radial{cx, cy, r, {{0.0f, color0}, {1.0f, color1}}}};
}

ParamsVector ParamsVector::rectangulo(float x, float y, float w, float h, Color color) {
  // Corners go from (x, y) along x first: for 10, 20, 30, 40 they are (10, 20), (40, 20), (40,
  // 60), (10, 60). Cerrar supplies the fourth side.
  return relleno_de({MoverA{x, y}, LineaA{x + w, y}, LineaA{x + w, y + h}, LineaA{x, y + h},
                     Cerrar{}},
                    color);
}

ParamsVector ParamsVector::rect_redondeado(float x, float y, float w, float h, float radio,
                                           Color color) {
  // fmin/fmax return the other operand when one is NaN.
  float r = std::fmax(std::fmin(std::fmin(radio, w / 2.0f), h / 2.0f), 0.0f);
  // Distance from the corner to the control points, the complement of the 0.5522848 used in
  // elipse. For w = 100, h = 40 and radio = 30, r is cut to 20 and m is about 8.95, so the
  // vertical sides shrink to zero length.
  float m = 0.44771522f * r;
  float right = x + w;
  float bottom = y + h;
  return relleno_de(
      {
          MoverA{x + r, y},
          LineaA{right - r, y},
          CurvaA{right - m, y, right, y + m, right, y + r},
          LineaA{right, bottom - r},
          CurvaA{right, bottom - m, right - m, bottom, right - r, bottom},
          LineaA{x + r, bottom},
          CurvaA{x + m, bottom, x, bottom - m, x, bottom - r},
          LineaA{x, y + r},
          CurvaA{x, y + m, x + m, y, x + r, y},
          Cerrar{},
      },
      color);
}

// Four cubic curves, one per quadrant, starting at (cx + rx, cy). Control points lie on the
// tangents at k times the radius, which closely approximates a quarter ellipse.
ParamsVector ParamsVector::elipse(float cx, float cy, float rx, float ry, Color color) {
  const float k = 0.5522848f;
  return relleno_de(
      {
          MoverA{cx + rx, cy},
          CurvaA{cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry},
          CurvaA{cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy},
          CurvaA{cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry},
          CurvaA{cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy},
          Cerrar{},
      },
      color);
}

ParamsVector ParamsVector::linea(float x0, float y0, float x1, float y1, Color color, float ancho) {
  ParamsVector p;
  p.comandos = {MoverA{x0, y0}, LineaA{x1, y1}};
  p.trazo = color;
  // fmax enforces the minimum width and also turns a NaN width into 0.5.
  p.ancho_trazo = std::fmax(ancho, 0.5f);
  p.regla = ReglaRelleno::NoCero;
  return p;
}

ParamsVector ParamsVector::poligono(const std::vector<Punto>& puntos, Color color) {
  std::vector<ComandoPath> c;
  // An empty list gives a path without commands; puntos[0] would not exist.
  if (!puntos.empty()) {
    c.reserve(puntos.size() + 1);
    c.push_back(MoverA{puntos[0].first, puntos[0].second});
    for (std::size_t i = 1; i < puntos.size(); ++i) c.push_back(LineaA{puntos[i].first, puntos[i].second});
    c.push_back(Cerrar{});
  }
  return relleno_de(std::move(c), color);
}

ParamsVector ParamsVector::poligono_regular(float cx, float cy, float radio, std::uint32_t lados,
                                            Color color) {
  // Zero sides become a triangle, and the upper limit bounds the allocation.
  std::uint32_t n = std::clamp<std::uint32_t>(lados, 3, kMaxVertices);
  std::vector<Punto> v;
  v.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The quarter-turn offset puts the first vertex at (cx, cy - radio). With 4 sides and radius
    // 10 around the origin the vertices are (0, -10), (10, 0), (0, 10), (-10, 0).
    float theta = static_cast<float>(i) * (6.2831855f / static_cast<float>(n)) - 1.5707964f;
    v.emplace_back(cx + radio * std::cos(theta), cy + radio * std::sin(theta));
  }
  return poligono(v, color);
}

ParamsVector ParamsVector::estrella(float cx, float cy, float radio_ext, float radio_int,
                                    std::uint32_t puntas, Color color) {
  // Halved because each point of the star produces two vertices, which keeps 2 * p within
  // kMaxVertices.
  std::uint32_t p = std::clamp<std::uint32_t>(puntas, 2, kMaxVertices / 2);
  std::vector<Punto> v;
  v.reserve(2 * p);
  for (std::uint32_t i = 0; i < 2 * p; ++i) {
    // Even vertices lie on the outer radius and odd ones on the inner. With 5 points, 10 vertices
    // follow at steps of 36 degrees.
    float radio = i % 2 == 0 ? radio_ext : radio_int;
    float theta = static_cast<float>(i) * (3.1415927f / static_cast<float>(p)) - 1.5707964f;
    v.emplace_back(cx + radio * std::cos(theta), cy + radio * std::sin(theta));
  }
  return poligono(v, color);
}

ParamsVector ParamsVector::desde_anillos(const std::vector<Anillo>& anillos,
                                         const ParamsVector& plantilla) {
  ParamsVector p;
  for (const Anillo& a : anillos) {
    // Two points or fewer enclose no area, so such rings are dropped.
    if (a.size() <= 2) continue;
    p.comandos.push_back(MoverA{static_cast<float>(a[0].first), static_cast<float>(a[0].second)});
    for (std::size_t i = 1; i < a.size(); ++i) {
      p.comandos.push_back(LineaA{static_cast<float>(a[i].first), static_cast<float>(a[i].second)});
    }
    p.comandos.push_back(Cerrar{});
  }
  p.relleno = plantilla.relleno;
  p.gradiente = plantilla.gradiente;
  p.trazo = plantilla.trazo;
  p.ancho_trazo = plantilla.ancho_trazo;
  p.estilo = plantilla.estilo;
  // Replaces the rule of plantilla: with even-odd filling, a ring nested in another becomes a hole
  // whatever direction either one runs in.
  p.regla = ReglaRelleno::ParImpar;
  return p;
}

// ---- queries --------------------------------------------------------------------------

std::vector<std::pair<std::size_t, Punto>> ParamsVector::puntos_ancla() const {
  std::vector<std::pair<std::size_t, Punto>> out;
  for (std::size_t i = 0; i < comandos.size(); ++i) {
    // The index refers to comandos, so it can be passed to the edits below; skipped Cerrar
    // commands leave gaps in the sequence.
    if (auto p = fin_de(comandos[i])) out.emplace_back(i, *p);
  }
  return out;
}

std::vector<std::tuple<std::size_t, bool, Punto>> ParamsVector::puntos_control() const {
  std::vector<std::tuple<std::size_t, bool, Punto>> out;
  for (std::size_t i = 0; i < comandos.size(); ++i) {
    if (auto* c = std::get_if<CurvaA>(&comandos[i])) {
      // The flag tells the first control point (true) from the second.
      out.emplace_back(i, true, Punto{c->c1x, c->c1y});
      out.emplace_back(i, false, Punto{c->c2x, c->c2y});
    }
  }
  return out;
}

// Returns command index, parameter t and distance. The first two are what
// insertar_vertice_en_segmento takes, though it ignores a t of exactly 0 or 1.
std::optional<std::tuple<std::size_t, float, float>> ParamsVector::segmento_mas_cercano(
    float x, float y) const {
  std::optional<Punto> actual;
  std::optional<std::tuple<std::size_t, float, float>> mejor;
  for (std::size_t i = 0; i < comandos.size(); ++i) {
    const ComandoPath& c = comandos[i];
    if (auto* m = std::get_if<MoverA>(&c)) {
      actual = Punto{m->x, m->y};
      continue;
    }
    if (std::holds_alternative<Cerrar>(c)) continue;
    Punto fin = *fin_de(c);
    // A drawing command with no start point cannot be measured; its end only serves as the start
    // of the next one.
    if (!actual) {
      actual = fin;
      continue;
    }
    float t = 0.0f;
    float dist = 0.0f;
    if (auto* l = std::get_if<LineaA>(&c)) {
      float ax = actual->first, ay = actual->second;
      float dx = l->x - ax, dy = l->y - ay;
      float len2 = dx * dx + dy * dy;
      // Projects the point onto the line and limits it to the segment. From (0, 0) to (10, 0), the
      // point (4, 3) gives t = 0.4 and distance 3. A segment of almost no length keeps t = 0,
      // avoiding a division by zero.
      if (len2 > 1e-12f) t = std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f);
      dist = distancia(x, y, ax + t * dx, ay + t * dy);
    } else {
      const CurvaA& k = std::get<CurvaA>(c);
      float p0x = actual->first, p0y = actual->second;
      // Samples the curve at 33 positions, so t is a multiple of 1/32 and the distance is that of
      // the nearest sample, not the exact minimum.
      for (int s = 0; s <= 32; ++s) {
        float ts = static_cast<float>(s) * 0.03125f;
        float mt = 1.0f - ts;
        float a = mt * mt * mt;
        float b = 3.0f * mt * mt * ts;
        float cc = 3.0f * mt * ts * ts;
        float d = ts * ts * ts;
        float bx = a * p0x + b * k.c1x + cc * k.c2x + d * k.x;
        float by = a * p0y + b * k.c1y + cc * k.c2y + d * k.y;
        float ds = distancia(x, y, bx, by);
        if (s == 0 || ds < dist) {
          dist = ds;
          t = ts;
        }
      }
    }
    // Advanced only after measuring, because both branches read actual as the start of the
    // segment.
    actual = fin;
    // The strict comparison lets the earlier segment win a tie, as at a shared vertex.
    if (!mejor || dist < std::get<2>(*mejor)) mejor = std::tuple{i, t, dist};
  }
  return mejor;
}

std::vector<Anillo> ParamsVector::aplanar(std::uint32_t pasos) const {
  // Zero steps would divide by zero below; one step replaces the curve by its chord.
  const std::uint32_t n = std::clamp<std::uint32_t>(pasos, 1, kMaxPasos);
  std::vector<Anillo> out;
  Anillo anillo;
  Punto64 inicio{0.0, 0.0};
  Punto64 actual{0.0, 0.0};
  auto emitir = [&] {
    // Rings of two points or fewer are discarded. clear() then gives the moved-from vector a known
    // empty state before reuse.
    if (anillo.size() > 2) out.push_back(std::move(anillo));
    anillo.clear();
  };
  for (const ComandoPath& c : comandos) {
    if (auto* m = std::get_if<MoverA>(&c)) {
      emitir();
      Punto64 p{m->x, m->y};
      anillo.push_back(p);
      inicio = actual = p;
    } else if (auto* l = std::get_if<LineaA>(&c)) {
      Punto64 p{l->x, l->y};
      anillo.push_back(p);
      actual = p;
    } else if (auto* k = std::get_if<CurvaA>(&c)) {
      const double c1x = k->c1x, c1y = k->c1y, c2x = k->c2x, c2y = k->c2y, px = k->x, py = k->y;
      // Starts at 1 because the start point is already the end of the previous command. At i = n,
      // u is 0 and the sample is exactly the end point.
      for (std::uint32_t i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        double u = 1.0 - t;
        double bx = t * t * t * px + 3.0 * u * t * t * c2x + 3.0 * u * u * t * c1x + u * u * u * actual.first;
        double by = t * t * t * py + 3.0 * u * t * t * c2y + 3.0 * u * u * t * c1y + u * u * u * actual.second;
        anillo.emplace_back(bx, by);
      }
      // Must wait until the loop ends, since each sample uses actual as the start of the curve.
      actual = {px, py};
    } else {
      emitir();
      // Closing returns the pen to the start of the subpath; the ring does not repeat its first
      // point.
      actual = inicio;
    }
  }
  // Flushes a last subpath that has no Cerrar; it comes out as a ring like a closed one.
  emitir();
  return out;
}

// Only the commands of otro are taken; colours and stroke come from this object.
ParamsVector ParamsVector::combinar_con(const ParamsVector& otro, bool par_impar) const {
  ParamsVector p = *this;
  p.comandos.insert(p.comandos.end(), otro.comandos.begin(), otro.comandos.end());
  p.regla = par_impar ? ReglaRelleno::ParImpar : ReglaRelleno::NoCero;
  return p;
}

// ---- edits ------------------------------------------------------------------------------

void ParamsVector::cerrar_path() {
  // An empty path stays empty, and a second call adds nothing.
  if (!comandos.empty() && !std::holds_alternative<Cerrar>(comandos.back())) comandos.push_back(Cerrar{});
}

void ParamsVector::agregar_vertice(float x, float y) {
  // Without a drawing command there is nothing for a line to start from, so the first vertex
  // becomes a MoverA.
  bool dibuja = std::any_of(comandos.begin(), comandos.end(),
                            [](const ComandoPath& c) { return !std::holds_alternative<Cerrar>(c); });
  ComandoPath nuevo = dibuja ? ComandoPath{LineaA{x, y}} : ComandoPath{MoverA{x, y}};
  if (!comandos.empty() && std::holds_alternative<Cerrar>(comandos.back())) {
    // Goes in front of the final Cerrar to keep the path closed: move, line, close becomes move,
    // line, new line, close.
    comandos.insert(comandos.end() - 1, nuevo);
  } else {
    comandos.push_back(nuevo);
  }
}

void ParamsVector::eliminar_vertice(std::size_t indice) {
  if (indice >= comandos.size() || std::holds_alternative<Cerrar>(comandos[indice])) return;
  comandos.erase(comandos.begin() + static_cast<std::ptrdiff_t>(indice));
}

void ParamsVector::insertar_vertice_en_segmento(std::size_t indice, float t) {
  // The range test is negated so that NaN is rejected too. The ends are excluded because they
  // would duplicate an existing vertex, and index 0 has no preceding command to start from.
  if (indice < 1 || indice >= comandos.size() || !(t > 0.0f && t < 1.0f)) return;
  // A Cerrar just before gives no start point, so the path is left unchanged.
  auto p0 = fin_de(comandos[indice - 1]);
  if (!p0) return;
  auto pos = comandos.begin() + static_cast<std::ptrdiff_t>(indice);
  if (auto* l = std::get_if<LineaA>(&comandos[indice])) {
    Punto q = lerp(*p0, Punto{l->x, l->y}, t);
    // The new line takes this index and the old one, with its end unchanged, moves to indice + 1.
    comandos.insert(pos, LineaA{q.first, q.second});
  } else if (auto* k = std::get_if<CurvaA>(&comandos[indice])) {
    Punto c1{k->c1x, k->c1y}, c2{k->c2x, k->c2y}, p3{k->x, k->y};
    // De Casteljau subdivision: both halves together trace the original curve. For (0, 0), (0, 8),
    // (8, 8), (8, 0) and t = 0.5, q0, q1, q2 are (0, 4), (4, 8), (8, 4), r0 and r1 are (2, 6) and
    // (6, 6), and s is (4, 6).
    Punto q0 = lerp(*p0, c1, t), q1 = lerp(c1, c2, t), q2 = lerp(c2, p3, t);
    Punto r0 = lerp(q0, q1, t), r1 = lerp(q1, q2, t);
    Punto s = lerp(r0, r1, t);
    *k = CurvaA{q0.first, q0.second, r0.first, r0.second, s.first, s.second};
    // Comes after the write through k, because inserting may reallocate and invalidate that
    // pointer. The values used here are local copies.
    comandos.insert(pos + 1, CurvaA{r1.first, r1.second, q2.first, q2.second, p3.first, p3.second});
  }
}

// Reverses each subpath on its own and keeps the subpaths in order. Move A, line B, line C, close
// becomes move C, line B, line A, close.
void ParamsVector::invertir_orientacion() {
  std::vector<ComandoPath> out;
  out.reserve(comandos.size());
  // Commands ahead of the first MoverA have no known start point and are copied unchanged.
  std::size_t i = 0;
  while (i < comandos.size() && !std::holds_alternative<MoverA>(comandos[i])) out.push_back(comandos[i++]);
  while (i < comandos.size()) {
    std::size_t fin = i + 1;
    while (fin < comandos.size() && !std::holds_alternative<MoverA>(comandos[fin])) ++fin;
    bool cerrado = fin - i > 1 && std::holds_alternative<Cerrar>(comandos[fin - 1]);
    std::size_t ultimo = cerrado ? fin - 1 : fin;  // drawing commands: (i, ultimo)
    // Points P0..Pn; a command without an end point (an inner Cerrar) keeps the previous.
    std::vector<Punto> p{*fin_de(comandos[i])};
    // Keeps one point per command, so that p[j] is the end of command i + j; the index arithmetic
    // below relies on it.
    for (std::size_t k = i + 1; k < ultimo; ++k) p.push_back(fin_de(comandos[k]).value_or(p.back()));
    out.push_back(MoverA{p.back().first, p.back().second});
    // The decrement inside the test lets an unsigned k run from ultimo - 1 down to i + 1 without
    // wrapping.
    for (std::size_t k = ultimo; k-- > i + 1;) {
      // Command k ran from p[k - i - 1] to p[k - i], so its reversal ends at the former.
      Punto antes = p[k - i - 1];
      const ComandoPath& c = comandos[k];
      if (auto* cv = std::get_if<CurvaA>(&c)) {
        // Travelled backwards, the curve meets its second control point first, hence the exchange.
        out.push_back(CurvaA{cv->c2x, cv->c2y, cv->c1x, cv->c1y, antes.first, antes.second});
      } else if (std::holds_alternative<LineaA>(c)) {
        out.push_back(LineaA{antes.first, antes.second});
      }
    }
    if (cerrado) out.push_back(Cerrar{});
    i = fin;
  }
  comandos = std::move(out);
}

void ParamsVector::trasladar(float dx, float dy) {
  for (ComandoPath& c : comandos) {
    if (auto* m = std::get_if<MoverA>(&c)) {
      m->x += dx;
      m->y += dy;
    } else if (auto* l = std::get_if<LineaA>(&c)) {
      l->x += dx;
      l->y += dy;
    } else if (auto* k = std::get_if<CurvaA>(&c)) {
      // Control points shift with the end point; otherwise the curve would change shape.
      k->c1x += dx;
      k->c1y += dy;
      k->c2x += dx;
      k->c2y += dy;
      k->x += dx;
      k->y += dy;
    }
  }
}

}  // namespace bercal_core::vector
