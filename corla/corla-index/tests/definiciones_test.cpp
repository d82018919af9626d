/*
 * Checks what extraction yields from small sources in several languages: names in source order,
 * the public mark, the normalised text and the full, alpha and body-less hashes. Expected values
 * are either written out or computed by recolectar, the plain collector, over a separately parsed
 * tree, which gives the fast extractor a second result to agree with. Further tests push nesting
 * depth, broken C conditionals, look-up of who references a name, the byte layout of a stored
 * definition and the node kinds that can carry a name.
 */
#include "corla_index/definiciones.hpp"

#include <gtest/gtest.h>

#include "corla_core/alpha.hpp"
#include "corpus.hpp"

namespace {

using corla_core::parse::Dialect;
using corla_index::DefIndexada;
using corla_index::extraer_definiciones;
namespace parse = corla_core::parse;

// Keeps order and duplicates, so comparing its result also checks the sequence in which
// definitions are listed.
std::vector<std::string> nombres(const std::vector<DefIndexada>& v) {
  std::vector<std::string> out;
  for (const auto& d : v) out.push_back(d.nombre);
  return out;
}

TEST(Definiciones, RustPublicAndPrivate) {
  auto defs = extraer_definiciones(Dialect::Rust, "src/a.rs", "pub fn f() -> u8 { 1 }\nfn g() {}\npub(crate) fn h() {}\n");
  ASSERT_EQ(nombres(defs), (std::vector<std::string>{"f", "g", "h"}));
  EXPECT_TRUE(defs[0].publica);
  EXPECT_FALSE(defs[1].publica);
  EXPECT_FALSE(defs[2].publica);  // restricted visibility: more than the word pub
  for (const auto& d : defs) {
    EXPECT_NE(d.hash_sin_cuerpo, d.hash) << d.nombre;
    EXPECT_EQ(d.ruta, "src/a.rs");
  }
  // The kept text is the tokens joined by single spaces, which is why f() comes back as f ( ).
  EXPECT_EQ(defs[0].texto, "pub fn f ( ) -> u8 { 1 }");
}

// v1 is the baseline and each other version changes one thing: v2 the body, v3 a parameter type,
// v4 the parameter's name. The body-less hash must ignore the first and notice the second.
TEST(Definiciones, BodyChangeKeepsTheBodylessHash) {
  auto v1 = extraer_definiciones(Dialect::Rust, "", "fn f(a: u8) -> u8 { a + 1 }");
  auto v2 = extraer_definiciones(Dialect::Rust, "", "fn f(a: u8) -> u8 { a + 2 }");
  auto v3 = extraer_definiciones(Dialect::Rust, "", "fn f(a: u16) -> u8 { a + 1 }");
  auto v4 = extraer_definiciones(Dialect::Rust, "", "fn f(b: u8) -> u8 { b + 1 }");
  ASSERT_EQ(v1.size(), 1u);
  EXPECT_EQ(v1[0].hash_sin_cuerpo, v2[0].hash_sin_cuerpo);
  EXPECT_NE(v1[0].hash, v2[0].hash);
  EXPECT_NE(v1[0].hash_sin_cuerpo, v3[0].hash_sin_cuerpo);
  EXPECT_NE(v1[0].hash, v3[0].hash);
  // A consistent parameter renaming changes both content hashes, not the alpha hash.
  EXPECT_NE(v1[0].hash, v4[0].hash);
  EXPECT_EQ(v1[0].hash_alpha, v4[0].hash_alpha);
  EXPECT_EQ(v1[0].ruta, "");
}

// The impl block is not listed itself; its methods follow the struct as entries of their own.
TEST(Definiciones, RustImplYieldsItsMethods) {
  auto defs = extraer_definiciones(Dialect::Rust, "", "struct S;\nimpl S {\n  pub fn a(&self) {}\n  fn b() {}\n}\n");
  EXPECT_EQ(nombres(defs), (std::vector<std::string>{"S", "a", "b"}));
  // A struct has no body: the body-less hash is the content hash.
  EXPECT_EQ(defs[0].hash_sin_cuerpo, defs[0].hash);
  EXPECT_TRUE(defs[1].publica);
}

// For C the public mark follows linkage: static makes f private, while g and p are public without
// any keyword. The name of p sits below a pointer declarator, so finding it takes a walk down the
// declarators.
TEST(Definiciones, CLinkageAndDeclarators) {
  auto defs = extraer_definiciones(Dialect::C, "", "static int f(int x) { return x; }\nint g(void) { return 0; }\nint h(void);\nchar *p(void) { return 0; }\n");
  ASSERT_EQ(nombres(defs), (std::vector<std::string>{"f", "g", "p"}));  // the prototype h is no definition
  EXPECT_FALSE(defs[0].publica);
  EXPECT_TRUE(defs[1].publica);
  EXPECT_TRUE(defs[2].publica);
  // C names are not blanked: the alpha hashes of two otherwise equal functions differ.
  auto a = extraer_definiciones(Dialect::C, "", "int g(void) { return 0; }");
  auto b = extraer_definiciones(Dialect::C, "", "int k(void) { return 0; }");
  EXPECT_NE(a[0].hash_alpha, b[0].hash_alpha);
}

TEST(Definiciones, ElevenDeclaratorsAtMost) {
  // n stars: n pointer declarators, a function declarator and the identifier.
  auto con = [](int n) {
    return "int " + std::string(static_cast<std::size_t>(n), '*') + "f(void) { return 0; }";
  };
  // Nine stars make 9 + 1 + 1 = 11 nested declarators, the last count that still yields a name.
  // Ten stars make 12, and the function is then left out of the list altogether.
  EXPECT_EQ(nombres(extraer_definiciones(Dialect::C, "", con(9))), std::vector<std::string>{"f"});
  EXPECT_TRUE(extraer_definiciones(Dialect::C, "", con(10)).empty());
  // The span list stops one declarator earlier.
  EXPECT_TRUE(parse::spans_definiciones(Dialect::C, con(9)).empty());
}

TEST(Definiciones, PythonClassGoTypeJsAndTs) {
  auto py = extraer_definiciones(Dialect::Python, "", "class A:\n    def m(self):\n        pass\n    def n(self):\n        pass\n");
  EXPECT_EQ(nombres(py), (std::vector<std::string>{"A", "m", "n"}));
  for (const auto& d : py) EXPECT_FALSE(d.publica);
  auto go = extraer_definiciones(Dialect::Go, "", "package p\ntype T struct{ A int }\nfunc Exported() {}\n");
  EXPECT_EQ(nombres(go), (std::vector<std::string>{"T", "Exported"}));
  EXPECT_FALSE(go[1].publica);  // capitalisation does not count
  auto js = extraer_definiciones(Dialect::JavaScript, "", "export function f() {}\nclass K { m() {} }\nfunction* g() {}\n");
  EXPECT_EQ(nombres(js), (std::vector<std::string>{"f", "K", "m", "g"}));
  for (const auto& d : js) EXPECT_FALSE(d.publica);
  auto ts = extraer_definiciones(Dialect::TypeScript, "", "interface I { x: number }\ntype U = string;\nenum E { A }\n");
  EXPECT_EQ(nombres(ts), (std::vector<std::string>{"I"}));  // type_alias and enum kinds name nothing here
}

// A file of one function whose tree is deeper than the alpha walkers' direct limit.
std::string else_if_en_c(int ramas) {
  // The small functions g and h stand on either side of the deep one, so a test can see whether
  // its depth costs the file its other definitions.
  std::string s = "int g(void) { return 1; }\nint f(int x) {\n  if (x == 0) return 0;\n";
  // Each else-if nests inside the one before it, so depth grows with the count. The opening if is
  // branch 0, hence a start at 1: 1000 branches give 999 else-ifs.
  for (int i = 1; i < ramas; ++i) s += "  else if (x == " + std::to_string(i) + ") return " + std::to_string(i) + ";\n";
  return s + "  return -1;\n}\nint h(void) { return 2; }\n";
}
std::string bloques_en_c(int n) {
  // The outermost pair of braces is the body of f, so n = 2500 means the body and 2499 blocks
  // inside it.
  return "int g(void) { return 1; }\nvoid f(void) " + std::string(n, '{') + std::string(n, '}') +
         "\nint h(void) { return 2; }\n";
}
std::string concatenacion_en_js(int n) {
  std::string s = "function g() {}\nfunction f() { return \"a\"";
  // Addition groups to the left, so each added term puts the whole preceding expression one level
  // deeper.
  for (int i = 0; i < n; ++i) s += " + \"b\"";
  return s + "; }\nfunction h() {}\n";
}

TEST(Definiciones, DeepDefinitionsKeepTheirFile) {
  struct Caso {
    const char* que;
    Dialect d;
    std::string fuente;
  };
  const Caso casos[] = {
      {"1000-branch else-if chain", Dialect::C, else_if_en_c(1000)},
      {"2500 nested blocks", Dialect::C, bloques_en_c(2500)},
      {"2500-term concatenation", Dialect::JavaScript, concatenacion_en_js(2500)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // Guards the premise: a tree within the direct limit would pass without ever reaching the
    // handling of deep trees.
    ASSERT_GT(corla_core::ast::profundidad(*parse::parse(c.d, c.fuente)), corla_core::alpha::kProfundidadDirecta);
    auto defs = extraer_definiciones(c.d, "", c.fuente);
    ASSERT_EQ(nombres(defs), (std::vector<std::string>{"g", "f", "h"}));
    // Same hashes as the straightforward collector, which hashes on its own stack.
    std::vector<DefIndexada> lento;
    corla_index::recolectar(c.d, *parse::parse(c.d, c.fuente), "", lento);
    EXPECT_EQ(defs, lento);
  }
}

TEST(Definiciones, PastTheBoundOnlyTheOverDeepDefinitionIsSkipped) {
  // f holds a nested function n; both are deeper than 60 levels only through f's blocks.
  std::string src = "fn a() {}\nfn f() { fn n() {} " + std::string(80, '{') + std::string(80, '}') +
                    " }\nfn b() {}\n";
  // The last argument lowers the depth bound to 60. The 80 nested blocks put f past it, but n is
  // measured by its own shallow subtree, so it is still listed although its enclosing function is
  // dropped and counted in omitidas.
  auto e = corla_index::extraer(Dialect::Rust, "", src, 60);
  EXPECT_EQ(nombres(e.defs), (std::vector<std::string>{"a", "n", "b"}));
  EXPECT_EQ(e.omitidas, 1u);
  // Without the argument the default bound applies, and the same source gives all four
  // definitions.
  auto todo = corla_index::extraer(Dialect::Rust, "", src);
  EXPECT_EQ(nombres(todo.defs), (std::vector<std::string>{"a", "f", "n", "b"}));
  EXPECT_EQ(todo.omitidas, 0u);
}

TEST(Definiciones, DeepExpressionsDoNotHideDefinitions) {
  // The 60000 parentheses belong to a top-level assignment, outside any definition, so nothing
  // counts as skipped.
  std::string hondo = "def f():\n    pass\nx = " + std::string(60000, '(') + "1" + std::string(60000, ')') + "\n";
  auto e = corla_index::extraer(Dialect::Python, "", hondo);
  EXPECT_EQ(nombres(e.defs), std::vector<std::string>{"f"});
  EXPECT_EQ(e.omitidas, 0u);
  // The word pass is a keyword here, not an identifier, so no definition refers to it. The call
  // also has to get through the same deep tree.
  EXPECT_EQ(corla_index::definiciones_que_referencian(Dialect::Python, hondo, "pass"), std::vector<std::string>{});
}

// Two unbalanced conditionals: the C grammar sets the rest of the file aside as an error
// region that the tree drops.
const std::string kRegionCaida = "# ifdef __GNUC__\n#ifdef WIN32\n";

TEST(Definiciones, DefinitionsInADroppedErrorRegionAreListed) {
  struct Caso {
    const char* que;
    std::string fuente;
    std::vector<std::string> nombres;
  };
  // Expected names follow source order, mixing those the tree kept with those recovered from the
  // region. In the last case the unfinished initialiser of a runs into f, so only g can be read
  // whole.
  const Caso casos[] = {
      {"after the region opens", kRegionCaida + "int uno(void) { return 1; }\nstatic int\ndos(int x) {\n  return x;\n}\n",
       {"uno", "dos"}},
      {"beside the tree's own", "int cero(void) { return 0; }\n" + kRegionCaida + "struct par { int a; };\n"
       "#define TRES(x) ((x) + 3)\nint cuatro(void) { return 4; }\n",
       {"cero", "par", "TRES", "cuatro"}},
      {"only whole ones", kRegionCaida + "int a = 1 +\nint f(void) { return 1; }\nint g(void) { return 2; }\n", {"g"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto defs = extraer_definiciones(Dialect::C, "", c.fuente);
    EXPECT_EQ(nombres(defs), c.nombres);
    // The literal collector over the parse and its rescued definitions agrees.
    std::vector<DefIndexada> literal;
    // The collector needs the rescuing parse here, since a plain one drops the region and would
    // leave it short of the extractor's list.
    corla_index::recolectar(Dialect::C, *parse::parse_rescatando(Dialect::C, c.fuente), "", literal);
    EXPECT_EQ(defs, literal);
  }
}

// An extraction says when the parse had errors its rescue could not cover.
TEST(Definiciones, AnExtractionSaysWhenDefinitionsCouldNotAllBeRead) {
  struct Caso {
    Dialect d;
    std::string fuente;
    bool incompleta;
  };
  // An error alone does not set the mark. In the first source f is lost to the unfinished
  // initialiser, so the list is incomplete; in the second the rescue recovers f, and in the third
  // the stray closing brace hides no definition.
  const Caso casos[] = {
      {Dialect::C, "# ifdef A\n#ifdef B\nint a = 1 +\nint f(void) { return 1; }\nint g(void) { return 2; }\n", true},
      {Dialect::C, "# ifdef A\n#ifdef B\nint f(void) { return 1; }\n", false},
      {Dialect::C, "int f(void) { return 1; }\n}\n", false},
      {Dialect::Rust, "fn f() {}\n", false},
      {Dialect::JavaScript, "function f() {}\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fuente);
    EXPECT_EQ(corla_index::extraer(c.d, "", c.fuente).incompleta, c.incompleta);
  }
}

TEST(Definiciones, ARescuedDefinitionHashesAsInAFileThatParses) {
  // When the file is mended, its definitions must not show as changed.
  const std::string uno = "int uno(void) { return 1; }\n";
  const std::string dos = "static int\ndos(int x) {\n  return x;\n}\n";
  const auto rota = extraer_definiciones(Dialect::C, "", kRegionCaida + uno + dos);
  const auto sana = extraer_definiciones(Dialect::C, "", uno + dos);
  ASSERT_EQ(nombres(rota), (std::vector<std::string>{"uno", "dos"}));
  // Compares whole entries rather than names only, so a difference in any compared field, hashes
  // included, fails the test.
  EXPECT_EQ(rota, sana);
}

TEST(Referencias, WhoUsesAName) {
  std::string src = "const K: u8 = helper;\nfn a() { helper(); }\nfn helper() { helper(); }\nfn b() { fn inner() { helper(); } }\nfn c() { other(); }\n";
  // The recursive helper is not reported as a user of itself, and the constant K is not reported
  // either. Both b and inner appear, because a use in a nested function also counts for the one
  // around it.
  EXPECT_EQ(corla_index::definiciones_que_referencian(Dialect::Rust, src, "helper"),
            (std::vector<std::string>{"a", "b", "inner"}));
  EXPECT_TRUE(corla_index::definiciones_que_referencian(Dialect::Rust, "const K: u8 = x;\n", "x").empty());
  // Type and field identifiers count too.
  EXPECT_EQ(corla_index::definiciones_que_referencian(Dialect::Rust, "fn a(s: S) { s.x; }\nfn b(t: T) {}\n", "S"),
            std::vector<std::string>{"a"});
}

TEST(Codec, DefIndexadaLayout) {
  DefIndexada d;
  d.hash.bytes.fill(1);
  d.hash_alpha.bytes.fill(2);
  d.hash_sin_cuerpo.bytes.fill(3);
  d.publica = true;
  d.nombre = "f";
  d.ruta = "";
  d.texto = "fn f";
  auto enc = codec::codificar(d);
  std::vector<std::uint8_t> esperado;
  // Three digests of 32 bytes come first, filling offsets 0 to 95.
  for (std::uint8_t b : {1, 2, 3}) esperado.insert(esperado.end(), 32, b);
  // Next come the public flag, then each string as a length and its bytes: 1 and f for the name, 0
  // for the empty path, 4 and the text. That is 9 bytes, 105 in all.
  esperado.insert(esperado.end(), {1, 1, 'f', 0, 4, 'f', 'n', ' ', 'f'});
  EXPECT_EQ(enc, esperado);
  EXPECT_EQ(codec::decodificar<DefIndexada>(enc), d);
  auto lista = codec::codificar(std::vector<DefIndexada>{d, d});
  // A list is a count followed by its entries with no padding: one byte for the count 2, then 2 *
  // 105, so 211 bytes.
  EXPECT_EQ(lista.size(), 1 + 2 * enc.size());
  // Offset 96 is the flag, just past the three digests. Only the values 0 and 1 may decode,
  // otherwise one definition could have several encodings.
  enc[96] = 2;
  EXPECT_EQ(codec::decodificar<DefIndexada>(enc).error(), codec::Error::BadBool);
}

// The cached extractor (memoised hashes, body-less hash from cached children, names
// blanked in place) must give exactly what the straightforward collector gives.
TEST(Definiciones, CachedExtractorMatchesTheLiteralOne) {
  auto archivos = corpus::estandar();
  ASSERT_GT(archivos.size(), 40u);
  std::size_t total = 0;
  for (const auto& a : archivos) {
    auto rapido = extraer_definiciones(a.dialecto, a.ruta.string(), a.texto);
    auto t = parse::parse_rescatando(a.dialecto, a.texto);
    ASSERT_TRUE(t);
    std::vector<DefIndexada> literal;
    corla_index::recolectar(a.dialecto, *t, a.ruta.string(), literal);
    // Sizes must match before the loop indexes both lists; the loop then names the file and
    // definition that differ.
    ASSERT_EQ(rapido.size(), literal.size()) << a.ruta;
    for (std::size_t i = 0; i < literal.size(); ++i) EXPECT_EQ(rapido[i], literal[i]) << a.ruta << " " << literal[i].nombre;
    total += literal.size();
  }
  // Keeps the test from passing on a corpus that yields few or no definitions.
  EXPECT_GT(total, 500u);
}

}  // namespace

namespace {

// Every kind of the table names a node through its "name" child; kinds that only look
// alike (one letter changed, longer, shorter, empty) never do.
TEST(Definiciones, KindsThatCanName) {
  const char* const kinds[] = {
      "mod_item",         "enum_item",          "type_item",           "type_spec",
      "trait_item",       "union_item",         "const_item",          "struct_item",
      "static_item",      "function_item",      "enum_specifier",      "union_specifier",
      "type_definition",  "macro_definition",   "class_definition",    "type_declaration",
      "struct_specifier", "class_declaration",  "method_definition",   "method_declaration",
      "function_definition", "function_declaration", "preproc_function_def",
      "interface_declaration", "generator_function_declaration"};
  // Only the kind varies between these nodes. The child is a valid name each time, so a result of
  // nullopt can come only from the kind being rejected.
  auto con_nombre = [](std::string kind) {
    corla_core::ast::SemanticNode n;
    n.kind = std::move(kind);
    auto& hijo = n.children.emplace_back();
    hijo.kind = "identifier";
    hijo.field = "name";
    hijo.text = "f";
    return n;
  };
  for (std::string k : kinds) {
    EXPECT_EQ(corla_index::nombre_de(con_nombre(k)), std::optional<std::string>("f")) << k;
    std::string otra = k;
    // The listed kinds have no capital letters, so an X in the middle cannot turn one into
    // another. For mod_item, index 4 is replaced and gives mod_Xtem.
    otra[otra.size() / 2] = 'X';
    for (const std::string& parecida : {otra, k + "s", k.substr(1), k.substr(0, k.size() - 1)})
      EXPECT_EQ(corla_index::nombre_de(con_nombre(parecida)), std::nullopt) << parecida;
  }
  EXPECT_EQ(corla_index::nombre_de(con_nombre("")), std::nullopt);
  // Forty letters is longer than any listed kind, the longest being generator_function_declaration
  // with 30, so this covers lengths beyond the table.
  EXPECT_EQ(corla_index::nombre_de(con_nombre(std::string(40, 'm'))), std::nullopt);
}

}  // namespace
