// Definitions inside the error regions the tree drops: the parse hands back exactly the
// well-formed ones, with their real ranges, and leaves the tree as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corla_core/parse.hpp"

namespace {

using corla_core::parse::Dialect;
namespace parse = corla_core::parse;

// Two unbalanced conditionals make the C grammar set the rest of the file aside as one
// extra error region (found so in a real project's utility file).
constexpr std::string_view kCabecera = "# ifdef __GNUC__\n#ifdef WIN32\n";

std::vector<std::string> textos(std::string_view fuente, const parse::ParseRescatado& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rescatadas) {
    EXPECT_TRUE(r.tramo);
    if (r.tramo) out.emplace_back(fuente.substr(r.tramo->inicio, r.tramo->fin - r.tramo->inicio));
  }
  return out;
}

TEST(Rescate, WellFormedDefinitionsOfADroppedRegionComeBackWhole) {
  struct Caso {
    const char* que;
    std::string cuerpo;
    std::vector<std::string> esperadas;  // exact source text of each rescued node
    std::uint32_t regiones;
    std::uint32_t sin_rescate;
  };
  const Caso casos[] = {
      {"functions, a split signature, a struct and a macro",
       "FILE *abre(const char *n) {\n  return 0;\n}\n/* two */\nint dos(void) { return 2; }\n"
       "static int\ntres(void) {\n  return 3;\n}\nstruct par { int a; };\n#define CUATRO(x) ((x) + 4)\n",
       {"FILE *abre(const char *n) {\n  return 0;\n}", "int dos(void) { return 2; }",
        "static int\ntres(void) {\n  return 3;\n}", "struct par { int a; }", "#define CUATRO(x) ((x) + 4)\n"},
       1, 0},
      // The recovery makes "f(void) {...}" a definition, its type swallowed by the error
      // before it: not the real definition, so not given.
      {"a definition started mid-way", "int a = 1 +\nint f(void) { return 1; }\n", {}, 1, 1},
      // A definition holding an error is not given either.
      {"a definition with an error inside", "EXPORTA(uno) int f(void) { return 1; }\n", {}, 1, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const std::string fuente = std::string(kCabecera) + c.cuerpo;
    auto p = parse::parse_rescatando(Dialect::C, fuente);
    ASSERT_TRUE(p);
    EXPECT_EQ(textos(fuente, *p), c.esperadas);
    EXPECT_EQ(p->regiones, c.regiones);
    EXPECT_EQ(p->sin_rescate, c.sin_rescate);
    // The tree itself is the plain parse's: stored trees do not change.
    auto plano = parse::parse(Dialect::C, fuente);
    ASSERT_TRUE(plano);
    EXPECT_TRUE(p->arbol == *plano);
  }
}

// Cut down from a real file whose conditional directives split its braces: the grammar
// never forms the next function at all, so it comes from the parse with the directives
// blanked, whole and with the file's own bytes.
TEST(Rescate, AFunctionTheConditionalsHidComesFromTheBlankedParse) {
  const std::string fuente =
      "  do {\n"
      "    if (ESPECIALES) {\n"
      "      if (es_nan(lhs) || es_nan(rhs)) { // NaNs\n"
      "         else {\n"
      "          if (es_negativo(dac)) {\n"
      "            }\n"
      "          }\n"
      "        break;}\n"
      "      }\n"
      "     else {\n"
      "      if (es_negativo(rhs)) {\n"
      "          if (hacen>sizeof(buf)) {\n"
      "            if (inv==NULL) {\n"
      "              break;}\n"
      "            }\n"
      "        #if SUBCONJUNTO\n"
      "          }\n"
      "      #endif\n"
      "      }\n"
      "    } while(0);\n"
      "  }\n"
      "numero * reescala(numero *res, const numero *lhs,\n"
      "                             const numero *rhs, contexto *set) {\n"
      "  }";
  const std::string reescala =
      "numero * reescala(numero *res, const numero *lhs,\n"
      "                             const numero *rhs, contexto *set) {\n"
      "  }";
  auto p = parse::parse_rescatando(Dialect::C, fuente);
  ASSERT_TRUE(p);
  EXPECT_EQ(textos(fuente, *p), std::vector<std::string>{reescala});
  // Blanking keeps every offset.
  std::vector<parse::Tramo> tapadas;
  const std::string tapado = parse::sin_condicionales(fuente, tapadas);
  ASSERT_EQ(tapado.size(), fuente.size());
  ASSERT_EQ(tapadas.size(), 2u);
  for (const auto& [a, b] : tapadas) EXPECT_EQ(tapado.substr(a, b - a), std::string(b - a, ' '));
  EXPECT_EQ(fuente.substr(tapadas[0].first, tapadas[0].second - tapadas[0].first), "        #if SUBCONJUNTO");
}

TEST(Rescate, BlankingTakesConditionalsAndTheirContinuationsOnly) {
  std::vector<parse::Tramo> t;
  const std::string fuente = "#if A && \\\n  B\n# define X 1\n  #  elif C\n#else\n#endif // z\n#include <a.h>\nint x;\n";
  const std::string tapado = parse::sin_condicionales(fuente, t);
  EXPECT_EQ(tapado, std::string(10, ' ') + "\n   \n# define X 1\n" + std::string(11, ' ') + "\n     \n" +
                        std::string(11, ' ') + "\n#include <a.h>\nint x;\n");
  EXPECT_EQ(t.size(), 5u);
}

// Lines of `fuente` (split at '\n') with those not listed in `guardadas` blanked to
// spaces: what a one-branch text keeps.
std::string con_lineas(std::string_view fuente, std::vector<int> guardadas) {
  std::string out;
  int n = 0;
  for (std::size_t i = 0; i <= fuente.size(); ++n) {
    std::size_t fin = std::min(fuente.find('\n', i), fuente.size());
    const bool guardada = std::ranges::find(guardadas, n) != guardadas.end();
    out += guardada ? std::string(fuente.substr(i, fin - i)) : std::string(fin - i, ' ');
    if (fin < fuente.size()) out += '\n';
    i = fin + 1;
  }
  return out;
}

TEST(Rescate, OneBranchOfEachConditionalIsKept) {
  struct Caso {
    const char* que;
    std::string fuente;
    std::vector<int> guardadas;  // lines kept, from 0
  };
  const Caso casos[] = {
      {"the first branch", "#ifdef A\nuno\n#elif B\ndos\n#else\ntres\n#endif\ncuatro\n", {1, 7}},
      {"a branch under 0 gives way", "#if 0\nuno\n#elif 0\ndos\n#else\ntres\n#endif\n", {5}},
      {"a later test of the same macro follows the choice",
       "#ifdef A\nuno\n#endif\n#ifndef A\ndos\n#else\ntres\n#endif\n#if !defined(A)\ncuatro\n#endif\n", {1, 6}},
      {"a kept #define or #undef settles a macro",
       "#define B 1\n#ifndef B\nuno\n#else\ndos\n#endif\n#undef B\n#if defined (B) // z\ntres\n#endif\n", {0, 4, 6}},
      {"C is not C++", "#ifdef __cplusplus\nextern \"C\" {\n#endif\nint x;\n", {3}},
      {"nothing is kept inside a branch not kept",
       "#if 0\n#ifdef A\nuno\n#else\ndos\n#endif\n#else\ntres\n#endif\n", {7}},
      {"a continued condition", "#if A && \\\n  B\nuno\n#else\ndos\n#endif\n", {2}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    std::vector<parse::Tramo> tapadas;
    const std::string podado = parse::con_una_rama(c.fuente, tapadas);
    EXPECT_EQ(podado, con_lineas(c.fuente, c.guardadas));
    // The ranges are exactly what was blanked (line breaks inside a run stay).
    std::string rehecho(c.fuente);
    for (const auto& [a, b] : tapadas) {
      ASSERT_LE(b, rehecho.size());
      for (auto i = a; i < b; ++i)
        if (rehecho[i] != '\n') rehecho[i] = ' ';
    }
    EXPECT_EQ(rehecho, podado);
  }
}

// The lines a one-branch rescue set aside inside `n`, as its leaves carry them.
std::string apartado(const corla_core::ast::SemanticNode& n) {
  std::string out;
  std::vector<const corla_core::ast::SemanticNode*> pila{&n};
  while (!pila.empty()) {
    const auto* x = pila.back();
    pila.pop_back();
    if (x->kind == parse::kTextoCondicional && x->text) out += std::string(*x->text);
    for (const auto& h : x->children) pila.push_back(&h);
  }
  return out;
}

// A function whose braces a conditional splits between its branches (in a file whose
// parse the grammar gave up on) comes whole from the one-branch parse, and so does one
// a broken definition before it swallowed (cut down from real files).
TEST(Rescate, FunctionsSplitByConditionalsComeFromTheOneBranchParse) {
  const std::string dividir =
      "int dividir(int a, int b) {\n#ifdef CHEQUEO\n  if (b == 0) {\n    return 0;\n  } else {\n#else\n  {\n"
      "    a += 0;\n#endif\n    a /= b;\n  }\n  return a;\n}";
  const std::string volcar_en = "void volcar_en(valor x, FILE *f, int flags) {\n}";
  const std::string termino =
      "static void termino(struct contexto* C, valor x, int flags, int hondo, FILE* F) {\n"
      "  if (hondo > MAXIMO) {\n    if (flags & INVALIDO) {\n      if (tipo_de(msg) == TEXTO) {\n      }\n    }\n"
      "  case NUMERO: {\n    if (es_nan(x)) {\n#ifdef DECIMAL\n      if (literal) {\n#endif\n"
      "        if (d != d) {\n        }\n      }\n#ifdef DECIMAL\n    }\n#endif\n  }\n"
      "  case LISTA: {\n    if (largo(copia(x)) == 0) {\n    }\n    por_cada(x, i, elem) {\n      if (i != 0) {\n"
      "      }\n    }\n  }\n  case OBJETO: {\n    if (largo_objeto(copia(x)) == 0) {\n    }\n"
      "    poner('{', F, flags & COLOR);\n    while (1) {\n      if (flags & ORDENADO) {\n        if (primero) {\n"
      "        }\n      }\n    }\n    poner('}', F, flags & COLOR);\n  }\n  }\n}\n";
  struct Caso {
    const char* que;
    std::string fuente;
    std::vector<std::string> esperadas;  // exact source text of each rescued node
    std::vector<std::string> apartados;  // the text each carries of lines set aside
  };
  const Caso casos[] = {
      {"a split brace", std::string(kCabecera) + dividir + "\n\nint tras(void) { return 1; }\n",
       {dividir, "int tras(void) { return 1; }"},
       {"#ifdef CHEQUEO\n#else\n  {\n    a += 0;\n#endif\n", ""}},
      {"swallowed by a broken definition", termino + volcar_en + "\nvoid volcar(valor x, int flags) {\n}\n",
       {volcar_en},
       {""}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    auto p = parse::parse_rescatando(Dialect::C, c.fuente);
    ASSERT_TRUE(p);
    EXPECT_EQ(textos(c.fuente, *p), c.esperadas);
    std::vector<std::string> apartados;
    for (const auto& r : p->rescatadas) apartados.push_back(apartado(r));
    EXPECT_EQ(apartados, c.apartados);
    EXPECT_TRUE(p->arbol == *parse::parse(Dialect::C, c.fuente));
  }
  // A change in a branch not kept is a change of the definition.
  const std::string otra = std::string(kCabecera) + dividir + "\n";
  std::string cambiada = otra;
  cambiada.replace(cambiada.find("a += 0"), 6, "a += 1");
  auto p1 = parse::parse_rescatando(Dialect::C, otra);
  auto p2 = parse::parse_rescatando(Dialect::C, cambiada);
  ASSERT_TRUE(p1 && p2);
  ASSERT_EQ(p1->rescatadas.size(), 1u);
  ASSERT_EQ(p2->rescatadas.size(), 1u);
  EXPECT_FALSE(p1->rescatadas[0] == p2->rescatadas[0]);
}

TEST(Rescate, AFileIsIncompleteWhereADroppedRegionCouldHoldADefinition) {
  struct Caso {
    const char* que;
    std::string fuente;
    bool incompleta;
  };
  const Caso casos[] = {
      {"a definition started mid-way", std::string(kCabecera) + "int a = 1 +\nint f(void) { return 1; }\n", true},
      {"a stray brace", "int f(void) { return 1; }\n}\nint g(void) { return 2; }\n", false},
      {"everything rescued", std::string(kCabecera) + "int f(void) { return 1; }\n", false},
      {"a parse without errors", "int f(void) { return 1; }\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    auto p = parse::parse_rescatando(Dialect::C, c.fuente);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->incompleta(), c.incompleta);
  }
}

TEST(Rescate, AFileThatParsesRescuesNothing) {
  const std::pair<Dialect, std::string> casos[] = {
      {Dialect::C, "int dos(void) { return 2; }\n"},
      {Dialect::C, "int x = ;\nint dos(void) { return 2; }\n"},  // an error kept in the tree
      {Dialect::Rust, "fn a() {}\n"},
      {Dialect::JavaScript, "function f() {}\n"},
  };
  for (const auto& [d, fuente] : casos) {
    auto p = parse::parse_rescatando(d, fuente);
    ASSERT_TRUE(p) << fuente;
    EXPECT_TRUE(p->rescatadas.empty()) << fuente;
    EXPECT_EQ(p->regiones, 0u) << fuente;
    EXPECT_TRUE(p->arbol == *parse::parse(d, fuente)) << fuente;
  }
}

}  // namespace
