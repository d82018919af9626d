// The line merge: one-sided and identical changes are clean and byte exact, different
// changes to one region become labelled blocks, and the merge is symmetric.
#include "corla_merge/lineas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

using corla_merge::merge_lineas;
using corla_merge::Rotulos;

struct CasoLineas {
  const char* nombre;
  std::string base, izquierda, derecha;
  std::string esperado;
  std::size_t conflictos;
};

TEST(Lineas, CasosExactos) {
  const std::string b = "uno\ndos\ntres\ncuatro\ncinco\n";
  const CasoLineas casos[] = {
      {"regiones distintas", b, "UNO\ndos\ntres\ncuatro\ncinco\n", "uno\ndos\ntres\ncuatro\nCINCO\n",
       "UNO\ndos\ntres\ncuatro\nCINCO\n", 0},
      {"solo un lado", b, b, "uno\ndos\nx\ny\ncinco", "uno\ndos\nx\ny\ncinco", 0},
      {"el mismo cambio", b, "uno\nDOS\ntres\ncuatro\ncinco\n", "uno\nDOS\ntres\ncuatro\ncinco\n",
       "uno\nDOS\ntres\ncuatro\ncinco\n", 0},
      {"altas en sitios distintos", b, "cero\nuno\ndos\ntres\ncuatro\ncinco\n", "uno\ndos\ntres\ncuatro\ncinco\nseis\n",
       "cero\nuno\ndos\ntres\ncuatro\ncinco\nseis\n", 0},
      {"crlf intacto", "a\r\nb\r\nc\r\nd\r\n", "A\r\nb\r\nc\r\nd\r\n", "a\r\nb\r\nc\r\nD\r\n",
       "A\r\nb\r\nc\r\nD\r\n", 0},
      {"una linea cambiada distinto", b, "uno\ndos\nTRES\ncuatro\ncinco\n", "uno\ndos\n3\ncuatro\ncinco\n",
       "uno\ndos\n<<<<<<< izquierda\nTRES\n||||||| base\ntres\n=======\n3\n>>>>>>> derecha\ncuatro\ncinco\n", 1},
      {"lineas vecinas", b, "uno\nDOS\ntres\ncuatro\ncinco\n", "uno\ndos\nTRES\ncuatro\ncinco\n",
       "uno\n<<<<<<< izquierda\nDOS\ntres\n||||||| base\ndos\ntres\n=======\ndos\nTRES\n>>>>>>> derecha\n"
       "cuatro\ncinco\n",
       1},
      {"altas distintas en un sitio", "a\nz\n", "a\nb\nz\n", "a\nc\nz\n",
       "a\n<<<<<<< izquierda\nb\n||||||| base\n=======\nc\n>>>>>>> derecha\nz\n", 1},
      {"borrado contra cambio", "a\nb\n", "", "a\nB\n",
       "<<<<<<< izquierda\n||||||| base\na\nb\n=======\na\nB\n>>>>>>> derecha\n", 1},
      {"sin salto final", "a\nb", "a\nB", "a\nC",
       "a\n<<<<<<< izquierda\nB\n||||||| base\nb\n=======\nC\n>>>>>>> derecha\n", 1},
      {"dos conflictos", b, "1\ndos\ntres\ncuatro\n5\n", "I\ndos\ntres\ncuatro\nV\n",
       "<<<<<<< izquierda\n1\n||||||| base\nuno\n=======\nI\n>>>>>>> derecha\ndos\ntres\ncuatro\n"
       "<<<<<<< izquierda\n5\n||||||| base\ncinco\n=======\nV\n>>>>>>> derecha\n",
       2},
      {"vacios", "", "", "", "", 0},
      // Both sides take out a closing line and two of three equal lines after it; the
      // left also adds a line. Aligned alike (each run of changes ending on the last of
      // the equal lines), the deletions are the same edit and the addition merges.
      {"los mismos borrados entre lineas iguales", "  }\n  for {\n  for {\n  for {\n  b();\n",
       "  for {\n  a();\n  b();\n", "  for {\n  b();\n", "  for {\n  a();\n  b();\n", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = merge_lineas(c.base, c.izquierda, c.derecha, Rotulos{});
    EXPECT_EQ(r.texto, c.esperado);
    EXPECT_EQ(r.conflictos, c.conflictos);
  }
}

TEST(Lineas, Rotulos) {
  auto r = merge_lineas("x\n", "l\n", "r\n", Rotulos{"mio", "comun", "suyo"});
  EXPECT_EQ(r.texto, "<<<<<<< mio\nl\n||||||| comun\nx\n=======\nr\n>>>>>>> suyo\n");
}

// Random edits of a shared text: a clean merge takes every side's change (when only one
// side touched the text it is that side byte for byte), and swapping the sides swaps the
// blocks' contents but never turns a conflict clean or a clean merge into another text.
TEST(Lineas, LadosYSimetria) {
  std::mt19937_64 rng(7);
  auto editar = [&](std::string t) {
    std::vector<std::string> ls;
    for (std::size_t i = 0; i < t.size();) {
      std::size_t f = t.find('\n', i);
      ls.push_back(t.substr(i, f - i + 1));
      i = f + 1;
    }
    for (int k = 0; k < 3; ++k) {
      std::size_t p = rng() % (ls.size() + 1);
      switch (rng() % 3) {
        case 0: ls.insert(ls.begin() + static_cast<std::ptrdiff_t>(p), "n" + std::to_string(rng() % 100) + "\n"); break;
        case 1: if (p < ls.size()) ls.erase(ls.begin() + static_cast<std::ptrdiff_t>(p)); break;
        default: if (p < ls.size()) ls[p] = "c" + std::to_string(rng() % 100) + "\n";
      }
    }
    std::string out;
    for (const auto& l : ls) out += l;
    return out;
  };
  std::string base;
  for (int i = 0; i < 40; ++i) base += "linea " + std::to_string(i) + "\n";
  for (int ronda = 0; ronda < 300; ++ronda) {
    SCOPED_TRACE(ronda);
    const std::string l = editar(base), r = editar(base);
    EXPECT_EQ(merge_lineas(base, l, base, Rotulos{}).texto, l);
    EXPECT_EQ(merge_lineas(base, base, r, Rotulos{}).texto, r);
    EXPECT_EQ(merge_lineas(base, l, l, Rotulos{}).texto, l);
    auto ab = merge_lineas(base, l, r, Rotulos{}), ba = merge_lineas(base, r, l, Rotulos{});
    EXPECT_EQ(ab.conflictos, ba.conflictos);
    if (ab.conflictos == 0) {
      EXPECT_EQ(ab.texto, ba.texto);
    }
  }
}

// Sides too different for the matching's bound: the unmatched middle is one region, so a
// one-sided rewrite is still taken whole and a change on both sides is one conflict.
TEST(Lineas, MitadSinEmparejarEsUnaRegion) {
  std::string base, reescrito, tocado;
  for (int i = 0; i < 1500; ++i) {
    base += "b" + std::to_string(i) + "\n";
    reescrito += "r" + std::to_string(i) + "\n";
    tocado += (i == 700 ? std::string("T") : "b" + std::to_string(i)) + "\n";
  }
  const std::string izq = "cabecera\n" + reescrito + "pie\n";
  base = "cabecera\n" + base + "pie\n";
  tocado = "cabecera\n" + tocado + "pie\n";
  auto uno = merge_lineas(base, izq, base, Rotulos{});
  EXPECT_EQ(uno.texto, izq);
  EXPECT_EQ(uno.conflictos, 0u);
  auto ambos = merge_lineas(base, izq, tocado, Rotulos{});
  EXPECT_EQ(ambos.conflictos, 1u);
  EXPECT_EQ(ambos.texto.rfind("cabecera\n<<<<<<< izquierda\n" + reescrito + "||||||| base\n", 0), 0u);
  EXPECT_TRUE(ambos.texto.ends_with("=======\n" + tocado.substr(9, tocado.size() - 13) + ">>>>>>> derecha\npie\n"));
}

// As the tree merge asks it inside a node both sides changed: disjoint changes apply,
// changes that overlap or touch conflict unless they are the same, a last line without a
// line feed is a line; either way round.
TEST(Lineas, CambiosApartadosSeAplicanYLosQueSeTocanChocan) {
  struct Caso {
    const char* nombre;
    std::string base, izquierda, derecha;
    std::optional<std::string> esperado;  // nothing: a conflict
  };
  const Caso casos[] = {
      {"lines apart", "a\nb\nc\nd\n", "A\nb\nc\nd\n", "a\nb\nc\nD\n", "A\nb\nc\nD\n"},
      {"one line", "f(a, b)", "f(x, b)", "f(a, y)", std::nullopt},
      {"adjacent lines", "a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n", std::nullopt},
      {"the same change", "a\nb\nc\n", "a\nX\nc\n", "a\nX\nc\n", "a\nX\nc\n"},
      {"two insertions at one place", "a\nb\n", "a\nl\nb\n", "a\nr\nb\n", std::nullopt},
      {"an insertion and a distant deletion", "a\nb\nc\nd\ne\n", "a\nn\nb\nc\nd\ne\n", "a\nb\nc\nd\n",
       "a\nn\nb\nc\nd\n"},
      {"appending after a last line without a line feed", "a\nb", "a\nb\nc", "a\nB", std::nullopt},
  };
  auto limpio = [](const std::string& b, const std::string& l, const std::string& r) -> std::optional<std::string> {
    auto m = merge_lineas(b, l, r, Rotulos{});
    if (m.conflictos != 0) return std::nullopt;
    return m.texto;
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(limpio(c.base, c.izquierda, c.derecha), c.esperado);
    EXPECT_EQ(limpio(c.base, c.derecha, c.izquierda), c.esperado);
  }
}

}  // namespace
