// The text merge: faithful rendering, conflict blocks and their sections, labels, the
// identity properties, and a clean merge that would not parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "corla_merge/texto.hpp"

namespace {

using corla_core::parse::Dialect;
using corla_merge::merge_texto;
using corla_merge::merge_texto_con_rotulos;

corla_merge::ResultadoTexto fusion(Dialect d, std::string_view b, std::string_view l, std::string_view r) {
  auto res = merge_texto(d, b, l, r);
  EXPECT_TRUE(res.has_value());
  return res ? std::move(*res) : corla_merge::ResultadoTexto{};
}

TEST(Texto, EqualTextsAndOneSidedChangesRenderFaithfully) {
  const std::string b = "import os\n\n\ndef f(a):\n    # note\n    return a  # tail\n";
  const std::string l = "import os\n\n\ndef f(a):\n    # note, longer\n    return  a + 1   # tail\n\n";
  auto r = fusion(Dialect::Python, b, b, b);
  EXPECT_TRUE(r.conflictos.empty());
  EXPECT_EQ(r.texto, b);
  EXPECT_EQ(r.texto_con_marcas, b);
  EXPECT_EQ(fusion(Dialect::Python, b, l, b).texto, l);
  EXPECT_EQ(fusion(Dialect::Python, b, b, l).texto, l);
  EXPECT_EQ(fusion(Dialect::Python, b, l, l).texto, l);
}

TEST(Texto, IdentityPropertiesHoldByteForByteOnTriviaOnlyChanges) {
  // Only comments and spacing differ: structurally equal trees, different bytes.
  const std::string b = "int f(void) {\n  return 1;\n}\n";
  const std::string x = "int f(void) {\n  /* why */\n  return   1;\n}\n";
  EXPECT_EQ(fusion(Dialect::C, b, b, x).texto, x);
  EXPECT_EQ(fusion(Dialect::C, b, x, b).texto, x);
  EXPECT_EQ(fusion(Dialect::C, b, x, x).texto, x);
}

TEST(Texto, IndentedStatementConflict) {
  const std::string b = "def f():\n    x = 1\n    return x\n";
  auto r = fusion(Dialect::Python, b, "def f():\n    x = 2\n    return x\n", "def f():\n    x = 3\n    return x\n");
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_EQ(r.texto, "def f():\n    x = 2\n    return x\n");
  EXPECT_EQ(r.texto_con_marcas,
            "def f():\n<<<<<<< izquierda\n    x = 2\n||||||| base\n    x = 1\n=======\n    x = 3\n>>>>>>> derecha\n"
            "    return x\n");
}

TEST(Texto, ANameOfASignatureDeclaredInTheBodyLeavesTheBodysConflictAlone) {
  // A side that changed a signature's shape (its old declarator is gone) and declared a
  // parameter's name in the body carried no block into the body: the statement both
  // sides changed is the conflict, not the whole function.
  const std::string b = "int f(int n, int *p) {\n  int x = n;\n  x += 1;\n  return x + *p;\n}\n";
  auto r = fusion(Dialect::C, b, "int *f(int n) {\n  int *p;\n  int x = n;\n  x += 3;\n  return x + *p;\n}\n",
                  "int f(int n, int *p) {\n  int x = n;\n  x += 2;\n  return x + *p;\n}\n");
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_EQ(r.texto_con_marcas,
            "int *f(int n) {\n  int *p;\n  int x = n;\n<<<<<<< izquierda\n  x += 3;\n||||||| base\n  x += 1;\n"
            "=======\n  x += 2;\n>>>>>>> derecha\n  return x + *p;\n}\n");
}

TEST(Texto, MidLineConflictRepeatsTheLine) {
  const std::string b = "let total = compute(1) + 7;\nlet other = 0;\n";
  auto r = fusion(Dialect::JavaScript, b, "let total = compute(2) + 7;\nlet other = 0;\n",
                  "let total = compute(3) + 7;\nlet other = 0;\n");
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_EQ(r.texto_con_marcas,
            "<<<<<<< izquierda\nlet total = compute(2) + 7;\n||||||| base\nlet total = compute(1) + 7;\n=======\n"
            "let total = compute(3) + 7;\n>>>>>>> derecha\nlet other = 0;\n");
}

TEST(Texto, EachSectionHoldsItsOwnVersionsTextOfTheLinesAConflictStartsAndEndsOn) {
  // A conflict in the middle of a line whose other statements one side changed: every
  // section is its own version's line, not the merged line with one statement swapped.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha, esperado;
  };
  const Caso casos[] = {
      {"a statement between two the sides changed one each", Dialect::JavaScript,
       "function f() {\n  x = 1; y = 1; z = 1;\n  return x;\n}\n",
       "function f() {\n  x = 2; y = 3; z = 1;\n  return x;\n}\n",
       "function f() {\n  x = 1; y = 4; z = 5;\n  return x;\n}\n",
       "function f() {\n<<<<<<< izquierda\n  x = 2; y = 3; z = 1;\n||||||| base\n  x = 1; y = 1; z = 1;\n=======\n"
       "  x = 1; y = 4; z = 5;\n>>>>>>> derecha\n  return x;\n}\n"},
      {"the last statement of a line, the first changed on one side", Dialect::C,
       "void f(void) {\n  a = 1; b = 1;\n}\n", "void f(void) {\n  a = 2; b = 2;\n}\n",
       "void f(void) {\n  a = 1; b = 3;\n}\n",
       "void f(void) {\n<<<<<<< izquierda\n  a = 2; b = 2;\n||||||| base\n  a = 1; b = 1;\n=======\n"
       "  a = 1; b = 3;\n>>>>>>> derecha\n}\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = fusion(c.d, c.base, c.izquierda, c.derecha);
    ASSERT_EQ(r.conflictos.size(), 1u) << r.texto_con_marcas;
    EXPECT_EQ(r.texto_con_marcas, c.esperado);
  }
}

TEST(Texto, ASideThatDeletedTheNodeShowsItsOwnLineInItsSection) {
  // A side that deleted what the other changed has no node in its section; the text
  // around the block on that line is the merged text, which may be another version's or
  // hold a node of the side's line that the block before already showed. Its section is
  // its own line at that place: picking a side's sections gives back its bytes.
  struct Caso {
    const char* nombre;
    std::string base, borra, cambia;
    std::string seccion;  // the deleting side's section, its line feed included
  };
  const Caso casos[] = {
      {"a statement in the middle of a line", "void f(void) {\n  x = 1; y = 1; z = 1;\n}\n",
       "void f(void) {\n  x = 1; z = 1;\n}\n", "void f(void) {\n  x = 1; y = 2; z = 1;\n}\n",
       "  x = 1; z = 1;\n"},
      {"a block and its ';' whose line the block before already showed",
       "void f(void) {\n  switch (t) {\n\t{ a(1); };\n\t{ a(1); };\n  }\n}\n",
       "void f(void) {\n  switch (t) {\n\t{ b(1); };\n  }\n}\n",
       "void f(void) {\n  switch (t) {\n\t{ c(1); };\n\t{ b(1); };\n  }\n}\n", ""},
  };
  // The sections of every block of a marked text, in order: left, base, right.
  auto secciones = [](const std::string& t) {
    std::vector<std::array<std::string, 3>> out;
    std::size_t p = 0;
    while ((p = t.find("<<<<<<< izquierda\n", p)) != std::string::npos) {
      const std::size_t b = t.find("||||||| base\n", p), m = t.find("=======\n", b),
                        e = t.find(">>>>>>> derecha", m);
      if (b == std::string::npos || m == std::string::npos || e == std::string::npos) break;
      const std::size_t l0 = p + 18, b0 = b + 13, r0 = m + 8;
      out.push_back({t.substr(l0, b - l0), t.substr(b0, m - b0), t.substr(r0, e - r0)});
      p = e;
    }
    return out;
  };
  for (const auto& c : casos) {
    for (const bool izquierda_borra : {true, false}) {
      SCOPED_TRACE(std::string(c.nombre) + (izquierda_borra ? ", left deletes" : ", right deletes"));
      const std::string& l = izquierda_borra ? c.borra : c.cambia;
      const std::string& r = izquierda_borra ? c.cambia : c.borra;
      auto res = fusion(Dialect::C, c.base, l, r);
      auto bloques = secciones(res.texto_con_marcas);
      ASSERT_FALSE(bloques.empty()) << res.texto_con_marcas;
      const std::string* versiones[3] = {&l, &c.base, &r};
      std::string juntas[3];
      for (const auto& s : bloques)
        for (int k = 0; k < 3; ++k) {
          // Each section is its own version's text of whole lines.
          EXPECT_NE(versiones[k]->find(s[k]), std::string::npos) << k << ": [" << s[k] << "]\n"
                                                                 << res.texto_con_marcas;
          juntas[k] += s[k];
        }
      EXPECT_EQ(bloques.back()[izquierda_borra ? 0 : 2], c.seccion) << res.texto_con_marcas;
      // Picking one version's sections everywhere gives back that version's text.
      for (int k = 0; k < 3; ++k) {
        std::string elegido;
        std::size_t p = 0, i = 0;
        const std::string& t = res.texto_con_marcas;
        for (std::size_t q; (q = t.find("<<<<<<< izquierda\n", p)) != std::string::npos; ++i) {
          elegido += t.substr(p, q - p) + bloques[i][k];
          p = t.find(">>>>>>> derecha", q) + 16;
        }
        elegido += t.substr(std::min(p, t.size()));
        EXPECT_EQ(elegido, *versiones[k]) << k << "\n" << t;
      }
    }
  }
}

TEST(Texto, AChildMovedBetweenASidesAdditionsStaysInItsSection) {
  // One side moved a child into the place both sides added to, between two statements
  // it added there: its section holds the moved child between them, as its text does,
  // instead of the two statements joined with the child set before the block. The other
  // side left the child in place, so the block reaches back to its copy over the children
  // both kept between: no section drops the child.
  const std::string b = "void f(void) {\n  c();\n  a();\n  b();\n}\n";
  const std::string mueve = "void f(void) {\n  a();\n  b();\n  p();\n  c();\n  q();\n}\n";
  const std::string otro = "void f(void) {\n  c();\n  a();\n  b();\n  r();\n}\n";
  struct Caso {
    const char* nombre;
    const std::string &izquierda, &derecha;
    std::string esperado;
  };
  const Caso casos[] = {
      {"moved on the left", mueve, otro,
       "void f(void) {\n<<<<<<< izquierda\n  a();\n  b();\n  p();\n  c();\n  q();\n||||||| base\n  c();\n  a();\n"
       "  b();\n=======\n  c();\n  a();\n  b();\n  r();\n>>>>>>> derecha\n}\n"},
      {"moved on the right", otro, mueve,
       "void f(void) {\n<<<<<<< izquierda\n  c();\n  a();\n  b();\n  r();\n||||||| base\n  c();\n  a();\n  b();\n"
       "=======\n  a();\n  b();\n  p();\n  c();\n  q();\n>>>>>>> derecha\n}\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = fusion(Dialect::C, b, c.izquierda, c.derecha);
    ASSERT_EQ(r.conflictos.size(), 1u) << r.texto_con_marcas;
    EXPECT_EQ(r.texto_con_marcas, c.esperado);
  }
}

TEST(Texto, DeletedOnTheLeftChangedOnTheRight) {
  const std::string b = "def f():\n    return 1\n\n\ndef g():\n    return 2\n\n\ndef h():\n    return 3\n";
  const std::string l = "def f():\n    return 1\n\n\ndef h():\n    return 3\n";
  const std::string d = "def f():\n    return 1\n\n\ndef g():\n    return 20\n\n\ndef h():\n    return 3\n";
  auto r = fusion(Dialect::Python, b, l, d);
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_TRUE(r.conflictos[0].izquierda.empty());
  EXPECT_EQ(r.texto, d);
  EXPECT_EQ(r.texto_con_marcas,
            "def f():\n    return 1\n\n\n<<<<<<< izquierda\n||||||| base\ndef g():\n    return 2\n=======\n"
            "def g():\n    return 20\n>>>>>>> derecha\n\n\ndef h():\n    return 3\n");
}

TEST(Texto, TwoConflictsInOneListAndCustomLabels) {
  const std::string b = "fn f() {\n    let a = 1;\n    let b = 2;\n}\n";
  const std::string l = "fn f() {\n    let a = 10;\n    let b = 20;\n}\n";
  const std::string d = "fn f() {\n    let a = 11;\n    let b = 21;\n}\n";
  auto r = merge_texto_con_rotulos(Dialect::Rust, b, l, d, {"mia", "origen", "suya"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->conflictos.size(), 2u);
  EXPECT_EQ(r->texto_con_marcas,
            "fn f() {\n"
            "<<<<<<< mia\n    let a = 10;\n||||||| origen\n    let a = 1;\n=======\n    let a = 11;\n>>>>>>> suya\n"
            "<<<<<<< mia\n    let b = 20;\n||||||| origen\n    let b = 2;\n=======\n    let b = 21;\n>>>>>>> suya\n"
            "}\n");
}

TEST(Texto, WholeFileBlock) {
  // Each section is its version's bytes (the base's blank lines at both ends included),
  // and the file ends with the end marker's line.
  const std::string b = "\nlet a = 1;\n\n", l = "let a = 2;\n", d = "let a = 3;\n";
  auto tb = std::move(*corla_core::parse::parse(Dialect::JavaScript, b)).con_fuente(0);
  auto tl = std::move(*corla_core::parse::parse(Dialect::JavaScript, l)).con_fuente(1);
  auto td = std::move(*corla_core::parse::parse(Dialect::JavaScript, d)).con_fuente(2);
  corla_merge::Conflicto c{{}, {tb}, {tl}, {td}, {}, 1, {}, {}};
  const std::string_view fuentes[3] = {b, l, d};
  EXPECT_EQ(corla_merge::marcas_de({std::size_t{0}}, {c}, fuentes, {}),
            "<<<<<<< izquierda\nlet a = 2;\n||||||| base\n\nlet a = 1;\n\n=======\nlet a = 3;\n>>>>>>> derecha\n");
  // A version without a final line feed still ends its section's line.
  const std::string sin_fin = "let a = 4;";
  auto tsf = std::move(*corla_core::parse::parse(Dialect::JavaScript, sin_fin)).con_fuente(2);
  corla_merge::Conflicto c2{{}, {tb}, {tl}, {tsf}, {}, 1, {}, {}};
  const std::string_view fuentes2[3] = {b, l, sin_fin};
  EXPECT_EQ(corla_merge::marcas_de({std::size_t{0}}, {c2}, fuentes2, {}),
            "<<<<<<< izquierda\nlet a = 2;\n||||||| base\n\nlet a = 1;\n\n=======\nlet a = 4;\n>>>>>>> derecha\n");
}

TEST(Texto, BlockSections) {
  std::string out;
  corla_merge::bloque(out, "", "\n\n", "  ");
  EXPECT_EQ(out, "");
  corla_merge::bloque(out, "    ", "", "");
  EXPECT_EQ(out, "");
  corla_merge::bloque(out, "x = ", "\na\nb\n", ";");
  EXPECT_EQ(out, "x = a\nb;\n");
}

TEST(Texto, ParseFailureOfTheRightIsReported) {
  // A source of 4 GiB or more is refused before any byte is read, so a view of that
  // length over a short buffer stands in for one.
  const char poco[1] = {0};
  std::string_view enorme(poco, (std::size_t{1} << 32) + 1);
  auto r = merge_texto(Dialect::C, "int a;\n", "int a;\n", enorme);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), corla_core::parse::ParseError::SinArbol);
}

}  // namespace

namespace {

TEST(Texto, AnInsertionAmongReindentedStatementsIsAConflict) {
  // The right re-indents the body and changes its last statement; the left appends a
  // statement at the old indentation. Spliced, the lines would mix two indentations.
  const std::string b = "def f(a):\n    x = a\n    return x\n";
  const std::string l = "def f(a):\n    x = a\n    return x\n    print(x)\n";
  const std::string d = "def f(a):\n  x = a\n  return x + 1\n";
  auto r = fusion(Dialect::Python, b, l, d);
  ASSERT_EQ(r.conflictos.size(), 1u);
  EXPECT_TRUE(r.conflictos[0].base.empty());
  EXPECT_EQ(r.texto_con_marcas,
            "def f(a):\n  x = a\n  return x + 1\n<<<<<<< izquierda\n    print(x)\n||||||| base\n=======\n>>>>>>> derecha\n");
  // The same one level down: the re-indent of a block's first line is the block's own.
  const std::string b2 = "def f(a):\n    if a:\n        x = 1\n    return x\n";
  const std::string l2 = "def f(a):\n    if a:\n        x = 1\n        y = 2\n    return x\n";
  const std::string d2 = "def f(a):\n  if a:\n    x = 1\n  return x + 1\n";
  EXPECT_FALSE(fusion(Dialect::Python, b2, l2, d2).conflictos.empty());
  EXPECT_FALSE(fusion(Dialect::Python, b2, d2, l2).conflictos.empty());
  // Consistent indentation merges cleanly.
  auto limpio = fusion(Dialect::Python, b, l, "def f(a):\n    x = a + 1\n    return x\n");
  EXPECT_FALSE(limpio.sintaxis_rota);
  EXPECT_EQ(limpio.texto, "def f(a):\n    x = a + 1\n    return x\n    print(x)\n");
}

}  // namespace

namespace {

// A conflict of one JavaScript statement on each side.
corla_merge::Conflicto conflicto_js(const std::string_view (&fuentes)[3]) {
  corla_merge::Conflicto c;
  c.base.push_back(std::move(*corla_core::parse::parse(Dialect::JavaScript, fuentes[0])).con_fuente(0));
  c.izquierda.push_back(std::move(*corla_core::parse::parse(Dialect::JavaScript, fuentes[1])).con_fuente(1));
  c.derecha.push_back(std::move(*corla_core::parse::parse(Dialect::JavaScript, fuentes[2])).con_fuente(2));
  return c;
}

TEST(Texto, ConflictsOnOneLineEachGetTheirOwnBlock) {
  // Two conflicts with nothing, or only the second's indentation, between them: the
  // first block's end marker is never the second block's prefix. Each section takes the
  // rest of its line from its own version, and these versions hold the statement alone:
  // merged text around a block ("x", " y", an indentation) is no version's and stays out.
  const std::string_view fuentes[3] = {"a = 1;", "a = 2;", "a = 3;"};
  const std::vector<corla_merge::Conflicto> cs = {conflicto_js(fuentes), conflicto_js(fuentes)};
  auto con = [](const std::string& prefijo, const std::string& sufijo) {
    return "<<<<<<< izquierda\n" + prefijo + "a = 2;" + sufijo + "\n||||||| base\n" + prefijo + "a = 1;" + sufijo +
           "\n=======\n" + prefijo + "a = 3;" + sufijo + "\n>>>>>>> derecha";
  };
  struct Caso {
    std::vector<corla_merge::Segmento> segmentos;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {{std::size_t{0}, std::size_t{1}}, con("", "") + "\n" + con("", "")},
      {{std::size_t{0}, std::string("  "), std::size_t{1}, std::string("\n}\n")},
       con("", "") + "\n" + con("", "") + "\n}\n"},
      {{std::string("x"), std::size_t{0}, std::string(" y\nz")}, con("", "") + "\nz"},
      {{std::size_t{0}, std::string(""), std::size_t{1}}, con("", "") + "\n" + con("", "")},
  };
  for (std::size_t i = 0; i < casos.size(); ++i)
    EXPECT_EQ(corla_merge::marcas_de(casos[i].segmentos, cs, fuentes, {}), casos[i].esperado) << "case " << i;
}

TEST(Texto, AdjacentConflictsOfRealSourcesStayApart) {
  // A line directive and what follows it, both changed differently on both sides: each
  // block holds its own lines, and a directive's line ends before the next statement.
  struct Caso {
    std::string base, izquierda, derecha;
    std::size_t conflictos;
    std::string esperado;
  };
  auto version = [](const char* linea, const char* valor, const char* molde) {
    std::string s = molde;
    s.replace(s.find('@'), 1, linea);
    s.replace(s.find('@'), 1, valor);
    return s;
  };
  const char* caso2 = "void f(int c) {\n  switch (c) {\n  case 1:\n    break;\n#line @ \"a.c\"\n  case 2:\n    h(@);\n  }\n}\n";
  const char* bloque = "void f(int c) {\n  switch (c) {\n  case 1:\n#line @ \"p.y\"\n    {\n  x = @;\n}\n    break;\n  }\n}\n";
  const std::vector<Caso> casos = {
      {version("10", "", caso2), version("11", "1", caso2), version("12", "2", caso2), 2,
       "void f(int c) {\n  switch (c) {\n  case 1:\n    break;\n"
       "<<<<<<< izquierda\n#line 11 \"a.c\"\n||||||| base\n#line 10 \"a.c\"\n=======\n#line 12 \"a.c\"\n>>>>>>> derecha\n"
       "<<<<<<< izquierda\n  case 2:\n    h(1);\n||||||| base\n  case 2:\n    h();\n=======\n  case 2:\n    h(2);\n"
       ">>>>>>> derecha\n  }\n}\n"},
      {version("10", "1", bloque), version("11", "2", bloque), version("12", "3", bloque), 2,
       "void f(int c) {\n  switch (c) {\n  case 1:\n"
       "<<<<<<< izquierda\n#line 11 \"p.y\"\n||||||| base\n#line 10 \"p.y\"\n=======\n#line 12 \"p.y\"\n>>>>>>> derecha\n"
       "    {\n<<<<<<< izquierda\n  x = 2;\n||||||| base\n  x = 1;\n=======\n  x = 3;\n>>>>>>> derecha\n"
       "}\n    break;\n  }\n}\n"},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    auto r = fusion(Dialect::C, casos[i].base, casos[i].izquierda, casos[i].derecha);
    EXPECT_EQ(r.conflictos.size(), casos[i].conflictos) << "case " << i;
    EXPECT_EQ(r.texto_con_marcas, casos[i].esperado) << "case " << i;
  }
}

}  // namespace

namespace {

TEST(Texto, AChildReplacedOnOneSideAndChangedOnTheOtherIsOneBlock) {
  // The left replaces a callback by a name, the right changes the callback: each section
  // of the block is that version's text, and the name is not left outside it.
  struct Caso {
    Dialect d;
    std::string base, izquierda, derecha, esperado;
  };
  const std::string js_b = "function f() {\n  on(name, function (a) {\n    go(a);\n  });\n}\n";
  const std::string js_l = "function f() {\n  on(name, listener);\n}\n";
  const std::string js_d = "function f() {\n  on(name, function (a) {\n    go(a, 1);\n  });\n}\n";
  const std::string rs_b = "fn f() {\n    on(name, |a| {\n        go(a);\n    });\n}\n";
  const std::string rs_l = "fn f() {\n    on(name, listener);\n}\n";
  const std::string rs_d = "fn f() {\n    on(name, |a| {\n        go(a, 1);\n    });\n}\n";
  const std::vector<Caso> casos = {
      {Dialect::JavaScript, js_b, js_l, js_d,
       "function f() {\n<<<<<<< izquierda\n  on(name, listener);\n||||||| base\n  on(name, function (a) {\n    go(a);\n"
       "  });\n=======\n  on(name, function (a) {\n    go(a, 1);\n  });\n>>>>>>> derecha\n}\n"},
      {Dialect::JavaScript, js_b, js_d, js_l,
       "function f() {\n<<<<<<< izquierda\n  on(name, function (a) {\n    go(a, 1);\n  });\n||||||| base\n"
       "  on(name, function (a) {\n    go(a);\n  });\n=======\n  on(name, listener);\n>>>>>>> derecha\n}\n"},
      {Dialect::Rust, rs_b, rs_l, rs_d,
       "fn f() {\n<<<<<<< izquierda\n    on(name, listener);\n||||||| base\n    on(name, |a| {\n        go(a);\n"
       "    });\n=======\n    on(name, |a| {\n        go(a, 1);\n    });\n>>>>>>> derecha\n}\n"},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    auto r = fusion(casos[i].d, casos[i].base, casos[i].izquierda, casos[i].derecha);
    ASSERT_EQ(r.conflictos.size(), 1u) << "case " << i;
    EXPECT_EQ(r.texto_con_marcas, casos[i].esperado) << "case " << i;
  }
}

}  // namespace

namespace {

// The marked text with every block replaced by its section `k` (0 left, 1 base, 2 right).
std::string elegir(const std::string& t, int k) {
  std::string out;
  std::size_t p = 0;
  for (std::size_t q; (q = t.find("<<<<<<< izquierda\n", p)) != std::string::npos;) {
    const std::size_t b = t.find("||||||| base\n", q), m = t.find("=======\n", b), e = t.find(">>>>>>> derecha", m);
    if (b == std::string::npos || m == std::string::npos || e == std::string::npos) return out + "(unclosed block)";
    const std::size_t desde[3] = {q + 18, b + 13, m + 8}, hasta[3] = {b, m, e};
    out += t.substr(p, q - p) + t.substr(desde[k], hasta[k] - desde[k]);
    p = std::min(e + 16, t.size());
  }
  return out + t.substr(p);
}

TEST(Texto, PickingOneSidesSectionsGivesBackItsTextWhereTheSidesDifferOnlyInConflict) {
  // Where the versions differ only in what conflicts, taking one version's section of
  // every block must give back that version's text: a comment the sides changed apart,
  // a comment a side deleted with the node it describes, a comment after the previous
  // node on its line, a side's block the other side joined into its changed neighbour, a
  // callback one side made a named function beside the call the other side changed, two
  // blocks a blank line apart where one version's texts of them are not, a comment one side
  // changed above where the other added a statement, a comment a side wrote above its
  // insertion where the other side inserted too.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha;
  };
  const Caso casos[] = {
      {"a comment deleted on one side and edited on the other", Dialect::JavaScript,
       "function f() {\n  a();\n  // note one\n  b();\n}\n", "function f() {\n  a();\n  b();\n}\n",
       "function f() {\n  a();\n  // note two\n  b();\n}\n"},
      {"a comment line above a statement against one after the statement before it", Dialect::JavaScript,
       "function f() {\n  a();\n  b();\n}\n", "function f() {\n  a();\n  // why b\n  b();\n}\n",
       "function f() {\n  a(); // after a\n  b();\n}\n"},
      {"a statement deleted with its comment and changed on the other side", Dialect::JavaScript,
       "function f() {\n  a();\n  // the b call\n  b(1);\n  c();\n}\n", "function f() {\n  a();\n  c();\n}\n",
       "function f() {\n  a();\n  // the b call\n  b(2);\n  c();\n}\n"},
      {"a function deleted with its comment and changed on the other side", Dialect::C,
       "int a;\n/* g does two */\nint g(void) {\n  return 2;\n}\nint h;\n", "int a;\nint h;\n",
       "int a;\n/* g does two */\nint g(void) {\n  return 3;\n}\nint h;\n"},
      {"a class the other side changed, deleted with its neighbours for another",
       Dialect::JavaScript, "const x = require('x');\n\nclass A {\n  f() {\n    return 1;\n  }\n}\n\nexports.A = A;\n",
       "import x from 'x';\n\nexport class B {\n  f() {\n    return 3;\n  }\n}\n",
       "const x = require('x');\n\nclass A {\n  f() {\n    return 2;\n  }\n}\n\nexports.A = A;\n"},
      {"two namespaces joined into one on one side, a class of the first changed on the other",
       Dialect::TypeScript,
       "declare namespace local {\n  class A {\n    f(): void;\n  }\n}\n\n"
       "declare namespace commander {\n  interface O {\n    a: string;\n  }\n}\n",
       "declare namespace local {\n  class A {\n    f(): number;\n  }\n}\n\n"
       "declare namespace commander {\n  interface O {\n    a: string;\n  }\n}\n",
       "declare namespace commander {\n  interface A {\n    f(): void;\n  }\n\n  interface O {\n    a: string;\n  }\n}\n"},
      {"a callback taken out into a named function on one side, its body changed on the other",
       Dialect::JavaScript,
       "function f(fn) {\n  a();\n  this.parent.on(this._name, function (y) {\n    g(y);\n  });\n}\n",
       "function f(fn) {\n  a();\n  var h = function (y) {\n    g(y);\n  };\n  this.parent.on(this._name, h);\n}\n",
       "function f(fn) {\n  a();\n  this.parent.on(this._name, function (y) {\n    y = y || 1;\n    g(y);\n  });\n}\n"},
      {"a statement deleted on one side beside one both changed, a blank line before the second on that side",
       Dialect::JavaScript, "a();\n\nx = 1;\ny = 1;\n\nb();\n", "a();\n\ny = 2;\n\nb();\n",
       "a();\n\nx = 3;\ny = 3;\n\nb();\n"},
      {"a doc comment deleted on one side above where the other added a statement", Dialect::JavaScript,
       "a();\n\n// one\n\n/** two */\n\nx = 1;\n", "a();\n\n// one\n\nx = 2;\n",
       "a();\n\n// one\n\n/** two */\n\nconst p = 0;\nx = 3;\n"},
      {"a comment edited on one side right above where the other added a statement", Dialect::C,
       "void f(void) {\n  a();\n\n  /* note */\n  x = 1;\n}\n", "void f(void) {\n  a();\n\n  /* other */\n  x = 1;\n}\n",
       "void f(void) {\n  a();\n\n  /* note */\n  int p = 0;\n  x = 1;\n}\n"},
      // Both sides inserted a statement at one place, one or both with a comment of its
      // own above it.
      {"a comment above one side's insertion, JavaScript", Dialect::JavaScript, "function f() {\n  a();\n  z();\n}\n",
       "function f() {\n  a();\n  // why b\n  b();\n  z();\n}\n", "function f() {\n  a();\n  c();\n  z();\n}\n"},
      {"a comment above each side's insertion, C", Dialect::C, "void f(void) {\n  a();\n  z();\n}\n",
       "void f(void) {\n  a();\n  /* why c */\n  c();\n  z();\n}\n",
       "void f(void) {\n  a();\n  /* why b */\n  b();\n  z();\n}\n"},
      {"a comment above one side's insertion, Python", Dialect::Python, "def f():\n    a()\n    z()\n",
       "def f():\n    a()\n    # why b\n    b()\n    z()\n", "def f():\n    a()\n    c()\n    z()\n"},
      {"a comment above one side's insertion, Rust", Dialect::Rust, "fn f() {\n    a();\n    z();\n}\n",
       "fn f() {\n    a();\n    // why b\n    b();\n    z();\n}\n", "fn f() {\n    a();\n    c();\n    z();\n}\n"},
      {"a comment above one side's insertion, Go", Dialect::Go, "package p\n\nfunc f() {\n\ta()\n\tz()\n}\n",
       "package p\n\nfunc f() {\n\ta()\n\t// why b\n\tb()\n\tz()\n}\n",
       "package p\n\nfunc f() {\n\ta()\n\tc()\n\tz()\n}\n"},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      const std::string& l = girado ? c.derecha : c.izquierda;
      const std::string& r = girado ? c.izquierda : c.derecha;
      auto res = fusion(c.d, c.base, l, r);
      ASSERT_FALSE(res.conflictos.empty()) << res.texto;
      EXPECT_EQ(elegir(res.texto_con_marcas, 0), l) << res.texto_con_marcas;
      EXPECT_EQ(elegir(res.texto_con_marcas, 2), r) << res.texto_con_marcas;
    }
}

}  // namespace

namespace {

// The base sections of every block of a marked text, in order.
std::vector<std::string> secciones_base(const std::string& t) {
  std::vector<std::string> out;
  for (std::size_t p = 0; (p = t.find("||||||| base\n", p)) != std::string::npos;) {
    const std::size_t m = t.find("=======\n", p);
    if (m == std::string::npos) break;
    out.push_back(t.substr(p + 13, m - p - 13));
    p = m;
  }
  return out;
}

TEST(Texto, ABaseSectionIsTheBasesOwnTextOfThePlace) {
  // Where the base has nothing in a conflict (both sides inserted there), its section is
  // the base's own text of the lines the block covers, not the merged text around the
  // block: a comment the right put after its insertion, or the merged line holding the
  // other statements, is no base text.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha;
    std::string seccion;  // the base section, its line feed included
  };
  const Caso casos[] = {
      {"a comment after one side's insertion that ends the file", Dialect::JavaScript,
       "const { Option } = require('./lib/option.js');\nexports.Command = Command;\n",
       "exports.Command = Command;\n",
       "const { Option } = require('./lib/option.js');\nexports = module.exports = new Command();\n"
       "exports.InvalidOptionArgumentError = InvalidArgumentError; // Deprecated\n",
       ""},
      {"insertions in the middle of a line, one with a comment after the line", Dialect::C,
       "void f(void) {\n  x = 1; z = 1;\n}\n", "void f(void) {\n  x = 1; y = 2; z = 1;\n}\n",
       "void f(void) {\n  x = 1; y = 3; z = 1; // c\n}\n", "  x = 1; z = 1;\n"},
      {"insertions at the end of a block, one with a comment after it", Dialect::JavaScript,
       "function f() {\n  a();\n}\n", "function f() {\n  a();\n  b();\n}\n",
       "function f() {\n  a();\n  c(); /* c */\n}\n", ""},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      auto res = fusion(c.d, c.base, girado ? c.derecha : c.izquierda, girado ? c.izquierda : c.derecha);
      ASSERT_EQ(res.conflictos.size(), 1u) << res.texto_con_marcas;
      EXPECT_EQ(secciones_base(res.texto_con_marcas), std::vector<std::string>{c.seccion}) << res.texto_con_marcas;
    }
}

TEST(Texto, BothSidesInsertionsIntoOnePlaceMergeWhereTheirLinesMergeApart) {
  // Both sides added statements between the same two children: where the place's lines
  // merge cleanly with each side's insertions whole (a comment or a blank line of the
  // base between them), the merge keeps both in that order, byte for byte as the lines'
  // merge; at one line, or defining one name twice, it is a conflict.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha;
    std::optional<std::string> esperado;  // nothing: one conflict
  };
  const Caso casos[] = {
      {"a statement after the line before, the other side's replacing what follows a comment",
       Dialect::JavaScript,
       "function run(f, s) {\n  var bin = a(f);\n\n  // about the dir\n  var dir,\n    link = l(f);\n\n"
       "  // relative\n  if (link !== f) {\n    link = j(f, link);\n  }\n  dir = d(link);\n  return dir;\n}\n",
       "function run(f, s) {\n  var bin = a(f);\n\n  // about the dir\n  var dir;\n\n  var resolved = r(f);\n\n"
       "  dir = d(resolved);\n  return dir;\n}\n",
       "function run(f, s) {\n  var bin = a(f);\n  if (s != null) {\n    bin = s;\n  }\n\n  // about the dir\n"
       "  var dir,\n    link = l(f);\n\n  // relative\n  if (link !== f) {\n    link = j(f, link);\n  }\n"
       "  dir = d(link);\n  return dir;\n}\n",
       "function run(f, s) {\n  var bin = a(f);\n  if (s != null) {\n    bin = s;\n  }\n\n  // about the dir\n"
       "  var dir;\n\n  var resolved = r(f);\n\n  dir = d(resolved);\n  return dir;\n}\n"},
      {"a statement the other side ended with a ';' and followed with its own", Dialect::TypeScript,
       "program\n    .command(\"a\")\n    .command(\"b\", { x: true })\n\nprogram\n    .exitOverride();\n",
       "program\n    .command(\"a\")\n    .command(\"b\", { x: true })\n\nconst c = new program.Command(\"c\");\n"
       "program.addCommand(c);\n\nprogram\n    .exitOverride();\n",
       "program\n    .command(\"a\")\n    .command(\"b\", { x: true });\n\nprogram\n    .command(\"d\").action(f);\n\n"
       "program\n    .exitOverride();\n",
       "program\n    .command(\"a\")\n    .command(\"b\", { x: true });\n\nprogram\n    .command(\"d\").action(f);\n\n"
       "const c = new program.Command(\"c\");\nprogram.addCommand(c);\n\nprogram\n    .exitOverride();\n"},
      {"statements either side of a comment", Dialect::Python, "def f():\n    a()\n\n    # note\n    z()\n",
       "def f():\n    a()\n    b()\n\n    # note\n    z()\n", "def f():\n    a()\n\n    # note\n    c()\n    z()\n",
       "def f():\n    a()\n    b()\n\n    # note\n    c()\n    z()\n"},
      {"statements at one line", Dialect::JavaScript, "function f() {\n  a();\n  z();\n}\n",
       "function f() {\n  a();\n  b();\n  z();\n}\n", "function f() {\n  a();\n  c();\n  z();\n}\n", std::nullopt},
      {"two definitions of one name a blank line apart", Dialect::JavaScript,
       "function a() {}\n\nfunction z() {}\n", "function a() {}\nfunction b() { return 1; }\n\nfunction z() {}\n",
       "function a() {}\n\nfunction b() { return 2; }\nfunction z() {}\n", std::nullopt},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      auto res = fusion(c.d, c.base, girado ? c.derecha : c.izquierda, girado ? c.izquierda : c.derecha);
      if (c.esperado) {
        EXPECT_TRUE(res.conflictos.empty()) << res.texto_con_marcas;
        EXPECT_EQ(res.texto_con_marcas, *c.esperado);
      } else {
        EXPECT_EQ(res.conflictos.size(), 1u) << res.texto_con_marcas;
      }
    }
}

}  // namespace

namespace {

// The text with every block resolved to one side's section (0 left, 2 right).
std::string resuelto(const std::string& t, int lado) {
  std::string out;
  std::size_t p = 0;
  for (std::size_t q; (q = t.find("<<<<<<< izquierda\n", p)) != std::string::npos;) {
    const std::size_t b = t.find("||||||| base\n", q), m = t.find("=======\n", b), e = t.find(">>>>>>> derecha", m);
    if (b == std::string::npos || m == std::string::npos || e == std::string::npos) break;
    out += t.substr(p, q - p);
    out += lado == 0 ? t.substr(q + 18, b - q - 18) : t.substr(m + 8, e - m - 8);
    const std::size_t fin = t.find('\n', e);
    p = fin == std::string::npos ? t.size() : fin + 1;
  }
  return out + t.substr(p);
}

std::map<std::string, std::size_t> cuenta_lineas(const std::string& t) {
  std::map<std::string, std::size_t> out;
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);) ++out[l];
  return out;
}

struct CasoDeLineas {
  const char* nombre;
  Dialect d;
  std::string base, izquierda, derecha;
};

// Both ways round, every line of the base both sides kept is in either resolution of the
// merged text's blocks as often as in every version.
void ninguna_resolucion_pierde(const CasoDeLineas& c) {
  for (const bool girado : {false, true}) {
    SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
    const std::string& l = girado ? c.derecha : c.izquierda;
    const std::string& r = girado ? c.izquierda : c.derecha;
    auto res = fusion(c.d, c.base, l, r);
    const auto cb = cuenta_lineas(c.base), cl = cuenta_lineas(l), cr = cuenta_lineas(r);
    for (const int lado : {0, 2}) {
      const std::string t = resuelto(res.texto_con_marcas, lado);
      const auto ct = cuenta_lineas(t);
      for (const auto& [linea, n] : cb) {
        const std::size_t guardadas = std::min({n, cl.contains(linea) ? cl.at(linea) : 0,
                                                cr.contains(linea) ? cr.at(linea) : 0});
        EXPECT_GE(ct.contains(linea) ? ct.at(linea) : 0, guardadas)
            << "[" << linea << "] " << (lado == 0 ? "left" : "right") << "\n" << res.texto_con_marcas;
      }
    }
  }
}

}  // namespace

TEST(Texto, NoResolutionDropsALineBothSidesKept) {
  // Both sides added a definition of one name into one place, one before a comment and a
  // blank line of the base, the other after them, taking the comment into its insertion's
  // spacing. Whatever the merge decides, the comment and the blank line both sides kept
  // are in the clean text or in either resolution of its blocks, as often as in every
  // version.
  const CasoDeLineas casos[] = {
      {"JavaScript", Dialect::JavaScript, "function a() {}\n\n// tail\nfunction z() {}\n",
       "function a() {}\nfunction b() { return 1; }\n\n// tail\nfunction z() {}\n",
       "function a() {}\n\n// tail\nfunction b() { return 2; }\nfunction z() {}\n"},
      {"Python", Dialect::Python, "def a():\n    pass\n\n# tail\ndef z():\n    pass\n",
       "def a():\n    pass\ndef b():\n    return 1\n\n# tail\ndef z():\n    pass\n",
       "def a():\n    pass\n\n# tail\ndef b():\n    return 2\ndef z():\n    pass\n"},
      {"Rust", Dialect::Rust, "fn a() {}\n\n// tail\nfn z() {}\n", "fn a() {}\nfn b() -> i32 { 1 }\n\n// tail\nfn z() {}\n",
       "fn a() {}\n\n// tail\nfn b() -> i32 { 2 }\nfn z() {}\n"},
      {"C", Dialect::C, "int a(void) { return 0; }\n\n/* tail */\nint z(void) { return 0; }\n",
       "int a(void) { return 0; }\nint b(void) { return 1; }\n\n/* tail */\nint z(void) { return 0; }\n",
       "int a(void) { return 0; }\n\n/* tail */\nint b(void) { return 2; }\nint z(void) { return 0; }\n"},
      {"a blank line alone", Dialect::JavaScript, "function a() {}\n\nfunction z() {}\n",
       "function a() {}\nfunction b() { return 1; }\n\nfunction z() {}\n",
       "function a() {}\n\nfunction b() { return 2; }\nfunction z() {}\n"},
      {"a comment the right also edited", Dialect::JavaScript, "function a() {}\n\n// tail\nfunction z() {}\n",
       "function a() {}\nfunction b() { return 1; }\n\n// tail\nfunction z() {}\n",
       "function a() {}\n\n// tail, edited\nfunction b() { return 2; }\nfunction z() {}\n"},
      {"statements in a body", Dialect::JavaScript, "function f() {\n  a();\n\n  // tail\n  z();\n}\n",
       "function f() {\n  a();\n  const b = 1;\n\n  // tail\n  z();\n}\n",
       "function f() {\n  a();\n\n  // tail\n  const b = 2;\n  z();\n}\n"},
      // One side drops a line directive, so the case label before it takes in the block
      // and the break after it; the other drops that label alone.
      {"a case that took in the statements after it", Dialect::C,
       "void f(int n) {\n  switch (n) {\n  case 0:\n    zero();\n  case 1:\n    one();\n    two();\n#line 4 \"p.y\"\n"
       "    { a(); }\n    break;\n  }\n}\n",
       "void f(int n) {\n  switch (n) {\n  case 0:\n    zero();\n  case 1:\n    one();\n    two();\n    { a(); }\n"
       "    break;\n  }\n}\n",
       "void f(int n) {\n  switch (n) {\n  case 0:\n    zero();\n    one();\n    two();\n#line 4 \"p.y\"\n"
       "    { a(); }\n    break;\n  }\n}\n"},
      // One side takes a statement out of its block (the braces go, its line stays); the
      // other adds a statement before the block.
      {"a block one side unwrapped", Dialect::C, "void f(void) {\n  {\n  a();\n  }\n  z();\n}\n",
       "void f(void) {\n  a();\n  z();\n}\n", "void f(void) {\n  log();\n  {\n  a();\n  }\n  z();\n}\n"},
      {"a block one side unwrapped past a statement both replaced", Dialect::C,
       "void f(int n) {\n  x = 1;\n  {\n  a();\n  }\n  z();\n}\n", "void f(int n) {\n  a();\n  z();\n}\n",
       "void f(int n) {\n  if (n) return;\n  {\n  a();\n  }\n  z();\n}\n"},
      {"a block one side unwrapped past a statement both kept", Dialect::C,
       "void f(void) {\n  {\n  a();\n  }\n  k();\n  z();\n}\n", "void f(void) {\n  k();\n  x();\n  a();\n  z();\n}\n",
       "void f(void) {\n  {\n  a();\n  }\n  k();\n  y();\n  z();\n}\n"},
      // One side moved a statement it left as it was in between its additions after a
      // statement both kept; the other added there too.
      {"a statement moved in among one side's additions", Dialect::C, "void f(void) {\n  s();\n  k();\n  z();\n}\n",
       "void f(void) {\n  k();\n  p();\n  s();\n  q();\n  z();\n}\n", "void f(void) {\n  s();\n  k();\n  y();\n  z();\n}\n"},
      // One side moved a statement after its new line directive; the other added a
      // statement there too.
      {"a statement moved after a new line directive", Dialect::C, "void f(void) {\n  a();\n  x();\n  k();\n  b();\n}\n",
       "void f(void) {\n  a();\n  k();\n#line 9 \"p.y\"\n  x();\n  b();\n}\n",
       "void f(void) {\n  a();\n  x();\n  k();\n  y();\n  b();\n}\n"},
      // One side moved the first statement from under the comment opening the file (and
      // dropped the comment); the other edited that comment. The statement the block
      // follows is no line a section repeats.
      {"a first statement moved from under its comment, JavaScript", Dialect::JavaScript,
       "// note\na();\nb();\nc();\n", "b();\nc();\na();\n", "// note edited\na();\nb();\nc();\n"},
      {"a first statement moved from under its comment, C", Dialect::C, "/* note */\nint a;\nint b;\nint c;\n",
       "/* note */\nint b;\nint c;\nint a;\n", "/* note edited */\nint a;\nint b;\nint c;\n"},
      {"a first statement moved from under its comment, Python", Dialect::Python, "# note\na()\nb()\nc()\n",
       "# note\nb()\nc()\na()\n", "# note edited\na()\nb()\nc()\n"},
      // One side moved the last statement right above one whose comment both sides
      // edited apart; the other left it at the end.
      {"a statement moved above a comment both edited, JavaScript", Dialect::JavaScript,
       "x();\n// note\nc = 1;\ne = 2;\nf = 3;\nd = 4;\n", "x();\n// note left\nc = 1;\ne = 2;\nf = 3;\nd = 4;\n",
       "x();\nd = 4;\n// note right\nc = 1;\ne = 2;\nf = 3;\n"},
      {"a statement moved above a comment both edited, C", Dialect::C,
       "int x;\n/* note */\nint c = 1;\nint e = 2;\nint f = 3;\nint d = 4;\n",
       "int x;\n/* note left */\nint c = 1;\nint e = 2;\nint f = 3;\nint d = 4;\n",
       "int x;\nint d = 4;\n/* note right */\nint c = 1;\nint e = 2;\nint f = 3;\n"},
      {"a statement moved above a comment both edited, Python", Dialect::Python,
       "x()\n# note\nc = 1\ne = 2\nf = 3\nd = 4\n", "x()\n# note left\nc = 1\ne = 2\nf = 3\nd = 4\n",
       "x()\nd = 4\n# note right\nc = 1\ne = 2\nf = 3\n"},
      {"a first statement moved from under its comment, Rust", Dialect::Rust,
       "// note\nconst A: i32 = 1;\nconst B: i32 = 2;\nconst C: i32 = 3;\n",
       "const B: i32 = 2;\nconst C: i32 = 3;\nconst A: i32 = 1;\n",
       "// note edited\nconst A: i32 = 1;\nconst B: i32 = 2;\nconst C: i32 = 3;\n"},
  };
  for (const auto& c : casos) ninguna_resolucion_pierde(c);
}

// One side moved a statement up to right below the statement before a comment both sides
// edited, that statement ending its line with a comment of its own. The block covers the
// stretch from the comment's place to where the statement lands, the other side's copy of
// it included, so no section lacks it.
TEST(Texto, NoResolutionDropsAStatementMovedRightAboveAConflictingComment) {
  const CasoDeLineas casos[] = {
      // The other side changed the statement before the comment; the moved statement ends
      // the merged line the block would start after, which is neither side's own line there.
      {"a statement moved above a comment after a trailing comment, JavaScript", Dialect::JavaScript,
       "p = e; // trailing\n// note\nexports.A = A;\nexports.C = C;\nexports.D = D;\nexports.O = O;\n",
       "q = 1;\n\n// note left\nexports.A = A;\nexports.C = C;\nexports.D = D;\nexports.O = O;\n",
       "p = e; // trailing\nexports.C = C;\nexports.O = O;\nexports.A = A;\nexports.D = D;\n"},
      {"a statement moved above a comment after a trailing comment kept, JavaScript", Dialect::JavaScript,
       "p = e; // trailing\n// note\nexports.A = A;\nexports.C = C;\nexports.D = D;\nexports.O = O;\n",
       "p = e; // trailing\n// note left\nexports.A = A;\nexports.C = C;\nexports.D = D;\nexports.O = O;\n",
       "p = e; // trailing\n// note right\nexports.O = O;\nexports.A = A;\nexports.C = C;\nexports.D = D;\n"},
      {"a statement moved above a comment after a trailing comment, C", Dialect::C,
       "int p = 1; /* trailing */\n/* note */\nint a = 1;\nint c = 1;\nint d = 1;\nint o = 1;\n",
       "int q = 1;\n\n/* note left */\nint a = 1;\nint c = 1;\nint d = 1;\nint o = 1;\n",
       "int p = 1; /* trailing */\nint c = 1;\nint o = 1;\nint a = 1;\nint d = 1;\n"},
      {"a statement moved above a comment after a trailing comment, Python", Dialect::Python,
       "p = 1  # trailing\n# note\na = 1\nc = 1\nd = 1\no = 1\n", "q = 1\n\n# note left\na = 1\nc = 1\nd = 1\no = 1\n",
       "p = 1  # trailing\nc = 1\no = 1\na = 1\nd = 1\n"},
  };
  for (const auto& c : casos) ninguna_resolucion_pierde(c);
}

TEST(Texto, ASectionWhoseCommentStartsOnTheLineBeforeShowsThatLineWhole) {
  // A block over the comments before a statement, where the comment after the statement
  // before it starts on that statement's line: each section shows that line whole, as its
  // version has it, so picking one version's sections gives back its text; one side
  // changed the statement before, or moved a statement in between. Without its own
  // start of the line, a section showed the comment alone, and the statement went with
  // whichever version's line the merged text held.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha;
  };
  const Caso casos[] = {
      {"the statement before changed, JavaScript", Dialect::JavaScript, "x = 1; // c\n// note\nA();\nB();\n",
       "x = 2; // c\n// note L\nA();\nB();\n", "x = 1; // c\n// note R\nA();\nB();\n"},
      {"the statement before changed, C", Dialect::C, "int x = 1; /* c */\n/* note */\nint a;\nint b;\n",
       "int x = 2; /* c */\n/* note L */\nint a;\nint b;\n", "int x = 1; /* c */\n/* note R */\nint a;\nint b;\n"},
      {"the statement before changed, Python", Dialect::Python, "x = 1  # c\n# note\na()\nb()\n",
       "x = 1  # c\n# note L\na()\nb()\n", "x = 3  # c\n# note R\na()\nb()\n"},
      {"a statement moved in between, JavaScript", Dialect::JavaScript,
       "p = e; // trailing\n// note\nexports.A = A;\nexports.C = C;\nexports.D = D;\nexports.O = O;\n",
       "p = e; // trailing\n// note left\nexports.A = A;\nexports.C = C;\nexports.D = D;\nexports.O = O;\n",
       "p = e; // trailing\n// note right\nexports.O = O;\nexports.A = A;\nexports.C = C;\nexports.D = D;\n"},
      {"a statement moved in between, the statement before replaced, C", Dialect::C,
       "int p = 1; /* trailing */\n/* note */\nint a = 1;\nint c = 1;\nint d = 1;\nint o = 1;\n",
       "int q = 1;\n\n/* note left */\nint a = 1;\nint c = 1;\nint d = 1;\nint o = 1;\n",
       "int p = 1; /* trailing */\nint c = 1;\nint o = 1;\nint a = 1;\nint d = 1;\n"},
      {"a statement moved in between, the statement before replaced, Python", Dialect::Python,
       "p = 1  # trailing\n# note\na = 1\nc = 1\nd = 1\no = 1\n", "q = 1\n\n# note left\na = 1\nc = 1\nd = 1\no = 1\n",
       "p = 1  # trailing\nc = 1\no = 1\na = 1\nd = 1\n"},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      const std::string& l = girado ? c.derecha : c.izquierda;
      const std::string& r = girado ? c.izquierda : c.derecha;
      auto res = fusion(c.d, c.base, l, r);
      ASSERT_FALSE(res.conflictos.empty()) << res.texto;
      EXPECT_EQ(elegir(res.texto_con_marcas, 0), l) << res.texto_con_marcas;
      EXPECT_EQ(elegir(res.texto_con_marcas, 1), c.base) << res.texto_con_marcas;
      EXPECT_EQ(elegir(res.texto_con_marcas, 2), r) << res.texto_con_marcas;
    }
}

TEST(Texto, NoBlockLosesTheCommentsOrAdditionsBeforeIt) {
  // What a side put above a statement both sides changed apart, a comment or a statement of
  // its own, merged: it stands before the block, in the text whichever section is picked.
  // Resolved to one side everywhere, the text is that side's with the other's changes
  // outside the conflict.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha;
    std::string a_izquierda, a_derecha;  // every block resolved to the left, to the right
  };
  const Caso casos[] = {
      {"a comment one side added above a statement both changed", Dialect::JavaScript, "a();\nx = 1;\n",
       "a();\nx = 2;\n", "a();\n// why\nx = 3;\n", "a();\n// why\nx = 2;\n", "a();\n// why\nx = 3;\n"},
      {"a statement one side added before the first statement, which both changed", Dialect::JavaScript,
       "x = 1;\nz();\n", "x = 2;\nz();\n", "a();\nx = 3;\nz();\n", "a();\nx = 2;\nz();\n", "a();\nx = 3;\nz();\n"},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      auto res = fusion(c.d, c.base, girado ? c.derecha : c.izquierda, girado ? c.izquierda : c.derecha);
      ASSERT_FALSE(res.conflictos.empty()) << res.texto;
      EXPECT_EQ(resuelto(res.texto_con_marcas, 0), girado ? c.a_derecha : c.a_izquierda) << res.texto_con_marcas;
      EXPECT_EQ(resuelto(res.texto_con_marcas, 2), girado ? c.a_izquierda : c.a_derecha) << res.texto_con_marcas;
    }
}

TEST(Texto, ACommentEditedAboveAChildTheOtherSideMovedAwayStaysAtItsPlace) {
  // One side moved a statement from under a comment, which stayed where it was, above the
  // statement that now follows; the other side edited that comment. The edit is one of
  // that place: the merge keeps it there once, and the moved statement takes the spacing
  // of its new place, as the lines' merge has it. A comment written right above the
  // statement is about it: there the merge stays a conflict.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, izquierda, derecha;
    std::optional<std::string> esperado;  // nothing: a conflict
  };
  const Caso casos[] = {
      {"JavaScript", Dialect::JavaScript, "x = 1;\n\n/** shared */\n\nexports.A = A;\nexports.B = B;\nexports.C = C;\n",
       "x = 1;\n\n/** shared, edited */\n\nexports.A = A;\nexports.B = B;\nexports.C = C;\n",
       "x = 1;\n\n/** shared */\n\nexports.B = B;\nexports.A = A;\nexports.C = C;\n",
       "x = 1;\n\n/** shared, edited */\n\nexports.B = B;\nexports.A = A;\nexports.C = C;\n"},
      {"C", Dialect::C, "int x;\n\n/* shared */\n\nint a;\nint b;\nint c;\n",
       "int x;\n\n/* shared, edited */\n\nint a;\nint b;\nint c;\n", "int x;\n\n/* shared */\n\nint b;\nint a;\nint c;\n",
       "int x;\n\n/* shared, edited */\n\nint b;\nint a;\nint c;\n"},
      {"Python", Dialect::Python, "x = 1\n\n# shared\n\na = 1\nb = 2\nc = 3\n",
       "x = 1\n\n# shared, edited\n\na = 1\nb = 2\nc = 3\n", "x = 1\n\n# shared\n\nb = 2\na = 1\nc = 3\n",
       "x = 1\n\n# shared, edited\n\nb = 2\na = 1\nc = 3\n"},
      {"Rust", Dialect::Rust, "fn f() {\n    x();\n\n    // shared\n\n    a();\n    b();\n    c();\n}\n",
       "fn f() {\n    x();\n\n    // shared, edited\n\n    a();\n    b();\n    c();\n}\n",
       "fn f() {\n    x();\n\n    // shared\n\n    b();\n    a();\n    c();\n}\n",
       "fn f() {\n    x();\n\n    // shared, edited\n\n    b();\n    a();\n    c();\n}\n"},
      {"Go", Dialect::Go, "package p\n\nfunc f() {\n\tx()\n\n\t// shared\n\n\ta()\n\tb()\n\tc()\n}\n",
       "package p\n\nfunc f() {\n\tx()\n\n\t// shared, edited\n\n\ta()\n\tb()\n\tc()\n}\n",
       "package p\n\nfunc f() {\n\tx()\n\n\t// shared\n\n\tb()\n\ta()\n\tc()\n}\n",
       "package p\n\nfunc f() {\n\tx()\n\n\t// shared, edited\n\n\tb()\n\ta()\n\tc()\n}\n"},
      {"a comment written right above the statement, JavaScript", Dialect::JavaScript,
       "x = 1;\n\n/** shared */\n\nexports.A = A;\nexports.B = B;\nexports.C = C;\n",
       "x = 1;\n\n/** shared */\n\n// about A\nexports.A = A;\nexports.B = B;\nexports.C = C;\n",
       "x = 1;\n\n/** shared */\n\nexports.B = B;\nexports.A = A;\nexports.C = C;\n", std::nullopt},
      {"a comment written right above the statement, C", Dialect::C, "int x;\n\n/* shared */\n\nint a;\nint b;\n",
       "int x;\n\n/* shared */\n\n/* about a */\nint a;\nint b;\n", "int x;\n\n/* shared */\n\nint b;\nint a;\n",
       std::nullopt},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      auto res = fusion(c.d, c.base, girado ? c.derecha : c.izquierda, girado ? c.izquierda : c.derecha);
      if (!c.esperado) {
        EXPECT_FALSE(res.conflictos.empty()) << res.texto_con_marcas;
        continue;
      }
      EXPECT_TRUE(res.conflictos.empty()) << res.texto_con_marcas;
      EXPECT_EQ(res.texto_con_marcas, *c.esperado);
    }
}

namespace {

// A switch of generated-parser actions: every case label, with a comment naming its symbol,
// is followed by `#line` directives, so the label, the action and the `break` are siblings
// in one flat list. From the second label on, every value moves by `salto`; `comillas`
// quotes the symbols in the comments; the `n`th second `#line` is `n * paso`.
std::string acciones(std::size_t grupos, int salto, bool comillas, int paso, const char* accion) {
  std::string s = "void f(int t)\n{\n  switch (t)\n    {\n";
  for (std::size_t i = 0; i < grupos; ++i) {
    const int v = i == 0 ? 4 : i == 1 ? 27 : 50 + static_cast<int>(i);
    const std::string nombre = "S" + std::to_string(i);
    s += "      case " + std::to_string(i == 0 ? v : v + salto) + ": /* " +
         (comillas ? "\"" + nombre + "\"" : nombre) + " */\n#line 33 \"p.y\"\n\t{ " + accion +
         "; };\n#line " + std::to_string(static_cast<int>(i + 1) * paso) + " \"p.c\"\n\tbreak;\n";
  }
  return s + "    }\n}\n";
}

// How a dialect writes numerados_con's statements: `antes` and `despues` wrap them (a
// function), each line indented by `sangria`, ended by `fin` and its comment opened by `nota`.
struct Forma {
  std::string_view antes, despues, sangria, fin, nota;
};
constexpr Forma kLlaves{"", "", "", ";", " // "};  // JavaScript, TypeScript
constexpr Forma kPython{"", "", "", "", "  # "};
constexpr Forma kPythonPuntoYComa{"", "", "", ";", " # "};  // each `;` a child of its own
constexpr Forma kPythonEnFuncion{"def f():\n", "", "    ", "", "  # "};
constexpr Forma kC{"void f(void) {\n", "}\n", "  ", ";", " // "};
constexpr Forma kRust{"fn f() {\n", "}\n", "    ", ";", " // "};
constexpr Forma kGo{"package p\n\nfunc f() {\n", "}\n", "\t", "", " // "};

// Statements numbered in order, each with a comment naming it on its line, then a call of
// the group's own and one every group shares; as above, written in `forma`; the groups
// whose bit `con_z` sets also call `z()` before `y()`.
std::string numerados_con(std::size_t grupos, int salto, bool comillas, int paso, const Forma& forma,
                          std::uint32_t con_z = 0) {
  const auto& [antes, despues, sangria, fin, nota] = forma;
  std::string s(antes);
  const std::string sg(sangria), f(fin);
  for (std::size_t i = 0; i < grupos; ++i) {
    const std::string nombre = "S" + std::to_string(i);
    s += sg + "x = " + std::to_string(static_cast<int>(i + 1) + (i == 0 ? 0 : salto)) + f + std::string(nota) +
         (comillas ? "\"" + nombre + "\"" : nombre) + "\n" + sg + "line(" +
         std::to_string(static_cast<int>(i + 1) * paso) + ")" + f + "\n";
    if (con_z >> i & 1u) s += sg + "z()" + f + "\n";
    s += sg + "y()" + f + "\n";
  }
  return s + std::string(despues);
}

// `renumerado` and `otro` merged over `base`, both ways round: a conflict each time;
// picking the renumbering side gives back its text, picking the other `otro_renumerado`.
void renumerado_y_otro(const char* nombre, Dialect d, const std::string& base, const std::string& renumerado,
                       const std::string& otro, const std::string& otro_renumerado) {
  for (const bool girado : {false, true}) {
    SCOPED_TRACE(std::string(nombre) + (girado ? " (swapped)" : ""));
    auto res = fusion(d, base, girado ? otro : renumerado, girado ? renumerado : otro);
    ASSERT_FALSE(res.conflictos.empty()) << res.texto;
    EXPECT_EQ(resuelto(res.texto_con_marcas, girado ? 2 : 0), renumerado) << res.texto_con_marcas;
    EXPECT_EQ(resuelto(res.texto_con_marcas, girado ? 0 : 2), otro_renumerado) << res.texto_con_marcas;
  }
}

}  // namespace

TEST(Texto, NumbersOneSideRenumberedPairByPlaceNotByValue) {
  // Two children equal but for the comment on their line, a number one side moved onto the
  // next one's: paired by value, the side's children took the base's a group further down,
  // and the blocks then lost lines (picking the renumbering side dropped its case labels
  // and their comments, picking the other dropped one of its `#line` lines). Only the
  // other side's per-group lines conflict: picking the renumbering side gives back its
  // text, picking the other gives its text with the numbers moved.
  struct Caso {
    const char* nombre;
    Dialect d;
    const Forma* forma;  // none: case labels before #line directives (acciones)
    std::size_t grupos;
  };
  const Caso casos[] = {
      {"case labels before #line directives, six groups, C", Dialect::C, nullptr, 6},
      {"case labels before #line directives, ten groups, C", Dialect::C, nullptr, 10},
      {"numbered statements with a comment on their line, four groups, JavaScript", Dialect::JavaScript, &kLlaves, 4},
      {"numbered statements with a comment on their line, ten groups, JavaScript", Dialect::JavaScript, &kLlaves, 10},
      {"numbered statements with a comment on their line, four groups, TypeScript", Dialect::TypeScript, &kLlaves, 4},
      {"numbered statements with a comment on their line, three groups, Python", Dialect::Python, &kPython, 3},
      {"numbered statements with a comment on their line, four groups, Python", Dialect::Python, &kPython, 4},
      {"numbered statements with a comment on their line, ten groups, Python", Dialect::Python, &kPython, 10},
      {"numbered statements with a comment on their line in a function, four groups, Python", Dialect::Python,
       &kPythonEnFuncion, 4},
      {"numbered statements with a comment on their line in a function, ten groups, Python", Dialect::Python,
       &kPythonEnFuncion, 10},
      {"numbered statements ending in a semicolon with a comment on their line, four groups, Python",
       Dialect::Python, &kPythonPuntoYComa, 4},
      {"numbered statements ending in a semicolon with a comment on their line, six groups, Python", Dialect::Python,
       &kPythonPuntoYComa, 6},
      {"numbered statements ending in a semicolon with a comment on their line, ten groups, Python", Dialect::Python,
       &kPythonPuntoYComa, 10},
      {"numbered statements with a line comment in a function, four groups, C", Dialect::C, &kC, 4},
      {"numbered statements with a line comment in a function, four groups, Rust", Dialect::Rust, &kRust, 4},
      {"numbered statements with a line comment in a function, four groups, Go", Dialect::Go, &kGo, 4},
  };
  for (const auto& c : casos) {
    auto texto = [&](int salto, bool comillas, int paso, const char* accion) {
      return c.forma ? numerados_con(c.grupos, salto, comillas, paso, *c.forma)
                     : acciones(c.grupos, salto, comillas, paso, accion);
    };
    // No per-group value of one version is another's.
    const std::string base = texto(0, false, 7, "free(a)");
    const std::string renumerado = texto(1, true, 11, "free(b)");
    const std::string otro = texto(0, true, 13, "free(b)");
    const std::string otro_renumerado = texto(1, true, 13, "free(b)");
    renumerado_y_otro(c.nombre, c.d, base, renumerado, otro, otro_renumerado);
  }
}

TEST(Texto, NumbersOneSideRenumberedAndCalledMoreInSomeGroupsPairByPlace) {
  // As above, the renumbering side also calling z() in some groups: there its group holds
  // more children than the base's, and its renumbered statement, equal to the next group's
  // base statement, was taken for that one moved here; a whole group of the other side's
  // lines then merged cleanly, wrong. Each renumbered statement pairs by its place still.
  // Where the call of the group's own pairs with the base's (a `;` makes them alike), z()
  // is a clean insertion, in the other side's pick too; else it is in the block with it.
  struct Caso {
    const char* nombre;
    Dialect d;
    Forma forma;
    std::uint32_t con_z;
    bool z_limpia;
  };
  const Caso casos[] = {
      {"the second and third groups, Python", Dialect::Python, kPython, 0b110, false},
      {"the first and the last groups, Python", Dialect::Python, kPython, 0b100001, false},
      {"the second and third groups, in a function, Python", Dialect::Python, kPythonEnFuncion, 0b110, false},
      {"the second and third groups, with semicolons, Python", Dialect::Python, kPythonPuntoYComa, 0b110, true},
      {"the second and third groups, JavaScript", Dialect::JavaScript, kLlaves, 0b110, true},
  };
  for (const auto& c : casos) {
    auto texto = [&](int salto, bool comillas, int paso, std::uint32_t con_z) {
      return numerados_con(6, salto, comillas, paso, c.forma, con_z);
    };
    const std::string base = texto(0, false, 7, 0), renumerado = texto(1, true, 11, c.con_z),
                      otro = texto(0, true, 13, 0), otro_renumerado = texto(1, true, 13, c.z_limpia ? c.con_z : 0);
    renumerado_y_otro(c.nombre, c.d, base, renumerado, otro, otro_renumerado);
  }
}

TEST(Texto, ASideReplacingTwoStatementsAndTheOtherTheSecondConflict) {
  // One side replaced two statements by others unlike them (none pairs with the base's),
  // the other side kept the first and replaced the second: both replaced the second, and
  // differently. Each side's additions sat in a gap of its own (the first side's before
  // the first statement, the other's after it), so both were kept one after the other,
  // cleanly. They are one place, a conflict whose sections are each version's text of it.
  struct Caso {
    const char* nombre;
    Dialect d;
    std::string base, ambas, una;  // `ambas` replaced both statements, `una` the second
  };
  const Caso casos[] = {
      {"two statements at the top, JavaScript", Dialect::JavaScript, "a = 1;\nline(7);\nz();\n",
       "b = f(3, 4);\ngo(11, 12);\nz();\n", "a = 1;\nstop(!q);\nz();\n"},
      {"two statements in a function, C", Dialect::C, "void f(void) {\n  a = 1;\n  line(7);\n  z();\n}\n",
       "void f(void) {\n  b = f(3, 4);\n  go(11, 12);\n  z();\n}\n", "void f(void) {\n  a = 1;\n  stop(!q);\n  z();\n}\n"},
      {"two statements at the top, the second last, Python", Dialect::Python, "x = 1\nline(7)\n", "x = 3\nline(11)\n",
       "x = 1\nline(13)\n"},
      {"two statements in a function, Python", Dialect::Python, "def f():\n    x = 1\n    line(7)\n    z()\n",
       "def f():\n    x = 3\n    line(11)\n    z()\n", "def f():\n    x = 1\n    line(13)\n    z()\n"},
  };
  for (const auto& c : casos)
    for (const bool girado : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (girado ? " (swapped)" : ""));
      const std::string& l = girado ? c.una : c.ambas;
      const std::string& r = girado ? c.ambas : c.una;
      auto res = fusion(c.d, c.base, l, r);
      EXPECT_FALSE(res.conflictos.empty()) << res.texto;
      EXPECT_EQ(resuelto(res.texto_con_marcas, 0), l) << res.texto_con_marcas;
      EXPECT_EQ(resuelto(res.texto_con_marcas, 2), r) << res.texto_con_marcas;
    }
}
