// Large generated sources of three dialects: the syntax tree of each renders back byte for
// byte (intact and rebuilt from children), and its content hash, alpha hash, node count
// and spans keep the values pinned below, taken from an earlier tree builder: a change of
// how trees are built must not change what they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corla_core/alpha.hpp"
#include "corla_core/ast.hpp"
#include "corla_core/cas.hpp"
#include "corla_core/parse.hpp"

namespace {

using corla_core::ast::SemanticNode;
using corla_core::parse::Dialect;
namespace parse = corla_core::parse;

// Units that vary with `i`: comments (extras) between and inside nodes, nested blocks,
// long and short tokens, a syntax error every 97 units, CRLF every 13th line.
std::string generar(Dialect d, int unidades) {
  std::string s;
  for (int i = 0; i < unidades; ++i) {
    std::string n = std::to_string(i);
    std::string eol = i % 13 == 0 ? "\r\n" : "\n";
    switch (d) {
      case Dialect::C:
        s += "/* unit " + n + " */" + eol + "static int funcion_" + n + "(int a, const char *b) {" + eol +
             "  int x = a * " + n + " + /* in */ 3;" + eol + "  if (b && b[0] == 'q') { x += strlen(b); }" + eol +
             "  for (int k = 0; k < a; ++k) x ^= k; // tail" + eol + "  return x;" + eol + "}" + eol;
        if (i % 97 == 5) s += "int roto_" + n + " = (;" + eol;
        break;
      case Dialect::Rust:
        s += "/// unit " + n + eol + "pub fn funcion_" + n + "(a: u32, b: &str) -> u32 {" + eol +
             "    let mut x = a * " + n + " + /* in */ 3;" + eol +
             "    if b.starts_with(\"q\") { x += b.len() as u32; }" + eol +
             "    for k in 0..a { x ^= k; } // tail" + eol + "    match x { 0 => 1, _ => x }" + eol + "}" + eol;
        if (i % 97 == 5) s += "let roto_" + n + " = (;" + eol;
        break;
      default:
        s += "// unit " + n + eol + "function funcion_" + n + "(a, b) {" + eol + "  let x = a * " + n +
             " + /* in */ 3;" + eol + "  if (b && b.startsWith('q')) { x += b.length; }" + eol +
             "  for (let k = 0; k < a; ++k) x ^= k; // tail" + eol + "  return { x, y: [x, `t${x}`] };" + eol +
             "}" + eol;
        if (i % 97 == 5) s += "const roto_" + n + " = (;" + eol;
        break;
    }
  }
  return s;
}

void marcar_modificado(SemanticNode& raiz) {
  std::vector<SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->tramo) n->tramo->modificado = true;
    for (auto& c : n->children) pila.push_back(&c);
  }
}

// FNV-1a over every node's span, pre-order; absent spans count as a marker byte.
std::uint64_t huella_tramos(const SemanticNode& raiz) {
  std::uint64_t h = 1469598103934665603ull;
  auto mezclar = [&](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
      h ^= (v >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  std::vector<const SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    if (!n->tramo) {
      mezclar(0xFFFFFFFF);
    } else {
      mezclar(n->tramo->inicio_trivia);
      mezclar(n->tramo->inicio);
      mezclar(n->tramo->inicio_cola);
      mezclar(n->tramo->fin);
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pila.push_back(&*it);
  }
  return h;
}

TEST(ParseGrande, RendersBackAndKeepsItsHashes) {
  struct Caso {
    Dialect d;
    std::size_t nodos;
    std::uint64_t tramos;
    const char* contenido;
    const char* alfa;
  } casos[] = {
      {Dialect::C, 147033, 18207295090255291823ull,
       "86a971fc288ed4b8561a1bf6cf68b4860fddba20bc17e085c1b5f1f8c5300d1a",
       "20af4f461acf82586592509fcbd2c728b9f1731c8f47a251c9593ba660456035"},
      {Dialect::Rust, 160629, 5344321187801404936ull,
       "e69dceb3c6166efa1dcfe62aae1aaf1384b204b7da2635b2087c135b2edb865d",
       "c93722bb0fe30b31044e497d99e7ac88387551d3513f49bb9986cc94f7898def"},
      {Dialect::JavaScript, 158953, 1342851262499873700ull,
       "f4c99c530a7a20febfea09d734af2966c2ef4b11d2616f92004d313f97d751ec",
       "5caa9d064fe699e5b0b908a3fd27224c0fa31d61c9d317a8ec2a71954521b7e1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(parse::nombre(c.d)));
    std::string src = generar(c.d, 1500);
    auto arbol = parse::parse(c.d, src);
    ASSERT_TRUE(arbol.has_value());
    std::string_view fuentes[] = {src};
    EXPECT_TRUE(arbol->a_fuente_fiel(fuentes) == src);
    EXPECT_EQ(corla_core::ast::medir(*arbol).nodos, c.nodos);
    EXPECT_EQ(huella_tramos(*arbol), c.tramos);
    EXPECT_EQ(corla_core::cas::hash_node(*arbol).to_hex(), c.contenido);
    EXPECT_EQ(corla_core::alpha::hash_alpha_with(c.d, *arbol).to_hex(), c.alfa);
    marcar_modificado(*arbol);
    EXPECT_TRUE(arbol->a_fuente_fiel(fuentes) == src);
  }
}

}  // namespace
