/*
 * Checks two text rules against tables: when the action of a touch counts as a birth or a death,
 * and how a level name maps to its enum value and back. The level cases end with the steps up and
 * down the scale, including both of its ends.
 */
#include <gtest/gtest.h>

#include "ovido_core/evento.hpp"
#include "ovido_core/nivel.hpp"

namespace {
using namespace ovido_core;

TEST(Tocado, NaceYMuereConPlegadoAscii) {
  struct Caso {
    const char* accion;
    bool nace;
    bool muere;
  };
  // Only the whole word matches, with case folded for ASCII letters alone: NACE is a birth, while
  // NAÇE, a leading space or a trailing dot is not.
  const Caso casos[] = {
      {"nace", true, false},  {"NACE", true, false},   {"Nace", true, false},
      {"nacer", false, false}, {" nace", false, false}, {"nació", false, false},
      {"muere", false, true}, {"MUERE", false, true},  {"muere.", false, false},
      {"", false, false},     {"toca", false, false},  {"NAÇE", false, false},
  };
  for (const auto& c : casos) {
    evento::Tocado t{"a.rs", "", c.accion};
    EXPECT_EQ(t.nace(), c.nace) << c.accion;
    EXPECT_EQ(t.muere(), c.muere) << c.accion;
  }
}

TEST(Nivel, DesdeAceptaSoloElNombreExacto) {
  using nivel::Nivel;
  const std::pair<const char*, std::optional<Nivel>> casos[] = {
      {"cuadrante", Nivel::Cuadrante}, {"dominio", Nivel::Dominio}, {"crate", Nivel::Crate},
      {"archivo", Nivel::Archivo},     {"simbolo", Nivel::Simbolo}, {"Simbolo", std::nullopt},
      {" simbolo", std::nullopt},      {"", std::nullopt},          {"símbolo", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(nivel::desde(texto), esperado) << texto;
  // Round trip over the levels: each name must parse back to the level it came from.
  for (int i = 0; i < nivel::kNiveles; ++i) {
    const auto n = static_cast<Nivel>(i);
    EXPECT_EQ(nivel::desde(nivel::nombre(n)), n);
  }
  EXPECT_EQ(nivel::abajo(Nivel::Simbolo), std::nullopt);
  EXPECT_EQ(nivel::arriba(Nivel::Cuadrante), std::nullopt);
  EXPECT_EQ(nivel::abajo(Nivel::Crate), Nivel::Archivo);
  EXPECT_EQ(nivel::arriba(Nivel::Crate), Nivel::Dominio);
}
}  // namespace
