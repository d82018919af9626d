/*
 * Checks how each message changes the model: focus, breadcrumb, time windows, pages, cursor,
 * panels, scrolling, pan and zoom. Tests start from a small model, sometimes write a state
 * directly through pm(), send messages in order through aplicar and inspect the model that comes
 * back. Two stored signatures decide whether derived data is rebuilt: firma for the graph and
 * firma_tandas for the cards. Several tests leave a mark in that data to see whether a message
 * kept it or replaced it. The last tests cover adding projects and the initial values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apoyo.hpp"
#include "ovido_app_pintra/sidebar.hpp"
#include "ovido_app_pintra/textos.hpp"

namespace {
using namespace ovido_app_pintra;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;
namespace ev_panel = pintra_widget_rag_sidebar::ev;

const char* const kArbol = "01_bolir/kardo/src/arbol.rs";
const char* const kPagina = "01_bolir/kardo/src/pagina.rs";

// Five files in one library, one symbol, two other quadrants; two months.
Modelo modelo_chico() {
  // Events 0 and 1 take the default times in January; the other two fall 40 and 41 days after 1
  // January, on 10 and 11 February. The file kArbol is touched twice, by event 0 through its
  // symbol and by event 3 directly, and event 3 is the only one under web. Many counts in the
  // tests below depend on this.
  std::vector<Evento> e;
  e.push_back(ev(0, {std::string(kArbol) + "::insertar", kPagina}, "feat: arbol"));
  e.push_back(ev(1, {"01_bolir/kardo/src/uno.rs", "01_bolir/kardo/src/dos.rs", "01_bolir/kardo/src/tres.rs"}));
  e.push_back(ev(2, {"02_hacel/ovido/src/a.rs"}, "fix: a", 1704067200 + 40 * 86400));
  e.push_back(ev(3, {"web/panel/src/app.tsx", kArbol}, "docs: web", 1704067200 + 41 * 86400));
  return Modelo::desde_eventos(std::move(e));
}

// Starting point for the breadcrumb tests: the deepest focus that still has a file, with its
// ancestors unfolded.
Modelo en_archivo() { return aplicar(modelo_chico(), {msg::Enfocar{Nivel::Archivo, kArbol}}); }

TEST(Update, LenteVuelveALaPrimeraPaginaYSubeElCursor) {
  Modelo m = modelo_chico();
  // A page and a cursor written by hand stand for leftovers from another view, which a change of
  // lens must put back to 0.
  m.pm().foco.pagina = 4;
  m.pm().cursor = 3;
  m = aplicar(std::move(m), {msg::Lente{2}});
  EXPECT_EQ(m.lente, 2);
  EXPECT_EQ(m.foco().pagina, 0u);
  EXPECT_EQ(m.p().cursor, 0u);
  m.pm().cursor.reset();
  m = aplicar(std::move(m), {msg::Lente{0}});
  EXPECT_FALSE(m.p().cursor) << "an unset cursor stays unset";
}

TEST(Update, EnfocarSoloNodosQueExistenYDespliegaHastaElFoco) {
  // An unknown key leaves the focus where it was, here with no key at all.
  Modelo m = aplicar(modelo_chico(), {msg::Enfocar{Nivel::Archivo, "no/existe.rs"}});
  EXPECT_FALSE(m.foco().clave);
  m = en_archivo();
  EXPECT_EQ(m.foco().clave, kArbol);
  EXPECT_EQ(m.foco().nivel, Nivel::Archivo);
  // Four unfolded nodes match the four crumbs after the project. "kardo" appears twice because the
  // domain and the library share that name.
  EXPECT_EQ(m.p().desplegados.size(), 4u);
  EXPECT_TRUE(m.desplegado(Nivel::Cuadrante, "01_bolir"));
  EXPECT_TRUE(m.desplegado(Nivel::Crate, "01_bolir/kardo"));
  EXPECT_EQ(textos::miga(m), (std::vector<std::string>{"el proyecto", "01_bolir", "kardo", "kardo", "src/arbol.rs"}));
}

TEST(Update, MigaYAfuera) {
  struct Caso { std::size_t i; std::optional<std::string> clave; };
  // Index 0 is the project itself, which has no key. An index past the last crumb also ends at the
  // project, unlike an out-of-range window, which is ignored.
  for (const Caso& c : {Caso{0, std::nullopt}, Caso{1, "01_bolir"}, Caso{3, "01_bolir/kardo"}, Caso{4, kArbol},
                        Caso{5, std::nullopt}, Caso{99, std::nullopt}}) {
    Modelo m = aplicar(en_archivo(), {msg::Miga{c.i}});
    EXPECT_EQ(m.foco().clave, c.clave) << c.i;
  }
  Modelo m = aplicar(en_archivo(), {msg::Afuera{}});
  EXPECT_EQ(m.foco().nivel, Nivel::Crate);
  EXPECT_EQ(m.foco().clave, "01_bolir/kardo");
  // From the library, two steps pass through the domain and stop at the quadrant.
  m = aplicar(std::move(m), {msg::Afuera{}, msg::Afuera{}});
  EXPECT_EQ(m.foco().nivel, Nivel::Cuadrante);
  EXPECT_EQ(m.foco().clave, "01_bolir");
  m.pm().foco.pagina = 2;
  m.pm().cursor = 5;
  // The first step reaches the project and the second finds nothing further out. Page and cursor
  // go back to 0 on the way.
  m = aplicar(std::move(m), {msg::Afuera{}, msg::Afuera{}});
  EXPECT_FALSE(m.foco().clave);
  EXPECT_EQ(m.foco().pagina, 0u);
  EXPECT_EQ(m.p().cursor, 0u);
}

TEST(Update, VentanasYPaginas) {
  Modelo m = modelo_chico();
  const auto vs = m.ventanas();
  // Two months give three windows, as the months start at index 1.
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(vs[1].mes, "2024-01");
  EXPECT_EQ(vs[2].mes, "2024-02");
  m = aplicar(std::move(m), {msg::Ventana{2}});
  EXPECT_EQ(m.foco().ventana.mes, "2024-02");
  m = aplicar(std::move(m), {msg::Ventana{3}});
  EXPECT_EQ(m.foco().ventana.mes, "2024-02") << "out of range: nothing";
  m = aplicar(std::move(m), {msg::Pagina{-1}});
  EXPECT_EQ(m.foco().pagina, 0u);
  m = aplicar(std::move(m), {msg::Pagina{1}, msg::Pagina{1}});
  EXPECT_EQ(m.foco().pagina, 0u) << "one page only: forward moves keep the last page";
  m.pm().foco.pagina = std::numeric_limits<std::uint64_t>::max() - 1;
  // The smallest 32-bit value has no positive counterpart in 32 bits, so the step has to be
  // widened before it is subtracted. Going back does not clamp to the last page; the forward move
  // below does.
  m = aplicar(std::move(m), {msg::Pagina{std::numeric_limits<std::int32_t>::min()}});
  EXPECT_EQ(m.foco().pagina, std::numeric_limits<std::uint64_t>::max() - 1 - 2147483648ull) << "saturating, no wrap";
  m = aplicar(std::move(m), {msg::Pagina{std::numeric_limits<std::int32_t>::max()}});
  EXPECT_EQ(m.foco().pagina, 0u) << "a stale page past the end is brought back to the last page";

  // 45 files: two pages.
  std::vector<Evento> e;
  for (std::uint64_t i = 0; i < 45; ++i) e.push_back(ev(i, {"01_bolir/k/src/f" + std::to_string(i) + ".rs"}));
  Modelo dos = aplicar(Modelo::desde_eventos(std::move(e)), {msg::Enfocar{Nivel::Crate, "01_bolir/k"}});
  // Three steps forward stop at index 1, the second page. If the count ran on to 3, the single
  // step back below would leave it at 2 and still not show the first page.
  dos = aplicar(std::move(dos), {msg::Pagina{1}, msg::Pagina{1}, msg::Pagina{1}});
  EXPECT_EQ(dos.foco().pagina, 1u);
  dos = aplicar(std::move(dos), {msg::Pagina{-1}});
  EXPECT_EQ(dos.foco().pagina, 0u) << "one step back shows the first page again";
  EXPECT_EQ(textos::proyeccion(dos).primera, 0u);
}

TEST(Update, PanelesDetalleYProyectos) {
  Modelo m = aplicar(modelo_chico(), {msg::Detalle{}});
  EXPECT_EQ(m.der.abierto, 1u);
  m.error = "x";
  // Only project 0 exists, so clicking 5 records the tooth and opens the panel but neither changes
  // project nor clears the error.
  m = aplicar(std::move(m), {Msg::Izq(RagSidebarMsg::ToothClicked(5))});
  EXPECT_EQ(m.activo, 0u);
  EXPECT_EQ(m.error, "x") << "no such project: only the panel reacts";
  EXPECT_TRUE(m.izq.abierto.has_value());
  EXPECT_EQ(m.izq.ultimo, 5u);
  // A project that is added becomes the active one.
  m.sumar_proyecto(Proyecto::desde_eventos({ev(0, {"a/b.rs"})}));
  EXPECT_EQ(m.activo, 1u);
  m.error = "x";
  // Choosing a project that exists also clears the error.
  m = aplicar(std::move(m), {Msg::Izq(RagSidebarMsg::ToothClicked(0))});
  EXPECT_EQ(m.activo, 0u);
  EXPECT_FALSE(m.error);
  // Here the search text arrives as a message, so no explicit refresh is needed. Only event 2
  // contains "fix".
  m = aplicar(std::move(m), {Msg::Der(ev_panel::Buscar{"fix"})});
  EXPECT_EQ(m.der.busqueda, "fix");
  EXPECT_EQ(m.tarjetas.size(), 1u) << "the search text re-selects the cards";
}

TEST(Update, DesplegarLienzoRaizMoverZoom) {
  Modelo m = aplicar(modelo_chico(), {msg::Desplegar{Nivel::Dominio, "02_hacel/ovido"}});
  EXPECT_TRUE(m.desplegado(Nivel::Dominio, "02_hacel/ovido"));
  // The same message sent twice folds the node again.
  m = aplicar(std::move(m), {msg::Desplegar{Nivel::Dominio, "02_hacel/ovido"}});
  EXPECT_FALSE(m.desplegado(Nivel::Dominio, "02_hacel/ovido"));
  std::vector<int> lienzos;
  for (int i = 0; i < 3; ++i) {
    m = aplicar(std::move(m), {msg::CambiarLienzo{}});
    lienzos.push_back(m.lienzo);
  }
  // The canvas starts at 0 and cycles 2, 1, 0, so three changes return to where it began.
  EXPECT_EQ(lienzos, (std::vector<int>{2, 1, 0}));
  m = aplicar(std::move(m), {msg::PlegarRaiz{}});
  EXPECT_FALSE(m.p().raiz_abierta);
  // Moves add up: 3 + 1 and -4 + 1.
  m = aplicar(std::move(m), {msg::Mover{3, -4}, msg::Mover{1, 1}});
  EXPECT_EQ(m.paneo, std::make_pair(4.0f, -3.0f)) << "pans outside graph mode too";
  // Negative deltas zoom in and positive ones zoom out, held between 0.25 and 4.
  m = aplicar(std::move(m), {msg::Zoom{-1000}});
  EXPECT_EQ(m.zoom, 4.0f);
  m = aplicar(std::move(m), {msg::Zoom{1000}});
  EXPECT_EQ(m.zoom, 0.25f);
  m = aplicar(std::move(m), {msg::Zoom{std::nanf("")}});
  EXPECT_EQ(m.zoom, 0.25f) << "a delta that is not a number changes nothing";
  // Starting from 1 makes the result equal to the factor itself, about 0.905 for a delta of 1,
  // well away from both limits.
  m.zoom = 1;
  m = aplicar(std::move(m), {msg::Zoom{1}});
  EXPECT_FLOAT_EQ(m.zoom, std::exp(-0.1f));
}

TEST(Update, Desplazamientos) {
  Modelo m = modelo_chico();
  // Supplies a viewport size of 200 by 50 without drawing; the scroll limits are worked out from
  // it.
  m.visible_arbol.escribir(200, 50);
  m = aplicar(std::move(m), {msg::DesplazarArbol{-10, -10}});
  EXPECT_EQ(m.p().desplazado_arbol, std::make_pair(0.0f, 0.0f));
  const auto filas = sidebar::filas(m);  // project row + 3 quadrants
  ASSERT_EQ(filas.size(), 4u);
  m = aplicar(std::move(m), {msg::DesplazarArbol{1e6f, 1e6f}});
  // Four rows of 22 px make 88, and minus the 50 visible that leaves 38 to scroll.
  EXPECT_EQ(m.p().desplazado_arbol.second, 4 * 22.0f - 50);
  EXPECT_EQ(m.p().desplazado_arbol.first, 0.0f) << "rows fit the viewport: nothing scrolls sideways";
  // No cards: content is the 26 px header alone.
  Modelo v = modelo_chico();
  v.der.busqueda = "nada de esto";
  // The search was written directly, so a message without effect of its own is sent to run the
  // refresh that empties the cards.
  v = aplicar(std::move(v), {msg::Nada{}});
  ASSERT_TRUE(v.tarjetas.empty());
  v.visible_tandas.escribir(100, 10);
  v = aplicar(std::move(v), {msg::DesplazarTandas{100}});
  // The 26 px of content minus the 10 visible leave 16, however large the step.
  EXPECT_EQ(v.p().desplazado_tandas, 16.0f);
  v = aplicar(std::move(v), {msg::DesplazarTandas{-100}});
  EXPECT_EQ(v.p().desplazado_tandas, 0.0f);
}

TEST(Update, CursorTabla) {
  // Root page: three quadrant rows.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Caso { std::optional<std::size_t> desde; std::int32_t d; std::size_t esperado; };
  // An unset cursor behaves as if it stood just before the first row when going forward and just
  // past the last when going back: 3 - 1 gives row 2. A stale 9 moves to 8 and is clamped to 2.
  // The extremes must reach the ends without overflowing.
  for (const Caso& c : {Caso{std::nullopt, 1, 0}, Caso{std::nullopt, -1, 2}, Caso{std::nullopt, 0, 0},
                        Caso{std::nullopt, kMin, 0}, Caso{std::nullopt, kMax, 2}, Caso{1, kMin, 0},
                        Caso{1, kMax, 2}, Caso{1, 1, 2}, Caso{2, 1, 2}, Caso{0, -1, 0}, Caso{9, -1, 2}}) {
    Modelo m = modelo_chico();
    m.pm().cursor = c.desde;
    m = aplicar(std::move(m), {msg::Cursor{c.d}});
    EXPECT_EQ(m.p().cursor, c.esperado) << (c.desde ? std::to_string(*c.desde) : "-") << " " << c.d;
  }
  // A page without rows: unset, and Entrar does nothing.
  Modelo s = aplicar(modelo_chico(), {msg::Enfocar{Nivel::Simbolo, std::string(kArbol) + "::insertar"}});
  s.pm().cursor = 0;
  s = aplicar(std::move(s), {msg::Cursor{1}});
  EXPECT_FALSE(s.p().cursor);
  const auto foco = s.foco().clave;
  s = aplicar(std::move(s), {msg::Entrar{}});
  EXPECT_EQ(s.foco().clave, foco);
}

TEST(Update, EntrarEnfocaLaFilaDelCursor) {
  // The cursor starts unset, so a step of 1 lands on row 0, and Entrar focuses that row.
  Modelo m = aplicar(modelo_chico(), {msg::Cursor{1}, msg::Entrar{}});
  // Taken from a fresh model, because m already shows the page inside the quadrant.
  const auto pr = textos::proyeccion(modelo_chico());
  EXPECT_EQ(m.foco().clave, pr.filas[0].clave);
  EXPECT_EQ(m.foco().nivel, Nivel::Cuadrante);
  EXPECT_EQ(textos::miga(m).size(), 2u);
}

TEST(Update, RefrescoDelGrafoSoloConFirmaNueva) {
  Modelo m = modelo_chico();
  m = aplicar(std::move(m), {msg::Nada{}});
  EXPECT_FALSE(m.firma) << "no graph refresh outside graph mode";
  m = aplicar(std::move(m), {msg::CambiarLienzo{}});
  ASSERT_TRUE(m.firma);
  // Entering graph mode stores the signature, but without a canvas size there is nothing to frame
  // against, so pan and zoom keep their defaults.
  EXPECT_EQ(m.paneo, std::make_pair(0.0f, 0.0f)) << "canvas not drawn yet";
  EXPECT_EQ(m.zoom, 1.0f);
  m.visible_lienzo.escribir(1280, 670);
  m = aplicar(std::move(m), {msg::Mover{5, 5}, msg::Zoom{1}});
  const auto paneo = m.paneo;
  m = aplicar(std::move(m), {msg::DesplazarTandas{3}, msg::Nada{}});
  EXPECT_EQ(m.paneo, paneo) << "same signature: the user's pan survives";
  // The lens is part of the signature, so changing it frames the graph again for the 1280 by 670
  // canvas and discards the user's pan and zoom.
  m = aplicar(std::move(m), {msg::Lente{0}});
  EXPECT_NEAR(m.zoom, 0.67f, 1e-6);
  EXPECT_NEAR(m.paneo.first, 90.6f, 1e-3);
  EXPECT_NEAR(m.paneo.second, 46.9f, 1e-3);
  // Three changes of canvas go full circle back to graph mode, and the pan is the framed 90.6 plus
  // the 1 just added.
  m = aplicar(std::move(m), {msg::Mover{1, 1}, msg::CambiarLienzo{}, msg::CambiarLienzo{}, msg::CambiarLienzo{}});
  ASSERT_EQ(m.lienzo, 2);
  EXPECT_NEAR(m.paneo.first, 91.6f, 1e-3) << "back in graph mode with the same signature: kept";
  // Project 0 is already active, yet clicking it still clears the signature.
  m = aplicar(std::move(m), {msg::Izq{RagSidebarMsg::ToothClicked(0)}});
  EXPECT_NEAR(m.paneo.first, 90.6f, 1e-3) << "selecting a project clears the signature: re-framed";
}

TEST(Update, CoCambioDeLasFilasDeLaPagina) {
  Modelo m = aplicar(modelo_chico(), {msg::Enfocar{Nivel::Crate, "01_bolir/kardo"}, msg::CambiarLienzo{}});
  ASSERT_FALSE(m.cocambio.aristas.empty());
  const auto& a = m.cocambio.aristas.front();
  // Within this library no pair of files is touched together by more than one event, so whichever
  // edge comes first weighs 1.
  EXPECT_EQ(a.peso, 1u);
}

TEST(Update, TarjetasSoloSeRecalculanConFirmaNueva) {
  Modelo m = modelo_chico();
  ASSERT_EQ(m.tarjetas.size(), 4u);
  m.tarjetas.pop_back();  // a marker: survives while the signature holds
  m = aplicar(std::move(m), {msg::DesplazarTandas{1}, msg::Zoom{1}, msg::Nada{}});
  EXPECT_EQ(m.tarjetas.size(), 3u);
  // A new focus changes the signature, so the shortened list is replaced by the one card that
  // touches web.
  m = aplicar(std::move(m), {msg::Enfocar{Nivel::Cuadrante, "web"}});
  EXPECT_EQ(m.tarjetas.size(), 1u);
}

TEST(Update, NoCopiaHistoriaNiGrafo) {
  Modelo m = modelo_chico();
  // Raw addresses are kept so that a copy made along the way would show up as a different pointer.
  const auto* grafo = m.p().grafo.get();
  const auto* eventos = m.p().eventos.get();
  m = aplicar(std::move(m), {msg::Lente{0}, msg::CambiarLienzo{}, msg::Cursor{1}, msg::Entrar{}});
  EXPECT_EQ(m.p().grafo.get(), grafo);
  EXPECT_EQ(m.p().eventos.get(), eventos);
  // No second owner of the graph may remain once the messages have been handled.
  EXPECT_EQ(m.p().grafo.use_count(), 1);
}

TEST(Modelo, SumarProyectoYCadena) {
  Modelo m = modelo_chico();
  auto otro = Proyecto::con_error("x", "/tmp/x", "mal");
  m.sumar_proyecto(otro);
  EXPECT_EQ(m.proyectos.size(), 2u);
  // err() gives the error of the active project, here the one just added; the field m.error, used
  // below, belongs to the model.
  EXPECT_EQ(m.err(), "mal");
  EXPECT_EQ(m.ventanas().size(), 1u);
  m.sumar_proyecto(Proyecto::con_error("x", "/tmp/./x", "mal"));
  EXPECT_EQ(m.proyectos.size(), 3u) << "paths are compared component by component, not resolved";
  // The path is already open under another name, so nothing is added: the project holding that
  // path becomes active, and the message uses the new name.
  m.sumar_proyecto(Proyecto::con_error("y", "/tmp/x", "mal"));
  EXPECT_EQ(m.proyectos.size(), 3u);
  EXPECT_EQ(m.activo, 1u);
  EXPECT_EQ(m.error, "y ya estaba abierto");
  m.sumar_proyecto(Proyecto::desde_eventos({}));
  m.sumar_proyecto(Proyecto::desde_eventos({}));
  EXPECT_EQ(m.proyectos.size(), 5u) << "empty paths are never duplicates";
  // A focus whose key vanished: empty chain.
  Modelo v = modelo_chico();
  v.pm().foco.clave = "no";
  EXPECT_TRUE(v.cadena().empty());
  EXPECT_EQ(v.nodo_en_foco(), nullptr);
  // Reading a cursor beyond the rows gives no value but leaves the stored 7 untouched.
  v.pm().cursor = 7;
  EXPECT_FALSE(v.cursor(textos::proyeccion(v)));
  EXPECT_EQ(v.p().cursor, 7u);
}

TEST(Modelo, ValoresIniciales) {
  Modelo m = modelo_chico();
  EXPECT_EQ(m.lente, 1);
  EXPECT_EQ(m.izq.abierto, 0u);
  EXPECT_EQ(m.izq.ancho, 264.0f);
  EXPECT_TRUE(m.izq.fijo);
  // The right panel starts closed but already has a last tooth, whereas the left one starts open
  // on tooth 0.
  EXPECT_FALSE(m.der.abierto);
  EXPECT_EQ(m.der.ultimo, 0u);
  EXPECT_EQ(m.der.ancho, 320.0f);
  // The cards are selected while the model is built, so their signature exists before any message
  // arrives.
  EXPECT_TRUE(m.firma_tandas);
  EXPECT_EQ(Modelo::con_error("sin cwd").p().nombre, "el proyecto");
  // The root path has no last component to use as a name, so the default name applies.
  EXPECT_EQ(proyecto::nombre_de("/"), "el proyecto");
  // The invalid byte becomes U+FFFD, written here as its three UTF-8 bytes.
  EXPECT_EQ(proyecto::nombre_de("/a/b\xff"), "b\xEF\xBF\xBD");
}
}  // namespace
