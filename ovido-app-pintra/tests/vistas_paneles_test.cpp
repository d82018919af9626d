// The two side panels: teeth, tree rows and the batch cards.
#include <gtest/gtest.h>

#include <algorithm>

#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/tandas.hpp"
#include "ovido_app_pintra/widgets.hpp"
#include "simbra_iconos/generativo.hpp"
#include "vistas_apoyo.hpp"

namespace {
using namespace ovido_app_pintra;
using namespace prueba_vistas;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;

TEST(PanelIzquierdo, Iniciales) {
  struct Caso {
    std::string nombre, inicial;
  };
  for (const auto& c : {Caso{"ovido", "O"}, Caso{"élan", "É"}, Caso{"ßeta", "SS"}, Caso{"", "·"}, Caso{"9x", "9"}}) {
    EXPECT_EQ(sidebar::inicial(c.nombre), c.inicial) << c.nombre;
  }
  EXPECT_EQ(sidebar::etiqueta_lenguaje(0), "rs");
  EXPECT_EQ(sidebar::etiqueta_lenguaje(36), "±");
  EXPECT_EQ(sidebar::etiqueta_lenguaje(37), "");
}

TEST(PanelIzquierdo, DientesPorProyecto) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  m.pm().nombre = "uno";
  m.sumar_proyecto(Proyecto::con_error("roto", "/nada", "no hay historial"));
  m.activo = 0;
  const V v = sidebar::panel(m, Modelo::tema());
  EXPECT_FALSE(por_etiqueta(v, "uno · cuánto se movió").empty());
  EXPECT_FALSE(por_etiqueta(v, "roto · sin historial").empty());
  // The broken project's tile is drawn in colour 11 with its initial.
  const auto r = por_texto(v, "R");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(b(r[0]->text_spec->color), tema(11));
  const auto u = por_texto(v, "U");
  ASSERT_EQ(u.size(), 1u);
  EXPECT_NE(b(u[0]->text_spec->color), tema(11));
}

TEST(PanelIzquierdo, FilasDelArbol) {
  const Tema tm = Modelo::tema();
  const auto g = simbra_iconos::Generativo::from_theme(tm.para_iconos());
  sidebar::FilaArbol raiz;
  raiz.nombre = "proy";
  raiz.valor = 7;
  raiz.raiz = true;
  raiz.desplegada = true;
  auto r = sidebar::fila_view(raiz, tm, g);
  EXPECT_NE(r.on_toggle.si<msg::PlegarRaiz>(), nullptr);
  ASSERT_NE(r.on_select.si<msg::Miga>(), nullptr);
  EXPECT_EQ(r.on_select.si<msg::Miga>()->i, 0u);
  EXPECT_FALSE(r.share.has_value());
  ASSERT_TRUE(r.trailing.has_value());
  EXPECT_EQ(r.trailing->text_spec->content, "7");
  sidebar::FilaArbol aviso;
  aviso.nombre = "…y 3 más";
  aviso.aviso = true;
  aviso.clave = "01_bolir";
  r = sidebar::fila_view(aviso, tm, g);
  EXPECT_FALSE(r.icon || r.trailing || r.share);
  EXPECT_EQ(b(*r.accent), tema(11));
  const auto* enf = r.on_select.si<msg::Enfocar>();
  ASSERT_NE(enf, nullptr);
  EXPECT_EQ(enf->clave, "01_bolir");
  sidebar::FilaArbol archivo;
  archivo.nombre = "a.rs";
  archivo.clave = "01_bolir/k/src/a.rs";
  archivo.nivel = Nivel::Archivo;
  archivo.barra = 500;
  r = sidebar::fila_view(archivo, tm, g);
  EXPECT_FLOAT_EQ(*r.share, 0.5f);
  ASSERT_TRUE(r.icon.has_value());
  EXPECT_FALSE(por_texto(*r.icon, "rs").empty()) << "a language tile";
  archivo.nombre = "LEEME";
  r = sidebar::fila_view(archivo, tm, g);
  EXPECT_TRUE(por_texto(*r.icon, "rs").empty());
  EXPECT_TRUE(r.icon->child_views.at(0).painter != nullptr) << "the file icon";
}

TEST(PanelIzquierdo, ErrorLineaPorLinea) {
  Modelo m = Modelo::con_error("primera\r\nsegunda");
  m.izq.abierto = 0;
  const V v = sidebar::panel(m, Modelo::tema());
  EXPECT_FALSE(por_texto(v, "primera").empty());
  EXPECT_FALSE(por_texto(v, "segunda").empty());
}

TEST(PanelIzquierdo, ElArbolMideElCajon) {
  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"})});
  m.izq.abierto = 0;
  const V v = sidebar::panel(m, Modelo::tema());
  // The drawer's content box (holding the tree on a layer of its own) writes the tree's
  // viewport cell.
  const auto arbol = pintra_widget_prueba::por_rol<Msg>(v, 17);
  ASSERT_EQ(arbol.size(), 1u);
  const V* caja = nullptr;
  pintra_widget_prueba::recorrer<Msg>(v, [&](const V& x, int) {
    if (!x.child_views.empty() && !x.child_views[0].child_views.empty() && &x.child_views[0].child_views[0] == arbol[0])
      caja = &x;
  });
  ASSERT_NE(caja, nullptr);
  ASSERT_TRUE(caja->painter != nullptr);
  colores_pintados(*caja, 264, 900);
  EXPECT_EQ(m.visible_arbol.px(), (std::pair<float, float>{264, 900}));
}

// A focused name with a right-to-left override cannot reverse the count beside it in the
// batch panel's tooth, nor a project's name the lens beside it.
TEST(PanelDerecho, NombreConControlesBidiAislado) {
  const std::string rlo = "\u202e";
  Modelo m = aplicar(Modelo::desde_eventos({ev(0, {"web/" + rlo + "evil.js"}, "uno")}),
                     {msg::Enfocar{Nivel::Archivo, "web/" + rlo + "evil.js"}});
  m.pm().nombre = rlo + "proyecto";
  m.der.abierto = 0;
  const V v = tandas::panel(m, Modelo::tema());
  EXPECT_EQ(por_etiqueta(v, rlo + "evil.js · 1 tanda").size(), 0u);
  EXPECT_EQ(por_etiqueta(v, "\u2068" + rlo + "evil.js\u2069 · 1 tanda").size(), 1u);
  const V izq = sidebar::panel(m, Modelo::tema());
  EXPECT_EQ(por_etiqueta(izq, "\u2068" + rlo + "proyecto\u2069 · cuánto se movió").size(), 1u);
}

// Titles of long names fit the drawer on one line, with their count whole; a card clips a
// description that has nowhere to break.
TEST(PanelDerecho, NombresLargosCabenEnLosTitulos) {
  const std::string largo(300, 'x');
  Modelo m = aplicar(Modelo::desde_eventos({ev(0, {"01_bolir/k/src/" + largo + ".rs"}, std::string(3000, 'm'))}),
                     {msg::Enfocar{Nivel::Archivo, "01_bolir/k/src/" + largo + ".rs"}});
  m.pm().nombre = std::string(255, 'p');
  m.der.abierto = 0;
  m.izq.abierto = 0;
  const auto titulo = [](const V& v, const std::string& inicio, const std::string& cola) {
    for (const auto& t : textos_de(v)) {
      if (t.starts_with(inicio) && t.ends_with(cola)) return t;
    }
    return std::string();
  };
  const std::string der = titulo(tandas::panel(m, Modelo::tema()), "src/xxx", " · 1 tanda");
  ASSERT_FALSE(der.empty());
  EXPECT_NE(der.find("…"), std::string::npos) << der;
  EXPECT_LE(pintra_text::text_width(der, 13), m.der.ancho - 16.0f) << der;
  const std::string izq = titulo(sidebar::panel(m, Modelo::tema()), "ppp", " · cuánto se movió");
  ASSERT_FALSE(izq.empty());
  EXPECT_NE(izq.find("…"), std::string::npos) << izq;
  EXPECT_LE(pintra_text::text_width(izq, 13), m.izq.ancho - 16.0f) << izq;
  ASSERT_EQ(m.tarjetas.size(), 1u);
  EXPECT_TRUE(tandas::tarjeta_view(m.tarjetas[0], Modelo::tema()).clip);
}

TEST(PanelDerecho, TarjetasYLineas) {
  const Tema tm = Modelo::tema();
  EXPECT_EQ(b(tandas::color_de_tipo("fix", tm)), tema(12));
  EXPECT_EQ(b(tandas::color_de_tipo("revert", tm)), tema(12));
  EXPECT_EQ(b(tandas::color_de_tipo("feat", tm)), tema(15));
  EXPECT_EQ(b(tandas::color_de_tipo("docs", tm)), tema(10));
  EXPECT_EQ(b(tandas::color_de_tipo("", tm)), tema(11));

  Modelo m = Modelo::desde_eventos({ev(0, {"01_bolir/k/src/a.rs"}, "fix: roto")});
  m.der.abierto = 0;
  V v = tandas::panel(m, tm);
  EXPECT_FALSE(por_etiqueta(v, "el proyecto · 1 tanda").empty() && por_etiqueta(v, m.p().nombre + " · 1 tanda").empty());
  const auto d = por_texto(v, "fix: roto");
  ASSERT_EQ(d.size(), 1u);
  const V card = tandas::tarjeta_view(m.tarjetas.at(0), tm);
  EXPECT_EQ(b(*card.child_views[0].child_views[0].fill), tema(12));
  EXPECT_EQ(b(*card.fill), tema(m.tarjetas[0].ultima ? 2 : 1));
  EXPECT_EQ(tandas::alto_del_contenido(m), 46.0f);

  // No cards: the empty line, or the search text between «».
  m = aplicar(std::move(m), {msg::Der{pintra_widget_rag_sidebar::ev::Buscar{"  zzz "}}});
  ASSERT_TRUE(m.tarjetas.empty());
  v = tandas::panel(m, tm);
  EXPECT_FALSE(por_texto(v, "ninguna tanda dice «zzz»").empty());
  EXPECT_EQ(tandas::alto_del_contenido(m), 26.0f);
  // A search written right to left, or holding a bidi control, is isolated between the
  // «», so it cannot carry the sentence's words or marks to the other end of the line.
  for (const std::string& busca : {std::string("\u05e9\u05dc\u05d5\u05dd"), std::string("a\u202Eb")}) {
    SCOPED_TRACE(busca);
    m = aplicar(std::move(m), {msg::Der{pintra_widget_rag_sidebar::ev::Buscar{busca}}});
    ASSERT_TRUE(m.tarjetas.empty());
    v = tandas::panel(m, tm);
    EXPECT_EQ(por_texto(v, "ninguna tanda dice «" + busca + "»").size(), 0u);
    EXPECT_EQ(por_texto(v, "ninguna tanda dice «\u2068" + busca + "\u2069»").size(), 1u);
  }
  m = aplicar(std::move(m), {msg::Der{pintra_widget_rag_sidebar::ev::Buscar{""}}});
  m.tarjetas.clear();
  m.tarjetas_fuera = 0;
  v = tandas::panel(m, tm);
  EXPECT_FALSE(por_texto(v, "acá no se movió nada en esta ventana de tiempo").empty());

  // More than 200: the closing line.
  std::vector<Evento> e;
  for (std::uint64_t i = 0; i < 203; ++i) e.push_back(ev(i, {"a/b.rs"}));
  m = Modelo::desde_eventos(std::move(e));
  m.der.abierto = 0;
  v = tandas::panel(m, tm);
  EXPECT_FALSE(por_texto(v, "…y 3 más: acotá la ventana de tiempo o el foco").empty());
  EXPECT_EQ(tandas::alto_del_contenido(m), 200 * 46.0f + 26);
  // Tooth 1 shows the detail body.
  m.der.abierto = 1;
  v = tandas::panel(m, tm);
  EXPECT_FALSE(por_texto(v, "estás en la raíz: no hay entidad en foco").empty());
  EXPECT_FALSE(por_etiqueta(v, "detalle técnico").empty());
}

// A description or author of megabytes (a history file allows records of 64 MiB) reaches no
// label whole: each label's text is shaped on every layout, and the window froze for
// seconds a frame. The card, the detail panel, the table and the symbol page show the text
// cut on a character boundary with "…"; the model keeps it whole.
TEST(PanelDerecho, TextosEnormesLleganAcotados) {
  std::string desc = "fix: ";
  for (int i = 0; i < 100000; ++i) desc += "\u00f1";
  Evento e = ev(0, {"01_bolir/k/src/a.rs::f"}, desc);
  e.autor = std::string(300000, 'a');
  Modelo m = aplicar(Modelo::desde_eventos({e}), {msg::Enfocar{Nivel::Archivo, "01_bolir/k/src/a.rs"}});
  m.der.abierto = 1;
  ASSERT_EQ(m.tarjetas.size(), 1u);
  std::string esperado = "fix: ";
  for (int i = 0; i < 509; ++i) esperado += "\u00f1";  // 1023 bytes: the limit falls inside a ñ
  esperado += "\u2026";
  EXPECT_EQ(m.tarjetas[0].descripcion, esperado);
  EXPECT_EQ(textos::acotar(desc), esperado);
  EXPECT_EQ(textos::acotar("corto"), "corto");
  EXPECT_EQ(m.p().eventos->front().descripcion, desc) << "the model keeps the whole text";
  for (const auto& msgs : std::vector<std::vector<Msg>>{{}, {msg::CambiarLienzo{}, msg::CambiarLienzo{}},
                                                        {msg::Enfocar{Nivel::Simbolo, "01_bolir/k/src/a.rs::f"}}}) {
    const Modelo n = aplicar(m, msgs);
    std::size_t largo = 0;
    for (const auto& t : textos_de(Visor::view(n))) largo = std::max(largo, t.size());
    EXPECT_LE(largo, textos::kTopeTexto + 16) << msgs.size();
    EXPECT_GT(largo, textos::kTopeTexto - 16) << msgs.size() << ": the cut text is shown";
  }
  for (const auto& t : textos::textos_visibles(m)) EXPECT_LE(t.size(), textos::kTopeTexto + 16);
}
}  // namespace
