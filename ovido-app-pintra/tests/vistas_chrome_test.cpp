// Window layout, toolbar, header, footer, detail body, overlay and lens rail, read through
// the view-tree inspector (no window).
#include <gtest/gtest.h>

#include <algorithm>

#include "ovido_app_pintra/chrome.hpp"
#include "ovido_app_pintra/textos.hpp"
#include "ovido_app_pintra/visor.hpp"
#include "pintra_widget_prueba/pintor.hpp"
#include "presets.hpp"
#include "vistas_apoyo.hpp"

// The typesetter that measures labels asks fontconfig for system fonts, and fontconfig
// keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace prueba_vistas {

std::vector<Bytes> colores_pintados(const V& v, float w, float h) {
  static auto ts = pintra_text::Typesetter::embedded_only();
  std::vector<Bytes> out;
  for (const auto& d : pintra_widget_prueba::pintar<ovido_app_pintra::Msg>(v, ts, {0, 0, w, h})) {
    if (d.color) out.push_back(pintra_widget_prueba::bytes(*d.color));
  }
  return out;
}

}  // namespace prueba_vistas

namespace {
using namespace ovido_app_pintra;
using namespace prueba_vistas;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;

std::vector<Evento> historia() {
  return {ev(0, {"01_bolir/k/src/a.rs::f"}, "feat: uno"), ev(1, {"01_bolir/k/src/b.rs"}, "fix: dos"),
          ev(40, {"02_hacel/m/src/c.py"}, "tres")};
}

// The toolbar button labelled `l`.
const V& boton(const V& raiz, const std::string& l) {
  auto v = por_etiqueta(raiz, l);
  EXPECT_EQ(v.size(), 1u) << l;
  return *v.at(0);
}
// The colours its glyph paints (the glyph box is the button's first child).
std::vector<Bytes> glifo_de(const V& boton) {
  const V& caja = boton.child_views.at(0);
  return colores_pintados(caja.child_views.at(0), 16, 16);
}
bool presionado(const V& v) { return v.semantics && v.semantics->pressed == 1; }

TEST(Ventana, CuatroHijosYElOverlayAlFinal) {
  Modelo m = Modelo::desde_eventos(historia());
  V raiz = Visor::view(m);
  ASSERT_EQ(raiz.child_views.size(), 4u);
  EXPECT_EQ(raiz.style.flex_direction, pintra_layout::FlexDirection::Column);
  EXPECT_EQ(b(*raiz.fill), tema(0));
  const V& cuerpo = raiz.child_views[2];
  EXPECT_EQ(cuerpo.child_views.size(), 3u);
  EXPECT_EQ(cuerpo.style.flex_grow, 1.0f);
  EXPECT_EQ(pintra_widget_prueba::dim(cuerpo.style.size.height), "0px");
  EXPECT_EQ(pintra_widget_prueba::dim(raiz.child_views[0].style.size.height), "34px");
  EXPECT_EQ(pintra_widget_prueba::dim(raiz.child_views[1].style.size.height), "44px");
  EXPECT_EQ(pintra_widget_prueba::dim(raiz.child_views[3].style.size.height), "22px");
  EXPECT_FALSE(Visor::view_overlay(m).has_value());

  m.izq.opciones_abiertas = true;
  raiz = Visor::view(m);
  ASSERT_EQ(raiz.child_views.size(), 5u);
  EXPECT_EQ(raiz.child_views[4].style.position, pintra_layout::Position::Absolute);
}

// Lays the window out at w x h and paints it, so that the size cells are written.
void pintar_ventana(const Modelo& m, float w, float h) {
  static auto ts = pintra_text::Typesetter::embedded_only();
  pintra_raster::Scene s;
  ASSERT_TRUE(pintra_widget_prueba::pintar_arbol(Visor::view(m), w, h, ts, s));
}

TEST(Ventana, ElCuerpoTomaElAltoQueDejanLasBandas) {
  Modelo m = Modelo::desde_eventos(historia());
  m.izq.abierto = 0;
  m.der.abierto = 0;
  for (float ancho_izq : {150.0f, 264.0f, 500.0f}) {
    m.izq.ancho = ancho_izq;
    for (float alto : {800.0f, 1000.0f}) {
      pintar_ventana(m, 1280, alto);
      const float cuerpo = alto - 34 - 44 - 22;
      // The canvas frame pads 10 above and below; the drawers fill the body's height
      // below their own bars, so they grow with it.
      EXPECT_EQ(m.visible_lienzo.px().second, cuerpo - 20) << ancho_izq << " " << alto;
      EXPECT_EQ(m.visible_lienzo.px().first, 1280 - (ancho_izq + 40) - (m.der.ancho + 40) - 20) << ancho_izq;
      const float arbol = m.visible_arbol.px().second, tarjetas = m.visible_tandas.px().second;
      EXPECT_GT(arbol, 0);
      EXPECT_GT(tarjetas, 0);
      pintar_ventana(m, 1280, alto + 200);
      EXPECT_EQ(m.visible_arbol.px().second, arbol + 200);
      EXPECT_EQ(m.visible_tandas.px().second, tarjetas + 200);
    }
  }
}

TEST(Barra, LenteActivaYColoresDeGlifos) {
  struct Caso {
    std::uint8_t lente;
    std::string activo;
  };
  for (const Caso& c : {Caso{0, "de qué está hecho"}, Caso{1, "cuánto se movió"}, Caso{2, "cómo anda"}}) {
    Modelo m = aplicar(Modelo::desde_eventos(historia()), {msg::Lente{c.lente}});
    V barra = chrome::barra(m, Modelo::tema());
    for (const std::string l : {"de qué está hecho", "cuánto se movió", "cómo anda"}) {
      const V& bt = boton(barra, l);
      const bool activo = l == c.activo;
      EXPECT_EQ(presionado(bt), activo) << l;
      const auto cols = glifo_de(bt);
      ASSERT_FALSE(cols.empty()) << l;
      for (const auto& col : cols) EXPECT_EQ(col, tema(activo ? 15 : 10)) << l;
    }
    // A click on a lens button sends its lens.
    const auto* lm = boton(barra, "cómo anda").click_msg->si<msg::Lente>();
    ASSERT_NE(lm, nullptr);
    EXPECT_EQ(lm->lente, 2);
  }
}

TEST(Barra, ModoDeLienzoYDetalle) {
  Modelo m = Modelo::desde_eventos(historia());
  struct Caso {
    std::string etiqueta;
    bool activo;
    int color;
    std::size_t dibujos;  // the graph glyph draws 6 shapes, the treemap glyph 3
  };
  const Caso casos[] = {{"mosaico", true, 15, 3}, {"qué se mueve junto", true, 15, 6}, {"por nivel", false, 10, 3}};
  for (const auto& c : casos) {
    V barra = chrome::barra(m, Modelo::tema());
    const V& bt = boton(barra, c.etiqueta);
    EXPECT_EQ(presionado(bt), c.activo) << c.etiqueta;
    const auto cols = glifo_de(bt);
    EXPECT_EQ(cols.size(), c.dibujos) << c.etiqueta;
    for (const auto& col : cols) EXPECT_EQ(col, tema(c.color)) << c.etiqueta;
    EXPECT_NE(bt.click_msg->si<msg::CambiarLienzo>(), nullptr);
    m = aplicar(std::move(m), {msg::CambiarLienzo{}});
  }
  V barra = chrome::barra(m, Modelo::tema());
  EXPECT_FALSE(presionado(boton(barra, "detalle")));
  for (const auto& col : glifo_de(boton(barra, "detalle"))) EXPECT_EQ(col, tema(10));
  m = aplicar(std::move(m), {msg::Detalle{}});
  barra = chrome::barra(m, Modelo::tema());
  EXPECT_TRUE(presionado(boton(barra, "detalle")));
  for (const auto& col : glifo_de(boton(barra, "detalle"))) EXPECT_EQ(col, tema(15));
}

TEST(Glifos, LenteDeYFormas) {
  EXPECT_EQ(chrome::lente_de(0), 0);
  EXPECT_EQ(chrome::lente_de(7), 2);
  const Color c = Modelo::tema().color(15);
  static auto ts = pintra_text::Typesetter::embedded_only();
  // Kind 1: three filled bars with a common bottom at 0.78 of the box.
  auto d = pintra_widget_prueba::pintar<Msg>(chrome::glifo(1, 20, c), ts, {10, 0, 100, 100});
  ASSERT_EQ(d.size(), 3u);
  for (const auto& x : d) {
    EXPECT_EQ(x.tipo, pintra_widget_prueba::Dibujo::Tipo::Relleno);
    EXPECT_NEAR(x.caja()[3], 78, 1e-3);
  }
  EXPECT_NEAR(d[1].caja()[0], 56, 1e-3);
  EXPECT_NEAR(d[1].caja()[1], 23, 1e-3);
  // Kind 9 draws like kind 0: three stroked layers 1.3 wide.
  d = pintra_widget_prueba::pintar<Msg>(chrome::glifo(9, 20, c), ts, {0, 0, 100, 100});
  ASSERT_EQ(d.size(), 3u);
  for (const auto& x : d) EXPECT_NEAR(x.ancho, 1.3, 1e-6);
  // The graph glyph: three lines first, then three dots on top.
  d = pintra_widget_prueba::pintar<Msg>(chrome::glifo_grafo(20, c), ts, {0, 0, 100, 100});
  ASSERT_EQ(d.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d[i].tipo, pintra_widget_prueba::Dibujo::Tipo::Trazo);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(d[i].tipo, pintra_widget_prueba::Dibujo::Tipo::Relleno);
  EXPECT_NEAR(d[3].caja()[0], 39, 1e-3);  // dot A: centre 50, radius 11
}

TEST(Encabezado, MigaYVentanas) {
  Modelo m = Modelo::desde_eventos(historia());
  V e = chrome::encabezado(m, Modelo::tema());
  EXPECT_EQ(pintra_widget_prueba::dim(e.style.size.height), "44px");
  ASSERT_EQ(e.child_views.size(), 2u);
  const auto [etiquetas, elegida] = chrome::ventanas_del_encabezado(m);
  EXPECT_EQ(etiquetas.front(), "todo");
  EXPECT_EQ(elegida, 0u);
  EXPECT_EQ(pintra_widget_prueba::dim(e.child_views[1].style.size.width),
            std::to_string(62 * etiquetas.size() + 64) + "px");
  EXPECT_FALSE(por_texto(e, "el proyecto").empty());

  // A month window selects its segment; a click on segment i sends Ventana(i).
  m = aplicar(std::move(m), {msg::Ventana{1}});
  const auto [et2, el2] = chrome::ventanas_del_encabezado(m);
  EXPECT_EQ(el2, 1u);
  EXPECT_EQ(et2[1], m.foco().ventana.etiqueta());

  // A batch selection adds one segment, selected, with its label.
  Modelo s = m;
  s.pm().foco.ventana = ovido_core::tiempo::Ventana::de_tandas(ovido_core::seleccion::Seleccion{});
  const auto [et3, el3] = chrome::ventanas_del_encabezado(s);
  EXPECT_EQ(et3.size(), et2.size() + 1);
  EXPECT_EQ(el3, et3.size() - 1);
  EXPECT_EQ(et3.back(), s.foco().ventana.tandas.etiqueta());
  V e3 = chrome::encabezado(s, Modelo::tema());
  EXPECT_EQ(pintra_widget_prueba::dim(e3.child_views[1].style.size.width),
            std::to_string(62 * et3.size() + 64) + "px");

  // Deeper focus: the breadcrumb names the chain.
  m = aplicar(std::move(m), {msg::Ventana{0}, msg::Enfocar{Nivel::Crate, "01_bolir/k"}});
  e = chrome::encabezado(m, Modelo::tema());
  EXPECT_FALSE(por_texto(e, "k").empty());
}

// A name too long for the header is cut with an ellipsis, and whatever of the breadcrumb
// still does not fit is clipped by its group, never drawn over the time windows.
TEST(Encabezado, NombreLargoCortadoYRecortado) {
  const std::string largo(300, 'x');
  Modelo m = aplicar(Modelo::desde_eventos({ev(0, {"01_bolir/k/src/" + largo + ".rs"})}),
                     {msg::Enfocar{Nivel::Archivo, "01_bolir/k/src/" + largo + ".rs"}});
  const V e = chrome::encabezado(m, Modelo::tema());
  ASSERT_EQ(e.child_views.size(), 2u);
  EXPECT_TRUE(e.child_views[0].clip);
  const auto t = textos_de(e.child_views[0]);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], "el proyecto");
  EXPECT_EQ(t[1], "01_bolir");
  EXPECT_TRUE(t[4].starts_with("src/xxx") && t[4].ends_with("…")) << t[4];
  EXPECT_LE(pintra_text::text_width(t[4], 11.5f), chrome::kMigaAncho);
}

// A project's name is one line wherever it is shown: a folder whose name holds a line
// break or another control character is named with the escape ("\n", "\u{1b}"), in its
// tab of the side panel and wherever else the window names it, and no text of the window
// breaks there.
TEST(NombreDeProyecto, EnUnaLineaDondeSeMuestre) {
  struct Caso {
    std::string carpeta;
    std::string nombre;
  };
  const Caso casos[] = {
      {"mi\nproyecto", "mi\\nproyecto"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"esc\x1b[31m", "esc\\u{1b}[31m"},
      {"s\xE2\x80\xA8" "t\xC2\x85", "s\\u{2028}t\\u{85}"},
      {"barra\\n\n", "barra\\\\n\\n"},
      {"llano\\n", "llano\\n"},
      {"lápiz", "lápiz"},
  };
  for (const Caso& c : casos) {
    const std::filesystem::path ruta = std::filesystem::path("/proyectos") / c.carpeta;
    EXPECT_EQ(proyecto::nombre_de(ruta), c.nombre);
    Modelo m = Modelo::desde_eventos({});
    m.sumar_proyecto(Proyecto::nuevo(proyecto::nombre_de(ruta), ruta, historia(), ""));
    ASSERT_EQ(m.p().nombre, c.nombre);
    const V raiz = Visor::view(m);
    // The project's tab in the side panel: its name and the lens, on one line.
    EXPECT_EQ(por_texto(raiz, c.nombre + " · " + chrome::etiqueta_lente(m.lente)).size(), 1u) << c.nombre;
    for (const std::string& x : textos_de(raiz)) EXPECT_EQ(x.find_first_of("\n\r"), std::string::npos) << x;
  }
}

// A project opened from a folder whose path holds a line break or bytes that are not UTF-8:
// the history's path in the footer's detail is written as the project's name is (escaped,
// U+FFFD), so the note after it stays on the line, and no text of the window breaks a
// line or carries the invalid bytes.
TEST(NombreDeProyecto, LaRutaDelDetalleEnUnaLinea) {
  struct Caso {
    std::string carpeta;
    std::string escrita;
  };
  const Caso casos[] = {
      {"mi\nproyecto", "mi\\nproyecto"},
      {"raro\xff\xfe dir", "raro\xEF\xBF\xBD\xEF\xBF\xBD dir"},
      {"llano", "llano"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.escrita);
    prueba_visor::DirTemp dir;
    const std::filesystem::path ruta = dir.ruta / c.carpeta;
    ASSERT_TRUE(std::filesystem::create_directory(ruta));
    ASSERT_TRUE(ovido_fixture::escribir("demo", ruta));
    Modelo m = Modelo::con_proyecto(Proyecto::abrir(ruta));
    ASSERT_FALSE(m.p().error) << *m.p().error;
    const std::string esperada = dir.ruta.string() + "/" + c.escrita;
    EXPECT_NE(m.origen().find(esperada), std::string::npos) << m.origen();
    const auto pie = textos::pie(m, textos::proyeccion(m));
    EXPECT_TRUE(pie[1].starts_with("240 tandas por fasco · ")) << pie[1];
    EXPECT_NE(pie[1].find(esperada), std::string::npos) << pie[1];
    for (const std::string& x : textos_de(Visor::view(m))) {
      EXPECT_EQ(x.find_first_of("\n\r"), std::string::npos) << x;
      EXPECT_EQ(x.find('\xff'), std::string::npos) << x;
    }
  }
}

TEST(Pie, TresGruposYConfesion) {
  Modelo m = Modelo::desde_eventos(historia());
  V p = chrome::pie(m, Modelo::tema());
  ASSERT_EQ(p.child_views.size(), 3u);
  EXPECT_EQ(p.child_views[0].child_views.size(), 2u);
  EXPECT_EQ(p.child_views[2].child_views.size(), 3u);
  EXPECT_TRUE(p.painter != nullptr);
  const auto pr = textos::proyeccion(m);
  const auto t = textos::pie(m, pr);
  const auto todos = textos_de(p);
  for (const auto& x : t) EXPECT_NE(std::find(todos.begin(), todos.end(), x), todos.end()) << x;
  EXPECT_EQ(p.child_views[1].child_views.size(), textos::confesion_del_lienzo(m, pr) ? 1u : 0u);
  // 40 files under one library: the page confession appears in the middle group.
  std::vector<Evento> e;
  for (int i = 0; i < 40; ++i) e.push_back(ev(i, {"01_bolir/k/src/f" + std::to_string(i) + ".rs"}));
  m = aplicar(Modelo::desde_eventos(e), {msg::Enfocar{Nivel::Crate, "01_bolir/k"}});
  p = chrome::pie(m, Modelo::tema());
  ASSERT_EQ(p.child_views[1].child_views.size(), 1u);
  EXPECT_EQ(textos_de(p.child_views[1]).at(0), *textos::confesion_del_lienzo(m, textos::proyeccion(m)));
}

TEST(Detalle, RaizYArchivo) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"}, "feat: uno")});
  V d = chrome::cuerpo_detalle(m, Modelo::tema());
  auto t = textos_de(d);
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0], "estás en la raíz: no hay entidad en foco");
  EXPECT_EQ(t[1], "1 tanda en el historial");

  m = aplicar(std::move(m), {msg::Enfocar{Nivel::Archivo, "01_bolir/k/src/a.rs"}});
  d = chrome::cuerpo_detalle(m, Modelo::tema());
  t = textos_de(d);
  ASSERT_GE(t.size(), 9u);
  EXPECT_EQ(t[0], m.nodo_en_foco()->nombre);
  EXPECT_EQ(t[1], "archivo");
  EXPECT_EQ(t[2], "01_bolir/k/src/a.rs");
  EXPECT_EQ(t[3], "1 tanda · 1 toques · 0 nacieron · 0 murieron");
  EXPECT_EQ(t[5], "última tanda que lo tocó");
  EXPECT_EQ(t[6], "feat: uno");
  EXPECT_EQ(b(d.child_views[1].text_spec->color), tema(15));
  EXPECT_EQ(d.child_views[0].text_spec->size, 16);
}

// The source line's notes come each on a line of its own, after the line itself.
TEST(Detalle, LasNotasDelOrigenVanEnLineasPropias) {
  const std::pair<std::string, std::vector<std::string>> casos[] = {
      {"por fasco · /x", {"por fasco · /x"}},
      {"por corla · /r/.corla — 2 archivos de más de 9 bytes se leyeron sin definiciones",
       {"por corla · /r/.corla", "2 archivos de más de 9 bytes se leyeron sin definiciones"}},
      {"por corla · /r/.corla — el quenzo leyó las 3 versiones más nuevas de 4 (el resto no se midió) — 1 archivo se "
       "leyó sin todas sus definiciones: a.c",
       {"por corla · /r/.corla", "el quenzo leyó las 3 versiones más nuevas de 4 (el resto no se midió)",
        "1 archivo se leyó sin todas sus definiciones: a.c"}},
  };
  for (const auto& [origen, lineas] : casos) {
    SCOPED_TRACE(origen);
    Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"}, "feat: uno")});
    m.pm().origen = origen;
    auto t = textos_de(chrome::cuerpo_detalle(m, Modelo::tema()));
    ASSERT_GE(t.size(), lineas.size());
    EXPECT_EQ(std::vector<std::string>(t.end() - static_cast<std::ptrdiff_t>(lineas.size()), t.end()), lineas);
  }
}

TEST(Overlay, PosicionDeLaTarjeta) {
  Modelo m = Modelo::desde_eventos(historia());
  EXPECT_FALSE(chrome::overlay_disposicion(m, Modelo::tema()).has_value());
  struct Caso {
    float ancho;
    float x;
  };
  for (const auto& c : {Caso{150, 44}, Caso{264, 66}}) {
    m.izq.opciones_abiertas = true;
    m.izq.ancho = c.ancho;
    m.der.opciones_abiertas = true;
    auto o = chrome::overlay_disposicion(m, Modelo::tema());
    ASSERT_TRUE(o.has_value());
    ASSERT_EQ(o->child_views.size(), 2u);
    const V& fondo = o->child_views[0];
    ASSERT_TRUE(fondo.click_msg.has_value());
    const auto* iz = fondo.click_msg->si<msg::Izq>();
    ASSERT_NE(iz, nullptr) << "the left card wins";
    EXPECT_NE(std::get_if<pintra_widget_rag_sidebar::ev::ToggleOpciones>(&iz->e.v), nullptr);
    const V& card = o->child_views[1];
    EXPECT_EQ(pintra_widget_prueba::dim(card.style.inset.left), std::to_string(static_cast<int>(c.x)) + "px");
    EXPECT_EQ(pintra_widget_prueba::dim(card.style.inset.top), "34px");
  }
  m.izq.opciones_abiertas = false;
  m.der.ancho = 300;
  auto o = chrome::overlay_disposicion(m, Modelo::tema());
  ASSERT_TRUE(o.has_value());
  EXPECT_NE(o->child_views[0].click_msg->si<msg::Der>(), nullptr);
  EXPECT_EQ(pintra_widget_prueba::dim(o->child_views[1].style.inset.right), "102px");
}

TEST(RailDeLentes, TresLentes) {
  Modelo m = Modelo::desde_eventos(historia());
  V r = chrome::rail_de_lentes(m, Modelo::tema());
  EXPECT_EQ(pintra_widget_prueba::dim(r.style.size.width), "26px");
  for (const std::string l : {"de qué está hecho", "cuánto se movió", "cómo anda"}) {
    EXPECT_FALSE(por_etiqueta(r, l).empty()) << l;
  }
}

// The detail panel's "última tanda que lo tocó" block names one batch: the description
// shown (the newest by time) with that batch's id and author, also when a later batch in
// the list carries an older time (a change authored before its parent, merged after it).
TEST(Detalle, LaUltimaTandaEsUnaSola) {
  std::vector<Evento> e{ev(0, {"a/b.rs"}, "x", 500), ev(1, {"c/d.rs"}, "v", 50), ev(2, {"a/b.rs::f"}, "y", 100),
                        ev(3, {"c/d.rs"}, "z", 900), ev(4, {"c/d.rs"}, "w", 900)};
  e[0].autor = "ana";
  e[2].autor = "bea";
  const Modelo m = aplicar(Modelo::desde_eventos(e), {msg::Enfocar{Nivel::Archivo, "a/b.rs"}});
  const auto* n = m.nodo_en_foco();
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->ultima, "x");
  const auto& evs = *m.p().eventos;
  EXPECT_EQ(textos::tanda_de_ultima(evs, *n), &evs[0]);
  EXPECT_EQ(textos::ultima_tanda_de(evs, 3, "a/b.rs"), &evs[2]) << "the last in the list is another batch";
  const auto* cd = m.grafo().nodo(Nivel::Archivo, "c/d.rs");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->ultima, "w");
  EXPECT_EQ(textos::tanda_de_ultima(evs, *cd), &evs[4]) << "equal times: the later in the list, as ingestion";
  EXPECT_EQ(textos::tanda_de_ultima({}, *cd), nullptr);

  const auto t = textos_de(chrome::cuerpo_detalle(m, Modelo::tema()));
  const auto x = std::find(t.begin(), t.end(), "x");
  ASSERT_NE(x, t.end());
  ASSERT_GE(t.end() - x, 3);
  EXPECT_EQ(x[1], "e0") << "the id of the batch described";
  EXPECT_EQ(x[2], "ana");
  EXPECT_EQ(std::find(t.begin(), t.end(), "e2"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "bea"), t.end());
}

}  // namespace
