// The start screen on the demo project, painted without a window: bands and colours at
// fixed pixels, and the graph and by-level screens written to the build tree.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "ovido_app_pintra/grafo.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/visor.hpp"
#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_widget_prueba/pintor.hpp"
#include "pintra_widget_prueba/ventana.hpp"
#include "presets.hpp"
#include "vistas_apoyo.hpp"

namespace {
using namespace ovido_app_pintra;
using namespace prueba_vistas;

// One renderer for the process: a second renderer's glyph runs crash in FreeType once
// an earlier renderer has released its font library (the drawing library still caches
// faces made from it).
pintra_raster::CpuRenderer& renderer() {
  static pintra_raster::CpuRenderer r;
  return r;
}

// Two frames (the first measures the sizes the second uses), the second rendered.
pintra_raster::Pixmap pantalla(Modelo& m, std::uint32_t w, std::uint32_t h) {
  static auto ts = pintra_text::Typesetter::embedded_only();
  pintra_raster::Scene s;
  for (int i = 0; i < 2; ++i) {
    s = pintra_raster::Scene();
    if (!pintra_widget_prueba::pintar_arbol(Visor::view(m), float(w), float(h), ts, s)) std::abort();
    m = Visor::update(std::move(m), msg::Nada{}, {});
  }
  pintra_raster::Pixmap p(w, h);
  const auto f = Modelo::tema().color(0);
  if (!renderer().render(s, p, pintra_raster::Color{f.r, f.g, f.b, f.a})) std::abort();
  return p;
}

// Images go to the build tree.
std::string en_capturas(const std::string& archivo) {
  std::filesystem::create_directories(OVIDO_CAPTURAS);
  return std::string(OVIDO_CAPTURAS) + "/" + archivo;
}

Bytes pixel(const pintra_raster::Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const auto rgba = p.to_rgba8();
  const std::size_t i = (std::size_t(y) * p.width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

bool cerca(Bytes a, Bytes b, int tol) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tol) return false;
  }
  return true;
}

Modelo demo() {
  prueba_visor::DirTemp d;
  if (!ovido_fixture::escribir("demo", d.ruta)) std::abort();
  return Modelo::con_proyecto(Proyecto::abrir(d.ruta));
}

TEST(Pantalla, InicioBandasYColores) {
  Modelo m = demo();
  const auto p = pantalla(m, 1280, 800);
  ASSERT_TRUE(p.write_png(en_capturas("ovido-inicio.png")));
  struct Punto {
    const char* que;
    std::uint32_t x, y;
    int color;
    int tol;
  };
  const Punto puntos[] = {
      {"barra", 700, 17, 2, 0},          {"encabezado", 600, 56, 2, 0},
      {"margen del lienzo", 310, 400, 0, 0}, {"árbol vacío", 120, 600, 1, 0},
      {"fila del proyecto", 180, 150, 7, 0}, {"riel derecho", 1260, 400, 2, 0},
      {"pie", 640, 789, 2, 6},               {"diente activo", 268, 99, 7, 0},
      {"riel izquierdo", 268, 400, 2, 0},
  };
  for (const auto& q : puntos) {
    EXPECT_TRUE(cerca(pixel(p, q.x, q.y), tema(q.color), q.tol))
        << q.que << ": " << ::testing::PrintToString(pixel(p, q.x, q.y)) << " want " << ::testing::PrintToString(tema(q.color));
  }
}

TEST(Pantalla, UnaVentanaMasAltaAgrandaLienzoArbolYTarjetas) {
  Modelo m = demo();
  m.der.abierto = 0;
  pantalla(m, 1280, 800);
  const auto lienzo = m.visible_lienzo.px(), arbol = m.visible_arbol.px(), tandas = m.visible_tandas.px();
  const auto p = pantalla(m, 1280, 1000);
  ASSERT_TRUE(p.write_png(en_capturas("ovido-1280x1000.png")));
  EXPECT_EQ(m.visible_lienzo.px().second, lienzo.second + 200);
  EXPECT_EQ(m.visible_arbol.px().second, arbol.second + 200);
  EXPECT_EQ(m.visible_tandas.px().second, tandas.second + 200);
}

TEST(Pantalla, GrafoPorNivelYDetalle) {
  struct Caso {
    const char* archivo;
    std::vector<Msg> msgs;
  };
  const Caso casos[] = {{"ovido-grafo.png", {msg::CambiarLienzo{}}},
                        {"ovido-por-nivel.png", {msg::CambiarLienzo{}, msg::CambiarLienzo{}}},
                        {"ovido-detalle.png", {msg::Detalle{}}}};
  for (const auto& c : casos) {
    Modelo m = demo();
    pantalla(m, 1280, 800);
    m = prueba_visor::aplicar(std::move(m), c.msgs);
    const auto p = pantalla(m, 1280, 800);
    ASSERT_TRUE(p.write_png(en_capturas(c.archivo))) << c.archivo;
    // Whatever the canvas shows, the bands keep their colours.
    EXPECT_EQ(pixel(p, 700, 17), tema(2)) << c.archivo;
    EXPECT_EQ(pixel(p, 600, 56), tema(2)) << c.archivo;
  }
}

// A frame laid out as the window lays it out, after a first frame has filled the size cells.
pintra_text::Typesetter& tipografo() {
  static auto ts = pintra_text::Typesetter::embedded_only();
  return ts;
}

pintra_widget_prueba::Cuadro<Msg> cuadro(Modelo& m, float w, float h) {
  auto& ts = tipografo();
  pintra_raster::Scene s;
  if (!pintra_widget_prueba::pintar_como_ventana(Visor::view(m), w, h, ts, s)) std::abort();
  m = Visor::update(std::move(m), msg::Nada{}, {});
  auto c = pintra_widget_prueba::montar_como_ventana(Visor::view(m), w, h, ts);
  if (!c) std::abort();
  return std::move(*c);
}

// As the window paints: two frames laid out as the window lays them out, the second
// rendered.
pintra_raster::Pixmap pantalla_de_ventana(Modelo& m, float w, float h) {
  pintra_raster::Scene s;
  for (int i = 0; i < 2; ++i) {
    s = pintra_raster::Scene();
    if (!pintra_widget_prueba::pintar_como_ventana(Visor::view(m), w, h, tipografo(), s)) std::abort();
    m = Visor::update(std::move(m), msg::Nada{}, {});
  }
  pintra_raster::Pixmap p(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  const auto f = Modelo::tema().color(0);
  if (!renderer().render(s, p, pintra_raster::Color{f.r, f.g, f.b, f.a})) std::abort();
  return p;
}

Modelo de_fixture(const char* preset) {
  static std::vector<std::unique_ptr<prueba_visor::DirTemp>> dirs;  // kept while the process runs
  dirs.push_back(std::make_unique<prueba_visor::DirTemp>());
  if (!ovido_fixture::escribir(preset, dirs.back()->ruta)) std::abort();
  return Modelo::con_proyecto(Proyecto::abrir(dirs.back()->ruta));
}

// The footer's right group (lens, window, key hint) is whole inside the window, and no
// footer text box reaches into another, with the health lens's note in the middle and the
// torn history's long note on the left, down to the window's minimum width.
TEST(Pantalla, PieConElGrupoDerechoEntero) {
  for (const float w : {1280.0f, 900.0f, float(kAnchoMinimo)}) {
    Modelo m = de_fixture("torn");
    m = prueba_visor::aplicar(std::move(m), {msg::Lente{2}});
    const float h = 600;
    const auto c = cuadro(m, w, h);
    std::vector<std::pair<std::string, pintra_layout::LayoutRect>> pie;
    for (auto& [t, r] : c.textos())
      if (r.y >= h - 22 && r.width > 0) pie.emplace_back(t, r);
    const auto tx = textos::pie(m, textos::proyeccion(m));
    ASSERT_TRUE(tx[1].find("escritura cortada") != std::string::npos) << tx[1];
    for (const auto& derecho : {tx[2], tx[3], tx[4]}) {
      const auto r = c.rects_de_texto(derecho);
      ASSERT_EQ(r.size(), 1u) << derecho;
      EXPECT_GE(r[0].x, 0.0f) << derecho << " a " << w;
      EXPECT_LE(r[0].x + r[0].width, w) << derecho << " a " << w;
      EXPECT_GE(r[0].width, pintra_text::text_width_with(tipografo(), derecho, 11))
          << derecho << " a " << w;
    }
    ASSERT_GE(pie.size(), 5u);
    for (std::size_t i = 0; i < pie.size(); ++i)
      for (std::size_t j = i + 1; j < pie.size(); ++j) {
        const auto& a = pie[i].second;
        const auto& b = pie[j].second;
        EXPECT_TRUE(a.x + a.width <= b.x + 0.01f || b.x + b.width <= a.x + 0.01f)
            << pie[i].first << " and " << pie[j].first << " overlap at " << w;
      }
  }
}

// At the minimum window size every screen lays out with no text box over another: start,
// detail drawer, graph, by-level, the health lens on a torn history. A smaller window
// (200 x 150) lays the same view out at the minimum size.
TEST(Pantalla, TamanoMinimoSinTextosEncimados) {
  struct Caso {
    const char* que;
    const char* preset;
    std::vector<Msg> msgs;
  };
  const Caso casos[] = {
      {"inicio", "demo", {}},
      {"detalle", "demo", {msg::Detalle{}}},
      {"grafo", "demo", {msg::CambiarLienzo{}}},
      {"por nivel", "demo", {msg::CambiarLienzo{}, msg::CambiarLienzo{}}},
      {"salud con la nota del corte", "torn", {msg::Lente{2}, msg::Detalle{}}},
      {"nombres largos", "largos", {msg::Lente{0}}},
  };
  for (const auto& c : casos) {
    for (const auto& [w, h] : {std::pair{float(kAnchoMinimo), float(kAltoMinimo)}, std::pair{200.0f, 150.0f}}) {
      Modelo m = de_fixture(c.preset);
      m = prueba_visor::aplicar(std::move(m), c.msgs);
      const auto cu = cuadro(m, w, h);
      const auto raiz = cu.layout.get(cu.montado.nodes.at(0).layout_node);
      ASSERT_TRUE(raiz);
      EXPECT_EQ(raiz->width, float(kAnchoMinimo)) << c.que;
      EXPECT_EQ(raiz->height, float(kAltoMinimo)) << c.que;
      const auto t = cu.textos();
      for (std::size_t i = 0; i < t.size(); ++i)
        for (std::size_t j = i + 1; j < t.size(); ++j) {
          const auto& a = t[i].second;
          const auto& b = t[j].second;
          if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0 || t[i].first.empty() ||
              t[j].first.empty())
            continue;
          const bool x = a.x < b.x + b.width - 0.5f && b.x < a.x + a.width - 0.5f;
          const bool y = a.y < b.y + b.height - 0.5f && b.y < a.y + a.height - 0.5f;
          EXPECT_FALSE(x && y) << c.que << " " << w << "x" << h << ": «" << t[i].first << "» over «" << t[j].first << "»";
        }
    }
  }
}

// Node titles in the graph keep to their boxes' title bars: a file name too long for the
// box is cut on one line instead of wrapping out of the bar over the box and the canvas.
TEST(Pantalla, TitulosDelGrafoEnSuBarra) {
  Modelo m = de_fixture("largos");
  m = prueba_visor::aplicar(std::move(m), {msg::Enfocar{Nivel::Crate, "01_bolir/analizador_de_entradas_con_nombre_larguísimo"},
                                           msg::CambiarLienzo{}});
  const auto cu = cuadro(m, 1280, 800);
  const float z = m.zoom;
  const auto p = textos::proyeccion(m);
  ASSERT_GE(p.filas.size(), 3u);
  // Each box's title, by its accessibility label (the whole "name  ·  weight").
  std::map<std::string, std::string> titulos;
  pintra_widget_prueba::recorrer<Msg>(Visor::view(m), [&](const V& x, int) {
    if (!x.semantics || x.semantics->role != 16 || !x.semantics->label) return;
    ASSERT_FALSE(x.child_views.empty());
    ASSERT_FALSE(x.child_views[0].child_views.empty());
    ASSERT_TRUE(x.child_views[0].child_views[0].text_spec);
    titulos[*x.semantics->label] = x.child_views[0].child_views[0].text_spec->content;
  });
  std::size_t cortados = 0;
  for (const auto& f : p.filas) {
    const std::string cola = fmt::format("  ·  {}", f.peso);
    const std::string entero = textos::aislar(f.nombre) + cola;
    ASSERT_TRUE(titulos.contains(entero)) << entero;
    const std::string& titulo = titulos[entero];
    const auto r = cu.rects_de_texto(titulo);
    ASSERT_EQ(r.size(), 1u) << titulo;
    EXPECT_LE(r[0].width, 148 * z - 16 + 0.5f) << titulo;  // the box less the bar's padding
    EXPECT_LE(r[0].height, 22 * z + 0.5f) << titulo;       // within the bar's height
    // The title fits its bar whole, so the painter cuts nothing: the weight is seen.
    EXPECT_LE(pintra_text::text_width(titulo, 11 * z), 148 * z - 16 + 0.5f) << titulo;
    ASSERT_TRUE(titulo.ends_with(cola)) << titulo;
    if (titulo == entero) continue;
    // Cut: the name's own first characters and an ellipsis, isolated, before the weight.
    ++cortados;
    std::string nombre = titulo.substr(0, titulo.size() - cola.size());
    ASSERT_TRUE(nombre.ends_with("\u2026")) << titulo;
    nombre.resize(nombre.size() - std::string_view("\u2026").size());
    EXPECT_GE(nombre.size(), 8u) << titulo << ": more of the name fits than this";
    EXPECT_TRUE(f.nombre.starts_with(nombre)) << titulo;
  }
  EXPECT_GE(cortados, 1u) << "the fixture's long names are cut";
}

// A batch selection's label in the header's time windows ("10000 tandas seguidas") is
// wider than its segment: it stays on one line inside the 28-high control, cut with an
// ellipsis, instead of wrapping down over the body below the header. The selection covers
// every batch, so below the header the window is painted exactly as with the whole history.
TEST(Pantalla, EtiquetaDeLaSeleccionEnSuSegmento) {
  Modelo m = de_fixture("big:10000");
  const auto n = m.grafo().eventos;
  const auto a = pantalla_de_ventana(m, 1280, 800);
  m.pm().foco.ventana = ovido_core::tiempo::Ventana::de_tandas(ovido_core::seleccion::Seleccion::tramo(0, n - 1));
  ASSERT_EQ(m.foco().ventana.etiqueta(), fmt::format("{} tandas seguidas", n));
  const auto b = pantalla_de_ventana(m, 1280, 800);
  // The toolbar is 34 high and the header 44; the selection's segment is the last one,
  // at the header's right end.
  const auto pa = a.to_rgba8(), pb = b.to_rgba8();
  std::size_t distintos = 0;
  for (std::size_t y = 34 + 44; y < 34 + 44 + 24; ++y)
    for (std::size_t x = 1000; x < 1280; ++x)
      for (std::size_t c = 0; c < 4; ++c) distintos += pa[(y * 1280 + x) * 4 + c] != pb[(y * 1280 + x) * 4 + c];
  EXPECT_EQ(distintos, 0u);
}

// Tree counts sit on their labels' line: a text that is not centred is painted from the top
// of its box, one line of 1.2 x its size, so the middles of the two painted lines agree.
TEST(Pantalla, CuentasDelArbolCentradasConSusEtiquetas) {
  Modelo m = de_fixture("demo");
  const auto cu = cuadro(m, 1280, 800);
  for (const auto& [etiqueta, cuenta] : {std::pair{"02_hacel", "187"}, std::pair{"shared", "34"}}) {
    const auto e = cu.rects_de_texto(etiqueta);
    ASSERT_FALSE(e.empty()) << etiqueta;
    const auto& l = e.front();  // the tree's row (the canvas comes after the left panel)
    const pintra_layout::LayoutRect* n = nullptr;
    const auto c = cu.rects_de_texto(cuenta);
    for (const auto& r : c)
      if (r.y < l.y + l.height && l.y < r.y + r.height && r.x > l.x) n = &r;
    ASSERT_NE(n, nullptr) << cuenta;
    EXPECT_NEAR(l.y + 0.6f * 12, n->y + 0.6f * 10.5f, 0.75f) << etiqueta << " y " << cuenta;
  }
}

// Frames painted as the window paints them: view, layout and paint, with no message in
// between (a size the painting writes only asks for another frame); the last one mounted.
pintra_widget_prueba::Cuadro<Msg> sin_mensajes(const Modelo& m, float w, float h, int cuadros) {
  auto& ts = tipografo();
  for (int i = 1; i < cuadros; ++i) {
    pintra_raster::Scene s;
    if (!pintra_widget_prueba::pintar_como_ventana(Visor::view(m), w, h, ts, s)) std::abort();
  }
  auto c = pintra_widget_prueba::montar_como_ventana(Visor::view(m), w, h, ts);
  if (!c) std::abort();
  return std::move(*c);
}

// The node graph asked for on the command line is framed for the canvas the window lays
// out, exactly as the graph reached with the canvas key after a first frame is, at any
// window size (it was framed for a canvas guessed from a 1280 wide window, off centre in
// any other); a window that changes size frames the graph afresh until the user pans or
// zooms it, and a pan starts from the framing shown.
TEST(Pantalla, GrafoDeLaLineaDeOrdenesEncuadradoEnSuLienzo) {
  prueba_visor::DirTemp dir;
  ASSERT_TRUE(ovido_fixture::escribir("demo", dir.ruta));
  const auto por_tecla = [&](float w, float h) {
    Modelo b = Visor::init_en(dir.ruta, {}, {});
    sin_mensajes(b, w, h, 1);
    b = Visor::update(std::move(b), msg::CambiarLienzo{}, {});
    EXPECT_EQ(b.lienzo, 2);
    return sin_mensajes(b, w, h, 2).textos();
  };
  for (const auto& [w, h] : {std::pair{1900.0f, 900.0f}, std::pair{1000.0f, 700.0f}, std::pair{1280.0f, 800.0f}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    Modelo a = Visor::init_en(dir.ruta, {"--graph"}, {});
    ASSERT_EQ(a.lienzo, 2);
    const auto esperado = por_tecla(w, h);
    ASSERT_GE(esperado.size(), 10u);
    EXPECT_EQ(sin_mensajes(a, w, h, 2).textos(), esperado);
    // The window made smaller: framed for its new canvas.
    EXPECT_EQ(sin_mensajes(a, 1000, 700, 2).textos(), por_tecla(1000, 700));
    // A pan moves the framing shown.
    const auto n = textos::proyeccion(a).filas.size();
    const auto [pan, zoom] = grafo::encuadre(a.visible_lienzo.px().first, a.visible_lienzo.px().second, n);
    a = Visor::update(std::move(a), msg::Mover{5, -3}, {});
    EXPECT_EQ(a.paneo, (std::pair{pan.x + 5, pan.y - 3}));
    EXPECT_EQ(a.zoom, zoom);
    // Moved by the user, the graph keeps its place and zoom in a window of another size.
    sin_mensajes(a, w + 100, h + 50, 2);
    const auto [pan2, zoom2] = grafo::encuadre_vigente(a, n);
    EXPECT_EQ((std::pair{pan2.x, pan2.y}), (std::pair{pan.x + 5, pan.y - 3}));
    EXPECT_EQ(zoom2, zoom);
  }
}

}  // namespace
