// The central canvas: notices, symbol page, treemap, node graph and by-level views.
#include <gtest/gtest.h>

#include <cmath>

#include "ovido_app_pintra/grafo.hpp"
#include "ovido_app_pintra/niveles.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/treemap.hpp"
#include "simbra_iconos/generativo.hpp"
#include "vistas_apoyo.hpp"

namespace {
using namespace ovido_app_pintra;
using namespace prueba_vistas;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;
using ovido_core::proyeccion::Fila;
using ovido_core::proyeccion::Proyeccion;

// The canvas frame holds exactly one child.
const V& contenido(const V& lienzo) {
  EXPECT_EQ(lienzo.child_views.size(), 1u);
  return lienzo.child_views.at(0);
}

Proyeccion pagina(std::vector<std::uint64_t> pesos, Nivel nivel = Nivel::Crate) {
  Proyeccion p;
  p.nivel = nivel;
  for (std::size_t i = 0; i < pesos.size(); ++i) {
    Fila f;
    f.clave = "01_bolir/c" + std::to_string(i);
    f.nombre = "c" + std::to_string(i);
    f.peso = pesos[i];
    p.peso_max = std::max(p.peso_max, f.peso);
    p.filas.push_back(std::move(f));
  }
  return p;
}

TEST(Lienzo, AvisosDeErrorYVacio) {
  Modelo m = Modelo::con_error("no hay historial acá");
  for (std::uint8_t modo : {0, 1, 2}) {
    m.lienzo = modo;
    V v = niveles::vista(m, Modelo::tema());
    EXPECT_EQ(pintra_widget_prueba::dim(v.style.size.width), "0%");
    EXPECT_EQ(v.style.flex_grow, 1.0f);
    ASSERT_FALSE(por_texto(v, *m.err()).empty()) << int(modo);
  }
  // A page without rows (a file without symbols): the empty notice in every mode.
  m = aplicar(Modelo::desde_eventos({ev(0, {"02_hacel/m/src/b.rs"}), ev(40, {"01_bolir/k/src/a.rs"})}),
              {msg::Enfocar{Nivel::Archivo, "01_bolir/k/src/a.rs"}});
  for (std::uint8_t modo : {0, 1, 2}) {
    m.lienzo = modo;
    V v = niveles::vista(m, Modelo::tema());
    EXPECT_FALSE(por_texto(v, "acá no se movió nada en esta ventana de tiempo").empty())
        << int(modo) << ": " << ::testing::PrintToString(textos_de(v));
  }
}

TEST(Lienzo, PaginaDeSimboloConTopeDeVeinte) {
  std::vector<Evento> e;
  for (int i = 0; i < 25; ++i) e.push_back(ev(i, {"01_bolir/k/src/a.rs::f"}, "paso " + std::to_string(i)));
  Modelo m = aplicar(Modelo::desde_eventos(e), {msg::Enfocar{Nivel::Simbolo, "01_bolir/k/src/a.rs::f"}});
  for (std::uint8_t modo : {0, 2}) {
    m.lienzo = modo;
    const V v = niveles::vista(m, Modelo::tema());
    const auto t = textos_de(contenido(v));
    ASSERT_EQ(t.size(), 25u);
    EXPECT_EQ(t[0], "f");
    EXPECT_EQ(t[2], "25 tandas · nació 0 · murió 0");
    EXPECT_EQ(t[3], "usos entrantes y salientes: sin dato");
    EXPECT_EQ(t[4], "su historia");
    EXPECT_EQ(t[5], "· paso 24");
    EXPECT_EQ(t[24], "· paso 5");
  }
  m.pm().foco.clave = "01_bolir/k/src/a.rs::nada";
  EXPECT_FALSE(por_texto(niveles::vista(m, Modelo::tema()), "sin símbolo en foco").empty());
}

// A batch description written right to left is isolated after the page's bullet, so the
// bullet stays at the start of its line; a left-to-right one is kept byte for byte.
TEST(Lienzo, PaginaDeSimboloAislaLasDescripciones) {
  const std::string hebreo = "\u05ea\u05d9\u05e7\u05d5\u05df";
  std::vector<Evento> e{ev(0, {"01_bolir/k/src/a.rs::f"}, "arreglo"), ev(1, {"01_bolir/k/src/a.rs::f"}, hebreo)};
  Modelo m = aplicar(Modelo::desde_eventos(e), {msg::Enfocar{Nivel::Simbolo, "01_bolir/k/src/a.rs::f"}});
  const auto t = textos_de(contenido(niveles::vista(m, Modelo::tema())));
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[5], "· \u2068" + hebreo + "\u2069");
  EXPECT_EQ(t[6], "· arreglo");
}

TEST(Treemap, Baldosas) {
  // A zero weight among others counts 1 for the area; intensity from the real weight.
  auto t = treemap::baldosas(pagina({4, 0, 4}));
  ASSERT_EQ(t.size(), 3u);
  const auto area = [](const treemap::Baldosa& x) { return x.rect.w * x.rect.h; };
  EXPECT_NEAR(area(t[1]) / area(t[0]), 0.25, 1e-4);
  EXPECT_EQ(t[0].intensidad, 1.0f);
  EXPECT_EQ(t[1].intensidad, 0.0f);
  t = treemap::baldosas(pagina({1, 4}));
  EXPECT_FLOAT_EQ(t[0].intensidad, 0.5f);
  // All zero: equal tiles, no intensity.
  t = treemap::baldosas(pagina({0, 0, 0, 0}));
  for (const auto& x : t) {
    EXPECT_NEAR(area(x), 0.25, 1e-5);
    EXPECT_EQ(x.intensidad, 0.0f);
  }
}

TEST(Treemap, EtiquetasColoresYClic) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  const Tema tm = Modelo::tema();
  const auto g = simbra_iconos::Generativo::from_theme(tm.para_iconos());
  Proyeccion p = pagina({5, 0});
  treemap::Baldosa bl{0, {0, 0, 0.1f, 0.1f}, 1.0f};
  struct Caso {
    float w, h;
    std::size_t etiquetas;
    bool tooltip;
  };
  for (const auto& c : {Caso{600, 300, 1, false}, Caso{600, 500, 2, false}, Caso{400, 1000, 0, true}}) {
    V v = treemap::baldosa_view(m, p, p.filas[0], bl, tm, g, c.w, c.h, false);
    EXPECT_EQ(v.child_views.size(), c.etiquetas) << c.w << "x" << c.h;
    EXPECT_EQ(v.rare && v.rare->tooltip.has_value(), c.tooltip);
  }
  V v = treemap::baldosa_view(m, p, p.filas[0], bl, tm, g, 400, 1000, false);
  EXPECT_EQ(*v.rare->tooltip, "c0 · 5 tandas");
  m.lente = 0;
  EXPECT_EQ(*treemap::baldosa_view(m, p, p.filas[0], bl, tm, g, 400, 1000, false).rare->tooltip, "c0 · 5 archivos");
  m.lente = 2;
  EXPECT_EQ(*treemap::baldosa_view(m, p, p.filas[0], bl, tm, g, 400, 1000, false).rare->tooltip, "c0 · 5 sin dato");
  m.lente = 1;
  ASSERT_TRUE(v.click_msg.has_value());
  const auto* enf = v.click_msg->si<msg::Enfocar>();
  ASSERT_NE(enf, nullptr);
  EXPECT_EQ(enf->clave, "01_bolir/c0");
  // Weight 0 among others: colour 11 at fill alpha 0.22.
  treemap::Baldosa cero{1, {0, 0, 0.5f, 0.5f}, 0.0f};
  v = treemap::baldosa_view(m, p, p.filas[1], cero, tm, g, 1000, 1000, false);
  auto col = tm.color(11);
  col.a = 0.22f;
  EXPECT_EQ(b(*v.fill), b(col));
  // The focused tile gets the 2 px accent border.
  m.pm().foco.clave = "01_bolir/c1";
  m.pm().foco.nivel = Nivel::Crate;
  v = treemap::baldosa_view(m, p, p.filas[1], cero, tm, g, 1000, 1000, false);
  ASSERT_TRUE(v.rare && v.rare->border);
  EXPECT_EQ(v.rare->border->width, 2);
  EXPECT_EQ(b(v.rare->border->color), tema(15));
  // A symbol leaf has no click; a file without symbols does.
  Proyeccion s = pagina({1}, Nivel::Simbolo);
  s.filas[0].hoja = true;
  EXPECT_FALSE(treemap::baldosa_view(m, s, s.filas[0], bl, tm, g, 800, 800, false).click_msg.has_value());
  Proyeccion f = pagina({0, 1}, Nivel::Archivo);
  f.filas[0].hoja = true;
  EXPECT_TRUE(treemap::baldosa_view(m, f, f.filas[0], bl, tm, g, 800, 800, false).click_msg.has_value());
}

// Long names, ASCII or not, are cut to the tile's inner width (the tile less its margins
// and padding), never laid out past it.
TEST(Treemap, NombresLargosCortadosAlAnchoDeLaBaldosa) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  const Tema tm = Modelo::tema();
  const auto g = simbra_iconos::Generativo::from_theme(tm.para_iconos());
  for (const std::string nombre : {"src/jq_fuzz_parse_extended.c", "src/configuración_pingüino_ñandú_árbol_añejo.rs",
                                   "prueba_de_integración_completa_con_acentos_ñ.rs"}) {
    Proyeccion p = pagina({5});
    p.nivel = Nivel::Archivo;
    p.filas[0].nombre = nombre;
    for (const float ancho : {80.0f, 140.0f, 200.0f}) {
      treemap::Baldosa bl{0, {0, 0, 0.1f, 0.5f}, 1.0f};
      V v = treemap::baldosa_view(m, p, p.filas[0], bl, tm, g, ancho * 10, 200, false);
      ASSERT_EQ(v.child_views.size(), 2u);
      const float dentro = ancho - 3 - 16;
      for (const V& etiqueta : v.child_views) {
        const auto& ts = *etiqueta.text_spec;
        EXPECT_LE(pintra_text::text_width(ts.content, ts.size), dentro) << ts.content << " en " << ancho;
      }
      const std::string visto = v.child_views[0].text_spec->content;
      if (pintra_text::text_width(nombre, 12.5f) > dentro) {
        EXPECT_TRUE(visto.ends_with("…")) << visto;
        EXPECT_TRUE(nombre.starts_with(visto.substr(0, visto.size() - std::string("…").size()))) << visto;
      } else {
        EXPECT_EQ(visto, nombre);
      }
    }
  }
}

TEST(Treemap, TamanoDeRespaldo) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  m.izq.abierto = 0;
  m.izq.ancho = 264;
  m.der.abierto.reset();
  m.der.autoesconde = false;
  EXPECT_EQ(treemap::tamano_del_lienzo(m), (std::pair<float, float>{916, 670}));
  m.visible_lienzo.escribir(700, 500);
  EXPECT_EQ(treemap::tamano_del_lienzo(m), (std::pair<float, float>{700, 500}));
  // The canvas view writes its laid-out size into the cell.
  Modelo n = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  const V v = niveles::vista(n, Modelo::tema());
  const V& c = contenido(v);
  ASSERT_TRUE(c.painter != nullptr);
  colores_pintados(c, 640, 480);
  EXPECT_EQ(n.visible_lienzo.px(), (std::pair<float, float>{640, 480}));
}

TEST(Grafo, NodosAristasAlfaYSeleccion) {
  Proyeccion p = pagina({3, 12, 5}, Nivel::Crate);
  ovido_core::cocambio::Cocambio c;
  c.aristas = {{"01_bolir/c0", "01_bolir/c1", 3}, {"01_bolir/c1", "fuera", 12}};
  c.peso_max = 12;
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  m.pm().foco.clave = "01_bolir/c2";
  m.pm().foco.nivel = Nivel::Crate;
  const V v = grafo::vista(m, p, c, Modelo::tema());
  EXPECT_EQ(pintra_widget_prueba::dim(v.style.size.width), "100%");
  ASSERT_EQ(v.child_views.size(), 1u);
  // Titles "name  ·  weight".
  EXPECT_FALSE(por_texto(v, "c1  ·  12").empty());
  EXPECT_FALSE(por_texto(v, "c0  ·  3").empty());
  // The edge to an entity off the page is dropped; the other is drawn at alpha 0.6.
  std::size_t trazos = 0;
  std::vector<Bytes> cols;
  pintra_widget_prueba::recorrer<Msg>(v, [&](const V& x, int) {
    if (x.painter && x.child_views.empty() && !x.text_spec) {
      for (const auto& col : colores_pintados(x, 800, 600)) cols.push_back(col);
    }
  });
  auto acento = Modelo::tema().color(15);
  acento.a *= 0.6f;
  for (const auto& col : cols) trazos += col == b(acento);
  EXPECT_GE(trazos, 1u);
  // The focused box, and only it, is selected: checked, with a 2 px border in the accent.
  auto seleccionadas = [](const V& raiz) {
    std::vector<std::string> out;
    pintra_widget_prueba::recorrer<Msg>(raiz, [&](const V& x, int) {
      if (!x.semantics || x.semantics->role != 16 || !x.semantics->label) return;
      const bool marcada = x.semantics->checked == 1;
      const bool borde = x.rare && x.rare->border && x.rare->border->width == 2 &&
                         b(x.rare->border->color) == b(Modelo::tema().color(15));
      EXPECT_EQ(marcada, borde) << *x.semantics->label;
      if (marcada) out.push_back(*x.semantics->label);
    });
    return out;
  };
  EXPECT_EQ(seleccionadas(v), std::vector<std::string>{"c2  ·  5"});
  // Another focus on the page moves the selection; a focus of another level, or none, selects nothing.
  m.pm().foco.clave = "01_bolir/c0";
  EXPECT_EQ(seleccionadas(grafo::vista(m, p, c, Modelo::tema())), std::vector<std::string>{"c0  ·  3"});
  m.pm().foco.nivel = Nivel::Dominio;
  EXPECT_TRUE(seleccionadas(grafo::vista(m, p, c, Modelo::tema())).empty());
  m.pm().foco.nivel = Nivel::Crate;
  m.pm().foco.clave.reset();
  EXPECT_TRUE(seleccionadas(grafo::vista(m, p, c, Modelo::tema())).empty());
  // A click on box 1 focuses its row.
  std::size_t clics = 0;
  pintra_widget_prueba::recorrer<Msg>(v, [&](const V& x, int) {
    if (x.click_msg) {
      if (const auto* e = x.click_msg->si<msg::Enfocar>()) clics += e->clave == "01_bolir/c1" && e->nivel == Nivel::Crate;
    }
  });
  EXPECT_EQ(clics, 1u);
}

TEST(PorNivel, RegionesBurbujasTablaYLista) {
  const Tema tm = Modelo::tema();
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  m.lente = 1;
  // Regions: one framed card per row, with the cursor row's frame visible.
  Proyeccion q = pagina({2, 0}, Nivel::Cuadrante);
  q.lente = ovido_core::proyeccion::Lente::Cambio;
  m.pm().cursor = 1;
  V r = niveles::regiones(m, q, tm);
  ASSERT_EQ(r.child_views.size(), 2u);
  EXPECT_EQ(b(r.child_views[0].rare->border->color)[3], 0);
  EXPECT_EQ(b(r.child_views[1].rare->border->color), tema(15));
  EXPECT_FALSE(por_texto(r, "c0 · tandas").empty());
  // A cursor beyond the page marks nothing, and every frame keeps its 2 px border.
  m.pm().cursor = 9;
  r = niveles::regiones(m, q, tm);
  for (const auto& c : r.child_views) {
    EXPECT_EQ(c.rare->border->width, 2);
    EXPECT_EQ(b(c.rare->border->color)[3], 0);
  }
  // Bubbles: 140 across at the maximum, 44 at weight 0 in colour 11.
  Proyeccion d = pagina({9, 0}, Nivel::Dominio);
  d.filas[0].nombre = "veinte caracteres xx";
  V bu = niveles::burbujas(m, d, tm);
  ASSERT_EQ(bu.child_views.size(), 2u);
  const V& cel0 = bu.child_views[0].child_views[0];
  EXPECT_EQ(pintra_widget_prueba::dim(cel0.child_views[0].style.size.width), "140px");
  EXPECT_EQ(cel0.child_views.size(), 3u) << "a 20-character name goes below the bubble";
  const V& cel1 = bu.child_views[1].child_views[0];
  EXPECT_EQ(pintra_widget_prueba::dim(cel1.child_views[0].style.size.width), "44px");
  EXPECT_EQ(b(cel1.child_views[0].rare->border->color), tema(11));
  EXPECT_EQ(cel1.child_views.size(), 2u) << "a short name goes inside";
  // Table: columns from the projection's headers.
  Proyeccion t = pagina({3}, Nivel::Crate);
  t.columnas = {"nombre", "tandas", "ultima"};
  t.filas[0].celdas = {"3", "algo"};
  V ta = niveles::tabla(m, t, tm);
  EXPECT_FALSE(por_texto(ta, "ultima").empty());
  EXPECT_FALSE(por_texto(ta, "algo").empty());
  // List of files: "name   ·   measure".
  Proyeccion l = pagina({1, 2}, Nivel::Archivo);
  V li = niveles::lista(m, l, tm);
  EXPECT_FALSE(por_texto(li, "c0   ·   1 tanda").empty());
  EXPECT_FALSE(por_texto(li, "c1   ·   2 tandas").empty());
}

TEST(PorNivel, ElegidoPorElNivelDeLasFilas) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"}), ev(1, {"02_hacel/m/src/b.rs"})});
  m.lienzo = 1;
  V v = niveles::vista(m, Modelo::tema());
  // Quadrant rows: regions, a wrapping row of framed cards.
  EXPECT_EQ(contenido(v).style.flex_wrap, pintra_layout::FlexWrap::Wrap);
  m = aplicar(std::move(m), {msg::Enfocar{Nivel::Archivo, "01_bolir/k/src/a.rs"}});
  m.lienzo = 1;
  v = niveles::vista(m, Modelo::tema());
  EXPECT_FALSE(por_texto(v, "acá no se movió nada en esta ventana de tiempo").empty()) << "a file without symbols";
}

}  // namespace
