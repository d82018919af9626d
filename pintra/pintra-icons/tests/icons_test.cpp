/*
 * Tests the icons' outlines, names, painting and lookup by glyph. Outlines are turned into a short
 * text notation, so a whole path is compared as one string; circles are rebuilt here from their
 * formula. Painting goes into a recording scene, whose captured draws are then inspected. The
 * glyph lookup is fed from an included table through a small UTF-8 encoder, and after that with
 * edge cases of trimming.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "pintra_base/geometry.hpp"
#include "pintra_icons/icon_view.hpp"
#include "pintra_icons/icons.hpp"
#include "pintra_raster/scene.hpp"
#include "pintra_text/typesetter.hpp"
#include "pintra_widget_prueba/escena_grabada.hpp"

namespace {
using pintra_icons::Icon;
using pintra_base::PathVerb;

// A path as the outline notation: "M6,3 L14,3 ... Z", numbers rounded to 2 decimals.
std::string notacion(const pintra_base::BezPath& p) {
  std::ostringstream o;
  auto n = [](double v) {
    std::ostringstream s;
    const double r = std::round(v * 100) / 100;
    // A small negative such as -0.001 rounds to -0, which would print as "-0"; the comparison
    // turns it into plain 0.
    s << (r == 0 ? 0.0 : r);
    return s.str();
  };
  auto pt = [&](const pintra_base::Point& q) { return n(q.x) + "," + n(q.y); };
  bool primero = true;
  for (const auto& e : p.elements()) {
    if (!primero) o << ' ';
    primero = false;
    switch (e.verb) {
      case PathVerb::MoveTo: o << 'M' << pt(e.p[0]); break;
      case PathVerb::LineTo: o << 'L' << pt(e.p[0]); break;
      case PathVerb::QuadTo: o << 'Q' << pt(e.p[0]) << ' ' << pt(e.p[1]); break;
      case PathVerb::CurveTo: o << 'C' << pt(e.p[0]) << ' ' << pt(e.p[1]) << ' ' << pt(e.p[2]); break;
      case PathVerb::Close: o << 'Z'; break;
    }
  }
  return o.str();
}

// Compares outlines made of fixed coordinates with their full notation, so a moved point, a
// changed verb or a different order of strokes fails.
TEST(Iconos, ContornosPublicados) {
  struct { std::uint8_t v; const char* contorno; } casos[] = {
      {0, "M6,3 L14,3 L19,8 L19,21 L6,21 Z M14,3 L14,8 L19,8"},
      {1, "M3,8 L3,19 L21,19 L21,8 L11,8 L9,5 L3,5 Z"},
      {5, "M12,5 L12,19 M5,12 L19,12"},
      {7, "M6,6 L18,18 M18,6 L6,18"},
      {8, "M5,13 L10,18 L20,6"},
      {11, "M6,14 L12,8 L18,14"},
      {14, "M10,6 L16,12 L10,18"},
      {12, "M18,10 L12,16 L6,10"},
      {13, "M14,18 L8,12 L14,6"},
      {18, "M12,3 L22,21 L2,21 Z M12,10 L12,15 M12,17.5 L12,18.5"},
      {23, "M8,5 L8,19 L18,12 Z"},
      {98, "M3.5,6 L20.5,6 L20.5,18 L3.5,18 Z"},
      {99, "M3.5,12 C3.5,8.41 7.31,5.5 12,5.5 C16.69,5.5 20.5,8.41 20.5,12 C20.5,15.59 16.69,18.5 12,18.5 "
           "C7.31,18.5 3.5,15.59 3.5,12 Z"},
      {100, "M8,4 L16,4 C18.2,4 20,5.8 20,8 L20,16 C20,18.2 18.2,20 16,20 L8,20 C5.8,20 4,18.2 4,16 L4,8 "
            "C4,5.8 5.8,4 8,4 Z"},
      {115, "M12,20.5 C3,14.5 2,10.5 3.5,7.5 C5.5,3.5 10.5,4 12,8 C13.5,4 18.5,3.5 20.5,7.5 C22,10.5 21,14.5 "
            "12,20.5 Z"},
  };
  // The cast makes a failure print the icon's number rather than a character.
  for (auto c : casos) EXPECT_EQ(notacion(Icon::from_byte(c.v).path()), c.contorno) << int(c.v);
}

// Circles written as O (cx, cy, r, n).
std::string circulo(double cx, double cy, double r, int n) {
  // Repeats the arithmetic of the library's circle in the same order, so both sides round alike.
  // With n = 12 it gives 13 points, the last falling on the first, and no Z.
  pintra_base::BezPath p;
  for (int i = 0; i <= n; ++i) {
    const double a = (i * 6.283185307179586) / n;
    if (i == 0) p.move_to({std::cos(a) * r + cx, std::sin(a) * r + cy});
    else p.line_to({std::cos(a) * r + cx, std::sin(a) * r + cy});
  }
  return notacion(p);
}

TEST(Iconos, ContornosCalculados) {
  EXPECT_EQ(notacion(Icon(Icon::Search).path()), circulo(10.5, 10.5, 5.5, 24) + " M14.5,14.5 L20,20");
  EXPECT_EQ(notacion(Icon(Icon::More).path()),
            circulo(6, 12, 1.5, 12) + " " + circulo(12, 12, 1.5, 12) + " " + circulo(18, 12, 1.5, 12));
  EXPECT_EQ(notacion(Icon(Icon::Record).path()), circulo(12, 12, 5, 20));
  const auto rec = Icon(Icon::Record).path().elements();
  // Twenty segments need 21 points, and no Close element follows them. The assertion stops the
  // test before front() and back() could be called on an empty list.
  ASSERT_EQ(rec.size(), 21u);
  EXPECT_NEAR(rec.front().p[0].x, rec.back().p[0].x, 1e-9);
  EXPECT_NEAR(rec.front().p[0].y, rec.back().p[0].y, 1e-9);
  const auto gear = Icon(Icon::Settings).path().elements();
  // The gear has one move, 15 lines and a close, which makes 17; its inner circle of 16 segments
  // adds 17 points.
  ASSERT_EQ(gear.size(), 17u + 17u);
  EXPECT_NEAR(gear[4].p[0].x, 12, 1e-9);  // i = 4: r 9.5 at a quarter turn
  EXPECT_NEAR(gear[4].p[0].y, 21.5, 1e-9);
  // Odd points lie on the inner radius, 6.5; point 1 is an eighth of a half turn from the start.
  EXPECT_NEAR(gear[1].p[0].x, 12 + 6.5 * std::cos(M_PI / 8), 1e-12);
  // Points 0 to 15 come first, so the close sits at index 16, ahead of the circle.
  EXPECT_EQ(gear[16].verb, PathVerb::Close);
}

TEST(Iconos, NombresUnicosYTodosEnLaRejilla) {
  std::set<std::string_view> nombres;
  for (int v = 0; v < 117; ++v) {
    Icon i = Icon::from_byte(static_cast<std::uint8_t>(v));
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(nombres.insert(i.name()).second) << i.name();
    const auto p = i.path();
    // Has to stop the test, since the next check reads element 0.
    ASSERT_FALSE(p.empty()) << i.name();
    EXPECT_EQ(p.elements()[0].verb, PathVerb::MoveTo) << i.name();
    const auto b = p.control_box();
    EXPECT_GE(b.x0, 0) << i.name();
    EXPECT_GE(b.y0, 0) << i.name();
    EXPECT_LE(b.x1, 24) << i.name();
    EXPECT_LE(b.y1, 24) << i.name();
  }
  EXPECT_EQ(Icon::from_byte(0).name(), "file");
  EXPECT_EQ(Icon::from_byte(7).name(), "x");
  EXPECT_EQ(Icon::from_byte(116).name(), "upscale");
  // A default Icon holds None, so its name and its outline are both empty.
  EXPECT_EQ(Icon().name(), "");
  EXPECT_TRUE(Icon().path().empty());
}

TEST(Iconos, PaintIconCentraYEscala) {
  pintra_widget_prueba::EscenaGrabada g;
  // Only this first call should draw: the two after it have a zero width and a negative height,
  // and paint_icon returns early for both.
  pintra_icons::paint_icon(g.escena(), {100, 50, 40, 20}, Icon::Plus, {1, 0, 0, 1}, 1.6f);
  pintra_icons::paint_icon(g.escena(), {0, 0, 0, 20}, Icon::Plus, {1, 0, 0, 1}, 1.6f);
  pintra_icons::paint_icon(g.escena(), {0, 0, 20, -1}, Icon::Plus, {1, 0, 0, 1}, 1.6f);
  auto d = g.dibujos();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].tipo, pintra_widget_prueba::Dibujo::Tipo::Trazo);
  // The width is recorded in grid units, unscaled; the transform brings 1.6 down to 1.6 x 20 / 24,
  // about 1.33.
  EXPECT_FLOAT_EQ(d[0].ancho, 1.6f);
  EXPECT_EQ(d[0].union_, pintra_raster::Join::Round);
  EXPECT_EQ(d[0].tapa_inicio, pintra_raster::Cap::Round);
  EXPECT_EQ(d[0].tapa_fin, pintra_raster::Cap::Round);
  EXPECT_DOUBLE_EQ(d[0].limite_inglete, 4);
  // Scale 20 / 24, origin (100 + 10, 50).
  EXPECT_FLOAT_EQ(d[0].transformada.matrix[0], 20.0f / 24);
  EXPECT_FLOAT_EQ(d[0].transformada.matrix[3], 20.0f / 24);
  EXPECT_FLOAT_EQ(d[0].transformada.translation[0], 110);
  EXPECT_FLOAT_EQ(d[0].transformada.translation[1], 50);
  // The plus runs from 5 to 19 on both axes, so this box also shows that the path was recorded
  // before the transform.
  EXPECT_EQ(d[0].caja(), (std::array<double, 4>{5, 5, 19, 19}));  // grid units
}

TEST(Iconos, IconViewLlenaYPinta) {
  auto v = pintra_icons::icon_view<int>(Icon::Check, {0, 1, 0, 1}, 2);
  // The view asks for pct(100), which the layout style stores as the fraction 1.
  EXPECT_EQ(v.style.size.width, pintra_layout::Dimension::percent(1));
  EXPECT_EQ(v.style.size.height, pintra_layout::Dimension::percent(1));
  ASSERT_TRUE(v.painter);
  auto ts = pintra_text::Typesetter::embedded_only();
  // The painter runs twice on one scene to show that painting uses nothing up: the second draw
  // must have as many path elements as the first.
  pintra_widget_prueba::EscenaGrabada g;
  (*v.painter)(g.escena(), ts, {0, 0, 24, 24});
  (*v.painter)(g.escena(), ts, {0, 0, 24, 24});
  auto d = g.dibujos();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].camino.size(), d[1].camino.size());
}

// Encodes one code point, six bits to each continuation byte. U+2699 takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0x1A and 0x80 | 0x19 give E2 9A 99.
std::string utf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) s += char(cp);
  else if (cp < 0x800) { s += char(0xC0 | (cp >> 6)); s += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) { s += char(0xE0 | (cp >> 12)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
  else { s += char(0xF0 | (cp >> 18)); s += char(0x80 | ((cp >> 12) & 0x3F)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
  return s;
}

TEST(FromGlyph, LosCientoTreintaYCincoPuntos) {
  struct Fila { int v; std::vector<std::uint32_t> cps; };
  const Fila tabla[] = {
#include "tabla_glifos.inc"
  };
  std::size_t n = 0;
  for (const Fila& f : tabla) {
    for (std::uint32_t cp : f.cps) {
      ++n;
      EXPECT_EQ(Icon::from_glyph(utf8(cp)).v, f.v) << std::hex << cp;
      // Same point with a space before it and U+FE0F and a newline after it. The newline has to be
      // trimmed first, or the selector would not be at the end.
      EXPECT_EQ(Icon::from_glyph(" " + utf8(cp) + "\xEF\xB8\x8F\n").v, f.v) << std::hex << cp;
    }
  }
  // Guards the included table itself: a row lost from it would otherwise just be tested less. The
  // number matches the size asserted for the library's table.
  EXPECT_EQ(n, 135u);
}

// Edge cases of the trimming. A selector is dropped only from the end, so one before the gear
// leaves two points and gives None. In gear, space, U+FE0F the selector shields the space from the
// first trim, again leaving two. U+FE0E is not trimmed at all, and the lone byte FF decodes to
// U+FFFD, which has no icon.
TEST(FromGlyph, Recortes) {
  const std::string gear = "\xE2\x9A\x99", vs16 = "\xEF\xB8\x8F", vs15 = "\xEF\xB8\x8E";
  struct { std::string t; std::uint8_t v; } casos[] = {
      {gear + vs16, Icon::Settings},
      {"  " + gear + vs16 + " ", Icon::Settings},
      {gear + vs16 + vs16, Icon::Settings},
      {"\xE3\x80\x80" + gear + "\xC2\xA0", Icon::Settings},  // U+3000 and U+00A0 are White_Space
      {vs16 + gear, Icon::None},
      {gear + " " + vs16, Icon::None},
      {"", Icon::None},
      {"   ", Icon::None},
      {vs16, Icon::None},
      {vs16 + vs16, Icon::None},
      {"+", Icon::Plus},
      {"\xC3\x97", Icon::X},
      {"x", Icon::None},
      {"\xE2\x98\x85\xE2\x98\x85", Icon::None},
      {utf8(0x1F64D), Icon::User},
      {utf8(0x10A55), Icon::Grid},
      {utf8(0x1D362), Icon::Rows},
      {gear + vs15, Icon::None},
      {"\xFF", Icon::None},
      {"\xE2\x80\x8B" + gear, Icon::None},  // U+200B is not White_Space
  };
  for (const auto& c : casos) EXPECT_EQ(Icon::from_glyph(c.t).v, c.v) << c.t;
}

}  // namespace
