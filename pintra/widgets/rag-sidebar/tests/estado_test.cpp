/*
 * Checks the transitions of RagSidebarState::update without building a view. Each test starts from
 * its own record, sets some fields directly to reach a situation quickly, then sends events and
 * compares the result after each step. Order matters inside a test, because later checks build on
 * the state left by earlier events. Together they cover width limits, one-step and two-step
 * clicks, pointer leave, and clearing of the search.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pintra_widget_rag_sidebar/estado.hpp"

namespace {
using namespace pintra_widget_rag_sidebar;

// Matches what a one-step click leaves behind, open and last being equal, on a fixed panel whose
// drawer survives a pointer leave.
RagSidebarState fijo_abierto_en(std::uint64_t t) {
  RagSidebarState s;
  s.abierto = t;
  s.ultimo = t;
  s.fijo = true;
  return s;
}

TEST(RagSidebar, ResizeQuedaEntre150y680) {
  struct Caso { float desde, d, esperado; };
  // The rows with d = 0 start outside the range, so even an empty drag brings the width back. For
  // NaN, 264 + NaN is NaN, fmax(150, NaN) gives 150, and fmin keeps it.
  for (const Caso& c : {Caso{264, 1000, 680}, Caso{264, -1000, 150}, Caso{264, 16, 280},
                        Caso{900, 0, 680}, Caso{10, 0, 150}, Caso{264, std::nanf(""), 150}}) {
    RagSidebarState s;
    s.ancho = c.desde;
    s.update(ev::Resize{c.d});
    EXPECT_EQ(s.ancho, c.esperado) << c.desde << " + " << c.d;
  }
}

TEST(RagSidebar, UnPasoAbreCambiaYCierraLimpiandoUltimo) {
  RagSidebarState s = fijo_abierto_en(0);
  s.update(RagSidebarMsg::ToothClicked(1));
  EXPECT_EQ(s.abierto, 1u);
  EXPECT_EQ(s.ultimo, 1u);
  EXPECT_TRUE(s.asomado);
  s.update(RagSidebarMsg::ToothClicked(1));
  EXPECT_FALSE(s.abierto);
  EXPECT_FALSE(s.ultimo);
  // Set directly, since the event would also change asomado. Fixed plus auto-hiding is the one
  // combination in which entering reopens the last tooth, and here there is none.
  s.autoesconde = true;
  s.update(ev::Asomar{true});
  EXPECT_FALSE(s.abierto) << "nothing to reopen after a one-step close";
}

TEST(RagSidebar, DosPasos) {
  RagSidebarState s;
  s.dos_pasos = true;
  // A different tooth is marked, so clicking 2 only moves the mark; the second click finds it
  // marked and opens it.
  s.ultimo = 7;
  s.update(RagSidebarMsg::ToothClicked(2));
  EXPECT_FALSE(s.abierto);
  EXPECT_EQ(s.ultimo, 2u);
  s.update(RagSidebarMsg::ToothClicked(2));
  EXPECT_EQ(s.abierto, 2u);
  s.update(RagSidebarMsg::ToothClicked(3));
  EXPECT_EQ(s.abierto, 3u) << "another drawer open: one click switches";
  s.update(RagSidebarMsg::ToothClicked(3));
  EXPECT_FALSE(s.abierto);
  EXPECT_EQ(s.ultimo, 3u);
}

TEST(RagSidebar, SalirYAsomarSegunFijoYRetenido) {
  RagSidebarState flota = fijo_abierto_en(1);
  flota.fijo = false;
  flota.retenido = true;
  flota.opciones_abiertas = true;
  // Leaving a floating panel would close the drawer, but retenido holds it.
  flota.update(ev::Asomar{false});
  EXPECT_EQ(flota.abierto, 1u);
  // The hold protects the drawer only; the options card closes regardless.
  flota.update(ev::Salir{});
  EXPECT_EQ(flota.abierto, 1u);
  EXPECT_FALSE(flota.opciones_abiertas);
  flota.update(ev::SetRetenido{false});
  flota.update(ev::Salir{});
  EXPECT_FALSE(flota.abierto);
  // Closing by leaving keeps the last tooth, unlike a one-step click on the open one.
  EXPECT_EQ(flota.ultimo, 1u);

  // Tooth 0 shows that an open drawer with id 0 is not mistaken for a closed one.
  RagSidebarState fijo = fijo_abierto_en(0);
  fijo.update(ev::Salir{});
  EXPECT_EQ(fijo.abierto, 0u) << "a fixed panel without auto-hide keeps its drawer";

  RagSidebarState esconde = fijo_abierto_en(4);
  // Turning auto-hide on closes the drawer but keeps 4 as the last tooth, which is where the next
  // entry reopens from.
  esconde.update(ev::SetAutoesconde{true});
  EXPECT_FALSE(esconde.abierto);
  EXPECT_FALSE(esconde.asomado);
  esconde.update(ev::Asomar{true});
  EXPECT_EQ(esconde.abierto, 4u);
  esconde.update(ev::Asomar{false});
  EXPECT_FALSE(esconde.abierto);
  esconde.update(ev::SetAutoesconde{false});
  EXPECT_TRUE(esconde.asomado);
}

TEST(RagSidebar, BanderasYBusqueda) {
  RagSidebarState s;
  s.update(ev::SetRailAfuera{true});
  s.update(ev::SetFijo{true});
  // Toggled from true, so the expected false can't be the untouched default.
  s.update(ev::ToggleFijo{});
  s.update(ev::SetDosPasos{true});
  s.update(ev::SetVidrio{true});
  s.update(ev::ToggleOpciones{});
  s.update(ev::Buscar{"foo"});
  EXPECT_TRUE(s.rail_afuera);
  EXPECT_FALSE(s.fijo);
  EXPECT_TRUE(s.dos_pasos);
  EXPECT_TRUE(s.vidrio);
  EXPECT_TRUE(s.opciones_abiertas);
  EXPECT_EQ(s.busqueda, "foo");
  s.update(RagSidebarMsg::ToothClicked(99));
  EXPECT_FALSE(s.abierto) << "two steps: the first click only marks";
  EXPECT_EQ(s.ultimo, 99u) << "an unknown id is stored like any other";
  // Pins the variant order: the view tests name events by index, so moving an alternative would
  // change their expected strings.
  EXPECT_EQ(RagSidebarMsg(ev::Buscar{"x"}).v.index(), 10u);
}

TEST(RagSidebar, LimpiarLaBusquedaVaciaElTexto) {
  RagSidebarState s = fijo_abierto_en(0);
  s.busqueda = "tandas";
  s.update(ev::SetRetenido{true});
  EXPECT_EQ(s.busqueda, "tandas") << "holding keeps the text";
  EXPECT_TRUE(s.retenido);
  s.update(ev::SetRetenido{false});
  EXPECT_EQ(s.busqueda, "");
  EXPECT_FALSE(s.retenido);
}

// Tooth clicks: (two steps, open, last, clicked) -> (open, last).
TEST(RagSidebar, TablaDeDientes) {
  using O = std::optional<std::uint64_t>;
  struct Caso { bool dos; O abierto, ultimo; std::uint64_t t; O abierto2, ultimo2; };
  // The fourth row shows that one-step mode ignores a mark and opens at once. With two steps, the
  // same starting point opens because the tooth was already marked.
  const Caso casos[] = {
      {false, {}, {}, 1, 1, 1},  {false, 1, 1, 1, {}, {}}, {false, 2, 2, 1, 1, 1}, {false, {}, 1, 1, 1, 1},
      {true, {}, {}, 1, {}, 1},  {true, {}, 1, 1, 1, 1},   {true, 2, 2, 1, 1, 1},   {true, 1, 1, 1, {}, 1},
      {true, {}, 2, 1, {}, 1},
  };
  for (const Caso& c : casos) {
    RagSidebarState s;
    s.dos_pasos = c.dos;
    s.abierto = c.abierto;
    s.ultimo = c.ultimo;
    s.update(RagSidebarMsg::ToothClicked(c.t));
    // 99 stands for empty in the failure text only.
    EXPECT_EQ(s.abierto, c.abierto2) << c.dos << " " << c.abierto.value_or(99) << " " << c.ultimo.value_or(99);
    EXPECT_EQ(s.ultimo, c.ultimo2) << c.dos << " " << c.abierto.value_or(99) << " " << c.ultimo.value_or(99);
    EXPECT_TRUE(s.asomado);
  }
}

// Reopening on entry needs fijo, so last = 3 alone opens nothing until it is clicked.
TEST(RagSidebar, AsomarSinFijoSoloMuestraElRail) {
  RagSidebarState s;
  s.autoesconde = true;
  s.ultimo = 3;
  s.update(ev::Asomar{true});
  EXPECT_TRUE(s.asomado);
  EXPECT_FALSE(s.abierto) << "floating and auto-hiding: entering the strip reopens nothing";
  s.update(RagSidebarMsg::ToothClicked(3));
  EXPECT_EQ(s.abierto, 3u);
  s.update(ev::Asomar{false});
  EXPECT_FALSE(s.abierto);
  EXPECT_EQ(s.ultimo, 3u);
}
}  // namespace
