/*
 * Builds models from hand-made events and checks the list of batch cards derived from them: its
 * limit, order, focus filter, text search and highlighted card. Events go into
 * Modelo::desde_eventos, messages then move the focus through aplicar, and the cards are read back
 * from the model. Tests that write the search text or drop the ordinal index directly must call
 * refrescar_tandas themselves, because no message runs to do it. Two tests compare the result
 * reached through the index with the one reached without it.
 */
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "ovido_app_pintra/tandas.hpp"
#include "ovido_app_pintra/textos.hpp"

namespace {
using namespace ovido_app_pintra;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;

TEST(Tarjetas, DoscientasYLasDemasFuera) {
  std::vector<Evento> e;
  // 250 events against a list of 200 leave 50, which are counted in tarjetas_fuera. The front
  // date, 2024-09-06, is 249 days after 2024-01-01, which matches the last event pushed (i = 249)
  // at one day per ordinal.
  for (std::uint64_t i = 0; i < 250; ++i) e.push_back(ev(i, {"a/b.rs"}));
  Modelo m = Modelo::desde_eventos(std::move(e));
  EXPECT_EQ(m.tarjetas.size(), 200u);
  EXPECT_EQ(m.tarjetas_fuera, 50u);
  EXPECT_EQ(m.tarjetas.front().fecha, "2024-09-06") << "newest first";
}

TEST(Tarjetas, FocoEnBibliotecaYEnSimbolo) {
  std::vector<Evento> e{ev(0, {"01_bolir/k/src/a.rs::f"}, "feat: uno"), ev(1, {"01_bolir/k/src/b.rs"}, "fix: dos"),
                        ev(2, {"01_bolir/otra/src/c.rs"}, "tres"), ev(3, {}, "vacía"),
                        ev(4, {"01_bolir/k/src/a.rs::g"}, "cinco deadbeef1234")};
  // Events 0, 1 and 4 touch 01_bolir/k; event 2 is in another library and event 3 has no paths at
  // all. Newest first, the cards are therefore 4, 1, 0.
  Modelo m = aplicar(Modelo::desde_eventos(e), {msg::Enfocar{Nivel::Crate, "01_bolir/k"}});
  ASSERT_EQ(m.tarjetas.size(), 3u);
  // The hash in the description has become an ellipsis by the time it reaches the card.
  EXPECT_EQ(m.tarjetas[0].descripcion, "cinco …");
  EXPECT_TRUE(m.tarjetas[0].ultima);
  EXPECT_FALSE(m.tarjetas[1].ultima);
  // The type is taken from the prefix of the description, but the prefix also stays in the text,
  // as "feat: uno" shows below.
  EXPECT_EQ(m.tarjetas[1].tipo, "fix");
  EXPECT_EQ(m.tarjetas[2].tipo, "feat");
  // Event 4 touches the same file through ::g, so it drops out when the focus is ::f and only
  // event 0 remains.
  m = aplicar(std::move(m), {msg::Enfocar{Nivel::Simbolo, "01_bolir/k/src/a.rs::f"}});
  ASSERT_EQ(m.tarjetas.size(), 1u);
  EXPECT_EQ(m.tarjetas[0].descripcion, "feat: uno");
  EXPECT_TRUE(m.tarjetas[0].ultima);
  EXPECT_TRUE(tandas::cae("01_bolir/k/src/a.rs", "", Nivel::Dominio, "01_bolir/k"));
  // A path that comes without a symbol does not fall under a symbol of that file, even though the
  // file part matches.
  EXPECT_FALSE(tandas::cae("01_bolir/k/src/a.rs", "", Nivel::Simbolo, "01_bolir/k/src/a.rs::f"));
}

TEST(Tarjetas, MismaHoraYBusqueda) {
  std::vector<Evento> e{ev(0, {"a/b.rs"}, "Arreglo GRANDE", 1000), ev(1, {"a/b.rs"}, "otro", 1000),
                        ev(2, {"a/b.rs"}, "hash deadbeef1234", 900)};
  Modelo m = Modelo::desde_eventos(e);
  ASSERT_EQ(m.tarjetas.size(), 3u);
  EXPECT_EQ(m.tarjetas[0].descripcion, "otro") << "same time: the higher ordinal first";
  // The search ignores the surrounding spaces and the case, so this finds "GRANDE". The field is
  // written directly, hence the explicit refresh.
  m.der.busqueda = "  grande ";
  m.refrescar_tandas();
  ASSERT_EQ(m.tarjetas.size(), 1u);
  EXPECT_EQ(m.tarjetas[0].descripcion, "Arreglo GRANDE");
  m.der.busqueda = "deadbeef";
  m.refrescar_tandas();
  EXPECT_TRUE(m.tarjetas.empty()) << "hashes are replaced before searching";
}
}  // namespace

namespace {
using namespace ovido_app_pintra;
using prueba_visor::aplicar;
using prueba_visor::ev;

TEST(Tarjetas, OrdinalesRepetidosUsanLaPruebaExacta) {
  // Two batches share ordinal 5: only the one that touched the focus counts.
  auto a = ev(5, {"01_bolir/k/src/a.rs"}, "toca a");
  auto b = ev(5, {"01_bolir/otra/src/b.rs"}, "toca b");
  Modelo m = Modelo::desde_eventos({a, b, ev(6, {"01_bolir/k/src/a.rs"}, "otra vez a")});
  // Precondition of the test: with ordinal 5 used twice, the index must report that its ordinals
  // are not unique. The ordinal alone cannot tell batch a from batch b.
  ASSERT_FALSE(m.p().indice->unicos);
  m = aplicar(std::move(m), {msg::Enfocar{Nivel::Crate, "01_bolir/k"}});
  ASSERT_EQ(m.tarjetas.size(), 2u);
  EXPECT_EQ(m.tarjetas[0].descripcion, "otra vez a");
  EXPECT_TRUE(m.tarjetas[0].ultima);
  EXPECT_EQ(m.tarjetas[1].descripcion, "toca a");
}

TEST(Tarjetas, ElIndiceDeOrdinalesDaLoMismoQueRecorrerTodo) {
  std::vector<Evento> e;
  // Ordinals go up in threes, so they are unique but differ from the list positions. Only 50
  // distinct hours are spread over 300 events, which gives six events per hour and tests the tie
  // order as well. Odd values of i carry the "fix" text.
  for (std::uint64_t i = 0; i < 300; ++i) {
    e.push_back(ev(i * 3, {"0" + std::to_string(i % 4) + "_x/d" + std::to_string(i % 5) + "/src/f" + std::to_string(i % 7) + ".rs::s" +
                               std::to_string(i % 3)},
                   i % 2 ? "fix: par" : "feat: impar", 1704067200 + (i % 50) * 3600));
  }
  Modelo base = Modelo::desde_eventos(std::move(e));
  ASSERT_TRUE(base.p().indice->unicos);
  // 01_x is not one of the quadrant folders, so its domain key hangs from "(raíz)", while file and
  // symbol keys keep the plain path. The symbol case matches a single event, i = 1, because the
  // four remainders repeat together only every 420 steps.
  for (const auto& [n, k] : std::vector<std::pair<Nivel, std::string>>{
           {Nivel::Cuadrante, "(raíz)"}, {Nivel::Dominio, "(raíz)/01_x"}, {Nivel::Archivo, "01_x/d1/src/f1.rs"},
           {Nivel::Simbolo, "01_x/d1/src/f1.rs::s1"}}) {
    Modelo rapido = aplicar(base, {msg::Enfocar{n, k}, msg::Ventana{0}});
    rapido.der.busqueda = "FIX";
    // Clearing the signature forces the next refresh to select the cards again instead of keeping
    // the present ones.
    rapido.firma_tandas.reset();
    rapido.refrescar_tandas();
    Modelo lento = rapido;
    // Without the index the same selection has to be made by walking the events. The signature is
    // cleared too, or the copied cards would be compared with themselves.
    lento.pm().indice.reset();
    lento.firma_tandas.reset();
    lento.refrescar_tandas();
    // Two empty lists would also compare equal, so each focus must yield at least one card.
    ASSERT_FALSE(rapido.tarjetas.empty()) << k;
    EXPECT_EQ(rapido.tarjetas, lento.tarjetas) << k;
    EXPECT_EQ(rapido.tarjetas_fuera, lento.tarjetas_fuera) << k;
  }
}
}  // namespace

namespace {
using namespace ovido_app_pintra;
using prueba_visor::aplicar;
using prueba_visor::ev;
using prueba_visor::Evento;

// The highlighted card is the batch the detail panel describes: the focus's newest by
// time, also when a later batch in the list carries an older time (authored before its
// parent, merged after it), with the index of ordinals or without it.
TEST(Tarjetas, LaResaltadaEsLaQueDescribeElDetalle) {
  struct Caso {
    const char* nombre;
    std::vector<Evento> eventos;
    Nivel nivel;
    std::string clave;
    std::string resaltada;
  };
  // Built with ordinal 1 and then given ordinal 0, so that it collides with the first event of its
  // case.
  auto repetido = ev(1, {"a/b.rs"}, "tarde en la lista, hora vieja", 100);
  repetido.orden = 0;
  const std::vector<Caso> casos{
      {"later batch with an older time",
       {ev(0, {"a/b.rs"}, "la más nueva", 500), ev(1, {"c/d.rs"}, "otra", 50),
        ev(2, {"a/b.rs"}, "tarde en la lista, hora vieja", 100)},
       Nivel::Archivo, "a/b.rs", "la más nueva"},
      {"symbol focus",
       {ev(0, {"a/b.rs::f"}, "la más nueva", 500), ev(1, {"a/b.rs::f"}, "tarde en la lista, hora vieja", 100)},
       Nivel::Simbolo, "a/b.rs::f", "la más nueva"},
      {"domain focus, the older one touching a sibling file",
       {ev(0, {"01_x/k/src/a.rs"}, "la más nueva", 900), ev(1, {"01_x/k/src/b.rs"}, "tarde en la lista, hora vieja", 300)},
       Nivel::Dominio, "(raíz)/01_x", "la más nueva"},
      {"equal newest times: the later in the list",
       {ev(0, {"a/b.rs"}, "primera", 500), ev(1, {"a/b.rs"}, "segunda", 500), ev(2, {"a/b.rs"}, "vieja", 10)},
       Nivel::Archivo, "a/b.rs", "segunda"},
      {"repeated ordinals",
       {ev(0, {"a/b.rs"}, "la más nueva", 500), repetido}, Nivel::Archivo, "a/b.rs", "la más nueva"},
  };
  for (const auto& c : casos) {
    Modelo m = aplicar(Modelo::desde_eventos(c.eventos), {msg::Enfocar{c.nivel, c.clave}});
    const auto* n = m.nodo_en_foco();
    ASSERT_NE(n, nullptr) << c.nombre;
    // On the node, ultima is the description text of its newest batch; on a card, ultima is a
    // flag. The test ties the two together.
    ASSERT_EQ(n->ultima, c.resaltada) << c.nombre << ": the detail's description";
    Modelo sin_indice = m;
    sin_indice.pm().indice.reset();
    sin_indice.firma_tandas.reset();
    sin_indice.refrescar_tandas();
    for (const Modelo* x : {&m, &sin_indice}) {
      const char* via = x == &m ? "index" : "walk";
      // Collecting the flagged cards checks in one comparison that exactly one is highlighted and
      // that it is the right one.
      std::vector<std::string> resaltadas;
      for (const auto& t : x->tarjetas) {
        if (t.ultima) resaltadas.push_back(t.descripcion);
      }
      EXPECT_EQ(resaltadas, std::vector<std::string>{c.resaltada}) << c.nombre << " (" << via << ")";
      // In the second round the index pointer is null, and the lookup must still find the same
      // batch.
      const auto* e = textos::tanda_de_ultima(*x->p().eventos, *n, x->p().indice.get());
      ASSERT_NE(e, nullptr) << c.nombre << " (" << via << ")";
      EXPECT_EQ(e->descripcion, c.resaltada) << c.nombre << " (" << via << ")";
    }
  }
}
}  // namespace
