/*
 * Checks sets of ordinals kept as sorted inclusive ranges: building, counting, labelling, adding
 * and removing. It then checks the type read from the start of a description and the filter on
 * text, type and author. The last test joins these parts: events and a time line are loaded with
 * the same ordinals, and a window plus a filter must give back the selection of ordinals that
 * satisfy both.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ovido_core/evento.hpp"
#include "ovido_core/seleccion.hpp"
#include "ovido_core/tiempo.hpp"

namespace {
using namespace ovido_core;
using seleccion::Seleccion;
using seleccion::Tramo;
using V = std::vector<Tramo>;
// One more than this wraps to 0, so the cases that use it exercise merging, splitting and counting
// at the top edge.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Building normalises its input: order and duplicates do not matter, reversed bounds are swapped,
// and ranges that overlap or touch become one.
TEST(Seleccion, ConstruccionYEtiqueta) {
  struct Caso {
    Seleccion sel;
    V tramos;
    std::uint64_t cuantas;
    std::string etiqueta;
  };
  // In the fourth case {9, 7} turns into 7..9, while 1..3 and 4..5 touch and join as 1..5, so the
  // count is 5 + 3 = 8. The range 5..kMax includes both ends and therefore holds kMax - 4
  // ordinals.
  const Caso casos[] = {
      {Seleccion::de_ordenes({5, 3, 4, 4, 9}), {{3, 5}, {9, 9}}, 4, "4 tandas en 2 tramos"},
      {Seleccion::de_ordenes({}), {}, 0, "seleccion vacia"},
      {Seleccion::de_ordenes({kMax, kMax - 1, 0}), {{0, 0}, {kMax - 1, kMax}}, 3, "3 tandas en 2 tramos"},
      {Seleccion::de_tramos({{9, 7}, {1, 3}, {4, 5}}), {{1, 5}, {7, 9}}, 8, "8 tandas en 2 tramos"},
      {Seleccion::de_tramos({{5, kMax}, {kMax, 7}}), {{5, kMax}}, kMax - 4, std::to_string(kMax - 4) + " tandas seguidas"},
      {Seleccion::tramo(12, 3), {{3, 12}}, 10, "10 tandas seguidas"},
      // The whole u64 range has one ordinal more than u64 can count: it saturates.
      {Seleccion::tramo(0, kMax), {{0, kMax}}, kMax, std::to_string(kMax) + " tandas seguidas"},
      {Seleccion::de_tramos({{0, kMax - 1}, {kMax, kMax}}), {{0, kMax}}, kMax, std::to_string(kMax) + " tandas seguidas"},
      {Seleccion::de_tramos({{0, kMax / 2}, {kMax / 2 + 2, kMax}}), {{0, kMax / 2}, {kMax / 2 + 2, kMax}}, kMax,
       std::to_string(kMax) + " tandas en 2 tramos"},
  };
  // The last case leaves out the single ordinal kMax / 2 + 1, so its count is exactly kMax without
  // saturating.
  for (const auto& c : casos) {
    EXPECT_EQ(c.sel.tramos, c.tramos) << c.etiqueta;
    EXPECT_EQ(c.sel.cuantas(), c.cuantas) << c.etiqueta;
    EXPECT_EQ(c.sel.etiqueta(), c.etiqueta);
  }
  // 6 lies in the gap between 3..5 and 9..9; the other probes test a lower bound, a range of one,
  // and values outside both ends.
  const auto s = Seleccion::de_ordenes({5, 3, 4, 4, 9});
  EXPECT_FALSE(s.contiene(6));
  EXPECT_TRUE(s.contiene(9));
  EXPECT_TRUE(s.contiene(3));
  EXPECT_FALSE(s.contiene(2));
  EXPECT_FALSE(s.contiene(kMax));
}

TEST(Seleccion, AgregarYQuitar) {
  struct Caso {
    V antes;
    bool agregar;
    // Both ends are included and may come in either order: removing (7, 2) from 1..9 leaves 1..1
    // and 8..9.
    std::uint64_t a, b;
    V despues;
  };
  // Adding 5, 4 to 1..3 gives 1..5 because 3 and 4 are neighbours, while adding 5..6 leaves 4 out
  // and keeps two ranges. Removing 0 or kMax from the full range must not wrap when the new edge
  // is computed.
  const Caso casos[] = {
      {{{1, 9}}, false, 4, 4, {{1, 3}, {5, 9}}},
      {{{3, 5}}, false, 0, 100, {}},
      {{{1, 9}}, false, 7, 2, {{1, 1}, {8, 9}}},
      {{{0, kMax}}, false, 0, 0, {{1, kMax}}},
      {{{0, kMax}}, false, kMax, kMax, {{0, kMax - 1}}},
      {{{1, 2}, {5, 6}, {9, 9}}, false, 2, 9, {{1, 1}}},
      {{{1, 3}}, true, 5, 4, {{1, 5}}},
      {{{1, 3}}, true, 5, 6, {{1, 3}, {5, 6}}},
      {{{1, 3}, {10, kMax}}, true, kMax, 2, {{1, kMax}}},
  };
  for (const auto& c : casos) {
    // The starting ranges are already sorted, disjoint and not touching.
    Seleccion s{c.antes};
    if (c.agregar) s.agregar(c.a, c.b);
    else s.quitar(c.a, c.b);
    EXPECT_EQ(s.tramos, c.despues) << c.a << ".." << c.b;
  }
}

// The type is what stands before the first ":" or "(", matched exactly. "Feat", "feature" and a
// leading space give none, and "wip: fix: x" does not go on to try its second part.
TEST(TipoDe, PrimerSeparador) {
  const std::pair<const char*, std::optional<std::string_view>> casos[] = {
      {"feat(ui): x", "feat"}, {"fix: x", "fix"},      {"Feat: x", std::nullopt},
      {"feature: x", std::nullopt}, {": x", std::nullopt}, {"(x)", std::nullopt},
      {"sin tipo", std::nullopt}, {"wip: fix: x", std::nullopt}, {"revert(a)", "revert"},
      {"ci:", "ci"}, {" fix: x", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [m, t] : casos) EXPECT_EQ(seleccion::tipo_de(m), t) << m;
}

TEST(Filtro, CondicionesYMinusculasUnicode) {
  auto ev = [](const char* desc, const char* autor) {
    evento::Evento e;
    e.descripcion = desc;
    e.autor = autor;
    return e;
  };
  struct Caso {
    // Filled in the order text, type, author. An empty field sets no condition, and the ones that
    // are set must all hold.
    seleccion::Filtro f;
    evento::Evento e;
    bool pasa;
  };
  // Text and author match anywhere and ignore case, so "ana" finds "Mariana López"; the type keeps
  // its case, so "fix" rejects "Fix: x".
  const Caso casos[] = {
      {{}, ev("cualquiera", "x"), true},
      {{"", "fix", ""}, ev("Fix: x", "a"), false},
      {{"", "fix", ""}, ev("fix: x", "a"), true},
      {{"ÁRBOL", "", ""}, ev("poda del árbol", "a"), true},
      {{"árbol", "", ""}, ev("PODA DEL ÁRBOL", "a"), true},
      // Full mapping: U+0130 lower-cases to "i" plus U+0307, two code points.
      {{"i\u0307stanbul", "", ""}, ev("\u0130STANBUL", "a"), true},
      {{"istanbul", "", ""}, ev("\u0130STANBUL", "a"), false},
      {{"", "", "ana"}, ev("x", "Mariana López"), true},
      {{"", "", "ANA"}, ev("x", "Pedro"), false},
      {{"poda", "feat", "ped"}, ev("feat: poda", "Pedro"), true},
      {{"poda", "feat", "ped"}, ev("fix: poda", "Pedro"), false},
  };
  for (const auto& c : casos) EXPECT_EQ(c.f.pasa(c.e), c.pasa) << c.e.descripcion << " / " << c.f.texto;
}

TEST(Filtro, ConjuntoEnFoco) {
  std::vector<evento::Evento> evs(4);
  tiempo::LineaTiempo lt;
  const char* descs[] = {"fix: a", "feat: b", "fix: c", "docs: d"};
  const std::uint64_t ts[] = {1706745600, 1706745600, 1709251200, 1709251200};  // 2024-02, 2024-03
  for (std::size_t i = 0; i < evs.size(); ++i) {
    // Ordinals 0, 2, 4, 6 differ from the positions 0 to 3, so a result built from positions would
    // fail.
    evs[i].orden = i * 2;
    evs[i].ts = ts[i];
    evs[i].descripcion = descs[i];
    lt.ingerir(evs[i].orden, evs[i].ts);
  }
  const auto todo = tiempo::Ventana::todo();
  const auto marzo = tiempo::Ventana::de_mes("2024-03");
  // No value means nothing restricts the view, which differs from the empty selection expected in
  // the last check, where no event matches.
  EXPECT_EQ(seleccion::conjunto_en_foco(evs, lt, todo, {}), std::nullopt);
  EXPECT_EQ(seleccion::conjunto_en_foco(evs, lt, marzo, {}), Seleccion::de_ordenes({4, 6}));
  EXPECT_EQ(seleccion::conjunto_en_foco(evs, lt, todo, {"", "fix", ""}), Seleccion::de_ordenes({0, 4}));
  EXPECT_EQ(seleccion::conjunto_en_foco(evs, lt, marzo, {"", "fix", ""}), Seleccion::de_ordenes({4}));
  EXPECT_EQ(seleccion::conjunto_en_foco(evs, lt, marzo, {"zzz", "", ""}), Seleccion{});
}
}  // namespace
