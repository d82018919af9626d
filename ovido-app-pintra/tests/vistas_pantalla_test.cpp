// The start screen on the demo project, painted without a window: bands and colours at
// fixed pixels, and the graph and by-level screens written to the build tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ovido_app_pintra/visor.hpp"
#include "pintra_raster/cpu_renderer.hpp"
#include "pintra_widget_prueba/pintor.hpp"
#include "presets.hpp"
#include "vistas_apoyo.hpp"

namespace {
using namespace ovido_app_pintra;
using namespace prueba_vistas;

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
  // One renderer for the process: a second renderer's glyph runs crash in FreeType once
  // an earlier renderer has released its font library (the drawing library still caches
  // faces made from it).
  static pintra_raster::CpuRenderer r;
  if (!r.render(s, p, pintra_raster::Color{f.r, f.g, f.b, f.a})) std::abort();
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

}  // namespace
