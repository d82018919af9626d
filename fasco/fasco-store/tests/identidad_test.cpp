/*
 * These tests check how symbol moves are derived from a history's batches. Each test builds a
 * history in memory, derives the identity links from it, then checks the move count, a place's
 * root and family, or its biography.
 */
#include <gtest/gtest.h>

#include "fasco_store/identidad.hpp"

namespace fasco_store::identidad {
namespace {

// Batches become entries in order; id and number both come from the size before the push, so the
// first is "e0" with 0.
Historial historial(std::vector<std::vector<fasco_core::SimboloTocado>> tandas) {
  Historial h;
  for (auto& t : tandas) {
    Entrada e;
    e.id = "e" + std::to_string(h.entradas.size());
    e.numero = h.entradas.size();
    e.tanda.tocados = std::move(t);
    h.entradas.push_back(std::move(e));
  }
  return h;
}

TEST(Identidad, SinMuertes) {
  auto h = historial({{{"a", "f", "nace"}, {"a", "g", "dentro"}}});
  auto id = Identidad::de(h);
  EXPECT_TRUE(id.enlaces.empty());
  EXPECT_EQ(id.raiz("a::f"), "a::f");
  EXPECT_EQ(id.familia("a::f"), (std::set<std::string>{"a::f"}));
}

// Two chained moves, a to b and b to c, make the newest place, c::f, the root of all three.
TEST(Identidad, CadenaDeMovimientos) {
  auto h = historial({{{"a", "f", "MUERE"}, {"b", "f", "nace"}}, {{"b", "f", "MUERE"}, {"c", "f", "nace"}},
                      {{"z", "q", "dentro"}}});
  auto id = Identidad::de(h);
  EXPECT_EQ(id.movimientos, 2u);
  for (auto l : {"a::f", "b::f", "c::f"}) {
    EXPECT_EQ(id.raiz(l), "c::f");
    EXPECT_EQ(id.familia(l), (std::set<std::string>{"a::f", "b::f", "c::f"}));
  }
  auto bio = biografia(h, id, "a::f");
  ASSERT_EQ(bio.size(), 2u);
  // The biography points into h's entries, so h must outlive it.
  EXPECT_EQ(bio[0], &h.entradas[0]);
  EXPECT_EQ(bio[1], &h.entradas[1]);  // an entry touching two family places is listed once
  EXPECT_TRUE(biografia(h, id, "nadie::x").empty());
}

// Linking b back to a would close a cycle, so only the first move counts and b::f stays root.
TEST(Identidad, VueltaAtrasNoEnlaza) {
  auto h = historial({{{"a", "f", "MUERE"}, {"b", "f", "nace"}}, {{"b", "f", "MUERE"}, {"a", "f", "nace"}}});
  auto id = Identidad::de(h);
  EXPECT_EQ(id.movimientos, 1u);
  EXPECT_EQ(id.raiz("a::f"), "b::f");
}

TEST(Identidad, NoSonMovimientos) {
  struct Caso {
    const char* nombre;
    std::vector<fasco_core::SimboloTocado> tocados;
  };
  // Ambiguous pairings, a rebirth in place and differently cased words must all yield zero moves.
  for (const Caso& c : std::vector<Caso>{
           {"en sitio", {{"a", "f", "MUERE"}, {"a", "f", "nace"}}},
           {"dos muertes", {{"a", "f", "MUERE"}, {"b", "f", "MUERE"}, {"c", "f", "nace"}}},
           {"dos nacimientos", {{"a", "f", "MUERE"}, {"b", "f", "nace"}, {"c", "f", "nace"}}},
           {"mayusculas", {{"a", "f", "muere"}, {"b", "f", "Nace"}}},
       }) {
    EXPECT_EQ(Identidad::de(historial({c.tocados})).movimientos, 0u) << c.nombre;
  }
}

}  // namespace
}  // namespace fasco_store::identidad
